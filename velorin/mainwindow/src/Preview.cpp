// The preview player of the main window: opening and measuring sources,
// the still frame in Panel1, thumbnails and snapshots, the play timer, the
// trim slider and the time boxes.
#include "mainwindow/MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "core/DialogService.h"
#include "core/SysConfigure.h"
#include "qtwin/qtwin.h"
#include "settings/OutputSettings.h"

namespace velorin {

namespace {

// These are the time-box backgrounds. A box turns green while the handle that sets it is being
// dragged.
const char *const kNormalBoxStyle = "background: rgb(235, 246, 255);";
const char *const kDraggingBoxStyle = "background: rgb(198, 226, 82);";

// Rounds half to even in the default mode, so 2.5 → 2 and 3.5 → 4.
int RoundEven(double value) { return static_cast<int>(std::nearbyint(value)); }

// Returns the text after the last dot, lowercased: "clip.MPG" gives "mpg", and a name without a
// dot gives an empty string.
std::string LowerExtension(const std::string &path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.suffix().toLower().toStdString();
}

// A picture file in the system's temporary folder, unique to this process.
std::string TemporaryPicture(const char *stem) {
    // The same stem gives the same path every time within one run, so each caller removes the file
    // when it is done with it.
    return QDir(QDir::tempPath())
        .filePath(QString("velorin-%1-%2.bmp").arg(stem).arg(QCoreApplication::applicationPid()))
        .toStdString();
}

}  // namespace

// ---- the slider widgets ----------------------------------------------------------------
void TfrmMain::BuildSlider() {
    // Builds the trim slider: a track, a bar, two range handles and a position knob. m_h1 and m_h2
    // run from 0 to kSliderPixels, and the range starts as the whole track. Each part's mouse
    // callbacks lead to the matching handler below.
    ssPanel = new QWidget(this);
    ssPanel->setObjectName("ssPanel");
    ssPanel->setGeometry(566, 300, 252, 40);
    sPanel = new TSliderPart(TSliderPart::Look::Track, ssPanel);
    sPanel->setObjectName("sPanel");
    sPanel->setGeometry(4, 16, 243, 11);
    sPanelChild = new TSliderPart(TSliderPart::Look::Bar, ssPanel);
    sPanelChild->setObjectName("sPanelChild");
    sImgBtn1 = new TSliderPart(TSliderPart::Look::StartHandle, ssPanel);
    sImgBtn1->setObjectName("sImgBtn1");
    sImgBtn2 = new TSliderPart(TSliderPart::Look::EndHandle, ssPanel);
    sImgBtn2->setObjectName("sImgBtn2");
    suiImageButton6 = new TSliderPart(TSliderPart::Look::Knob, ssPanel);
    suiImageButton6->setObjectName("suiImageButton6");
    suiImageButton6->setGeometry(0, 1, 12, 14);
    m_h1 = 0;
    m_h2 = kSliderPixels;
    // LayoutBar moves both handles and the bar, so it can run only once all of them exist.
    LayoutBar();

    sImgBtn1->onMouseDown = [this](int x) { sImgBtn1MouseDown(x); };
    sImgBtn1->onMouseMove = [this](int x) { sImgBtn1MouseMove(x); };
    sImgBtn1->onMouseUp = [this] { sImgBtn1MouseUp(); };
    sImgBtn2->onMouseDown = [this](int x) { sImgBtn2MouseDown(x); };
    sImgBtn2->onMouseMove = [this](int x) { sImgBtn2MouseMove(x); };
    sImgBtn2->onMouseUp = [this] { sImgBtn2MouseUp(); };
    sPanelChild->onMouseDown = [this](int x) { sPanelChildMouseDown(x); };
    sPanelChild->onMouseMove = [this](int x) { sPanelChildMouseMove(x); };
    sPanelChild->onMouseUp = [this] { sPanelChildMouseUp(); };
    suiImageButton6->onMouseDown = [this](int x) { suiImageButton6MouseDown(x); };
    suiImageButton6->onMouseMove = [this](int x) { suiImageButton6MouseMove(x); };
    suiImageButton6->onMouseUp = [this] { suiImageButton6MouseUp(); };
}

// Handles at h1 and h2, the bar between them.
void TfrmMain::LayoutBar() {
    // The handles are 12 pixels wide, so the bar, starting 6 pixels right of m_h1, runs from one
    // handle's centre to the other's. For example, m_h1 = 20 and m_h2 = 100 put the bar at x 26
    // with a width of 80, and a reversed pair gives a width of 0.
    sImgBtn1->setGeometry(m_h1, 27, 12, 11);
    sImgBtn2->setGeometry(m_h2, 27, 12, 11);
    sPanelChild->setGeometry(m_h1 + 6, 18, std::max(0, m_h2 - m_h1), 7);
}

void TfrmMain::SetBoxColour(QLineEdit *box, bool dragging) {
    box->setStyleSheet(dragging ? kDraggingBoxStyle : kNormalBoxStyle);
}

// ---- preview routines ----------------------------------------------------------------------
void TfrmMain::ClosePreviewGraph() {
    // The graph is stopped before its notify window is detached and it is deleted. The path is
    // cleared even when there is no graph, so ScrubPreview does nothing until a source opens
    // again.
    if (m_graph->IsGraphCreated()) {
        m_graph->Stop();
        m_graph->SetNotifyWindow(nullptr);
        m_graph->DeleteFilterGraph();
    }
    m_previewPath.clear();
}

// Sets the audio track and the current job's subtitles before RenderFile. The m_preview fields
// change only on success; on failure m_previewPath stays empty.
bool TfrmMain::OpenPreviewSource(const std::string &path, int audioTrack) {
    ClosePreviewGraph();
    if (!m_graph->Create()) return false;
    m_graph->SetAudioTrack(audioTrack);
    // The preview shows the subtitles the job's output gets.
    const FileInfo *job = PreviewJobOf(path);
    const int subtitleTrack = job ? job->SubtitleTrack : 0;
    const std::string subtitleFile = job ? job->SubtitleFile : std::string();
    m_graph->SetSubtitles(subtitleTrack, subtitleFile);
    const bool ok = m_graph->RenderFile(path);
    if (ok) {
        m_previewPath = path;
        m_previewTrack = audioTrack;
        m_previewSubtitleTrack = subtitleTrack;
        m_previewSubtitleFile = subtitleFile;
    }
    return ok;
}

// Opens the source only when no graph exists; an existing graph is read as it stands. A failed
// read keeps the job's old value. The function always returns true.
bool TfrmMain::RefreshJobInfo(FileInfo &job, bool resetRange, bool resetNames) {
    if (!m_graph->IsGraphCreated()) OpenPreviewSource(job.SourceFile, job.AudioTrack);
    double duration = 0;
    if (m_graph->GetDuration(&duration)) job.Duration = duration;
    std::int32_t width = 0, height = 0;
    if (m_graph->GetVideoSize(&width, &height)) {
        job.VideoWidth = width;
        job.VideoHeight = height;
        // Pixels that are not square: the size it is seen at, besides the
        // stored one that outputs of the original size keep.
        std::int32_t shownWidth = 0, shownHeight = 0;
        // A display size is stored only when it is known, positive and different from the stored
        // size. For example, 720×576 shown as 1024×576 keeps 1024×576, while an equal size stores
        // 0×0.
        const bool shaped = m_graph->GetVideoDisplaySize(&shownWidth, &shownHeight) && shownWidth > 0 &&
                            shownHeight > 0 && (shownWidth != width || shownHeight != height);
        job.DisplayWidth = shaped ? shownWidth : 0;
        job.DisplayHeight = shaped ? shownHeight : 0;
    }
    if (resetRange) {
        job.StartTime = 0;
        job.EndTime = job.Duration;
    }
    if (resetNames) {
        job.Title = DefaultJobName(job.SourceFile);
        job.OutputName = job.Title;
    }
    job.InfoText = MakeInfoText(job);
    job.RangeText = MakeRangeText(job.StartTime, job.EndTime);
    return true;
}

void TfrmMain::ShowAudioCard(const FileInfo *job) {
    // With no job, or a job with video, the card is hidden. The label is created once and then
    // resized and redrawn on every call, so it follows the size of Panel1.
    if (!job || job->HasVideo) {
        if (m_audioCard) m_audioCard->hide();
        return;
    }
    if (!m_audioCard) {
        m_audioCard = new QLabel(Panel1);
        m_audioCard->setObjectName("AudioCard");
    }
    m_audioCard->setGeometry(Panel1->rect());
    m_audioCard->setPixmap(QPixmap::fromImage(AudioCardPicture(job->SourceFile, Panel1->width(), Panel1->height())));
    m_audioCard->show();
    m_audioCard->raise();
}

void TfrmMain::ShowPreviewAt(const std::string &path, double seconds) {
    m_graph->SetDisplayWindow(qtwin::HandleOf(Panel1));
    m_graph->SetNotifyWindow(qtwin::HandleOf(this));
    const FileInfo *job = CurrentJob();
    // The card appears only when path is the current job's source file.
    ShowAudioCard(job && job->SourceFile == path ? job : nullptr);
    // The picture's displayed shape decides the layout (a 720x576 capture
    // flagged 16:9 is laid out 16:9); the job keeps the stored size.
    std::int32_t shownWidth = job ? job->VideoWidth : 0, shownHeight = job ? job->VideoHeight : 0;
    // Without a display size, the stored size is used. With no job the size is 0×0, which
    // FitVideoRect treats as the whole panel.
    if (job && job->HasVideo) {
        std::int32_t w = 0, h = 0;
        if (m_graph->GetVideoDisplaySize(&w, &h) && w > 0 && h > 0) shownWidth = w, shownHeight = h;
    }
    const VideoRect r = FitVideoRect(Panel1->width(), Panel1->height(), shownWidth, shownHeight);
    m_graph->ResizeVideoWindow(r.left, r.top, r.width, r.height);
    m_graph->SetCurrentPosition(seconds);
    // The graph is left paused at seconds, showing that frame.
    m_graph->Pause();
}

namespace {
// Copies the picture line by line into rows of exactly width·4 bytes, whatever QImage's row length
// is. A 160×120 picture gives a stride of 640 and 76800 bytes.
JobThumbnail ThumbnailOf(const QImage &picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    JobThumbnail thumbnail;
    thumbnail.width = image.width();
    thumbnail.height = image.height();
    thumbnail.stride = thumbnail.width * 4;
    thumbnail.pixels.resize(static_cast<size_t>(thumbnail.stride) * thumbnail.height);
    for (int y = 0; y < image.height(); ++y)
        std::copy_n(image.constScanLine(y), thumbnail.stride,
                    thumbnail.pixels.data() + static_cast<size_t>(y) * thumbnail.stride);
    return thumbnail;
}
}  // namespace

// Returns false when there is no graph, no current job, or a snapshot that cannot be fitted or
// read. A sound-only job gets the audio card instead of a snapshot.
bool TfrmMain::GrabThumbnail(const std::string &path) {
    if (!m_graph->IsGraphCreated()) return false;
    if (FileInfo *job = CurrentJob(); job && !job->HasVideo) {
        // Sound alone: the card the preview shows is the thumbnail.
        job->Thumbnail = ThumbnailOf(AudioCardPicture(path, 160, 120));
        return true;
    }
    // A writable temporary folder: the program's own folder may be read-only.
    const std::string picture = TemporaryPicture("thumbnail");
    // The result of the snapshot is not checked; if the file is missing, FitBitmapFile fails
    // instead.
    m_graph->SnapshotBitmap(picture);
    const std::string ext = LowerExtension(path);
    // MPEG sources show the frame of the last seek only on the second grab.
    if (ext == "mpg" || ext == "mpeg") m_graph->SnapshotBitmap(picture);
    // The snapshot has the picture's displayed shape; the thumbnail keeps
    // it, with bars, rather than squeezing a wide picture into 4:3.
    bool ok = FitBitmapFile(picture, picture, 160, 120);
    FileInfo *job = CurrentJob();
    if (ok && job) {
        QImage image;
        ok = image.load(QString::fromStdString(picture), "BMP");
        if (ok) job->Thumbnail = ThumbnailOf(image);
    } else {
        ok = false;
    }
    // The temporary file is removed on every path after the snapshot.
    QFile::remove(QString::fromStdString(picture));
    return ok;
}

// ---- trim controls -------------------------------------------------------------------------------
void TfrmMain::ShowJobRange() {
    // Also puts the knob back at 0. For example, a duration of 200 s with a range of 50–150 s
    // gives fractions of 0.25 and 0.75. With no job the range is the whole track; a job whose
    // duration is unknown shows 0 to 0.
    const FileInfo *job = CurrentJob();
    suiImageButton6->move(0, 1);
    PositionFraction = 0;
    const double duration = job ? job->Duration : 0;
    if (job && duration > 0) {
        StartFraction = job->StartTime / duration;
        EndFraction = job->EndTime / duration;
    } else {
        StartFraction = 0;
        EndFraction = job ? 0 : 1;
    }
    DurationCopy = duration;
    // Each handle is rounded separately, but the bar width is then reset from the rounded
    // difference, which can be one pixel off m_h2 − m_h1.
    m_h1 = RoundEven(StartFraction * kSliderPixels);
    m_h2 = RoundEven(EndFraction * kSliderPixels);
    LayoutBar();
    sPanelChild->resize(std::max(0, RoundEven((EndFraction - StartFraction) * kSliderPixels)), 7);
    medtStart->setText(QString::fromStdString(FormatTimeText(RoundSeconds(duration * StartFraction))));
    medtEnd->setText(QString::fromStdString(FormatTimeText(RoundSeconds(duration * EndFraction))));
    Label16->setText(QString::fromStdString(
        "Current Length: " + FormatTimeText(RoundSeconds((EndFraction - StartFraction) * duration))));
}

// Computes the same texts as ShowJobRange but from DurationCopy, so the drag handlers can call it
// on every move.
void TfrmMain::UpdateRangeTexts() {
    medtStart->setText(QString::fromStdString(FormatTimeText(RoundSeconds(DurationCopy * StartFraction))));
    medtEnd->setText(QString::fromStdString(FormatTimeText(RoundSeconds(DurationCopy * EndFraction))));
    Label16->setText(QString::fromStdString(
        "Current Length: " + FormatTimeText(RoundSeconds((EndFraction - StartFraction) * DurationCopy))));
}

// A graph that is not running is paused at the new place so its frame shows; a running graph plays
// on from there.
void TfrmMain::SeekPreview(double fraction) {
    if (!m_graph->IsGraphCreated()) return;
    const FileInfo *job = CurrentJob();
    m_graph->SetCurrentPosition((job ? job->Duration : DurationCopy) * fraction);
    if (!m_graph->IsRunning()) m_graph->Pause();
}

// m_scrubbed skips a repeat of the last fraction. Slider mouse-down resets it to −1, so the first
// move always scrubs.
void TfrmMain::ScrubPreview(double fraction) {
    // Playing, the release's seek plays on from there; a song has no picture.
    if (!m_graph->IsGraphCreated() || fraction == m_scrubbed) return;
    const FileInfo *job = CurrentJob();
    if (!job || !job->HasVideo || job->SourceFile != m_previewPath || m_graph->IsRunning()) return;
    m_scrubbed = fraction;
    m_graph->ScrubToPosition(job->Duration * fraction);
    m_graph->Pause();
}

void TfrmMain::RefreshAfterRangeChange() {
    FileInfo *job = CurrentJob();
    if (!job) return;
    // The selected row is remembered around RefreshView and selected again afterwards; when no row
    // is selected, row 0 is used.
    const int selected = std::max(0, SelectedRow());
    RefreshJobInfo(*job, false, false);
    VideoFileList->RefreshView();
    SelectRowAt(selected);
    VT->setFocus();
}

// Mouse-down on a slider part: the selected row becomes the current job (its
// file is opened in the preview when it was not the current one); without a
// selected row there is no current job and no drag.
#define VELORIN_SLIDER_DOWN(boxes)                                      \
    do {                                                                \
        const int row = SelectedRow();                                  \
        if (row < 0 || !VideoFileList || row > VideoFileList->LastIndex) { \
            CurrentIndex = -1;                                          \
            return;                                                     \
        }                                                               \
        if (row != CurrentIndex) AdoptJob(row);                         \
        CurrentIndex = row;                                             \
        DurationCopy = VideoFileList->Jobs[row].Duration;               \
        Dragging = true;                                                \
        DragStartX = x;                                                 \
        m_scrubbed = -1;                                                \
        boxes;                                                          \
    } while (0)

void TfrmMain::sImgBtn1MouseDown(int x) { VELORIN_SLIDER_DOWN(SetBoxColour(medtStart, true)); }

void TfrmMain::sImgBtn1MouseMove(int x) {
    if (!Dragging) return;
    // x and DragStartX are both in the handle's own coordinates, so their difference is how far
    // the pointer has moved. For example, a handle at 40, pressed at 6, with the pointer now at 16
    // gives 50.
    const int candidate = sImgBtn1->x() + (x - DragStartX);
    // The start handle stays at least 5 pixels left of the end handle, so with m_h2 = 52 the
    // candidate of 50 becomes 47.
    m_h1 = std::max(0, std::min(candidate, m_h2 - 5));
    LayoutBar();
    StartFraction = static_cast<double>(m_h1) / kSliderPixels;
    UpdateRangeTexts();
    ScrubPreview(StartFraction);
}

// The drag state and the box colour reset even when there is no job. The seek happens first, then
// StartTime is set using the job's own duration.
void TfrmMain::sImgBtn1MouseUp() {
    Dragging = false;
    SetBoxColour(medtStart, false);
    FileInfo *job = CurrentJob();
    if (CurrentIndex == -1 || !job) return;
    SeekPreview(StartFraction);
    job->StartTime = StartFraction * job->Duration;
    RefreshAfterRangeChange();
}

void TfrmMain::sImgBtn2MouseDown(int x) { VELORIN_SLIDER_DOWN(SetBoxColour(medtEnd, true)); }

void TfrmMain::sImgBtn2MouseMove(int x) {
    if (!Dragging) return;
    const int candidate = sImgBtn2->x() + (x - DragStartX);
    // The end handle stays at least 5 pixels right of the start handle and no further than
    // kSliderPixels.
    m_h2 = std::min(kSliderPixels, std::max(candidate, m_h1 + 5));
    LayoutBar();
    EndFraction = static_cast<double>(m_h2) / kSliderPixels;
    UpdateRangeTexts();
    ScrubPreview(EndFraction);
}

void TfrmMain::sImgBtn2MouseUp() {
    Dragging = false;
    SetBoxColour(medtEnd, false);
    FileInfo *job = CurrentJob();
    if (CurrentIndex == -1 || !job) return;
    SeekPreview(EndFraction);
    job->EndTime = EndFraction * job->Duration;
    RefreshAfterRangeChange();
}

void TfrmMain::sPanelChildMouseDown(int x) {
    VELORIN_SLIDER_DOWN(SetBoxColour(medtStart, true); SetBoxColour(medtEnd, true));
}

void TfrmMain::sPanelChildMouseMove(int x) {
    if (!Dragging) return;
    const int width = sPanelChild->width();
    const int candidate = sPanelChild->x() + (x - DragStartX);
    // Track left + 2 .. track width - bar width + 2: the range keeps its length.
    const int left = std::max(sPanel->x() + 2, std::min(candidate, sPanel->width() - width + 2));
    m_h1 = left - 6;
    m_h2 = left + width - 6;
    LayoutBar();
    StartFraction = static_cast<double>(m_h1) / kSliderPixels;
    EndFraction = static_cast<double>(m_h2) / kSliderPixels;
    UpdateRangeTexts();
    ScrubPreview(StartFraction);
}

void TfrmMain::sPanelChildMouseUp() {
    Dragging = false;
    SetBoxColour(medtStart, false);
    SetBoxColour(medtEnd, false);
    FileInfo *job = CurrentJob();
    if (CurrentIndex == -1 || !job) return;
    SeekPreview(StartFraction);
    job->StartTime = StartFraction * job->Duration;
    job->EndTime = EndFraction * job->Duration;
    RefreshAfterRangeChange();
}

void TfrmMain::suiImageButton6MouseDown(int x) { VELORIN_SLIDER_DOWN((void)0); }

void TfrmMain::suiImageButton6MouseMove(int x) {
    if (!Dragging) return;
    // The knob moves in fractional steps and is rounded to a whole pixel. PositionFraction is read
    // back from where the knob actually landed.
    const double candidate = suiImageButton6->x() + static_cast<double>(x - DragStartX);
    const double clamped = std::clamp(candidate, 0.0, static_cast<double>(kSliderPixels));
    suiImageButton6->move(RoundEven(clamped), 1);
    PositionFraction = static_cast<double>(suiImageButton6->x()) / kSliderPixels;
    const FileInfo *job = CurrentJob();
    const double duration = job ? job->Duration : DurationCopy;
    lblCurrent->setText(QString::fromStdString(FormatTimeText(RoundSeconds(duration * PositionFraction))));
    ScrubPreview(PositionFraction);
}

void TfrmMain::suiImageButton6MouseUp() {
    Dragging = false;
    // Only the graph seeks; no job field changes.
    if (CurrentIndex == -1) return;
    SeekPreview(PositionFraction);
}

#undef VELORIN_SLIDER_DOWN

// The shortest range the time boxes take: one frame at 25 fps (the job
// does not know its frame rate). Shorter converts to an output with no
// picture, so it is refused as a reversed range is.
constexpr double kShortestRange = 1.0 / 25;

// The typed start time is refused and reset to 0 when the duration is unknown, when it is at or
// past the end of the file, or when it leaves less than kShortestRange before the end. For
// example, with a duration of 120 s and the end at 60 s, 59 is kept and 60 resets the start.
void TfrmMain::medtStartExit() {
    FileInfo *job = CurrentJob();
    if (CurrentIndex == -1 || !job) return;
    const int t = TimeBoxSeconds(medtStart->displayText());
    if (DurationCopy <= 0 || t >= DurationCopy || t > EndFraction * DurationCopy - kShortestRange) {
        StartFraction = 0;
        medtStart->setText("00:00:00");
    } else {
        // An accepted time leaves the text as it was typed; only a refused one rewrites the box.
        StartFraction = t / DurationCopy;
    }
    m_h1 = RoundEven(StartFraction * kSliderPixels);
    SeekPreview(StartFraction);
    LayoutBar();
    job->StartTime = StartFraction * job->Duration;
    medtStart->setModified(false);
    Label16->setText(QString::fromStdString(
        "Current Length: " + FormatTimeText(RoundSeconds((EndFraction - StartFraction) * DurationCopy))));
    RefreshAfterRangeChange();
}

// A refused end time becomes the end of the file. For example, with a duration of 120 s and the
// start at 30 s, 30 is refused because it is less than 30.04, while 31 gives 31/120. Typing
// exactly the duration is refused too, with the same result.
void TfrmMain::medtEndExit() {
    FileInfo *job = CurrentJob();
    if (CurrentIndex == -1 || !job) return;
    const int t = TimeBoxSeconds(medtEnd->displayText());
    if (DurationCopy <= 0 || t >= DurationCopy || t < StartFraction * DurationCopy + kShortestRange) {
        EndFraction = 1;
        medtEnd->setText(QString::fromStdString(FormatTimeText(RoundSeconds(job->Duration))));
    } else {
        EndFraction = t / DurationCopy;
    }
    m_h2 = RoundEven(EndFraction * kSliderPixels);
    SeekPreview(EndFraction);
    LayoutBar();
    job->EndTime = EndFraction * job->Duration;
    medtEnd->setModified(false);
    Label16->setText(QString::fromStdString(
        "Current Length: " + FormatTimeText(RoundSeconds((EndFraction - StartFraction) * DurationCopy))));
    RefreshAfterRangeChange();
}

// ---- player ------------------------------------------------------------------------------------------
void TfrmMain::btnPlayClick() {
    // The time shown is the knob's time, truncated to whole seconds. An existing graph runs from
    // wherever it stands, not from the knob.
    const FileInfo *job = CurrentJob();
    const double duration = job ? job->Duration : DurationCopy;
    const double at = duration * suiImageButton6->x() / kSliderPixels;
    lblCurrent->setText(QString::fromStdString(FormatTimeText(static_cast<std::int32_t>(std::trunc(at)))));
    if (m_graph->IsGraphCreated()) {
        m_graph->Run();
        timPlay->start();
        return;
    }
    const int row = SelectedRow();
    if (row < 0) return;
    // With no graph, the selected row's first column is opened, using its job's audio track when
    // the row is in the list and track 0 otherwise. The preview is placed at the knob's time and
    // then run.
    const std::string path = QString(VT->topLevelItem(row)->text(0)).trimmed().toStdString();
    const int track = VideoFileList && row <= VideoFileList->LastIndex ? VideoFileList->Jobs[row].AudioTrack : 0;
    if (OpenPreviewSource(path, track)) {
        ShowPreviewAt(path, at);
        m_graph->Run();
        timPlay->start();
    }
}

// The play timer stops only if Stop reports success.
void TfrmMain::btnStopPlayClick() {
    if (!m_graph->IsGraphCreated()) return;
    if (m_graph->Stop()) timPlay->stop();
}

// Places the knob at position·kSliderPixels/duration, clamped; 30 s of a 120 s source puts it a
// quarter of the way along.
void TfrmMain::timPlayTimer() {
    if (!m_graph->IsGraphCreated()) return;
    double position = 0;
    // A failed read counts as position 0. A failed or zero duration counts as 1, so from one
    // second on, such a source counts as ended.
    if (!m_graph->GetCurrentPosition(&position)) position = 0;
    lblCurrent->setText(QString::fromStdString(FormatTimeText(RoundSeconds(position))));
    double duration = 1;
    if (!m_graph->GetDuration(&duration) || duration <= 0) duration = 1;
    const int knob = RoundEven(std::clamp(position * kSliderPixels / duration, 0.0, double(kSliderPixels)));
    // The user's hand on the knob wins over the clock.
    if (knob != suiImageButton6->x() && !Dragging) suiImageButton6->move(knob, 1);
    // PositionFraction is read from the knob, so during a drag it follows the hand rather than the
    // clock.
    PositionFraction = static_cast<double>(suiImageButton6->x()) / kSliderPixels;
    // The end of the source: back to the first frame, player stopped. A
    // position past the end counts too (the last timestamp may overshoot).
    if (position >= duration) {
        suiImageButton6->move(0, 1);
        PositionFraction = 0;
        // Stop first: a seek while the graph still runs would play on, and
        // the stop after it would leave the last frame on screen.
        btnStopPlayClick();
        SeekPreview(0);
    }
}

void TfrmMain::btnPSPPreviewClick() {
    // When IsPSPSelected holds, the button sets the current job's thumbnail and reports the
    // outcome. Otherwise it saves the shown frame to a file.
    if (IsPSPSelected()) {
        const FileInfo *job = CurrentJob();
        const bool ok = job && GrabThumbnail(job->SourceFile);
        ShowAppMessage(ok ? "PSP thumbnail image setted successful." : "PSP thumbnail image setted failed.", false);
        return;
    }
    SaveSnapshot();
}

void TfrmMain::SaveSnapshot() {
    if (!m_graph->IsGraphCreated()) return;
    // BusyScope covers the dialog too. A running graph is paused for the capture and runs again
    // afterwards, unless the form was closed in the meantime.
    BusyScope busy(this);
    bool paused = false;
    if (m_graph->IsRunning()) {
        m_graph->Pause();
        paused = true;
    }
    // The frame is taken first, so the picture is the one on screen at the
    // click, then the user names the file.
    const std::string picture = TemporaryPicture("snapshot");
    const bool taken = m_graph->SnapshotBitmap(picture);
    if (!taken) {
        QFile::remove(QString::fromStdString(picture));
        ShowAppMessage("The current frame could not be captured.", true);
    } else {
        FileDialogRequest request;
        request.title = "Save current frame to a bitmap picture";
        request.filter = "bmp file(*.bmp)|*.bmp";
        request.filterIndex = 1;
        std::string chosen = Dialogs().SaveFile(request);
        if (!chosen.empty()) {
            // A name without an extension gets ".bmp", and an empty name means the dialog was
            // cancelled.
            if (QFileInfo(QString::fromStdString(chosen)).suffix().isEmpty()) chosen += ".bmp";
            const QString target = QString::fromStdString(chosen);
            // QFile::copy does not overwrite an existing file, so the target is removed first.
            QFile::remove(target);
            if (!QFile::copy(QString::fromStdString(picture), target))
                ShowAppMessage("The picture could not be saved as " + chosen + ".", true);
        }
        // The temporary picture is removed whether or not the save succeeded.
        QFile::remove(QString::fromStdString(picture));
    }
    if (paused && !m_formClosed) m_graph->Run();
}

}  // namespace velorin
