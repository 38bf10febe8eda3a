/*
 * Builds the output panel, a bar of category buttons plus a compact grid of lists, number boxes
 * and a volume slider that show and edit one output category's settings. A bar click reaches
 * SelectCategory, which saves what the plain category being left shows, marks the new category by
 * disabling its button, refills every list from the category tables, and then applies either the
 * remembered profile or the category's remembered settings. The widget handlers run on user
 * choices and are also called directly by code in a fixed order. Stores, the selected job and the
 * profile editor come in through setters; without stores, fallbacks are used.
 */
#include "settings/OutputSettings.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <climits>

#include "core/SysConfigure.h"
#include "core/VideoFileList.h"
#include "settings/CategoryIcons.h"
#include "settings/CategoryTables.h"
#include "settings/WidgetKit.h"

namespace velorin {

using namespace settings;

namespace {

// The panel's boxes are narrow: keep numbers readable and let the drop-down
// show whole texts.
QSpinBox *PanelNumberBox(const char *name, QWidget *parent) {
    auto *box = MakeNumberBox(name, parent);
    box->setMinimumWidth(52);
    return box;
}

QComboBox *PanelList(const char *name, QWidget *parent) { return MakeList(name, 5, parent); }

}  // namespace

// ---------------------------------------------------------------------------
// TCategoryBar

TCategoryBar::TCategoryBar(QWidget *parent) : QWidget(parent) {
    // One tool button is made per table position, so the bar's order is the category table's
    // order.
    setObjectName(QStringLiteral("CategoryBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(1);
    // Paired with CategoryAt(i) in the loop below, so this order must match the table's rows, or
    // each named member would hold another category's button.
    QToolButton **named[kCategoryCount] = {&BtnPSP,  &BtniPod,  &BtniPhone, &BtnThreeGP, &BtnZune,
                                           &BtnPDA,  &BtnMusic, &BtnAVI,    &BtnMPEG4,   &BtnMPEG2,
                                           &BtnVOB,  &BtnWMV,   &BtnSWF,    &BtnMOV,     &BtnH264,
                                           &BtnHEVC, &BtnAV1,   &BtnWebM,   &BtnShare};
    for (int i = 0; i < kCategoryCount; ++i) {
        const OutputCategory category = CategoryAt(i);
        const CategoryLists &lists = ListsOf(category);
        auto *button = Named(new QToolButton(this), lists.buttonName);
        button->setText(QString::fromLatin1(lists.caption));
        button->setToolTip(QStringLiteral("Convert to %1").arg(QString::fromLatin1(lists.caption)));
        button->setIcon(CategoryIcon(category));
        // Nineteen buttons share the window's 840 pixels.
        button->setIconSize(QSize(30, 30));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setFixedSize(42, 58);
        button->setAutoRaise(true);
        // The category is captured by value, so each button emits its own category.
        connect(button, &QToolButton::clicked, this, [this, category] { emit categoryClicked(category); });
        row->addWidget(button);
        // m_buttons is indexed by table position, which Button() relies on through PositionOf.
        m_buttons[i] = button;
        *named[i] = button;
    }
    // The stretch keeps the buttons packed at the left when the bar is wider than they need.
    row->addStretch(1);
    // The chosen category is the disabled button; it should read as
    // "selected", not greyed out.
    setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid transparent; border-radius: 6px; padding: 2px;"
        " color: #20303c; font-size: 10px; }"
        "QToolButton:hover { border-color: #7aa7c7; background: #e6f0f7; }"
        "QToolButton:disabled { border-color: #2f6f9f; background: #cfe3f2; color: #0c3a5c;"
        " font-weight: bold; }"));
}

// An unknown category resolves to position 0 and so to the PSP button.
QToolButton *TCategoryBar::Button(OutputCategory category) const { return m_buttons[PositionOf(category)]; }

void TCategoryBar::EnableAll(bool enabled) {
    for (QToolButton *button : m_buttons) button->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// TOutputSettings

TOutputSettings::TOutputSettings(QWidget *parent)
    : QWidget(parent), m_bar(new TCategoryBar(this)), m_selected(OutputCategory::AVI) {
    // m_selected starts at AVI, the same fallback CategoryAt uses; SelectedCategory reports it
    // until exactly one button is disabled.
    setObjectName(QStringLiteral("OutputSettings"));
    m_bar->hide();  // shown where the main window places it

    Label3 = MakeLabel("Label3", QStringLiteral("Profiles: "), this);
    cbProfiles = PanelList("cbProfiles", this);
    cbProfiles->setMinimumContentsLength(20);
    BtnOption = Named(new QPushButton(QStringLiteral("Edit..."), this), "BtnOption");
    BtnOption->setToolTip(QStringLiteral("Add, change or delete the profiles of this category"));

    Label2 = MakeLabel("Label2", QStringLiteral("Video Resolution:"), this);
    cbbResolution = PanelList("cbbResolution", this);
    Label13 = MakeLabel("Label13", QStringLiteral("Width:"), this);
    WidthBit = PanelNumberBox("WidthBit", this);
    Label14 = MakeLabel("Label14", QStringLiteral("Height:"), this);
    HeightBit = PanelNumberBox("HeightBit", this);

    Label4 = MakeLabel("Label4", QStringLiteral("Video Frame Rate:"), this);
    cbbFrameRate = PanelList("cbbFrameRate", this);
    Label15 = MakeLabel("Label15", QStringLiteral("Keep Aspect Ratio:"), this);
    cbbKeepAspect = PanelList("cbbKeepAspect", this);

    Label5 = MakeLabel("Label5", QStringLiteral("Video Quality: "), this);
    edtVideoBit = PanelNumberBox("edtVideoBit", this);
    lblVideoKbps = MakeLabel("lblVideoKbps", QStringLiteral("Kbps"), this);
    auto *videoKbps = lblVideoKbps;
    // As narrow as the number box it stands in for; the drop-down shows
    // the whole texts.
    cbbQuality = MakeList("cbbQuality", 3, this);
    {
        QStringList items;
        for (const std::string &item : QualityList()) items << QString::fromStdString(item);
        // The quality items come from the core's QualityList and start at kDefaultQualityItem;
        // cbbQualityChange turns the chosen index into iQuality's text.
        RefillWide(cbbQuality, items, kDefaultQualityItem);
    }
    cbbQuality->setToolTip(QStringLiteral("Levels keep a constant quality (1 is best); a bit rate fixes the size"));
    // Stays hidden until ApplyCategoryLists shows it for a modern category.
    cbbQuality->hide();
    auto *audioLabel = MakeLabel("lblAudioQuality", QStringLiteral("Audio:"), this);
    edtAudioBit = PanelNumberBox("edtAudioBit", this);
    auto *audioKbps = MakeLabel("lblAudioKbps", QStringLiteral("Kbps"), this);

    auto *channelsLabel = MakeLabel("lblChannels", QStringLiteral("Channels:"), this);
    cbbChannels = PanelList("cbbChannels", this);
    auto *volumeLabel = MakeLabel("lblVolume", QStringLiteral("Volume:"), this);
    trckbrVolume = Named(new QSlider(Qt::Horizontal, this), "trckbrVolume");
    // The range is 0 to 200 with 100 as the start; the label beside the slider shows the value
    // with a percent sign, so 100 reads "100%".
    trckbrVolume->setRange(0, 200);
    trckbrVolume->setValue(100);
    trckbrVolume->setPageStep(2);
    trckbrVolume->setSingleStep(1);
    lblVolumePercent = MakeLabel("lblVolumePercent", QStringLiteral("100%"), this);
    lblVolumePercent->setMinimumWidth(36);

    Label12 = MakeLabel("Label12", QStringLiteral("Video Codec:"), this);
    cbbVideoCode = PanelList("cbbVideoCode", this);
    auto *typeLabel = MakeLabel("lblOutputType", QStringLiteral("Output:"), this);
    cbbOutoutType = PanelList("cbbOutoutType", this);

    // A hidden holder of the quality setting as text. It is "3" by default and after each profile
    // or plain selection, a profile's own Quality, 1 to kQualityLevelCount for a quality level, or
    // "0" when a bit rate item is chosen.
    iQuality = Named(new QLineEdit(QStringLiteral("3"), this), "iQuality");
    iQuality->hide();

    // Compact: three groups of label, field and unit side by side, so the
    // panel fits the main window's strip of about 600x144.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);
    auto *profileRow = new QHBoxLayout;
    profileRow->addWidget(cbProfiles, 1);
    profileRow->addWidget(BtnOption);
    grid->addWidget(Label3, 0, 0);
    // The profile row spans columns 1 to 8, so the list widens with the panel.
    grid->addLayout(profileRow, 0, 1, 1, 8);

    // Group 1: the picture.
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(cbbResolution, 1, 1, 1, 2);
    grid->addWidget(Label4, 2, 0);
    grid->addWidget(cbbFrameRate, 2, 1, 1, 2);
    grid->addWidget(Label5, 3, 0);
    auto *qualityRow = new QHBoxLayout;
    qualityRow->setSpacing(2);
    qualityRow->addWidget(cbbQuality, 3);
    qualityRow->addWidget(edtVideoBit, 2);
    grid->addLayout(qualityRow, 3, 1);
    grid->addWidget(videoKbps, 3, 2);
    grid->addWidget(Label12, 4, 0);
    grid->addWidget(cbbVideoCode, 4, 1, 1, 2);

    // Group 2: size, proportions, sound quality, container.
    grid->addWidget(Label13, 1, 3);
    grid->addWidget(WidthBit, 1, 4);
    grid->addWidget(Label14, 2, 3);
    grid->addWidget(HeightBit, 2, 4);
    grid->addWidget(audioLabel, 3, 3);
    grid->addWidget(edtAudioBit, 3, 4);
    grid->addWidget(audioKbps, 3, 5);
    grid->addWidget(typeLabel, 4, 3);
    grid->addWidget(cbbOutoutType, 4, 4, 1, 2);

    // Group 3: aspect and sound.
    grid->addWidget(Label15, 1, 6);
    grid->addWidget(cbbKeepAspect, 1, 7, 1, 2);
    grid->addWidget(channelsLabel, 2, 6);
    grid->addWidget(cbbChannels, 2, 7, 1, 2);
    grid->addWidget(volumeLabel, 3, 6);
    grid->addWidget(trckbrVolume, 3, 7);
    grid->addWidget(lblVolumePercent, 3, 8);
    // Column 1, holding the first group's fields, gets most of the spare width, then the size
    // boxes, then the third group.
    grid->setColumnStretch(1, 5);
    grid->setColumnStretch(4, 2);
    grid->setColumnStretch(7, 1);
    // The empty row 5 absorbs spare height so the used rows stay at the top.
    grid->setRowStretch(5, 1);

    // Item 1 is "Stereo" and "True", so a new panel starts with stereo sound and a kept aspect.
    RefillWide(cbbChannels, ChannelItems(), 1);
    RefillWide(cbbKeepAspect, KeepAspectItems(), 1);

    // The profile row keeps its room while hidden, so the controls below do
    // not jump between categories.
    for (QWidget *w : std::initializer_list<QWidget *>{Label3, cbProfiles, BtnOption}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }

    // Only the user's choices run the handlers (activated, not
    // currentIndexChanged): from code, the handlers are called explicitly.
    connect(m_bar, &TCategoryBar::categoryClicked, this, &TOutputSettings::SelectCategory);
    connect(cbProfiles, &QComboBox::activated, this, [this] { cbProfilesSelect(); });
    connect(cbbResolution, &QComboBox::activated, this, [this] { cbbResolutionChange(); });
    connect(cbbVideoCode, &QComboBox::activated, this, [this] { cbbVideoCodeChange(); });
    connect(cbbOutoutType, &QComboBox::activated, this, [this] { cbbOutoutTypeChange(); });
    connect(cbbQuality, &QComboBox::activated, this, [this] { cbbQualityChange(); });
    // The label only mirrors the slider, so it follows every change.
    connect(trckbrVolume, &QSlider::valueChanged, this, [this] { trckbrVolumeChange(); });
    connect(BtnOption, &QPushButton::clicked, this, [this] { BtnOptionClick(); });
}

TOutputSettings::~TOutputSettings() = default;

void TOutputSettings::SetCategoryChangedHandler(std::function<void(OutputCategory)> handler) {
    m_categoryChanged = std::move(handler);
}

void TOutputSettings::SetSelectedJobProvider(std::function<const FileInfo *()> provider) {
    m_selectedJob = std::move(provider);
}

void TOutputSettings::SetStores(TConfigSetting *profiles, TSysConfigure *system) {
    m_profiles = profiles;
    m_system = system;
}

void TOutputSettings::SetProfileEditorRunner(std::function<void(QWidget *, OutputCategory)> runner) {
    m_editorRunner = std::move(runner);
}

TConfigSetting &TOutputSettings::Profiles() const { return ProfileStore(m_profiles); }
TSysConfigure &TOutputSettings::System() const { return SystemSettings(m_system); }

OutputCategory TOutputSettings::SelectedCategory() const {
    // The disabled button is the record; with all buttons disabled together
    // (or all enabled) it says nothing, and the last choice stands.
    int disabled = -1, disabledCount = 0;
    for (int i = 0; i < kCategoryCount; ++i) {
        if (!m_bar->Button(CategoryAt(i))->isEnabled()) {
            disabled = i;
            ++disabledCount;
        }
    }
    return disabledCount == 1 ? CategoryAt(disabled) : m_selected;
}

void TOutputSettings::EnableCategoryButtons(bool enabled) { m_bar->EnableAll(enabled); }

// SelectCategory calls this after disabling the new button, so SelectedCategory here already names
// the new category.
void TOutputSettings::SetVideoControlsEnabled(bool enabled) {
    const OutputCategory category = SelectedCategory();
    // The codec list is left as it is for 3GP, whose codec box cbbResolutionChange hands to
    // ApplyThreeGPSizeRule.
    if (category != OutputCategory::ThreeGP) cbbVideoCode->setEnabled(true);
    for (QWidget *w : std::initializer_list<QWidget *>{Label4, Label2, Label15, Label5, Label13, Label14,
                                                       cbbResolution, cbbKeepAspect, edtVideoBit, WidthBit,
                                                       HeightBit, cbbFrameRate})
        w->setEnabled(enabled);
    Label12->setText(enabled ? QStringLiteral("Video Codec:") : QStringLiteral("Music Codec:"));
    // The profile row shows for every category that is not plain: the devices, VOB, Music and
    // Share.
    const bool profiles = !IsPlainFormat(category);
    Label3->setVisible(profiles);
    cbProfiles->setVisible(profiles);
    BtnOption->setVisible(profiles);
}

// The named click methods are thin entry points into SelectCategory.
void TOutputSettings::BtnPSPClick() { SelectCategory(OutputCategory::PSP); }
void TOutputSettings::BtniPodClick() { SelectCategory(OutputCategory::iPod); }
void TOutputSettings::BtniPhoneClick() { SelectCategory(OutputCategory::iPhone); }
void TOutputSettings::BtnThreeGPClick() { SelectCategory(OutputCategory::ThreeGP); }
void TOutputSettings::BtnZuneClick() { SelectCategory(OutputCategory::Zune); }
void TOutputSettings::BtnPDAClick() { SelectCategory(OutputCategory::PDA); }
void TOutputSettings::BtnMusicClick() { SelectCategory(OutputCategory::Music); }
void TOutputSettings::BtnAVIClick() { SelectCategory(OutputCategory::AVI); }
void TOutputSettings::BtnMPEG4Click() { SelectCategory(OutputCategory::MPEG4); }
void TOutputSettings::BtnMPEG2Click() { SelectCategory(OutputCategory::MPEG2); }
void TOutputSettings::BtnVOBClick() { SelectCategory(OutputCategory::VOB); }
void TOutputSettings::BtnWMVClick() { SelectCategory(OutputCategory::WMV); }
void TOutputSettings::BtnSWFClick() { SelectCategory(OutputCategory::SWF); }
void TOutputSettings::BtnMOVClick() { SelectCategory(OutputCategory::MOV); }
void TOutputSettings::BtnH264Click() { SelectCategory(OutputCategory::H264); }
void TOutputSettings::BtnHEVCClick() { SelectCategory(OutputCategory::HEVC); }
void TOutputSettings::BtnAV1Click() { SelectCategory(OutputCategory::AV1); }
void TOutputSettings::BtnWebMClick() { SelectCategory(OutputCategory::WebM); }
void TOutputSettings::BtnShareClick() { SelectCategory(OutputCategory::Share); }

// Called after SetVideoControlsEnabled, so the Share disabling at the end overrides the enabling
// done there.
void TOutputSettings::ApplyCategoryLists(OutputCategory category) {
    const CategoryLists &lists = ListsOf(category);
    // Music has no picture: its picture lists are emptied with nothing selected, the video numbers
    // are zeroed, and the codec list holds audio codecs instead.
    if (category == OutputCategory::Music) {
        RefillWide(cbbResolution, {}, -1);
        RefillWide(cbbKeepAspect, {}, -1);
        RefillWide(cbbFrameRate, {}, -1);
        SetQuiet(edtVideoBit, 0);
        SetQuiet(WidthBit, 0);
        SetQuiet(HeightBit, 0);
    } else {
        RefillWide(cbbResolution, lists.resolutions, lists.defaultResolution);
        // Plain formats follow the default resolution item at once; for example, "Original Size"
        // copies the selected job's size into the boxes.
        if (IsPlainFormat(category)) cbbResolutionChange();
        RefillWide(cbbKeepAspect, KeepAspectItems(), 1);
        RefillWide(cbbFrameRate, lists.frameRates, 0);
    }
    RefillWide(cbbVideoCode, lists.codecs, 0);
    RefillWide(cbbOutoutType, lists.outputTypes, 0);
    // Every category starts with the full channel list; for 3GP, cbbVideoCodeChange narrows it
    // later.
    SetChannelItems(false);

    const bool modern = IsModernCategory(category);
    const bool share = category == OutputCategory::Share;
    // The quality list shows only for modern categories. The bit rate box and its unit are shown
    // again here, and cbbQualityChange hides them when a quality level is chosen.
    cbbQuality->setVisible(modern);
    edtAudioBit->setEnabled(true);
    edtVideoBit->setVisible(true);
    lblVideoKbps->setVisible(true);
    // For Share, the video number box holds a size limit in MB instead of a bit rate.
    Label5->setText(share ? QStringLiteral("Size Limit:") : QStringLiteral("Video Quality: "));
    lblVideoKbps->setText(share ? QStringLiteral("MB") : QStringLiteral("Kbps"));
    // Share chooses size and rate itself; one codec and container.
    for (QWidget *w : std::initializer_list<QWidget *>{cbbResolution, WidthBit, HeightBit, cbbFrameRate})
        if (share) w->setEnabled(false);
}

void TOutputSettings::SetChannelItems(bool monoOnly) { SetThreeGPChannels(cbbChannels, monoOnly); }

// Lists the summaries of the category's stored profiles and selects the remembered one; the
// remembered index itself is only read here.
void TOutputSettings::FillProfiles(OutputCategory category) {
    TConfigSetting &store = Profiles();
    // std::as_const picks the const CountOf; the clamp keeps the loop within kMaxProfiles entries
    // even if the stored count is larger or negative.
    const int count = std::clamp<int>(std::as_const(store).CountOf(category), 0, kMaxProfiles);
    QStringList summaries;
    for (int i = 0; i < count; ++i) {
        const std::string &summary = category == OutputCategory::Music ? store.MusicProfiles[i].Summary
                                                                       : (*store.VideoProfilesOf(category))[i].Summary;
        summaries << QString::fromStdString(summary);
    }
    // A remembered index past the list selects the last profile; a negative
    // one (only from a hand-edited config.ini) the first.
    const std::int32_t *remembered = RememberedProfileIndex(System(), store, category);
    int index = remembered ? *remembered : 0;
    if (index >= count) index = count - 1;
    // Example: a remembered 7 with 3 profiles selects item 2; with no profiles the index is -1.
    if (index < 0) index = count > 0 ? 0 : -1;
    RefillWide(cbProfiles, summaries, index);
}

// The new button is disabled and m_selected set before any later step calls SelectedCategory. The
// lists are filled before a profile or remembered setting selects items in them.
void TOutputSettings::SelectCategory(OutputCategory category) {
    // What the plain category being left shows is its own to keep; the first
    // selection has nothing to keep yet.
    if (m_hasSelection && IsPlainFormat(SelectedCategory())) KeepPlainSettings();
    m_hasSelection = true;
    // Enabling all and then disabling the chosen button leaves exactly one disabled button, which
    // SelectedCategory reads as the selection.
    EnableCategoryButtons(true);
    m_bar->Button(category)->setEnabled(false);
    m_selected = category;
    SetVideoControlsEnabled(category != OutputCategory::Music);
    ApplyCategoryLists(category);
    // The handler hears of the change after the lists are filled but before a profile or
    // remembered setting is applied.
    if (m_categoryChanged) m_categoryChanged(category);
    if (HasProfiles(category)) {
        FillProfiles(category);
        cbProfilesSelect();
    } else {
        // No profile applies to the plain formats.
        iQuality->setText(QStringLiteral("3"));
        RestorePlainSettings(category);
    }
}

// Modern video categories save into their own slot in the profile store; the other plain formats
// share one set of system fields.
void TOutputSettings::KeepPlainSettings() {
    const OutputCategory category = SelectedCategory();
    if (!IsPlainFormat(category)) return;
    if (IsModernCategory(category)) {
        // The slot is indexed by the category's enumerator value; Set tells RestorePlainSettings
        // that the slot holds real values.
        CategoryMemory &m = Profiles().Remembered[std::size_t(category)];
        m.Set = true;
        m.ResolutionIndex = cbbResolution->currentIndex();
        m.Width = WidthBit->value();
        m.Height = HeightBit->value();
        m.FrameRateIndex = cbbFrameRate->currentIndex();
        m.QualityIndex = cbbQuality->currentIndex();
        m.VideoKbps = edtVideoBit->value();
        m.AudioKbps = edtAudioBit->value();
        m.Channels = cbbChannels->currentIndex();
        m.Volume = trckbrVolume->value();
        m.KeepAspect = cbbKeepAspect->currentIndex();
        m.CodecIndex = cbbVideoCode->currentIndex();
        return;
    }
    TSysConfigure &s = System();
    s.VideoResolution = cbbResolution->currentIndex();
    s.VideoFrameRate = cbbFrameRate->currentIndex();
    s.VideoQuality = edtVideoBit->value();
    s.AudioQuality = edtAudioBit->value();
    s.Volume = trckbrVolume->value();
    s.AudioChannels = cbbChannels->currentIndex();
    // Stored as a flag: item 0 ("False") gives false, and any other item gives true.
    s.Addletterboxtokeepaspectratio = cbbKeepAspect->currentIndex() != 0;
    s.VideoCode = cbbVideoCode->currentIndex();
    s.OutoutType = cbbOutoutType->currentIndex();
    // Unless both sides are positive, the size stored earlier stays.
    if (WidthBit->value() > 0 && HeightBit->value() > 0) {
        s.VideoWidth = WidthBit->value();
        s.VideoHeight = HeightBit->value();
    }
}

// Puts back what KeepPlainSettings saved for a modern category; other categories keep the list
// defaults ApplyCategoryLists chose.
void TOutputSettings::RestorePlainSettings(OutputCategory category) {
    // An out-of-range index, such as a remembered item past a shorter list, is ignored and leaves
    // the current item selected.
    auto select = [](QComboBox *box, int index) {
        if (index >= 0 && index < box->count()) SelectQuiet(box, index);
    };
    if (IsModernCategory(category)) {
        const CategoryMemory &m = Profiles().Remembered[std::size_t(category)];
        const CategoryMemory defaults;
        // A slot never saved uses a default-constructed CategoryMemory.
        const CategoryMemory &use = m.Set ? m : defaults;
        // The boxes first, so a remembered size of one's own is not
        // overwritten by the list's default item.
        if (use.Width > 0 && use.Height > 0) {
            SetQuiet(WidthBit, use.Width);
            SetQuiet(HeightBit, use.Height);
        }
        select(cbbResolution, use.ResolutionIndex);
        select(cbbFrameRate, use.FrameRateIndex);
        select(cbbQuality, use.QualityIndex);
        SetQuiet(edtVideoBit, use.VideoKbps);
        SetQuiet(edtAudioBit, use.AudioKbps);
        select(cbbChannels, use.Channels);
        trckbrVolume->setValue(use.Volume);
        select(cbbKeepAspect, use.KeepAspect);
        select(cbbVideoCode, use.CodecIndex);
        // Programmatic selection does not emit activated, so the follow-up handlers run here by
        // hand: codec pairing first, then sizes from the resolution item, then the quality box.
        cbbVideoCodeChange();
        cbbResolutionChange();
        // With item 1 current, the remembered size is written again after cbbResolutionChange, so
        // the user's own size stands whatever that call put in the boxes.
        if (cbbResolution->currentIndex() == 1 && use.Width > 0 && use.Height > 0) {
            SetQuiet(WidthBit, use.Width);
            SetQuiet(HeightBit, use.Height);
        }
        cbbQualityChange();
        trckbrVolumeChange();
        return;
    }
    // The first six start from their lists' defaults within a session, as
    // they always did; their set comes back at the next start.
}

// Applies the chosen quality item to iQuality and the bit rate box; categories that are not modern
// ignore it.
void TOutputSettings::cbbQualityChange() {
    if (!IsModernCategory(SelectedCategory())) return;
    const int item = cbbQuality->currentIndex();
    // The Kbps box is there for a bit rate of one's own only; the list's
    // items name their own.
    const bool own = IsOtherBitRateItem(item);
    edtVideoBit->setVisible(own);
    lblVideoKbps->setVisible(own);
    edtVideoBit->setEnabled(own);
    // Example: item 0 gives "1", which the tooltip calls best, and item kQualityLevelCount-1 gives
    // kQualityLevelCount.
    if (item >= 0 && item < kQualityLevelCount) {
        iQuality->setText(QString::number(item + 1));
        return;
    }
    // Bit rate items set "0" and, when the item names a rate above zero, put that rate into the
    // bit rate box.
    iQuality->setText(QStringLiteral("0"));
    if (const int kbps = QualityItemKbps(item); kbps > 0) SetQuiet(edtVideoBit, kbps);
}

// Returns the resolution item that matches a stored profile's width and height. An out-of-range
// profile, or a category without a video profile list, gives item 0.
int TOutputSettings::FindResolutionItem(int profileIndex) const {
    const OutputCategory category = SelectedCategory();
    const TConfigSetting &store = Profiles();
    const VideoProfileList *list = store.VideoProfilesOf(category);
    if (!list || profileIndex < 0 || profileIndex >= std::min<int>(std::as_const(store).CountOf(category), kMaxProfiles))
        return 0;
    QStringList items;
    // Works on the texts the box holds now, so it must run after ApplyCategoryLists has filled
    // them.
    for (int i = 0; i < cbbResolution->count(); ++i) items << cbbResolution->itemText(i);
    const VideoConfigParameter &p = (*list)[profileIndex];
    return settings::FindResolutionItem(items, p.Width, p.Height);
}

// Applies the profile chosen in cbProfiles to every control and remembers its index.
void TOutputSettings::cbProfilesSelect() {
    // Reset first, so a Music profile or no profile leaves the default; a video profile then sets
    // its own value.
    iQuality->setText(QStringLiteral("3"));
    const OutputCategory category = SelectedCategory();
    TConfigSetting &store = Profiles();
    const int p = cbProfiles->currentIndex();
    const int count = std::min<int>(std::as_const(store).CountOf(category), kMaxProfiles);
    const bool valid = HasProfiles(category) && p >= 0 && p < count;
    if (valid) {
        // Only a valid choice is remembered; nullptr means the category keeps no index.
        if (std::int32_t *remembered = RememberedProfileIndex(System(), store, category)) *remembered = p;
    }
    if (valid && category == OutputCategory::Music) {
        const MusicConfigParameter &m = store.MusicProfiles[p];
        SetQuiet(edtAudioBit, m.AudioBitrate);
        trckbrVolume->setValue(m.Volume);
        // For Music the codec box holds audio codecs, so the profile's audio codec index selects
        // there.
        SelectQuiet(cbbVideoCode, m.AudioCodecIndex);
        SelectQuiet(cbbChannels, m.Channels);
    } else if (valid) {
        const VideoConfigParameter &v = (*store.VideoProfilesOf(category))[p];
        SelectQuiet(cbbResolution, FindResolutionItem(p));
        SelectQuiet(cbbFrameRate, v.FrameRateIndex);
        SetQuiet(edtVideoBit, v.VideoBitrate);
        SetQuiet(edtAudioBit, v.AudioBitrate);
        trckbrVolume->setValue(v.Volume);
        SelectQuiet(cbbChannels, v.Channels);
        SelectQuiet(cbbVideoCode, v.VideoCodecIndex);
        SelectQuiet(cbbOutoutType, v.OutputTypeIndex);
        // The size goes in after the resolution item; cbbResolutionChange then overrides it when
        // the item is a size text. For example, a Zune profile of 480 by 368 selects "480 X 368(TV
        // Size 1)", and the boxes get 480 and 368 from that text.
        SetQuiet(HeightBit, v.Height);
        SetQuiet(WidthBit, v.Width);
        SelectQuiet(cbbKeepAspect, v.KeepAspect);
        iQuality->setText(QString::number(v.Quality));
        cbbResolutionChange();
    }
    // These run even with no valid profile, so the codec-dependent controls and the volume label
    // match what is shown.
    cbbVideoCodeChange();
    trckbrVolumeChange();
}

// Follows the resolution item into the width and height boxes. A size text sets and unlocks them,
// item 0 locks them to the selected job's size, and any other text unlocks them for free entry.
void TOutputSettings::cbbResolutionChange() {
    const QString text = cbbResolution->currentText().trimmed();
    if (cbbResolution->currentIndex() < 0) return;  // empty list (Music): nothing to follow
    if (IsSizeText(text)) {
        const auto size = ParseResolutionText(text);
        if (!size) return;
        SetQuiet(WidthBit, size->width);
        SetQuiet(HeightBit, size->height);
        WidthBit->setEnabled(true);
        HeightBit->setEnabled(true);
    } else if (const FileInfo *job = m_selectedJob ? m_selectedJob() : nullptr) {
        if (cbbResolution->currentIndex() != 0) {
            // "Costom Size": free entry.
            WidthBit->setEnabled(true);
            HeightBit->setEnabled(true);
        } else {
            // "Original Size": the source's own size.
            WidthBit->setEnabled(false);
            HeightBit->setEnabled(false);
            SetQuiet(WidthBit, job->VideoWidth);
            SetQuiet(HeightBit, job->VideoHeight);
        }
    }
    // For 3GP, the current item index goes to ApplyThreeGPSizeRule together with the codec and
    // channel lists.
    if (SelectedCategory() == OutputCategory::ThreeGP)
        ApplyThreeGPSizeRule(cbbResolution->currentIndex(), cbbVideoCode, cbbChannels);
}

void TOutputSettings::cbbVideoCodeChange() {
    // FLAC has no bit rate to choose.
    edtAudioBit->setEnabled(!(SelectedCategory() == OutputCategory::Music && cbbVideoCode->currentIndex() == 3));
    // For 3GP, codec item 0 calls SetChannelItems with true; other codecs call it with false,
    // giving the full list.
    if (SelectedCategory() == OutputCategory::ThreeGP)
        SetChannelItems(cbbVideoCode->currentIndex() == 0);
    else if (cbbVideoCode->count() == cbbOutoutType->count())  // PSP, iPod: both codecs make *.mp4
        SelectQuiet(cbbOutoutType, cbbVideoCode->currentIndex());
}

void TOutputSettings::cbbOutoutTypeChange() {
    // The reverse of cbbVideoCodeChange's pairing. 3GP is left out because its two codecs and two
    // containers are chosen independently.
    if (SelectedCategory() != OutputCategory::ThreeGP && cbbVideoCode->count() == cbbOutoutType->count()) {
        SelectQuiet(cbbVideoCode, cbbOutoutType->currentIndex());
        // The codec has just changed, so the FLAC rule is checked again.
        edtAudioBit->setEnabled(!(SelectedCategory() == OutputCategory::Music && cbbVideoCode->currentIndex() == 3));
    }
}

void TOutputSettings::trckbrVolumeChange() {
    // Example: a slider value of 150 shows "150%".
    lblVolumePercent->setText(QStringLiteral("%1%").arg(trckbrVolume->value()));
}

// Runs the profile editor for the current category, then rebuilds the panel from the store and
// returns to the profile chosen before.
void TOutputSettings::BtnOptionClick() {
    const OutputCategory category = SelectedCategory();
    if (!HasProfiles(category)) return;  // the button is hidden for these
    // Taken before the editor runs, because SelectCategory below refills the list and selects the
    // remembered index instead.
    const int remembered = cbProfiles->currentIndex();
    if (!m_editorRunner) return;  // no editor handed in
    // The editor gets the top-level window as its parent.
    m_editorRunner(window(), category);
    // An exception from the rebuild is caught and dropped, so the profile selection below still
    // runs.
    try {
        // Rebuild the lists and profiles from the possibly changed store.
        SelectCategory(category);
    } catch (...) {
    }
    // Back to the profile chosen before the editor opened, as far as it
    // still exists: past the end means the last one, negative the first.
    const int count = cbProfiles->count();
    int wanted = remembered;
    // Example: with profile 4 chosen and 3 profiles left after editing, item 2 is selected; an
    // empty list gives -1.
    if (wanted >= count) wanted = count - 1;
    if (wanted < 0) wanted = count > 0 ? 0 : -1;
    if (cbProfiles->currentIndex() != wanted) SelectQuiet(cbProfiles, wanted);
    // Called explicitly because a programmatic selection does not emit activated.
    cbProfilesSelect();
}

}  // namespace velorin
