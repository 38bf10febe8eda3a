/*
 * Runs the profile editor for one output category as a modal dialog over a TConfigSetting whose
 * working profile lists it edits in place. On the first show, FormShow copies the category's
 * stored profiles into the working list (music or video, chosen by MusicMode), fills the choice
 * lists and loads row 0. The control handlers then keep the controls and the Modified flag in
 * step. Add and Delete change only the working list. OK writes the controls into the selected row,
 * then CopyBack commits the whole working list, its count and the remembered index to the stored
 * settings. Cancel, Escape and the close button all go through suiImageButton3Click, which asks
 * before dropping changes.
 */
#include "profileeditor/FrmOption.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>

#include "core/DialogService.h"
#include "core/SysConfigure.h"
#include "settings/CategoryTables.h"
#include "settings/WidgetKit.h"
#include "SkinTitleBar.h"
#include <QToolButton>

namespace velorin {

using namespace settings;

namespace {

const char *const kInformation = "Information";

// Builds the box with MakeNumberBox and gives it a starting value, so each field needs one call.
QSpinBox *EditorNumberBox(const char *name, int value, QWidget *parent) {
    auto *box = MakeNumberBox(name, parent);
    box->setValue(value);
    return box;
}

QComboBox *EditorList(const char *name, QWidget *parent) { return MakeList(name, 10, parent); }

// Converts the settings tables' std::string lists into the QStringList that Refill takes.
QStringList ToList(const std::vector<std::string> &items) {
    QStringList out;
    for (const std::string &s : items) out << QString::fromStdString(s);
    return out;
}

void Inform(const std::string &text, const std::string &caption) {
    Dialogs().MessageBox(text, caption, MsgButtons::Ok, MsgIcon::Information);
}

// Only an explicit Yes returns true; any other result counts as a refusal.
bool Ask(const std::string &text) {
    return Dialogs().MessageBox(text, ApplicationTitle(), MsgButtons::YesNo, MsgIcon::Question) ==
           MsgResult::Yes;
}

// A question whose Yes throws work away: Enter answers No.
bool AskDefaultNo(const std::string &text) {
    return Dialogs().MessageBox(text, ApplicationTitle(), MsgButtons::YesNo, MsgIcon::Question, MsgResult::No) ==
           MsgResult::Yes;
}

// Categories not listed get an empty string, which leaves the heading label blank.
const char *HeadingOf(OutputCategory category) {
    switch (category) {
    case OutputCategory::PSP: return "PSP Config:";
    case OutputCategory::iPod: return "iPod Config:";
    case OutputCategory::iPhone: return "iPhone Config:";
    case OutputCategory::ThreeGP: return "3GP Config:";
    case OutputCategory::PDA: return "PDA Config:";
    case OutputCategory::Zune: return "Zune Config:";
    case OutputCategory::VOB: return "VOB Config:";
    case OutputCategory::Music: return "Music Config:";
    case OutputCategory::Share: return "Share Config:";
    default: return "";
    }
}

}  // namespace

TFrmOption::TFrmOption(QWidget *owner, OutputCategory category, TConfigSetting *profiles,
                       TSysConfigure *system)
    : QDialog(owner), m_category(category), m_profiles(profiles), m_system(system) {
    setObjectName(QStringLiteral("FrmOption"));
    setWindowTitle(QStringLiteral("Profile Settings"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(SkinWindowStyle(objectName()));
    setModal(true);
    auto *titleBar = new SkinTitleBar(this, windowTitle(), "suiImageButton1", "suiImageButton2");
    suiImageButton1 = titleBar->MinimiseButton();
    suiImageButton2 = titleBar->CloseButton();
    connect(suiImageButton1, &QToolButton::clicked, this, [this] { showMinimized(); });
    // The title bar's close button takes the same path as Cancel, so it too asks before dropping
    // changes.
    connect(suiImageButton2, &QToolButton::clicked, this, [this] { suiImageButton3Click(); });

    Label16 = MakeLabel("Label16", QString(), this);
    QFont heading = Label16->font();
    heading.setBold(true);
    heading.setPointSizeF(heading.pointSizeF() * 1.25);
    Label16->setFont(heading);

    Label3 = MakeLabel("Label3", QStringLiteral("Profiles: "), this);
    cbProfiles = EditorList("cbProfiles", this);
    cbProfiles->setMinimumContentsLength(40);
    Label10 = MakeLabel("Label10", QStringLiteral("New Profile Name: "), this);
    edtProfileName = Named(new QLineEdit(this), "edtProfileName");

    Label2 = MakeLabel("Label2", QStringLiteral("Video Resolution:"), this);
    cbbResolution = EditorList("cbbResolution", this);
    Label13 = MakeLabel("Label13", QStringLiteral("Width:"), this);
    // These 800 starting values stand only until a profile is loaded into the boxes.
    WidthBit = EditorNumberBox("WidthBit", 800, this);
    Label14 = MakeLabel("Label14", QStringLiteral("Height:"), this);
    HeightBit = EditorNumberBox("HeightBit", 800, this);
    Label4 = MakeLabel("Label4", QStringLiteral("Video Frame Rate:"), this);
    cbbFrameRate = EditorList("cbbFrameRate", this);
    Label5 = MakeLabel("Label5", QStringLiteral("Video Quality: "), this);
    edtVideoBit = EditorNumberBox("edtVideoBit", 800, this);
    Label8 = MakeLabel("Label8", QStringLiteral("Kbps"), this);
    Label6 = MakeLabel("Label6", QStringLiteral("Audio Quality:"), this);
    edtAudioBit = EditorNumberBox("edtAudioBit", 128, this);
    Label9 = MakeLabel("Label9", QStringLiteral("Kbps"), this);
    Label1 = MakeLabel("Label1", QStringLiteral("Audio Channels: "), this);
    cbbChannels = EditorList("cbbChannels", this);
    Refill(cbbChannels, ChannelItems(), 1);
    Label7 = MakeLabel("Label7", QStringLiteral("Volume:"), this);
    trckbrVolume = Named(new QSlider(Qt::Horizontal, this), "trckbrVolume");
    // The volume runs 0 to 200 and is shown as that number with a % sign; it starts at 100 to
    // match the label's initial "100%".
    trckbrVolume->setRange(0, 200);
    trckbrVolume->setValue(100);
    trckbrVolume->setPageStep(2);
    trckbrVolume->setSingleStep(1);
    // Mouse tracking together with the event filter lets hovering refresh the percentage label
    // through eventFilter.
    trckbrVolume->setMouseTracking(true);
    trckbrVolume->installEventFilter(this);
    lblVolumePercent = MakeLabel("lblVolumePercent", QStringLiteral("100%"), this);
    lblVolumePercent->setMinimumWidth(36);
    Label15 = MakeLabel("Label15", QStringLiteral("keep aspect ratio:"), this);
    cbbKeepAspect = EditorList("cbbKeepAspect", this);
    Refill(cbbKeepAspect, KeepAspectItems(), 1);
    Label12 = MakeLabel("Label12", QStringLiteral("Video Code:"), this);
    cbbVideoCode = EditorList("cbbVideoCode", this);
    Label11 = MakeLabel("Label11", QStringLiteral("Output File Type: "), this);
    cbbOutoutType = EditorList("cbbOutoutType", this);

    btnAdd = Named(new QPushButton(QStringLiteral("Add"), this), "btnAdd");
    btnAdd->setToolTip(QStringLiteral("Add the values below as a new profile under the new name"));
    btnDel = Named(new QPushButton(QStringLiteral("Delete"), this), "btnDel");
    btnDel->setToolTip(QStringLiteral("Delete the selected profile"));
    BtnOk = Named(new QPushButton(QStringLiteral("OK"), this), "BtnOk");
    suiImageButton3 = Named(new QPushButton(QStringLiteral("Cancel"), this), "suiImageButton3");
    for (QPushButton *b : {btnAdd, btnDel, BtnOk, suiImageButton3}) {
        // With autoDefault off, giving one of these buttons focus does not make it the default
        // that Enter presses, so Enter in a field cannot trigger Add or Delete.
        b->setAutoDefault(false);
        b->setMinimumWidth(80);
    }

    auto *top = new QGridLayout;
    top->addWidget(Label3, 0, 0);
    top->addWidget(cbProfiles, 0, 1);
    top->addWidget(Label10, 1, 0);
    top->addWidget(edtProfileName, 1, 1);
    top->setColumnStretch(1, 1);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    // A six-column grid: labels sit in columns 0 and 3 with their controls beside them, and
    // columns 1 and 4 take the extra width.
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    auto *sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(6);
    sizeRow->addWidget(Label13);
    sizeRow->addWidget(WidthBit);
    sizeRow->addSpacing(6);
    sizeRow->addWidget(Label14);
    sizeRow->addWidget(HeightBit);
    sizeRow->addStretch(1);
    grid->addWidget(Label2, 0, 0);
    grid->addWidget(cbbResolution, 0, 1, 1, 2);
    grid->addLayout(sizeRow, 0, 3, 1, 3);
    grid->addWidget(Label4, 1, 0);
    grid->addWidget(cbbFrameRate, 1, 1, 1, 2);
    grid->addWidget(Label15, 1, 3);
    grid->addWidget(cbbKeepAspect, 1, 4, 1, 2);
    grid->addWidget(Label5, 2, 0);
    grid->addWidget(edtVideoBit, 2, 1);
    grid->addWidget(Label8, 2, 2);
    grid->addWidget(Label6, 2, 3);
    grid->addWidget(edtAudioBit, 2, 4);
    grid->addWidget(Label9, 2, 5);
    auto *volumeRow = new QHBoxLayout;
    volumeRow->addWidget(trckbrVolume, 1);
    volumeRow->addWidget(lblVolumePercent);
    grid->addWidget(Label1, 3, 0);
    grid->addWidget(cbbChannels, 3, 1, 1, 2);
    grid->addWidget(Label7, 3, 3);
    grid->addLayout(volumeRow, 3, 4, 1, 2);
    grid->addWidget(Label12, 4, 0);
    grid->addWidget(cbbVideoCode, 4, 1, 1, 2);
    grid->addWidget(Label11, 4, 3);
    grid->addWidget(cbbOutoutType, 4, 4, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(4, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnDel);
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(suiImageButton3);

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(1, 1, 1, 1);
    frame->setSpacing(0);
    frame->addWidget(titleBar);
    auto *outer = new QVBoxLayout;
    frame->addLayout(outer);
    outer->setContentsMargins(14, 12, 14, 12);
    outer->setSpacing(10);
    outer->addWidget(Label16);
    outer->addLayout(top);
    outer->addWidget(line);
    outer->addLayout(grid);
    outer->addStretch(1);
    outer->addLayout(buttons);
    setMinimumWidth(640);

    // activated fires only when the user picks an item, not for Refill or programmatic selection,
    // so loading a profile does not mark the form modified. QSpinBox::valueChanged fires for
    // programmatic changes as well.
    const auto modified = [this] { Modified = true; };
    connect(cbProfiles, &QComboBox::activated, this, [this] { cbProfilesSelect(); });
    connect(cbbResolution, &QComboBox::activated, this, [this] { cbbResolutionChange(); });
    connect(cbbVideoCode, &QComboBox::activated, this, [this] { cbbVideoCodeChange(); });
    connect(cbbOutoutType, &QComboBox::activated, this, [this] { cbbOutoutTypeChange(); });
    connect(cbbFrameRate, &QComboBox::activated, this, modified);
    connect(cbbChannels, &QComboBox::activated, this, modified);
    for (QSpinBox *box : {edtVideoBit, edtAudioBit, WidthBit, HeightBit})
        connect(box, &QSpinBox::valueChanged, this, modified);
    connect(trckbrVolume, &QSlider::valueChanged, this, [this] {
        Modified = true;
        trckbrVolumeChange();
    });
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnDel, &QPushButton::clicked, this, [this] { btnDelClick(); });
    connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
    connect(suiImageButton3, &QPushButton::clicked, this, [this] { suiImageButton3Click(); });
}

TFrmOption::~TFrmOption() = default;

TConfigSetting &TFrmOption::Profiles() const { return ProfileStore(m_profiles); }
TSysConfigure &TFrmOption::System() const { return SystemSettings(m_system); }

// Rows before this index cannot be deleted or renamed into duplicates; FormShow sets it to 1 for
// both lists, so row 0 is fixed.
int TFrmOption::FirstEditable() const {
    const TConfigSetting &s = Profiles();
    return MusicMode ? s.FirstEditableMusic : s.FirstEditableVideo;
}

// The stored count is clamped into 0..kMaxProfiles. For example, -3 gives 0 and anything above the
// limit gives kMaxProfiles, so every loop over the working list stays in range.
int TFrmOption::WorkingCount() const {
    const TConfigSetting &s = Profiles();
    return std::clamp<int>(MusicMode ? s.WorkingMusicCount : s.WorkingVideoCount, 0, kMaxProfiles);
}

std::string TFrmOption::WorkingName(int index) const {
    const TConfigSetting &s = Profiles();
    return MusicMode ? s.WorkingMusicProfiles[index].Name : s.WorkingVideoProfiles[index].Name;
}

// A name clashes only with editable rows. skipIndex lets OK keep a row's own name: editing row 2
// while leaving its name unchanged skips row 2, so it is not a duplicate. Add passes -1, which
// compares against every editable row.
bool TFrmOption::IsDuplicateName(const std::string &name, int skipIndex) const {
    for (int i = std::max(FirstEditable(), 0); i < WorkingCount(); ++i)
        if (i != skipIndex && WorkingName(i) == name) return true;
    return false;
}

void TFrmOption::RefillProfileBox() {
    const TConfigSetting &s = Profiles();
    QStringList summaries;
    for (int i = 0; i < WorkingCount(); ++i)
        summaries << QString::fromStdString(MusicMode ? s.WorkingMusicProfiles[i].Summary
                                                      : s.WorkingVideoProfiles[i].Summary);
    // An empty list selects -1, which cbProfilesSelect treats as nothing to load.
    Refill(cbProfiles, summaries, summaries.isEmpty() ? -1 : 0);
}

void TFrmOption::SetVideoControlsEnabled(bool enabled) {
    // In the Music category the codec list stays enabled even with the video controls off, because
    // there it lists the music codecs.
    cbbVideoCode->setEnabled(enabled || m_category == OutputCategory::Music);
    for (QWidget *w : std::initializer_list<QWidget *>{Label4, Label2, Label15, Label5, Label13, Label14,
                                                       cbbResolution, cbbKeepAspect, edtVideoBit, WidthBit,
                                                       HeightBit, cbbFrameRate})
        w->setEnabled(enabled);
    Label12->setText(enabled ? QStringLiteral("Video Code:") : QStringLiteral("Music Code:"));
}

void TFrmOption::FormShow() {
    TConfigSetting &s = Profiles();
    Label16->setText(QString::fromLatin1(HeadingOf(m_category)));
    if (m_category == OutputCategory::Music) {
        Refill(cbbVideoCode, ToList(CodecList(m_category)), 0);
        Refill(cbbOutoutType, ToList(OutputTypeList(m_category)), 0);
        // The working list is a copy of the stored one; the stored list changes only in CopyBack.
        s.WorkingMusicProfiles = s.MusicProfiles;
        s.WorkingMusicCount = std::clamp<std::int32_t>(s.MusicCount, 0, kMaxProfiles);
        MusicMode = true;
        SetVideoControlsEnabled(false);
        // Set after SetVideoControlsEnabled, which writes "Music Code:", so this is the text that
        // stays.
        Label12->setText(QStringLiteral("Music Codec:"));
        s.FirstEditableMusic = 1;
    } else {
        SetVideoControlsEnabled(true);
        // A null list means the category has no video profiles, so the working count is 0 and the
        // profile box stays empty.
        if (const VideoProfileList *list = s.VideoProfilesOf(m_category)) {
            s.WorkingVideoProfiles = *list;
            s.WorkingVideoCount = std::clamp<std::int32_t>(std::as_const(s).CountOf(m_category), 0, kMaxProfiles);
        } else {
            s.WorkingVideoCount = 0;  // not a profile category: nothing to edit
        }
        const CategoryLists &lists = ListsOf(m_category);
        // Each category supplies its own choice lists and its preselected resolution.
        Refill(cbbResolution, lists.resolutions, lists.defaultResolution);
        Refill(cbbVideoCode, lists.codecs, 0);
        Refill(cbbOutoutType, lists.outputTypes, 0);
        Refill(cbbFrameRate, lists.frameRates, 0);
        Refill(cbbKeepAspect, KeepAspectItems(), 1);
        s.FirstEditableVideo = 1;
        MusicMode = false;
        // Share: the Kbps box holds the size limit; size and rate follow
        // from it at the conversion.
        const bool share = m_category == OutputCategory::Share;
        Label5->setText(share ? QStringLiteral("Size Limit:") : QStringLiteral("Video Quality: "));
        Label8->setText(share ? QStringLiteral("MB") : QStringLiteral("Kbps"));
        // These controls are disabled here, after SetVideoControlsEnabled(true) has just enabled
        // them all.
        if (share)
            for (QWidget *w : std::initializer_list<QWidget *>{cbbResolution, WidthBit, HeightBit, cbbFrameRate})
                w->setEnabled(false);
    }
    RefillProfileBox();
    cbProfilesSelect();
    // Modified is reset last because loading row 0 runs cbbResolutionChange and
    // cbbVideoCodeChange, and both of them set it.
    Modified = false;
}

void TFrmOption::cbProfilesSelect() {
    const int i = cbProfiles->currentIndex();
    // An index out of range, such as -1 for an empty box, loads nothing but still runs the codec
    // and volume refreshes at the end.
    if (i >= 0 && i < WorkingCount()) {
        const TConfigSetting &s = Profiles();
        if (MusicMode) {
            const MusicConfigParameter &m = s.WorkingMusicProfiles[i];
            // The music selection is written to the system settings at once, before OK is pressed.
            System().iMusiciProfilesIndex = i;
            SetQuiet(edtAudioBit, m.AudioBitrate);
            SetQuiet(trckbrVolume, m.Volume);
            SelectQuiet(cbbVideoCode, m.AudioCodecIndex);
            SelectQuiet(cbbChannels, m.Channels);
            edtProfileName->setText(QString::fromStdString(m.Name));
        } else {
            const VideoConfigParameter &v = s.WorkingVideoProfiles[i];
            SelectQuiet(cbbResolution, v.ResolutionIndex);
            SelectQuiet(cbbFrameRate, v.FrameRateIndex);
            SetQuiet(edtVideoBit, v.VideoBitrate);
            SetQuiet(edtAudioBit, v.AudioBitrate);
            SetQuiet(trckbrVolume, v.Volume);
            SelectQuiet(cbbChannels, v.Channels);
            SelectQuiet(cbbVideoCode, v.VideoCodecIndex);
            SelectQuiet(cbbOutoutType, v.OutputTypeIndex);
            SetQuiet(HeightBit, v.Height);
            SetQuiet(WidthBit, v.Width);
            SelectQuiet(cbbKeepAspect, v.KeepAspect);
            edtProfileName->setText(QString::fromStdString(v.Name));
            // This runs after WidthBit and HeightBit are loaded. If the resolution text parses,
            // the list's width and height replace the stored ones.
            cbbResolutionChange();
        }
    }
    cbbVideoCodeChange();
    trckbrVolumeChange();
}

void TFrmOption::cbbResolutionChange() {
    // If the text does not parse as a size, the width and height boxes keep their current values.
    if (const auto size = ParseResolutionText(cbbResolution->currentText())) {
        SetQuiet(WidthBit, size->width);
        SetQuiet(HeightBit, size->height);
        if (m_category == OutputCategory::ThreeGP)
            ApplyThreeGPSizeRule(cbbResolution->currentIndex(), cbbVideoCode, cbbChannels);
    }
    Modified = true;
}

void TFrmOption::cbbVideoCodeChange() {
    edtAudioBit->setEnabled(!(MusicMode && cbbVideoCode->currentIndex() == 3));  // FLAC: no bit rate
    if (m_category == OutputCategory::ThreeGP) {
        // For 3GP the channel choices depend only on whether codec 0 is selected.
        SetThreeGPChannels(cbbChannels, cbbVideoCode->currentIndex() == 0);
    } else if (cbbVideoCode->count() == cbbOutoutType->count()) {  // PSP, iPod: both codecs make *.mp4
        // When both lists have the same length, the output type follows the codec one to one:
        // codec n selects output type n.
        SelectQuiet(cbbOutoutType, cbbVideoCode->currentIndex());
    }
    Modified = true;
}

void TFrmOption::cbbOutoutTypeChange() {
    // Mirrors cbbVideoCodeChange in the other direction, except for 3GP. The FLAC rule is then
    // applied again because the codec may have moved.
    if (m_category != OutputCategory::ThreeGP && cbbVideoCode->count() == cbbOutoutType->count())
        SelectQuiet(cbbVideoCode, cbbOutoutType->currentIndex());
    edtAudioBit->setEnabled(!(MusicMode && cbbVideoCode->currentIndex() == 3));
    Modified = true;
}

void TFrmOption::trckbrVolumeChange() {
    // For example, a slider value of 150 shows as "150%".
    lblVolumePercent->setText(QStringLiteral("%1%").arg(trckbrVolume->value()));
}

bool TFrmOption::eventFilter(QObject *watched, QEvent *event) {
    // Refreshes on hover without consuming the event; the slider still gets it through the base
    // filter.
    if (watched == trckbrVolume && (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove))
        trckbrVolumeChange();
    return QDialog::eventFilter(watched, event);
}

// Builds the pipe-separated text that ParseMusicProfile and ParseVideoProfile read, so Add and OK
// create records by parsing rather than by filling fields.
std::string TFrmOption::StoredTextFromControls() const {
    QString text;
    if (MusicMode) {
        // For example, 128 kbps, volume 100, channel index 1 and codec 0 give "128|100|0|1|0|".
        text = QStringLiteral("%1|%2|0|%3|%4|")
                   .arg(edtAudioBit->value())
                   .arg(trckbrVolume->value())
                   .arg(cbbChannels->currentIndex())
                   .arg(cbbVideoCode->currentIndex());
    } else {
        // Each arg call fills the lowest remaining placeholder, so the calls must stay in the
        // order %1 to %9. The 0 between channels and keep-aspect is a fixed field.
        text = QStringLiteral("%1|%2|%3|%4|%5|%6|0|%7|%8|%9|")
                   .arg(cbbResolution->currentIndex())
                   .arg(cbbFrameRate->currentIndex())
                   .arg(edtVideoBit->value())
                   .arg(edtAudioBit->value())
                   .arg(trckbrVolume->value())
                   .arg(cbbChannels->currentIndex())
                   .arg(cbbKeepAspect->currentIndex())
                   .arg(cbbVideoCode->currentIndex())
                   .arg(cbbOutoutType->currentIndex());
        // Width and height follow the nine fields, then the fixed field 3.
        text += QStringLiteral("%1|%2|3|").arg(WidthBit->value()).arg(HeightBit->value());
    }
    return text.toStdString();
}

namespace {

const char *const kDuplicateName = "This profile name has already existed, please choose another one.";
const char *const kUnstorableName =
    "This profile name can not be kept in the settings file (it must not contain \"=\", start with "
    "\"[\" or \";\", or be one of the list's own key names), please choose another one.";

}  // namespace

// The checks run in this order: empty name, duplicate name, unstorable name, full list, then the
// Share size limit. Each one informs the user and returns with nothing changed.
void TFrmOption::btnAddClick() {
    // The name is trimmed, so a name of blanks counts as empty.
    const std::string name = edtProfileName->text().trimmed().toStdString();
    if (name.empty()) {
        Inform("Please input a valid profile name in \"New Profile Name\".", kInformation);
        return;
    }
    if (IsDuplicateName(name, -1)) {
        Inform(kDuplicateName, kInformation);
        return;
    }
    if (!TConfigSetting::IsStorableProfileName(m_category, name)) {
        Inform(kUnstorableName, kInformation);
        return;
    }
    // Checked before building the record, so the add call itself is not expected to report a full
    // list.
    if (WorkingCount() >= kMaxProfiles) {
        Inform("The profile list is full: a category holds at most " + std::to_string(kMaxProfiles) +
                   " profiles. Delete a profile before adding another one.",
               kInformation);
        return;
    }
    if (m_category == OutputCategory::Share && edtVideoBit->value() < 1) {
        Inform("A sharing profile needs a size limit of at least 1 MB.", kInformation);
        return;
    }
    TConfigSetting &s = Profiles();
    const std::string text = StoredTextFromControls();
    std::string summary;
    // A parse error is shown in an error box, and nothing is added.
    try {
        bool added;
        if (MusicMode) {
            MusicConfigParameter record;
            TConfigSetting::ParseMusicProfile(text, name, record);
            summary = record.Summary;
            added = s.AddWorkingMusicProfile(record);
        } else {
            VideoConfigParameter record;
            TConfigSetting::ParseVideoProfile(text, name, record);
            // A video summary is built from the category and the record; a music summary comes
            // from the parse.
            record.Summary = MakeProfileSummary(m_category, record);
            summary = record.Summary;
            added = s.AddWorkingVideoProfile(record);
        }
        if (!added) return;  // full; checked above
    } catch (const std::exception &error) {
        Dialogs().MessageBox(error.what(), "Error", MsgButtons::Ok, MsgIcon::Error);
        return;
    }
    // The summary becomes the new last row of the box. Selecting it programmatically emits no
    // activated, so the controls are not reloaded.
    cbProfiles->addItem(QString::fromStdString(summary));
    // An added profile is a change that OK keeps and closing asks about.
    Modified = true;
    Inform("Add profile successfully.", ApplicationTitle());
    SelectQuiet(cbProfiles, cbProfiles->count() - 1);
}

void TFrmOption::btnDelClick() {
    const int i = cbProfiles->currentIndex();
    // Rows below FirstEditable and row 0 are protected; this test also catches -1 from an empty
    // box.
    if (i < FirstEditable() || i < 1) {
        Inform("Can not delete Finally profiles.", kInformation);
        return;
    }
    // An index past the working list does nothing, with no message.
    if (i >= WorkingCount()) return;
    // The name is copied before deletion so the final message can still show it.
    const std::string name = WorkingName(i);
    if (!Ask("Are you sure you want to remove profile \"" + name + "\"?")) return;
    TConfigSetting &s = Profiles();
    if (MusicMode)
        s.DeleteWorkingMusicProfile(i);
    else
        s.DeleteWorkingVideoProfile(i);
    RefillProfileBox();
    SelectQuiet(cbProfiles, cbProfiles->count() - 1);
    // The last row is selected and then loaded explicitly, because a programmatic selection does
    // not emit activated.
    cbProfilesSelect();
    Modified = true;
    Inform("Delete profile \"" + name + "\" successfully.", ApplicationTitle());
}

// Commits the working list and its count over the stored ones for the category. It also records
// selected wherever RememberedProfileIndex returns a slot for this category.
void TFrmOption::CopyBack(int selected) {
    TConfigSetting &s = Profiles();
    if (MusicMode) {
        s.MusicCount = s.WorkingMusicCount;
        s.MusicProfiles = s.WorkingMusicProfiles;
    } else if (VideoProfileList *list = s.VideoProfilesOf(m_category)) {
        *s.CountOf(m_category) = s.WorkingVideoCount;
        *list = s.WorkingVideoProfiles;
    }
    if (std::int32_t *remembered = RememberedProfileIndex(System(), s, m_category)) *remembered = selected;
}

void TFrmOption::CloseAccepted() {
    // reject reads this flag, so once it is set, closing no longer routes through the discard
    // question.
    m_closing = true;
    accept();
}

void TFrmOption::BtnOkClick() {
    // An unmodified form closes without asking and without committing anything.
    if (!Modified) {
        CloseAccepted();
        return;
    }
    // A name of blanks would be stored as an empty name, which the settings
    // file cannot key: it is refused like an empty one.
    const std::string name = edtProfileName->text().trimmed().toStdString();
    if (name.empty()) {
        Inform("Profile Name Can not be empty!", ApplicationTitle());
        return;
    }
    if (!Ask("Are you sure you want to save the changes?")) return;
    const int i = cbProfiles->currentIndex();
    // Guards the working-list access below against an empty box or a stale index.
    if (i < 0 || i >= WorkingCount()) return;
    if (IsDuplicateName(name, i)) {
        Inform(kDuplicateName, kInformation);
        return;
    }
    // Row 0 is not checked for storability, so it can keep a name that Add would refuse.
    if (i >= 1 && !TConfigSetting::IsStorableProfileName(m_category, name)) {
        Inform(kUnstorableName, kInformation);
        return;
    }
    if (m_category == OutputCategory::Share && edtVideoBit->value() < 1) {
        Inform("A sharing profile needs a size limit of at least 1 MB.", kInformation);
        return;
    }
    TConfigSetting &s = Profiles();
    const std::string text = StoredTextFromControls();
    try {
        if (MusicMode) {
            MusicConfigParameter record;
            TConfigSetting::ParseMusicProfile(text, name, record);
            // Only the working row changes here; the stored settings change in CopyBack.
            s.WorkingMusicProfiles[i] = record;
        } else {
            VideoConfigParameter record;
            TConfigSetting::ParseVideoProfile(text, name, record);
            record.Summary = MakeProfileSummary(m_category, record);
            s.WorkingVideoProfiles[i] = record;
        }
    } catch (const std::exception &error) {
        Dialogs().MessageBox(error.what(), "Error", MsgButtons::Ok, MsgIcon::Error);
        return;
    }
    Inform("Save profile successfully.", ApplicationTitle());
    // CopyBack commits earlier adds and deletes along with this row, and remembers i as the
    // selected profile.
    CopyBack(i);
    CloseAccepted();
}

void TFrmOption::suiImageButton3Click() {
    // With no changes it closes without asking. A No keeps the dialog open. Either way CopyBack
    // never runs, so the stored lists stay as they were.
    if (Modified && !AskDefaultNo("Are you sure you want to discard the changes?")) return;
    m_closing = true;
    // Calls the base reject directly, so the override below does not ask a second time.
    QDialog::reject();
}

// Escape and the window's close button (QDialog routes both here).
void TFrmOption::reject() {
    // Once closing is under way, the base reject finishes it; otherwise the request goes through
    // the Cancel path and its question.
    if (m_closing) {
        QDialog::reject();
        return;
    }
    suiImageButton3Click();
}

void TFrmOption::showEvent(QShowEvent *event) {
    // FormShow runs only on the first show. Later show events, such as restoring after a minimise,
    // would otherwise reload the profiles and drop any edits.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void RunProfileEditor(QWidget *owner, OutputCategory category, TConfigSetting *profiles,
                      TSysConfigure *system) {
    auto *editor = new TFrmOption(owner, category, profiles, system);
    // Deletion on close is turned off so that the explicit delete after exec is the only deletion.
    editor->setAttribute(Qt::WA_DeleteOnClose, false);
    editor->exec();
    delete editor;
}

}  // namespace velorin
