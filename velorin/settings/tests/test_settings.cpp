// The output-settings panel driven through its handlers, headless, on a
// private profile store and settings object.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QToolTip>
#include <QHelpEvent>

#include <vector>

#include "DialogDouble.h"
#include "core/SysConfigure.h"
#include "core/VideoFileList.h"
#include "settings/CategoryIcons.h"
#include "settings/CategoryTables.h"
#include "profileeditor/FrmOption.h"
#include "settings/OutputSettings.h"

using namespace velorin;

namespace {

// The texts of a list's items in order; an empty list gives an empty QStringList.
QStringList Items(const QComboBox *box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Turns a store-side list of std::string into a QStringList, keeping the order, so it can be
// compared with the panel's lists.
QStringList ToQt(const std::vector<std::string> &v) {
    QStringList out;
    for (const auto &s : v) out << QString::fromStdString(s);
    return out;
}

// The user picks item `index` of a list: the list's activated signal runs
// the handler, as a real choice does.
void Choose(QComboBox *box, int index) {
    // Setting the index first means a handler that reads currentIndex sees the new item;
    // setCurrentIndex alone does not emit activated in Qt.
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// The expected lists for the modern categories; the first item has no size of its own, so it needs
// no "W X H" text.
const QStringList kModern = {"Original",    "Custom Size", "3840 X 2160", "2560 X 1440",
                             "1920 X 1080", "1280 X 720",  "854 X 480",   "640 X 360"};
const QStringList kModernRates = {"Original", "23.97", "24", "25", "29.97", "30", "50", "59.94", "60"};
// The plain formats' size list, spelled exactly as the panel shows it; tests compare whole texts.
const QStringList kPlain = {"Original Size", "Costom Size", "320 X 240",  "480 X 320",
                            "640 X 480",     "800 X 600",   "1024 X 768", "1280 X 1024"};
// kThree is the frame rate list of the plain formats, PSP and ThreeGP's neighbours; kFive is used
// by iPod, iPhone, ThreeGP, Zune, PDA and VOB.
const QStringList kThree = {"14.985", "23.97", "29.97"};
const QStringList kFive = {"14.985", "23.97", "25", "29.97", "30"};
// ThreeGP's twelve sizes; the tests treat items 0, 3 and 9 (128x96, 176x144, 352x288) as the only
// sizes H263 can code.
const QStringList kThreeGPSizes = {"128 X 96",  "160 X 120", "176 X 120", "176 X 144",
                                   "192 X 144", "240 X 180", "320 X 200", "320 X 240",
                                   "352 X 240", "352 X 288", "720 X 480", "720 X 576"};

// The members are built in their declared order and destroyed in reverse, so the dialog double is
// installed before the panel exists and removed only after it is gone.
class OutputSettingsTest : public ::testing::Test {
protected:
    // The job provider hands the panel &job only while jobSelected is true and nullptr otherwise,
    // so a test can switch the "selected row" on and off; every category change the panel reports
    // is appended to changes.
    OutputSettingsTest() : store(std::string()), system(std::string()) {
        panel.SetStores(&store, &system);
        panel.SetSelectedJobProvider([this]() -> const FileInfo * { return jobSelected ? &job : nullptr; });
        panel.SetCategoryChangedHandler([this](OutputCategory c) { changes.push_back(c); });
    }

    test::DialogDouble dialogs;
    TConfigSetting store;
    TSysConfigure system;
    TOutputSettings panel;
    FileInfo job;
    bool jobSelected = false;
    std::vector<OutputCategory> changes;
};

// ---------------------------------------------------------------------------
// The category table, with the default remembered profile indexes of a first
// run (PSP 3, iPod 4, iPhone 3, ThreeGP 9, Zune 5, PDA 0, VOB 0, Music 0).

struct CategoryCase {
    // The category and the objectName of its button, which findChild must find.
    OutputCategory category;
    const char *button;
    // Expected item lists, then the expected current index of each list, where -1 means nothing is
    // selected.
    QStringList resolutions, codecs, types, rates;
    int resolution, codec, type, rate;
    // The width to audio bit rate fields are checked only when profiles > 0; plain formats carry
    // -1 there.
    int profiles, profile;  // profile count (0: box hidden) and selected profile
    int width, height, videoBit, audioBit;
    QStringList channels;
    // Expected channel index, and the expected text of iQuality.
    int channel;
    const char *quality;
};

// For example PSP expects six profiles with profile 3 selected, and that profile gives 368 x 208,
// 900 video and 96 audio; Music expects -1 for the resolution and rate indexes because both lists
// are empty.
const CategoryCase kCategories[] = {
    {OutputCategory::PSP, "BtnPSP", {"320 X 240", "368 X 208", "400 X 192", "480 X 272"},
     {"PSPMpeg4", "PSP AVC (H.264)"}, {"*.mp4"}, kThree, 1, 0, 0, 1, 6, 3, 368, 208, 900, 96, {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::iPod, "BtniPod", {"320 X 240", "480 X 320", "480 X 480", "640 X 480"}, {"iPodMpeg4", "iPod AVC (H.264)"},
     {"*.mp4"}, kFive, 1, 0, 0, 1, 13, 4, 480, 320, 1800, 128, {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::iPhone, "BtniPhone", {"320 X 240", "480 X 320", "480 X 270", "640 X 480", "720 X 406"},
     {"iPhoneMpeg4"}, {"*.mp4"}, kFive, 1, 0, 0, 1, 15, 3, 480, 320, 1500, 64, {"Mono", "Stereo"}, 1, "3"},
    // "3GP General Setting 1": H.263 at 128x96 leaves only mono.
    {OutputCategory::ThreeGP, "BtnThreeGP", kThreeGPSizes, {"H263", "Mpeg4"}, {"*.3GP", "*.3G2"}, kFive, 0, 0,
     0, 0, 12, 9, 128, 96, 128, 12, {"Mono"}, 0, "5"},
    // "Zune-WMV (Recommend)": the codec decides the output type.
    {OutputCategory::Zune, "BtnZune",
     {"160 X 120", "320 X 180", "320 X 240(Recommend)", "480 X 368(TV Size 1)", "512 X 384(TV Size 2)",
      "680 X 480(TV Size 3)", "720 X 480"},
     {"ZuneMpeg4", "MS Media Format"}, {"*.mp4", "*.wmv"}, kFive, 2, 1, 1, 2, 10, 5, 320, 240, 1000, 128,
     {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::PDA, "BtnPDA", {"320 X 240", "480 X 320", "480 X 480", "640 X 480"},
     {"PDAMpeg4", "MS Media Format"}, {"*.mp4", "*.wmv"}, kFive, 0, 0, 0, 2, 8, 0, 320, 240, 1500, 64,
     {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::Music, "BtnMusic", {}, {"MPEG Layer-3 Audio", "MS Media Audio", "AAC Audio", "FLAC Audio", "Opus Audio"},
     {"*.mp3", "*.wma", "*.m4a", "*.flac", "*.opus"}, {}, -1, 0, 0, -1, 5, 0, 0, 0, 0, 128, {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::AVI, "BtnAVI", kPlain, {"DivX"}, {"*.avi"}, kThree, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1,
     {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::MPEG4, "BtnMPEG4", kPlain, {"MPEG4"}, {"*.mp4"}, kThree, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1,
     {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::MPEG2, "BtnMPEG2", kPlain, {"MPEG2"}, {"*.mpg"}, kThree, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1,
     {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::VOB, "BtnVOB", {"720 X 480(NTSC)", "720 X 576(PAL)"}, {"VOB"}, {"*.vob"}, kFive, 0, 0, 0, 2,
     2, 0, 720, 480, 2100, 256, {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::WMV, "BtnWMV", kPlain, {"WMV"}, {"*.wmv"}, kThree, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1,
     {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::SWF, "BtnSWF", kPlain, {"SWF"}, {"*.swf"}, kThree, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1,
     {"Mono", "Stereo"}, 1, "3"},
    {OutputCategory::MOV, "BtnMOV", kPlain, {"MOV"}, {"*.mov"}, kThree, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1,
     {"Mono", "Stereo"}, 1, "3"},
    // The modern categories start at "Original" and quality level 2.
    {OutputCategory::H264, "BtnH264", kModern, {"H.264"}, {"*.mp4"}, kModernRates, 0, 0, 0, 0, 0, -1, -1, -1, -1,
     -1, {"Mono", "Stereo"}, 1, "2"},
    {OutputCategory::HEVC, "BtnHEVC", kModern, {"H.265"}, {"*.mp4"}, kModernRates, 0, 0, 0, 0, 0, -1, -1, -1, -1,
     -1, {"Mono", "Stereo"}, 1, "2"},
    {OutputCategory::AV1, "BtnAV1", kModern, {"AV1+AAC", "AV1+Opus"}, {"*.mp4", "*.mp4"}, kModernRates, 0, 0, 0, 0,
     0, -1, -1, -1, -1, -1, {"Mono", "Stereo"}, 1, "2"},
    {OutputCategory::WebM, "BtnWebM", kModern, {"VP9+Opus"}, {"*.webm"}, kModernRates, 0, 0, 0, 0, 0, -1, -1, -1,
     -1, -1, {"Mono", "Stereo"}, 1, "2"},
    // Share: the Kbps box holds the size limit in MB.
    {OutputCategory::Share, "BtnShare", {"Up to 1280 X 720"}, {"H.264"}, {"*.mp4"}, {"Original"}, 0,
     0, 0, 0, 3, 0, 1280, 720, 10, 128, {"Mono", "Stereo"}, 1, "3"},
};

// Fixture state is shared across the loop, so each case also checks that nothing left over from
// the previous category leaks in.
TEST_F(OutputSettingsTest, EveryCategoryFillsItsListsAndSelections) {
    // Start from another category each time, so stale state would show.
    for (const CategoryCase &c : kCategories) {
        SCOPED_TRACE(c.button);
        // ThreeGP is chosen first each time; for the ThreeGP case this becomes a reselection of
        // the same category.
        panel.BtnThreeGPClick();
        panel.SelectCategory(c.category);

        // Exactly its own button is disabled, and that is the selection.
        for (int i = 0; i < settings::kCategoryCount; ++i) {
            // Every category button is visited, not just the expected one, so a second disabled
            // button would fail.
            QToolButton *b = panel.CategoryBar()->Button(settings::CategoryAt(i));
            EXPECT_EQ(b->isEnabled(), b->objectName() != QLatin1String(c.button)) << b->objectName().toStdString();
        }
        EXPECT_EQ(panel.SelectedCategory(), c.category);
        // The bar's button for the category must be the very widget named in the table.
        EXPECT_EQ(panel.CategoryBar()->findChild<QToolButton *>(c.button), panel.CategoryBar()->Button(c.category));

        EXPECT_EQ(Items(panel.cbbResolution), c.resolutions);
        EXPECT_EQ(Items(panel.cbbVideoCode), c.codecs);
        EXPECT_EQ(Items(panel.cbbOutoutType), c.types);
        EXPECT_EQ(Items(panel.cbbFrameRate), c.rates);
        EXPECT_EQ(Items(panel.cbbChannels), c.channels);
        EXPECT_EQ(panel.cbbResolution->currentIndex(), c.resolution);
        EXPECT_EQ(panel.cbbVideoCode->currentIndex(), c.codec);
        EXPECT_EQ(panel.cbbOutoutType->currentIndex(), c.type);
        EXPECT_EQ(panel.cbbFrameRate->currentIndex(), c.rate);
        EXPECT_EQ(panel.cbbChannels->currentIndex(), c.channel);
        EXPECT_EQ(panel.iQuality->text(), QString::fromLatin1(c.quality));

        // Music has no picture, so its aspect list is empty and its video controls are off.
        const bool music = c.category == OutputCategory::Music;
        EXPECT_EQ(Items(panel.cbbKeepAspect), (music ? QStringList{} : QStringList{"False", "True"}));
        if (!music) {
            EXPECT_EQ(panel.cbbKeepAspect->currentIndex(), 1);
        }
        EXPECT_EQ(panel.Label12->text(), music ? "Music Codec:" : "Video Codec:");
        // For each listed widget the expected state starts as "on unless Music" and is then
        // narrowed per category.
        for (QWidget *w : std::initializer_list<QWidget *>{panel.cbbResolution, panel.cbbFrameRate, panel.cbbKeepAspect,
                                                           panel.edtVideoBit, panel.Label2, panel.Label4,
                                                           panel.Label5, panel.Label15}) {
            bool enabled = !music;
            // A quality level needs no bit rate; Share chooses size and rate.
            if (w == panel.edtVideoBit && IsModernCategory(c.category)) enabled = false;
            if ((w == panel.cbbResolution || w == panel.cbbFrameRate) && c.category == OutputCategory::Share)
                enabled = false;
            EXPECT_EQ(w->isEnabled(), enabled) << w->objectName().toStdString();
        }
        // isVisibleTo(&panel) asks about visibility relative to the panel, which works without
        // showing any window.
        EXPECT_EQ(panel.cbbQuality->isVisibleTo(&panel), IsModernCategory(c.category));

        // The profile list, its label and the editor button are all shown or all hidden together,
        // and the profile values are checked only when they are shown.
        const bool profiles = c.profiles > 0;
        EXPECT_EQ(panel.cbProfiles->isVisibleTo(&panel), profiles);
        EXPECT_EQ(panel.Label3->isVisibleTo(&panel), profiles);
        EXPECT_EQ(panel.BtnOption->isVisibleTo(&panel), profiles);
        if (profiles) {
            EXPECT_EQ(panel.cbProfiles->count(), c.profiles);
            EXPECT_EQ(panel.cbProfiles->currentIndex(), c.profile);
            EXPECT_EQ(panel.WidthBit->value(), c.width);
            EXPECT_EQ(panel.HeightBit->value(), c.height);
            EXPECT_EQ(panel.edtVideoBit->value(), c.videoBit);
            EXPECT_EQ(panel.edtAudioBit->value(), c.audioBit);
        }
        // ASSERT stops this case first, because changes.back() on an empty vector is undefined
        // behaviour.
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back(), c.category);
    }
}

// Each of the eight profiled categories is compared list by list, in order, because a profile's
// stored index means the same item only if both sides number the items alike.
TEST_F(OutputSettingsTest, TablesAgreeWithTheProfileVocabulary) {
    // Profiles store indexes into these lists: the panel and the store must
    // number them alike.
    for (OutputCategory c : {OutputCategory::PSP, OutputCategory::iPod, OutputCategory::iPhone,
                             OutputCategory::ThreeGP, OutputCategory::Zune, OutputCategory::PDA,
                             OutputCategory::VOB, OutputCategory::Music}) {
        SCOPED_TRACE(CategoryName(c));
        const settings::CategoryLists &lists = settings::ListsOf(c);
        EXPECT_EQ(lists.resolutions, ToQt(ResolutionList(c)));
        EXPECT_EQ(lists.codecs, ToQt(CodecList(c)));
        EXPECT_EQ(lists.outputTypes, ToQt(OutputTypeList(c)));
        EXPECT_EQ(lists.frameRates, ToQt(FrameRateList(c)));
    }
}

TEST_F(OutputSettingsTest, UserClickOnAButtonSelectsItsCategory) {
    // A first category is selected so the click below is a real change, which gives two change
    // notices in all.
    panel.BtnAVIClick();
    panel.CategoryBar()->BtnMusic->click();
    EXPECT_EQ(panel.SelectedCategory(), OutputCategory::Music);
    EXPECT_FALSE(panel.CategoryBar()->BtnMusic->isEnabled());
    // The disabled (selected) button cannot be clicked again.
    panel.CategoryBar()->BtnMusic->click();
    EXPECT_EQ(changes.size(), 2u);
}

// The selection must survive a pass in which every button is disabled, so it cannot be read back
// from which button is off.
TEST_F(OutputSettingsTest, AllButtonsDisabledTogetherKeepTheChosenCategory) {
    panel.BtnZuneClick();
    panel.EnableCategoryButtons(false);
    EXPECT_EQ(panel.SelectedCategory(), OutputCategory::Zune);
    panel.EnableCategoryButtons(true);
    EXPECT_EQ(panel.SelectedCategory(), OutputCategory::Zune);
}

// ---------------------------------------------------------------------------
// Profiles

TEST_F(OutputSettingsTest, RememberedIndexPastTheListSelectsTheLastAndNegativeTheFirst) {
    // PSP has six profiles, so the remembered index is clamped to 0..5: 6 and 80 become 5, and -1
    // and -7 become 0.
    struct Case {
        int remembered, expected;
    } cases[] = {{0, 0}, {5, 5}, {6, 5}, {80, 5}, {-1, 0}, {-7, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.remembered);
        system.iPSPConfigCount = c.remembered;
        // Each click reapplies the remembered index; the panel is reused across the cases.
        panel.BtnPSPClick();
        EXPECT_EQ(panel.cbProfiles->currentIndex(), c.expected);
        // The profile shown must be the store's profile at that index, compared by its summary
        // text.
        EXPECT_EQ(panel.cbProfiles->currentText().toStdString(), store.PSPProfiles[c.expected].Summary);
        // Clamping is written back, so a bad remembered value does not survive the first apply.
        EXPECT_EQ(system.iPSPConfigCount, c.expected);  // the applied profile is remembered
    }
}

TEST_F(OutputSettingsTest, ChoosingAProfileChangesOnlyItsCategorysRememberedIndex) {
    panel.BtniPodClick();
    // A full copy of the remembered indexes, taken before the choice, so that all other categories
    // can be compared with it.
    const TSysConfigure before = system;
    // Profile 10 of iPod's thirteen, which the test expects to fill 640 x 480 and 1800 Kbps.
    Choose(panel.cbProfiles, 10);  // "Excellent 640X480"
    EXPECT_EQ(system.iPodConfigCount, 10);
    EXPECT_EQ(system.iPSPConfigCount, before.iPSPConfigCount);
    EXPECT_EQ(system.iPhoneConfigCount, before.iPhoneConfigCount);
    EXPECT_EQ(system.iZuneConfigCount, before.iZuneConfigCount);
    EXPECT_EQ(system.iMusiciProfilesIndex, before.iMusiciProfilesIndex);
    EXPECT_EQ(panel.cbbResolution->currentText(), "640 X 480");
    EXPECT_EQ(panel.WidthBit->value(), 640);
    EXPECT_EQ(panel.edtVideoBit->value(), 1800);
}

TEST_F(OutputSettingsTest, ProfileSizeIsLookedUpNotTakenFromItsIndex) {
    // A Zune profile of 320x240 finds "320 X 240(Recommend)" whatever its
    // stored resolution index says; a size in no item falls back to item 0,
    // whose size then fills the boxes.
    store.ZuneProfiles[1].ResolutionIndex = 6;
    store.ZuneProfiles[1].Width = 320;
    store.ZuneProfiles[1].Height = 240;
    // A size that matches no item falls back to item 0, "160 X 120", and that item's size then
    // replaces 333 x 111 in the boxes.
    store.ZuneProfiles[2].Width = 333;
    store.ZuneProfiles[2].Height = 111;
    // The profile's quality is shown as is in iQuality.
    store.ZuneProfiles[3].Quality = 4;
    panel.BtnZuneClick();
    Choose(panel.cbProfiles, 1);
    EXPECT_EQ(panel.cbbResolution->currentText(), "320 X 240(Recommend)");
    EXPECT_EQ(panel.WidthBit->value(), 320);
    EXPECT_EQ(panel.HeightBit->value(), 240);
    Choose(panel.cbProfiles, 2);
    EXPECT_EQ(panel.cbbResolution->currentIndex(), 0);
    EXPECT_EQ(panel.WidthBit->value(), 160);
    EXPECT_EQ(panel.HeightBit->value(), 120);
    Choose(panel.cbProfiles, 3);
    EXPECT_EQ(panel.iQuality->text(), "4");
}

TEST_F(OutputSettingsTest, FindResolutionItem) {
    // Lookup by "W X H" text within each item; no match gives 0.
    struct Case {
        QStringList items;
        int width, height, expected;
    } cases[] = {
        {settings::ListsOf(OutputCategory::Zune).resolutions, 320, 240, 2},
        {settings::ListsOf(OutputCategory::Zune).resolutions, 680, 480, 5},
        {settings::ListsOf(OutputCategory::Zune).resolutions, 720, 480, 6},
        {kThreeGPSizes, 176, 144, 3},
        {kThreeGPSizes, 352, 288, 9},
        {settings::ListsOf(OutputCategory::VOB).resolutions, 720, 576, 1},
        {settings::ListsOf(OutputCategory::PSP).resolutions, 999, 999, 0},
        {settings::ListsOf(OutputCategory::PSP).resolutions, 240, 320, 0},  // width first
        {{}, 320, 240, 0},
        // "contains anywhere": "20 X 240" is found inside "320 X 240".
        {{"1 X 1", "320 X 240"}, 20, 240, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.items.join(",").toStdString() + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(settings::FindResolutionItem(c.items, c.width, c.height), c.expected);
    }
    // On the panel: a profile index outside the list gives 0.
    panel.BtnVOBClick();
    EXPECT_EQ(panel.FindResolutionItem(1), 1);
    EXPECT_EQ(panel.FindResolutionItem(2), 0);
    EXPECT_EQ(panel.FindResolutionItem(-1), 0);
}

TEST_F(OutputSettingsTest, ProfileWithIndexesOutsideTheListsLeavesThoseListsUnselected) {
    // Index 9 is past VOB-style five rates and 5 is past PDA's two codecs; both lists are left
    // with no selection, and the output type, which follows the codec, has none either.
    store.PDAProfiles[1].FrameRateIndex = 9;
    store.PDAProfiles[1].VideoCodecIndex = 5;
    panel.BtnPDAClick();
    Choose(panel.cbProfiles, 1);
    EXPECT_EQ(panel.cbbFrameRate->currentIndex(), -1);
    EXPECT_EQ(panel.cbbVideoCode->currentIndex(), -1);
    EXPECT_EQ(panel.cbbOutoutType->currentIndex(), -1);
}

// ---------------------------------------------------------------------------
// Resolution, codec, type and channel rules

TEST(ResolutionText, Parse) {
    // Accepted texts are a width, " X ", a height and optional trailing text, with outer spaces
    // ignored; a missing or non-numeric side gives no value.
    struct Case {
        const char *text;
        bool ok;
        int width, height;
    } cases[] = {
        {"320 X 240", true, 320, 240},
        {"1280 X 1024", true, 1280, 1024},
        {"480 X 368(TV Size 1)", true, 480, 368},
        {"  720 X 576(PAL)  ", true, 720, 576},
        {"320 X 240(Recommend)", true, 320, 240},
        {"Original Size", false, 0, 0},
        {"Costom Size", false, 0, 0},
        {"abc X 240", false, 0, 0},
        {"320 X", false, 0, 0},
        {"X 240", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto size = settings::ParseResolutionText(QString::fromLatin1(c.text));
        ASSERT_EQ(size.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(size->width, c.width);
            EXPECT_EQ(size->height, c.height);
        }
    }
}

TEST_F(OutputSettingsTest, OriginalAndCustomSizeFollowTheSelectedJob) {
    // The selected job's source size is what "Original Size" and "Costom Size" start from.
    job.VideoWidth = 640;
    job.VideoHeight = 360;
    panel.BtnAVIClick();

    // No selected row: the boxes keep their values and state.
    panel.WidthBit->setValue(111);
    panel.WidthBit->setEnabled(true);
    panel.cbbResolutionChange();
    EXPECT_EQ(panel.WidthBit->value(), 111);
    EXPECT_TRUE(panel.WidthBit->isEnabled());

    jobSelected = true;
    // Item 0, "Original Size", with a job copies 640 x 360 into the boxes and locks them.
    panel.cbbResolutionChange();  // as after an add
    EXPECT_EQ(panel.WidthBit->value(), 640);
    EXPECT_EQ(panel.HeightBit->value(), 360);
    EXPECT_FALSE(panel.WidthBit->isEnabled());
    EXPECT_FALSE(panel.HeightBit->isEnabled());

    // The custom item unlocks the boxes and keeps the source size as a starting value.
    Choose(panel.cbbResolution, 1);  // "Costom Size"
    EXPECT_TRUE(panel.WidthBit->isEnabled());
    EXPECT_TRUE(panel.HeightBit->isEnabled());
    EXPECT_EQ(panel.WidthBit->value(), 640);

    // A fixed item writes its own parsed size into the boxes.
    Choose(panel.cbbResolution, 6);  // "1024 X 768"
    EXPECT_EQ(panel.WidthBit->value(), 1024);
    EXPECT_EQ(panel.HeightBit->value(), 768);

    // Switching to a plain format with a job selected shows its source size.
    panel.BtnMOVClick();
    EXPECT_EQ(panel.WidthBit->value(), 640);
    EXPECT_FALSE(panel.WidthBit->isEnabled());
}

TEST_F(OutputSettingsTest, MusicKeepsTheVideoControlsOffEvenAfterAnAdd) {
    // A job is selected so that the add path has a size it could copy; Music must still keep the
    // boxes at 0 and off.
    jobSelected = true;
    job.VideoWidth = 640;
    panel.BtnMusicClick();
    EXPECT_EQ(panel.edtVideoBit->value(), 0);
    EXPECT_EQ(panel.WidthBit->value(), 0);
    EXPECT_EQ(panel.HeightBit->value(), 0);
    panel.cbbResolutionChange();  // the add command runs it in every category
    EXPECT_FALSE(panel.WidthBit->isEnabled());
    EXPECT_FALSE(panel.HeightBit->isEnabled());
    EXPECT_EQ(panel.WidthBit->value(), 0);

    // Choosing the second music codec picks the matching type "*.wma".
    Choose(panel.cbbVideoCode, 1);
    EXPECT_EQ(panel.cbbOutoutType->currentText(), "*.wma");
    // A Music profile sets the codec and type together and is remembered in iMusiciProfilesIndex.
    Choose(panel.cbProfiles, 1);  // "WMA-Windows Media Audio"
    EXPECT_EQ(panel.cbbVideoCode->currentIndex(), 1);
    EXPECT_EQ(panel.cbbOutoutType->currentText(), "*.wma");
    EXPECT_EQ(system.iMusiciProfilesIndex, 1);

    // Leaving Music turns the controls and the codec label back on.
    panel.BtnPSPClick();
    EXPECT_TRUE(panel.edtVideoBit->isEnabled());
    EXPECT_EQ(panel.Label12->text(), "Video Codec:");
}

// For each size the codec is first reset to H263, so the result comes from the size and not from
// the previous step.
TEST_F(OutputSettingsTest, ThreeGPCodecFollowsTheSize) {
    // H.263 codes 128x96, 176x144 and 352x288 only.
    panel.BtnThreeGPClick();
    for (int item = 0; item < kThreeGPSizes.size(); ++item) {
        SCOPED_TRACE(kThreeGPSizes[item].toStdString());
        Choose(panel.cbbVideoCode, 0);
        Choose(panel.cbbResolution, item);
        const bool h263 = item == 0 || item == 3 || item == 9;
        EXPECT_EQ(panel.cbbVideoCode->currentText(), h263 ? "H263" : "Mpeg4");
        // Only sizes H263 can code leave the codec open to choose; elsewhere it is forced to Mpeg4
        // and disabled.
        EXPECT_EQ(panel.cbbVideoCode->isEnabled(), h263);
    }
}

// Steps of a ThreeGP sequence: choose a size item or a codec item, then the
// channel list and its choice must be those of the codec now chosen.
struct ThreeGPStep {
    bool size;  // false: a codec item
    int item;
    const char *codec;
    QStringList channels;
    int channel;
};
// A named list of steps, run in order on the same panel, so each step starts from the state the
// previous one left.
struct ThreeGPSequence {
    const char *name;
    std::vector<ThreeGPStep> steps;
};
// H263 is expected to offer only mono, and Mpeg4 to offer both with stereo chosen.
const QStringList kMonoOnly{"Mono"};
const QStringList kMonoStereo{"Mono", "Stereo"};
// For example "Mpeg4ThenH263Size" picks Mpeg4 on the default 128 x 96 (two channels, stereo), then
// size 0 forces H263 and cuts the list to mono.
const ThreeGPSequence kThreeGPSequences[] = {
    {"H263ThenLockedSize", {{true, 3, "H263", kMonoOnly, 0}, {true, 8, "Mpeg4", kMonoStereo, 1}}},
    {"Mpeg4ThenH263Size", {{false, 1, "Mpeg4", kMonoStereo, 1}, {true, 0, "H263", kMonoOnly, 0}}},
    {"LockedSizes",
     {{true, 7, "Mpeg4", kMonoStereo, 1}, {true, 8, "Mpeg4", kMonoStereo, 1},
      {true, 9, "H263", kMonoOnly, 0}, {true, 11, "Mpeg4", kMonoStereo, 1}}},
    {"SizesBackAndForth",
     {{true, 0, "H263", kMonoOnly, 0}, {true, 3, "H263", kMonoOnly, 0}, {true, 10, "Mpeg4", kMonoStereo, 1},
      {true, 5, "Mpeg4", kMonoStereo, 1}, {true, 9, "H263", kMonoOnly, 0}, {false, 1, "Mpeg4", kMonoStereo, 1},
      {true, 3, "H263", kMonoOnly, 0}}},
};

// A template, so any window that has the three lists as members can run the same sequence.
template <class Window>
void RunThreeGPSequence(Window &window, const ThreeGPSequence &sequence) {
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
        const ThreeGPStep &step = sequence.steps[i];
        // The trace names the sequence and step, so a failure points to the step that broke.
        SCOPED_TRACE(testing::Message() << sequence.name << " step " << i);
        Choose(step.size ? window.cbbResolution : window.cbbVideoCode, step.item);
        EXPECT_EQ(window.cbbVideoCode->currentText(), step.codec);
        EXPECT_EQ(Items(window.cbbChannels), step.channels);
        EXPECT_EQ(window.cbbChannels->currentIndex(), step.channel);
    }
}

TEST_F(OutputSettingsTest, ThreeGPChannelListFollowsEveryCodecSwitch) {
    for (const ThreeGPSequence &sequence : kThreeGPSequences) {
        // ThreeGP is reselected before each sequence so that every sequence starts from the
        // category defaults.
        panel.BtnThreeGPClick();
        RunThreeGPSequence(panel, sequence);
    }
    // A mono choice in Mpeg4's list survives a size that keeps Mpeg4.
    panel.BtnThreeGPClick();
    // Item 7, 320 x 240, forces Mpeg4; mono is chosen, and item 8 keeps Mpeg4, so the channel list
    // is not rebuilt and mono must stay chosen.
    Choose(panel.cbbResolution, 7);
    Choose(panel.cbbChannels, 0);
    Choose(panel.cbbResolution, 8);
    EXPECT_EQ(Items(panel.cbbChannels), kMonoStereo);
    EXPECT_EQ(panel.cbbChannels->currentIndex(), 0);
}

TEST_F(OutputSettingsTest, ThreeGPChannelsFollowTheCodecAndTypesStayIndependent) {
    panel.BtnThreeGPClick();
    Choose(panel.cbbResolution, 3);  // "176 X 144"
    Choose(panel.cbbVideoCode, 0);
    EXPECT_EQ(Items(panel.cbbChannels), QStringList{"Mono"});
    EXPECT_EQ(panel.cbbChannels->currentIndex(), 0);
    Choose(panel.cbbVideoCode, 1);
    EXPECT_EQ(Items(panel.cbbChannels), (QStringList{"Mono", "Stereo"}));
    EXPECT_EQ(panel.cbbChannels->currentIndex(), 1);

    // In ThreeGP the two containers do not pick the codec, unlike the categories in the next test.
    Choose(panel.cbbOutoutType, 1);  // "*.3G2"
    EXPECT_EQ(panel.cbbVideoCode->currentIndex(), 1);
    Choose(panel.cbbOutoutType, 0);
    EXPECT_EQ(panel.cbbVideoCode->currentIndex(), 1);

    // Leaving ThreeGP with the codec locked unlocks it.
    Choose(panel.cbbResolution, 8);  // "352 X 240": Mpeg4, locked
    ASSERT_FALSE(panel.cbbVideoCode->isEnabled());
    panel.BtnZuneClick();
    EXPECT_TRUE(panel.cbbVideoCode->isEnabled());
}

TEST_F(OutputSettingsTest, CodecAndTypeFollowEachOtherOutsideThreeGP) {
    struct Case {
        OutputCategory category;
        // A pointer to member picks which list the case changes, so one loop covers codec-driven
        // and type-driven changes.
        QComboBox *TOutputSettings::*list;
        int index;
        const char *codec, *type;
    } cases[] = {
        {OutputCategory::Zune, &TOutputSettings::cbbOutoutType, 1, "MS Media Format", "*.wmv"},
        {OutputCategory::Zune, &TOutputSettings::cbbVideoCode, 0, "ZuneMpeg4", "*.mp4"},
        {OutputCategory::PDA, &TOutputSettings::cbbVideoCode, 1, "MS Media Format", "*.wmv"},
        {OutputCategory::Music, &TOutputSettings::cbbOutoutType, 1, "MS Media Audio", "*.wma"},
        {OutputCategory::Music, &TOutputSettings::cbbVideoCode, 0, "MPEG Layer-3 Audio", "*.mp3"},
        {OutputCategory::Music, &TOutputSettings::cbbVideoCode, 3, "FLAC Audio", "*.flac"},
        {OutputCategory::Music, &TOutputSettings::cbbOutoutType, 4, "Opus Audio", "*.opus"},
        {OutputCategory::AV1, &TOutputSettings::cbbVideoCode, 1, "AV1+Opus", "*.mp4"},
        // Both PSP codecs make *.mp4: the one output stays chosen.
        {OutputCategory::PSP, &TOutputSettings::cbbVideoCode, 1, "PSP AVC (H.264)", "*.mp4"},
        {OutputCategory::iPod, &TOutputSettings::cbbVideoCode, 1, "iPod AVC (H.264)", "*.mp4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(CategoryName(c.category));
        panel.SelectCategory(c.category);
        Choose(panel.*c.list, c.index);
        EXPECT_EQ(panel.cbbVideoCode->currentText(), c.codec);
        EXPECT_EQ(panel.cbbOutoutType->currentText(), c.type);
        // Only FLAC has no sound bit rate to choose.
        EXPECT_EQ(panel.edtAudioBit->isEnabled(), std::string(c.codec) != "FLAC Audio");
    }
}

// The AVC profiles choose the AVC codec, their size and the one container;
// the modern categories' quality list sets the level or the bit rate.
TEST_F(OutputSettingsTest, AvcProfilesAndTheQualityList) {
    // PSP profile 5 is an AVC profile; applying it must pick the AVC codec and find 480 x 272 by
    // size.
    system.iPSPConfigCount = 5;  // "AVC 480x272"
    panel.BtnPSPClick();
    EXPECT_EQ(panel.cbbVideoCode->currentText(), "PSP AVC (H.264)");
    EXPECT_EQ(panel.cbbOutoutType->currentText(), "*.mp4");
    EXPECT_EQ(panel.cbbResolution->currentText(), "480 X 272");
    EXPECT_EQ(panel.WidthBit->value(), 480);
    EXPECT_EQ(panel.HeightBit->value(), 272);

    panel.BtnAV1Click();
    // A kbps of -1 means the value is not checked.
    struct Case {
        int item;
        const char *quality;
        bool box;  // the Kbps box shows, for a bit rate of one's own
        int kbps;
    } cases[] = {{0, "1", false, -1}, {4, "5", false, -1}, {7, "0", false, 2500}, {10, "0", true, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        Choose(panel.cbbQuality, c.item);
        EXPECT_EQ(panel.iQuality->text(), c.quality);
        EXPECT_EQ(panel.edtVideoBit->isVisibleTo(&panel), c.box);
        EXPECT_EQ(panel.edtVideoBit->isEnabled(), c.box);
        if (c.kbps > 0) EXPECT_EQ(panel.edtVideoBit->value(), c.kbps);
    }
    // Leaving for a category with a Kbps box shows it again.
    Choose(panel.cbbQuality, 1);
    panel.BtnMPEG4Click();
    EXPECT_TRUE(panel.edtVideoBit->isVisibleTo(&panel));
    EXPECT_TRUE(panel.edtVideoBit->isEnabled());
    EXPECT_FALSE(panel.cbbQuality->isVisibleTo(&panel));
}

TEST_F(OutputSettingsTest, VolumeLabelShowsThePosition) {
    // Each value goes straight through the slider's valueChanged path into the label.
    for (int position : {150, 0, 200, 100}) {
        panel.trckbrVolume->setValue(position);
        EXPECT_EQ(panel.lblVolumePercent->text(), QStringLiteral("%1%").arg(position));
    }
    // QSlider clamps 250 to its maximum, and the label shows the clamped 200.
    panel.trckbrVolume->setValue(250);  // the slider's own bound
    EXPECT_EQ(panel.lblVolumePercent->text(), "200%");
}

// ---------------------------------------------------------------------------
// The profile editor button

TEST_F(OutputSettingsTest, OptionReturnsToTheEarlierProfileOrTheNearestThatStillExists) {
    struct Case {
        int chosen;        // profile chosen before the editor opened
        int countAfter;    // PSP profiles the editor leaves
        int expected;
    } cases[] = {{2, 5, 2}, {4, 3, 2}, {4, 1, 0}, {0, 5, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen);
        // The store is rebuilt for each case, because the previous runner cut PSPCount.
        TConfigSetting fresh{std::string()};
        store = fresh;
        panel.BtnPSPClick();
        Choose(panel.cbProfiles, c.chosen);
        int runs = 0;
        // The runner stands in for the editor and changes the store as the editor would.
        panel.SetProfileEditorRunner([&](QWidget *, OutputCategory category) {
            ++runs;
            EXPECT_EQ(category, OutputCategory::PSP);
            store.PSPCount = c.countAfter;
            system.iPSPConfigCount = c.countAfter - 1;  // as the editor remembers what it saved
        });
        panel.BtnOptionClick();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(panel.cbProfiles->count(), c.countAfter);
        EXPECT_EQ(panel.cbProfiles->currentIndex(), c.expected);
        // The chosen profile must also be applied, not just selected in the list.
        EXPECT_EQ(panel.edtVideoBit->value(), store.PSPProfiles[c.expected].VideoBitrate);
        EXPECT_EQ(system.iPSPConfigCount, c.expected);
    }
}

TEST_F(OutputSettingsTest, OptionShowsEditedProfiles) {
    panel.BtnVOBClick();
    panel.SetProfileEditorRunner([&](QWidget *, OutputCategory) {
        // The runner rewrites VOB profile 0; the list text and the applied values must show the
        // new data after the editor returns.
        TConfigSetting::ParseVideoProfile("1|2|3000|256|100|1|0|1|0|0|720|576|3|", "DVD PAL Format",
                                          store.VOBProfiles[0]);
    });
    panel.BtnOptionClick();
    EXPECT_EQ(panel.cbProfiles->itemText(0).toStdString(), store.VOBProfiles[0].Summary);
    EXPECT_EQ(panel.edtVideoBit->value(), 3000);
    EXPECT_EQ(panel.cbbResolution->currentText(), "720 X 576(PAL)");
}

TEST_F(OutputSettingsTest, OptionOpensTheRealEditorModally) {
    // As the program does: the panel is handed the editor.
    panel.SetProfileEditorRunner(
        [&](QWidget *owner, OutputCategory category) { RunProfileEditor(owner, category, &store, &system); });
    panel.BtniPhoneClick();
    bool sawEditor = false;
    // A queued call runs only when an event loop turns, here the modal editor's, so it can see the
    // editor and close it to let BtnOptionClick return.
    QMetaObject::invokeMethod(
        &panel,
        [&] {
            QWidget *modal = QApplication::activeModalWidget();
            sawEditor = modal && modal->objectName() == "FrmOption";
            if (modal) modal->close();
        },
        Qt::QueuedConnection);
    panel.BtnOptionClick();
    EXPECT_TRUE(sawEditor);
    // Closing without edits must not raise any message box through the double.
    EXPECT_TRUE(dialogs.messages.empty());  // nothing changed, nothing asked
    // Fifteen iPhone profiles, the table's count, are still listed after the editor closes.
    EXPECT_EQ(panel.cbProfiles->count(), 15);
}

TEST_F(OutputSettingsTest, OptionDoesNothingForPlainFormats) {
    panel.BtnWMVClick();
    int runs = 0;
    // Plain formats have no profiles, so the runner must not be called.
    panel.SetProfileEditorRunner([&](QWidget *, OutputCategory) { ++runs; });
    panel.BtnOptionClick();
    EXPECT_EQ(runs, 0);
}

TEST(CategoryIcons, EveryCategoryHasADistinctPicture) {
    std::vector<QImage> images;
    for (int i = 0; i < settings::kCategoryCount; ++i) {
        // Each icon is drawn at 32 pixels; its centre pixel at (16, 16) must not be fully
        // transparent.
        const QImage image = CategoryPixmap(settings::CategoryAt(i), 32).toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_NE(image.pixelColor(16, 16).alpha(), 0);
        // Each image is compared with all earlier ones, so any two equal pictures fail.
        for (const QImage &other : images) EXPECT_NE(image, other) << i;
        images.push_back(image);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Widgets are made without a display unless the environment already names a platform; the
    // QApplication must exist before any test creates a widget.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// TEST_F registers itself at static initialization, so this test runs even though it is defined
// after main.
TEST_F(OutputSettingsTest, ClosedListsShowTheirWholeItemOnHover) {
    panel.SelectCategory(OutputCategory::Zune);
    // The panel is shown so the lists have a place on screen for the tooltip event.
    panel.show();
    for (QComboBox *box : {panel.cbbVideoCode, panel.cbbResolution}) {
        SCOPED_TRACE(box->objectName().toStdString());
        ASSERT_GT(box->count(), 0);
        // The last item is chosen so the tip must match the current text, not the first item.
        box->setCurrentIndex(box->count() - 1);
        // A synthetic tooltip event at (2, 2) inside the closed list, with its global position
        // derived from it.
        QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), box->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(box, &hover);
        EXPECT_EQ(QToolTip::text(), box->currentText());
        // The tip is hidden so the next box's check does not read a leftover tip.
        QToolTip::hideText();
    }
}
