// The profile editor and the about box, headless, driven through their
// handlers with a dialog double answering the questions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QSlider>
#include <QSpinBox>

#include <QTimer>

#include <cstdlib>
#include <functional>
#include <iterator>

#include "../../settings/tests/DialogDouble.h"
#include "core/SysConfigure.h"
#include "profileeditor/FrmAbout.h"
#include "profileeditor/FrmOption.h"

using namespace velorin;

namespace {

// Collects every item text of a combo box in order, so a test can compare a whole channel or codec
// list with one QStringList equality.
QStringList Items(const QComboBox *box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

void Choose(QComboBox *box, int index) {
    // setCurrentIndex only emits currentIndexChanged, and activated is the signal for a user's
    // pick, so it is emitted by hand to run the editor's handlers as a real choice would.
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// The exact question texts the editor shows; the tests compare the recorded dialog texts with
// these, so a change of wording in the editor must be made here too.
const std::string kSave = "Are you sure you want to save the changes?";
const std::string kDiscard = "Are you sure you want to discard the changes?";
const std::string kDuplicate = "This profile name has already existed, please choose another one.";

class EditorTest : public ::testing::Test {
protected:
    // Both configurations are built from an empty string; the tests then see the built-in lists:
    // six PSP profiles, five music profiles and three share profiles.
    EditorTest() : store(std::string()), system(std::string()) {}

    // Builds the editor with no parent over the fixture's store and system, then calls FormShow so
    // the controls hold the first profile. The window is not shown; tests that check visibility
    // call show() themselves.
    std::unique_ptr<TFrmOption> Open(OutputCategory category) {
        auto editor = std::make_unique<TFrmOption>(nullptr, category, &store, &system);
        editor->FormShow();
        return editor;
    }

    test::DialogDouble dialogs;
    TConfigSetting store;
    TSysConfigure system;
};

TEST_F(EditorTest, OpeningForPSPShowsTheFirstProfileAndOKClosesSilently) {
    const TConfigSetting before = store;
    auto editor = Open(OutputCategory::PSP);
    EXPECT_EQ(editor->Label16->text(), "PSP Config:");
    EXPECT_EQ(editor->Label12->text(), "Video Code:");
    ASSERT_EQ(editor->cbProfiles->count(), 6);
    EXPECT_EQ(editor->cbProfiles->currentIndex(), 0);
    EXPECT_EQ(editor->cbProfiles->itemText(0),
              "Lowest Quality: Video: 320X240, 150Kbps, 23.97, Audio: 16Kbps,Mono");
    EXPECT_EQ(editor->edtProfileName->text(), "Lowest Quality");
    EXPECT_EQ(editor->edtVideoBit->value(), 150);
    EXPECT_EQ(editor->edtAudioBit->value(), 16);
    EXPECT_EQ(editor->cbbChannels->currentIndex(), 0);
    EXPECT_EQ(editor->WidthBit->value(), 320);
    EXPECT_EQ(editor->HeightBit->value(), 240);
    EXPECT_EQ(editor->lblVolumePercent->text(), "100%");
    EXPECT_FALSE(editor->Modified);
    // The working list is the editor's copy of the category list; the category's own count changes
    // only on OK.
    EXPECT_EQ(store.WorkingVideoCount, 6);
    EXPECT_EQ(store.FirstEditableVideo, 1);

    editor->BtnOkClick();
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_TRUE(dialogs.messages.empty());
    // In the save tests this number follows the profile that was used: 1 after saving profile 1
    // and 6 after adding the seventh. Here nothing was chosen, and it reads 3.
    EXPECT_EQ(system.iPSPConfigCount, 3);
    EXPECT_EQ(store.PSPProfiles[1].StoredText, before.PSPProfiles[1].StoredText);
}

TEST_F(EditorTest, SavingAChangedProfileStoresItsTextAndRemembersIt) {
    auto editor = Open(OutputCategory::PSP);
    Choose(editor->cbProfiles, 1);  // "Low Quality"
    editor->edtVideoBit->setValue(350);
    EXPECT_TRUE(editor->Modified);
    editor->BtnOkClick();
    // With no queued answer the save question counts as Yes, so the success report follows it.
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{kSave, "Save profile successfully."}));
    EXPECT_EQ(dialogs.messages[0].caption, ApplicationTitle());
    EXPECT_EQ(dialogs.messages[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(store.PSPProfiles[1].StoredText, "0|1|350|32|100|0|0|1|0|0|320|240|3|");
    EXPECT_EQ(store.PSPProfiles[1].VideoBitrate, 350);
    EXPECT_EQ(store.PSPCount, 6);
    EXPECT_EQ(system.iPSPConfigCount, 1);
    EXPECT_EQ(editor->result(), QDialog::Accepted);
}

TEST_F(EditorTest, SaveAnsweredNoKeepsTheWindowAndTheList) {
    auto editor = Open(OutputCategory::iPod);
    editor->show();
    editor->edtAudioBit->setValue(96);
    // Answering No to the save question leaves the dialog open and the stored audio bitrate at 64.
    dialogs.answers = {MsgResult::No};
    editor->BtnOkClick();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(store.iPodProfiles[0].AudioBitrate, 64);
    editor->hide();
}

// Every case selects "Normal Quality" (index 2) and then types a name. The table shows that
// surrounding spaces are trimmed before the duplicate check, that names are compared case by case,
// and that profile 0 is skipped in that check. On save, a profile may keep its own name but cannot
// take another profile's name.
TEST_F(EditorTest, NameChecksOnAddAndSave) {
    struct Case {
        const char *name;
        bool add;  // add, else save over the selected "Normal Quality"
        std::string message;
        bool stored;
    } cases[] = {
        {"Lowest Quality", true, "Add profile successfully.", true},  // entry 0 is not compared
        {"Low Quality", true, kDuplicate, false},
        {"  Low Quality ", true, kDuplicate, false},
        {"low quality", true, "Add profile successfully.", true},  // case matters
        {"", true, "Please input a valid profile name in \"New Profile Name\".", false},
        {"   ", true, "Please input a valid profile name in \"New Profile Name\".", false},
        {"a=b", true, "", false},  // cannot be a key of config.ini
        {"Best Quality", false, kDuplicate, false},
        {"Normal Quality", false, "Save profile successfully.", true},  // its own name
        {"   ", false, "Profile Name Can not be empty!", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The store is rebuilt for each case because a case that stores a profile leaves seven
        // profiles behind, which would upset the counts of the cases after it.
        store = TConfigSetting(std::string());
        dialogs.messages.clear();
        auto editor = Open(OutputCategory::PSP);
        Choose(editor->cbProfiles, 2);
        editor->edtProfileName->setText(QString::fromLatin1(c.name));
        if (c.add) {
            editor->btnAddClick();
            // Add goes only into the working list, so success shows as 7 entries there.
            EXPECT_EQ(store.WorkingVideoCount, c.stored ? 7 : 6);
        } else {
            editor->edtVideoBit->setValue(700);
            editor->BtnOkClick();
            // 600 is "Normal Quality"'s bitrate before the edit, so a refused save leaves it
            // unchanged.
            EXPECT_EQ(store.PSPProfiles[2].VideoBitrate, c.stored ? 700 : 600);
        }
        // Every case must show some message, including "a=b", whose text is not checked.
        ASSERT_FALSE(dialogs.messages.empty());
        if (!c.message.empty()) {
            EXPECT_EQ(dialogs.messages.back().text, c.message);
        }
    }
}

TEST_F(EditorTest, AddedProfileIsSelectedAndKeptByOK) {
    auto editor = Open(OutputCategory::PSP);
    // The spaces are trimmed, so the stored name is "Mine".
    editor->edtProfileName->setText(" Mine ");
    editor->btnAddClick();
    EXPECT_EQ(dialogs.messages.back().caption, ApplicationTitle());
    ASSERT_EQ(editor->cbProfiles->count(), 7);
    EXPECT_EQ(editor->cbProfiles->currentIndex(), 6);
    EXPECT_EQ(editor->cbProfiles->itemText(6).toStdString(), store.WorkingVideoProfiles[6].Summary);
    EXPECT_EQ(store.WorkingVideoProfiles[6].Name, "Mine");
    // The new profile copies the shown controls, here profile 0's values (150 video, 16 audio,
    // 320X240).
    EXPECT_EQ(store.WorkingVideoProfiles[6].StoredText, "0|1|150|16|100|0|0|1|0|0|320|240|3|");
    EXPECT_EQ(store.PSPCount, 6);  // only the working copy so far

    // Nothing else was changed: OK still keeps the addition.
    editor->BtnOkClick();
    EXPECT_EQ(store.PSPCount, 7);
    EXPECT_EQ(store.PSPProfiles[6].Name, "Mine");
    EXPECT_EQ(system.iPSPConfigCount, 6);
}

TEST_F(EditorTest, TheEightySecondProfileIsRefused) {
    // Fills the PSP list up to kMaxProfiles with copies named P6, P7 and so on, so the next add
    // goes past the limit.
    for (int i = store.PSPCount; i < kMaxProfiles; ++i)
        TConfigSetting::ParseVideoProfile("0|1|150|16|100|0|0|1|0|0|320|240|3|", "P" + std::to_string(i),
                                          store.PSPProfiles[i]);
    store.PSPCount = kMaxProfiles;
    auto editor = Open(OutputCategory::PSP);
    editor->edtProfileName->setText("One too many");
    editor->btnAddClick();
    EXPECT_EQ(store.WorkingVideoCount, kMaxProfiles);
    EXPECT_EQ(editor->cbProfiles->count(), kMaxProfiles);
    // Only the refusal is shown, with no success report, and its text must mention 81.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].text.find("81"), std::string::npos);
}

TEST_F(EditorTest, DeleteRefusesTheFirstAndAsksForOthers) {
    auto editor = Open(OutputCategory::PSP);
    // Profile 0 can never be deleted; that refusal comes with the caption "Information" and asks
    // no question.
    editor->btnDelClick();
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"Can not delete Finally profiles."});
    EXPECT_EQ(dialogs.messages[0].caption, "Information");

    dialogs.messages.clear();
    Choose(editor->cbProfiles, 2);
    dialogs.answers = {MsgResult::No};
    editor->btnDelClick();
    EXPECT_EQ(store.WorkingVideoCount, 6);

    dialogs.messages.clear();
    Choose(editor->cbProfiles, 2);
    // No answer is queued, so this confirmation counts as Yes.
    editor->btnDelClick();
    EXPECT_EQ(dialogs.Texts(), (std::vector<std::string>{"Are you sure you want to remove profile \"Normal Quality\"?",
                                                         "Delete profile \"Normal Quality\" successfully."}));
    ASSERT_EQ(store.WorkingVideoCount, 5);
    // The profiles after the deleted one move down one place.
    EXPECT_EQ(store.WorkingVideoProfiles[2].Name, "Excellent Quality");
    EXPECT_EQ(editor->cbProfiles->count(), 5);
    // After a delete the selection moves to the last profile (index 4), not to the profile next to
    // the one removed.
    EXPECT_EQ(editor->cbProfiles->currentIndex(), 4);
    EXPECT_EQ(editor->edtProfileName->text(), "AVC 480x272");
    EXPECT_EQ(store.PSPCount, 6);  // the category list waits for OK
}

TEST_F(EditorTest, DiscardAsksWhenModifiedAndNeverCopiesBack) {
    auto editor = Open(OutputCategory::PSP);
    editor->show();
    Choose(editor->cbProfiles, 3);
    // The delete marks the editor as modified, so closing it now asks whether to discard.
    editor->btnDelClick();  // Yes
    dialogs.messages.clear();

    dialogs.answers = {MsgResult::No};
    editor->close();  // the window's own close button
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{kDiscard});
    // Enter must not throw the changes away.
    ASSERT_EQ(dialogs.defaults.count(kDiscard), 1u);
    EXPECT_EQ(dialogs.defaults.at(kDiscard), MsgResult::No);
    dialogs.answers = {MsgResult::No};
    editor->suiImageButton2->click();  // the title bar's close button
    EXPECT_TRUE(editor->isVisible());
    // Each close path asks exactly once, so two messages have been recorded after both attempts.
    EXPECT_EQ(dialogs.messages.size(), 2u);

    // With no answer queued the discard is accepted. The dialog ends Rejected, and the deleted
    // profile never reaches the category list.
    editor->suiImageButton3Click();  // Yes
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->result(), QDialog::Rejected);
    EXPECT_EQ(store.PSPCount, 6);
    EXPECT_EQ(store.PSPProfiles[3].Name, "Excellent Quality");
}

TEST_F(EditorTest, UnmodifiedDiscardClosesWithoutAQuestion) {
    auto editor = Open(OutputCategory::Zune);
    editor->show();
    // Editing only the name does not set Modified, so discarding asks nothing.
    editor->edtProfileName->setText("renamed only");  // does not count as a change
    editor->suiImageButton3Click();
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(EditorTest, ResolutionFillsTheSizeBoxes) {
    // The same resolution item index gives different sizes in different categories, so each case
    // names its own category, item and expected size.
    struct Case {
        OutputCategory category;
        int item, width, height;
    } cases[] = {
        {OutputCategory::VOB, 1, 720, 576},
        {OutputCategory::Zune, 3, 480, 368},
        {OutputCategory::iPhone, 4, 720, 406},
        {OutputCategory::PSP, 2, 400, 192},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(CategoryName(c.category));
        auto editor = Open(c.category);
        Choose(editor->cbbResolution, c.item);
        EXPECT_EQ(editor->WidthBit->value(), c.width);
        EXPECT_EQ(editor->HeightBit->value(), c.height);
        // Picking a resolution counts as a change even though the size boxes were filled by the
        // code.
        EXPECT_TRUE(editor->Modified);
    }
}

TEST_F(EditorTest, ThreeGPCodecAndChannelListFollowTheSize) {
    auto editor = Open(OutputCategory::ThreeGP);
    EXPECT_EQ(editor->Label16->text(), "3GP Config:");
    const QStringList mono{"Mono"}, both{"Mono", "Stereo"};
    // The cases run in order on one editor, and each starts from the state the case before it
    // left. Picking a size forces the codec; the codec box stays enabled after a size pick only
    // when that pick sets codec 0. Codec 0 allows Mono only, and codec 1 offers Mono and Stereo
    // with Stereo selected.
    struct Case {
        bool size;  // false: a codec item
        int item;
        int codec;
        QStringList channels;
        int channel;
    } cases[] = {{false, 1, 1, both, 1}, {true, 9, 0, mono, 0}, {true, 8, 1, both, 1}, {true, 10, 1, both, 1},
                 {true, 3, 0, mono, 0},  {true, 0, 0, mono, 0}, {true, 11, 1, both, 1}, {true, 7, 1, both, 1},
                 {true, 3, 0, mono, 0},  {false, 1, 1, both, 1}, {true, 0, 0, mono, 0}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        Choose(c.size ? editor->cbbResolution : editor->cbbVideoCode, c.item);
        EXPECT_EQ(editor->cbbVideoCode->currentIndex(), c.codec);
        EXPECT_EQ(editor->cbbVideoCode->isEnabled(), !c.size || c.codec == 0);
        EXPECT_EQ(Items(editor->cbbChannels), c.channels);
        EXPECT_EQ(editor->cbbChannels->currentIndex(), c.channel);
    }
    Choose(editor->cbbOutoutType, 1);  // independent of the codec here
    EXPECT_EQ(editor->cbbVideoCode->currentIndex(), 0);
}

TEST_F(EditorTest, MusicEditsTheMusicListWithTheVideoControlsOff) {
    auto editor = Open(OutputCategory::Music);
    EXPECT_TRUE(editor->MusicMode);
    EXPECT_EQ(editor->Label16->text(), "Music Config:");
    EXPECT_EQ(editor->Label12->text(), "Music Codec:");
    EXPECT_EQ(Items(editor->cbbVideoCode), (QStringList{"MPEG Layer-3 Audio", "MS Media Audio", "AAC Audio", "FLAC Audio", "Opus Audio"}));
    EXPECT_TRUE(editor->cbbVideoCode->isEnabled());
    EXPECT_FALSE(editor->cbbResolution->isEnabled());
    EXPECT_FALSE(editor->cbbFrameRate->isEnabled());
    EXPECT_FALSE(editor->edtVideoBit->isEnabled());
    EXPECT_EQ(store.FirstEditableMusic, 1);

    Choose(editor->cbProfiles, 1);
    EXPECT_EQ(editor->cbbOutoutType->currentText(), "*.wma");
    // For music, the chosen profile's index is recorded in the system configuration as soon as the
    // profile is picked, before OK.
    EXPECT_EQ(system.iMusiciProfilesIndex, 1);
    editor->trckbrVolume->setValue(150);
    EXPECT_EQ(editor->lblVolumePercent->text(), "150%");
    // The second field is the volume percent set by the slider; the first field matches the
    // 128Kbps in the summary.
    EXPECT_EQ(editor->StoredTextFromControls(), "128|150|0|1|1|");

    editor->edtProfileName->setText("Loud WMA");
    // The volume change made the profile modified, so OK saves it under the new name, and the
    // summary is rebuilt from that name.
    editor->BtnOkClick();
    EXPECT_EQ(store.MusicProfiles[1].StoredText, "128|150|0|1|1|");
    EXPECT_EQ(store.MusicProfiles[1].Summary, "Loud WMA: Audio: 128Kbps 150%");
    EXPECT_EQ(store.MusicCount, 5);
}

// Share's profiles are size limits: the Kbps box is the limit in MB, size
// and rate are not the user's to set, and a limit below 1 MB is refused.
TEST_F(EditorTest, ShareEditsSizeLimits) {
    auto editor = Open(OutputCategory::Share);
    EXPECT_EQ(editor->Label16->text(), "Share Config:");
    EXPECT_EQ(editor->Label5->text(), "Size Limit:");
    EXPECT_EQ(editor->Label8->text(), "MB");
    EXPECT_FALSE(editor->cbbResolution->isEnabled());
    EXPECT_FALSE(editor->cbbFrameRate->isEnabled());
    ASSERT_EQ(editor->cbProfiles->count(), 3);
    EXPECT_EQ(editor->edtVideoBit->value(), 10);

    editor->edtProfileName->setText("Nothing");
    // For Share the bitrate box holds the size limit in MB, so 0 is refused and the list stays at
    // three profiles.
    editor->edtVideoBit->setValue(0);
    editor->btnAddClick();
    EXPECT_EQ(dialogs.Texts().back(), "A sharing profile needs a size limit of at least 1 MB.");
    EXPECT_EQ(store.WorkingVideoCount, 3);

    editor->edtProfileName->setText("Mail 8 MB");
    editor->edtVideoBit->setValue(8);
    editor->btnAddClick();
    ASSERT_EQ(store.WorkingVideoCount, 4);
    EXPECT_EQ(editor->cbProfiles->itemText(3).toStdString(),
              "Mail 8 MB: at most 8 MB, H.264 up to 1280X720, Audio: 128Kbps,Stereo");
    editor->BtnOkClick();
    EXPECT_EQ(store.ShareCount, 4);
    // The limit is stored in the VideoBitrate field, and the added profile becomes the remembered
    // selection.
    EXPECT_EQ(store.ShareProfiles[3].VideoBitrate, 8);
    EXPECT_EQ(store.ShareProfileIndex, 3);
}

TEST_F(EditorTest, CodecAndTypeFollowEachOtherOutsideThreeGP) {
    auto editor = Open(OutputCategory::PDA);
    // Outside 3GP, codec and output type follow each other both ways: codec item 1 selects *.wmv,
    // and type item 0 brings back the PDAMpeg4 codec.
    Choose(editor->cbbVideoCode, 1);
    EXPECT_EQ(editor->cbbOutoutType->currentText(), "*.wmv");
    Choose(editor->cbbOutoutType, 0);
    EXPECT_EQ(editor->cbbVideoCode->currentText(), "PDAMpeg4");
}

TEST_F(EditorTest, RunProfileEditorShowsTheWindowModally) {
    QString heading;
    // RunProfileEditor blocks in a modal event loop. The queued call runs inside that loop, finds
    // the editor as the active modal widget, reads its heading and presses OK, which ends the
    // loop.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            if (auto *editor = qobject_cast<TFrmOption *>(QApplication::activeModalWidget())) {
                heading = editor->Label16->text();
                editor->BtnOkClick();
            }
        },
        Qt::QueuedConnection);
    RunProfileEditor(nullptr, OutputCategory::VOB, &store, &system);
    EXPECT_EQ(heading, "VOB Config:");
}

// ---------------------------------------------------------------------------
// About box

TEST(AboutBox, ShowsProductVersionAndOpensTheLinks) {
    // The double records the URLs the links would open, so clicking them launches nothing.
    test::DialogDouble dialogs;
    TfrmAbout about;
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_TRUE(about.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(about.lblProduct->text(), "Velorin");
    EXPECT_EQ(about.lblVersion->text(), "Version: 1.33");  // project version 1.0.0.33
    EXPECT_TRUE(about.Memo1->isReadOnly());
    EXPECT_FALSE(about.Memo1->toPlainText().isEmpty());
    // The visible label texts are only the prefixes; the link clicks below open the homepage and a
    // mailto URL built from kProjectEmail.
    EXPECT_EQ(about.lblHomepage->text(), "Homepage: ");
    EXPECT_EQ(about.lblEmail->text(), "Email: ");

    about.lblHomepageClick();
    about.lblEmailClick();
    EXPECT_EQ(dialogs.opened, (std::vector<std::string>{"https://velorin.example.org",
                                                        std::string("mailto:") + kProjectEmail}));
    // The box is shown again before each button, because the first click hides it.
    for (QAbstractButton *closer : {static_cast<QAbstractButton *>(about.btnOK),
                                    static_cast<QAbstractButton *>(about.suiImageButton2)}) {
        about.show();
        closer->click();
        EXPECT_FALSE(about.isVisible()) << closer->objectName().toStdString();
    }
}

// Frame of the modal dialog a call shows, read once it is up, then closed.
QRect ShownModalFrame(const std::function<void()> &run) {
    QRect frame;
    // A zero-delay timer fires only once an event loop runs, here the modal loop that run()
    // starts. It reads the dialog's frame and rejects the dialog so run() returns. If no modal
    // dialog appears, the QRect stays default and invalid, which the caller's assert catches.
    QTimer::singleShot(0, [&frame] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            frame = dialog->frameGeometry();
            dialog->reject();
        }
    });
    run();
    return frame;
}

TEST(AboutBox, IsCentredOnTheMainWindow) {
    // The main window is frameless; a framed owner is checked as well.
    for (const bool frameless : {true, false}) {
        SCOPED_TRACE(frameless);
        QWidget main;
        if (frameless) main.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        // The odd sizes leave a half-pixel centre (801 / 2 = 400.5), so the check below allows 1
        // px of rounding on each axis.
        main.setGeometry(137, 91, 801, 577);
        main.show();
        const QRect frame = ShownModalFrame([&main] { ShowAboutBox(&main); });
        ASSERT_TRUE(frame.isValid());
        const QPoint off = frame.center() - main.frameGeometry().center();
        EXPECT_LE(std::abs(off.x()), 1) << off.x() << "," << off.y();
        EXPECT_LE(std::abs(off.y()), 1) << off.x() << "," << off.y();
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Without a chosen platform the tests use the offscreen one, so they need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication must exist before any widget is built. It also takes Qt's own options out of
    // argc and argv before gtest reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
