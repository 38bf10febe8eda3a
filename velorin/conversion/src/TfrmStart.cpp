/*
 * Implements the conversion window: it builds its widgets by hand and drives the batch from events
 * on the GUI thread. StartBatch bumps batchSerial_ and calls ConvertNextFile, which passes over
 * jobs that cannot run and sets up the graph for the next one. The one-second timer updates
 * progress and runs the watchdog. FileConverted, FailFile and CancelConversion end a file, and
 * QueueAdvance posts the step to the next job so that it runs after the current event returns.
 * Cancel, close and new batches bump batchSerial_, so a step queued for an older batch does
 * nothing, and the global StartForm routes the graph's completion callback to this window.
 */
#include "conversion/TfrmStart.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "convcore/BatchSteps.h"
#include "conversion/ControlsReader.h"
#include "convcore/OutputClaim.h"
#include "convcore/OutputProbe.h"
#include "convcore/PspTransfer.h"
#include "convcore/RunningNumberFile.h"
#include "conversion/TfrmFinish.h"
#include "TitleStrip.h"
#include "core/DialogService.h"
#include "core/SysConfigure.h"
#include "core/VideoFileList.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "qtwin/qtwin.h"

namespace velorin::conv {

// Set by the constructor and cleared by the destructor only while it still points at that window,
// so a newer window stays the callback target.
TfrmStart *StartForm = nullptr;

// Returns 0 in every case, whether or not a window is open.
std::int32_t ConversionCompleteCallback() {
    if (StartForm) StartForm->FileConverted();
    return 0;
}

// Each way is tried only if the ones before it failed. A mode outside 0 to 3 tries nothing and
// returns false.
bool OpenInShell(const std::string &target, int mode) {
    bool done = false;
    if (mode == 0 || mode == 1) done = Dialogs().ShellOpen(target);
    if (!done && (mode == 0 || mode == 2)) done = platform::ShellOpen(target);
    if (!done && (mode == 0 || mode == 3)) {
        const QString text = QString::fromStdString(target);
        // An existing path becomes a file URL, so its characters are taken literally. Anything
        // else is parsed by fromUserInput as an address or path.
        const QUrl url = QFileInfo::exists(text) ? QUrl::fromLocalFile(text) : QUrl::fromUserInput(text);
        done = url.isValid() && QDesktopServices::openUrl(url);
    }
    return done;
}

namespace {

QString Q(const std::string &text) { return QString::fromStdString(text); }

// Clamps to 0 to INT32_MAX before the cast, so NaN, infinity, a negative value or a huge estimate
// all reach the int conversion in range.
std::string TimeText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    seconds = std::min(seconds, double(std::numeric_limits<std::int32_t>::max()));
    return FormatTimeText(std::int32_t(seconds));
}

QString Blanks(int n) { return QString(n, QLatin1Char(' ')); }

std::string FolderOfDefault(std::optional<Category> category) {
    // With no known category, the parent of every category's default folder is used.
    if (!category) return platform::HomeFolder() + "/Tarvextemp";
    return DefaultOutputFolder(*category);
}

QImage ImageOf(const JobThumbnail &picture) {
    // Refuses a picture whose stride or buffer is too small for its size, so QImage never reads
    // past the pixels. copy detaches the image from the job's buffer.
    if (picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width * 4 ||
        picture.pixels.size() < std::size_t(picture.stride) * std::size_t(picture.height))
        return {};
    // Packed BGRA bytes are Qt's RGB32 on a little-endian machine; the
    // alpha byte is ignored.
    return QImage(picture.pixels.data(), picture.width, picture.height, picture.stride,
                  QImage::Format_RGB32)
        .copy();
}

}  // namespace

// Without the settings object the two pointers stay null and numbersFile stays empty, so numbering
// starts from RunningNumbers' defaults and nothing is saved to a file.
ConversionEnv DefaultConversionEnv(QWidget *mainWindow) {
    ConversionEnv env;
    env.mainWindow = mainWindow;
    env.jobs = VideoFileList;
    if (SysConfigure) {
        env.pspOutputFilenameIndex = &SysConfigure->PSPOutputFilenameIndex;
        env.outputFilenameIndex = &SysConfigure->OutputFilenameIndex;
        env.numbersFile = SysConfigure->IniFileName;
    }
    env.graph = MakeBrantelGraph();
    return env;
}

TfrmStart::TfrmStart(ConversionEnv env, QWidget *parent) : QDialog(parent), env_(std::move(env)) {
    // An env without a graph or finish dialog gets the program's defaults here, so later code uses
    // both without null checks.
    if (!env_.graph) env_.graph = MakeBrantelGraph();
    if (!env_.showFinishDialog) {
        env_.showFinishDialog = [mainWindow = env_.mainWindow](const std::string &folder) {
            return RunFinishDialog(folder, mainWindow);
        };
    }
    setObjectName("frmStart");
    setWindowTitle(Q(ApplicationTitle()));
    setFixedSize(560, 480);

    auto label = [this](const char *name, int y) {
        auto *l = new QLabel(this);
        l->setObjectName(name);
        l->setGeometry(16, y, 528, 18);
        return l;
    };
    auto button = [this](const char *name, const QString &text, int x, int y, int w, int h) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(x, y, w, h);
        return b;
    };

    // Frameless like the program's other windows: the caption and the two
    // window buttons sit on a drawn strip along the top edge.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(FramedWindowStyle(objectName()));
    suiImageButton1 = button("suiImageButton1", "_", 508, 0, 24, 18);
    suiImageButton2 = button("suiImageButton2", "x", 534, 0, 24, 18);
    new TitleStrip(this, windowTitle(), suiImageButton1, suiImageButton2);

    auto *folderLabel = new QLabel("Output Folder:", this);
    folderLabel->setGeometry(16, 24, 100, 22);
    // FormShow replaces this with the selected category's default folder on every show the program
    // makes.
    txtTmpFolder = new QLineEdit(Q(platform::MapSystemPath("c:\\Tarvextemp")), this);
    txtTmpFolder->setObjectName("txtTmpFolder");
    txtTmpFolder->setGeometry(116, 24, 300, 22);
    btnTmpFolderBrowse = button("btnTmpFolderBrowse", "Browse...", 424, 24, 60, 22);
    btnDelDir = button("btnDelDir", "Delete", 488, 24, 56, 22);
    checkIfDeleteTmp = new QCheckBox("Delete temporary files when finished", this);
    checkIfDeleteTmp->setObjectName("checkIfDeleteTmp");
    checkIfDeleteTmp->setGeometry(116, 50, 300, 20);
    checkIfDeleteTmp->setChecked(true);

    lblCurrentFile = label("lblCurrentFile", 80);
    lblDestFilename = label("lblDestFilename", 100);
    lblStartTime = label("lblStartTime", 120);
    lblEndTime = label("lblEndTime", 140);
    lblDuration = label("lblDuration", 160);
    lblCurrentTime = label("lblCurrentTime", 180);
    lblElapsed = label("lblElapsed", 200);
    lblTotal = label("lblTotal", 220);
    lblBatchFile = label("lblBatchFile", 240);
    lblBatchLeft = label("lblBatchLeft", 260);

    prgFileConvert = new QProgressBar(this);
    prgFileConvert->setObjectName("prgFileConvert");
    prgFileConvert->setRange(0, 1000);
    prgFileConvert->setValue(0);
    prgFileConvert->setGeometry(16, 290, 528, 18);
    prgFileCopy = new QProgressBar(this);
    prgFileCopy->setObjectName("prgFileCopy");
    prgFileCopy->setRange(0, 1000);
    prgFileCopy->setValue(0);
    prgFileCopy->setGeometry(16, 314, 528, 18);

    btnStart = button("btnStart", "Start", 16, 336, 100, 20);
    // Start and Stop share one place and one handler. SetRunningButtons keeps exactly one of them
    // visible.
    BtnStop = button("BtnStop", "Stop", 16, 336, 100, 20);
    BtnStop->hide();
    btnUploadToPSP = button("btnUploadToPSP", "Upload to PSP", 124, 336, 120, 20);
    btnUploadToPSP->setEnabled(false);
    btnCopyToClipboard = button("btnCopyToClipboard", "Copy Log", 444, 336, 100, 20);

    memLog = new QPlainTextEdit(this);
    memLog->setObjectName("memLog");
    memLog->setReadOnly(true);
    memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memLog->setGeometry(16, 360, 528, 103);

    timPrg = new QTimer(this);
    timPrg->setObjectName("timPrg");
    timPrg->setInterval(1000);
    // The timer runs for the window's whole life. timPrgTimer returns at once while Converting is
    // false.
    timPrg->start();

    connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
    connect(BtnStop, &QPushButton::clicked, this, [this] { btnStartClick(); });
    connect(btnTmpFolderBrowse, &QPushButton::clicked, this, [this] { btnTmpFolderBrowseClick(); });
    connect(btnDelDir, &QPushButton::clicked, this, [this] { btnDelDirClick(); });
    connect(btnUploadToPSP, &QPushButton::clicked, this, [this] { UploadToPSP(); });
    connect(btnCopyToClipboard, &QPushButton::clicked, this, [this] { btnCopyToClipboardClick(); });
    connect(suiImageButton1, &QPushButton::clicked, this, [this] { showMinimized(); });
    connect(suiImageButton2, &QPushButton::clicked, this, [this] { suiImageButton2Click(); });
    connect(timPrg, &QTimer::timeout, this, [this] { timPrgTimer(); });

    // This first reading is kept so SelectedCategory still has an answer if every category button
    // in the main window is later disabled together.
    lastCategory_ = ReadSelectedCategory(env_.mainWindow);
    StartForm = this;
}

TfrmStart::~TfrmStart() {
    ++batchSerial_;
    if (env_.graph) env_.graph->Close();
    // Only cleared if no newer window has taken the global since.
    if (StartForm == this) StartForm = nullptr;
}

std::optional<Category> TfrmStart::SelectedCategory() const {
    // While the main window has all its category buttons disabled together
    // the buttons tell nothing; the last clear reading stands.
    if (const auto live = ReadSelectedCategory(env_.mainWindow)) lastCategory_ = live;
    return lastCategory_;
}

int TfrmStart::JobCount() const { return env_.jobs ? env_.jobs->Count() : 0; }

bool TfrmStart::BatchRunning() const { return running_; }

void TfrmStart::SetRunningButtons(bool running) {
    running_ = running;
    btnStart->setVisible(!running);
    BtnStop->setVisible(running);
}

void TfrmStart::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Spontaneous shows, such as a restore from minimised, come from the window system. Only shows
    // made by the program reset the layout and the folder box, so a restore keeps what the user
    // typed.
    if (!event->spontaneous()) FormShow();
}

void TfrmStart::FormShow() {
    const auto category = SelectedCategory();
    // The PSP layout moves the log down 24 pixels and shortens it by 24 to make room for the
    // upload button. Its bottom stays at 463 in both layouts (384 + 79 and 360 + 103).
    if (category == Category::PSP) {
        btnUploadToPSP->setVisible(true);
        memLog->setGeometry(memLog->x(), 384, memLog->width(), 79);
    } else {
        btnUploadToPSP->setVisible(false);
        memLog->setGeometry(memLog->x(), 360, memLog->width(), 103);
    }
    txtTmpFolder->setText(Q(FolderOfDefault(category)));
}

void TfrmStart::AddLog(const QString &text) {
    // The date is in the system's short format and the time in its long format, so each line is
    // stamped in the user's locale.
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    memLog->appendPlainText(locale.toString(now.date(), QLocale::ShortFormat) + " " +
                            locale.toString(now.time(), QLocale::LongFormat) + " " + text);
}

bool TfrmStart::PrepareTmpFolder() {
    TmpFolder = txtTmpFolder->text().toStdString();
    // The box is rewritten with the normalised path, trailing slash included, even when it is
    // refused, so the user sees what was checked.
    const bool ok = PrepareOutputFolder(TmpFolder);
    txtTmpFolder->setText(Q(TmpFolder));
    return ok;
}

void TfrmStart::btnStartClick() {
    // The same handler serves Stop: while a batch runs it only offers to cancel.
    if (BatchRunning()) {
        if (Dialogs().MessageBox("Are you sure to cancel progress?", "Confirm", MsgButtons::YesNo,
                                 MsgIcon::Question) == MsgResult::Yes) {
            CancelConversion();
            // The buttons change only after Yes, because CancelConversion leaves running_ as it
            // was.
            SetRunningButtons(false);
        }
        return;
    }
    if (uploading_) {
        AddLog(QStringLiteral("Wait for the upload to the PSP to finish first."));
        return;
    }
    if (!PrepareTmpFolder()) {
        Dialogs().MessageBox(
            QString("%1 is an invalid path.\r\nPlease select a valid path at first.")
                .arg(txtTmpFolder->text().trimmed())
                .toStdString(),
            "Error", MsgButtons::Ok, MsgIcon::Error);
        return;
    }
    SetRunningButtons(true);
    // Repaints at once, so Stop is drawn before the first file's setup runs in this same event.
    repaint();
    StartBatch();
}

void TfrmStart::StartBatch() {
    // A new serial makes any advance still queued from a cancelled batch drop out.
    ++batchSerial_;
    JobIndex = -1;
    batchConvertedSeconds_ = 0;
    batchStartedAt_ = std::chrono::steady_clock::now();
    ConvertNextFile();
}

void TfrmStart::ConvertNextFile() {
    // Loops past files that are passed over or fail to set up, instead of recursing. It returns as
    // soon as one file starts or stalls, or the list runs out.
    for (;;) {
        ++JobIndex;
        if (JobIndex >= JobCount()) {
            FinishBatch();
            return;
        }
        // JobIndex is below JobCount here, and JobCount is 0 without a job list, so jobs is
        // non-null whenever it is indexed.
        const FileInfo &job = env_.jobs->Jobs[std::size_t(JobIndex)];
        CurrentSource = job.SourceFile;
        CurrentOutput.clear();
        lblCurrentFile->setText("Current File Name: " + Q(CurrentSource) + Blanks(18));
        lblBatchFile->setText(QString("File %1 of %2").arg(JobIndex + 1).arg(JobCount()));
        AddLog(QStringLiteral("------Start file convert--------------"));
        AddLog("Filename: " + Q(CurrentSource) + Blanks(14));
        // A song has nothing for a video category, a silent clip nothing
        // for Music: say so and go on with the batch.
        if (const QString why = WhyNotConverted(job); !why.isEmpty()) {
            AddLog(Q(CurrentSource) + " " + why);
            emit fileEnded();
            continue;
        }

        env_.graph->SetAudioTrack(job.AudioTrack);
        env_.graph->SetSubtitles(job.SubtitleTrack, job.SubtitleFile);
        if (!env_.graph->OpenSource(CurrentSource)) {
            // A damaged file is named as such: no codec would help it.
            AddLog(env_.graph->SourceUnreadable() ? DamagedFileText(CurrentSource)
                                                  : RenderFailureText("1", CurrentSource));
            emit fileEnded();
            continue;
        }
        // Subtitles that cannot be drawn do not stop the file.
        if (const std::string problem = env_.graph->SubtitleProblem(); !problem.empty())
            AddLog(Q(problem) + " It is converted without subtitles.");
        // Graph notifications are posted to this window's handle and come back through event() and
        // HandleWindowMessage. Completion reaches FileConverted through StartForm.
        env_.graph->SetNotifyWindow(qtwin::HandleOf(this));
        env_.graph->SetCompletionCallback(&ConversionCompleteCallback);

        // Messages (2), (2.5) and (3) stall the batch: the user decides.
        auto stall = [this](const char *number) {
            AddLog(RenderFailureText(number, CurrentSource));
            Converting = false;
            emit fileEnded();
        };
        bool replaced = false;
        try {
            // Any exception from the graph becomes the same stall as a refusal.
            replaced = env_.graph->ReplaceRenderWithEncoder(SelectedCategory() == Category::Music);
        } catch (...) {
            replaced = false;
        }
        if (!replaced) return stall("2");
        // A running number has already been spent by the time this fails.
        if (!AssembleSettings(record_)) {
            // A size the encoder cannot use is the user's to mend, not a codec's.
            if (!texts_.refusal.empty() && texts_.jobOnly) {
                // This file alone cannot be made as asked: the others can.
                AddLog(Q(texts_.refusal));
                // The graph is closed before moving on, because it opened this file's source
                // above.
                env_.graph->Close();
                emit fileEnded();
                continue;
            }
            if (!texts_.refusal.empty()) {
                // A refusal that holds for every file ends the loop without a stall number. The
                // batch then waits for Stop, like a stall.
                AddLog(Q(texts_.refusal));
                Converting = false;
                emit fileEnded();
                return;
            }
            return stall("2.5");
        }
        // VOB output is a folder, and it must exist before the encoder writes into it.
        if (SelectedCategory() == Category::VOB && !platform::CreateFolders(CurrentOutput)) {
            AddLog("Failed to convert " + Q(CurrentSource) + ": cannot create the output folder " +
                   Q(CurrentOutput) + ".");
            env_.graph->Close();
            emit fileEnded();
            continue;
        }
        if (!ApplyEncoderSettings(record_)) {
            // The output claimed during assembly is given back before the stall.
            ReleaseOutput(CurrentOutput, SelectedCategory() == Category::VOB);
            return stall("3");
        }
        AddLog(QStringLiteral("All ready for transcode."));
        StartConversion();
        return;
    }
}

// The job's values are copied into jobValues_ because the record's Title points into it and must
// stay valid until the next job.
bool TfrmStart::AssembleSettings(Mpeg2Parameter &record) {
    try {
        const FileInfo &job = env_.jobs->Jobs[std::size_t(JobIndex)];
        jobValues_.outputName = job.OutputName;
        jobValues_.title = job.Title;
        jobValues_.videoWidth = job.VideoWidth;
        jobValues_.videoHeight = job.VideoHeight;
        jobValues_.displayWidth = job.DisplayWidth;
        jobValues_.displayHeight = job.DisplayHeight;
        jobValues_.duration = job.EndTime - job.StartTime;
        OutputControls controls = ReadOutputControls(env_.mainWindow);
        // The category comes from SelectedCategory, which keeps the last clear reading, not from
        // the controls reader.
        controls.category = SelectedCategory();
        RunningNumbers numbers;
        if (env_.pspOutputFilenameIndex) numbers.pspOutputFilenameIndex = *env_.pspOutputFilenameIndex;
        if (env_.outputFilenameIndex) numbers.outputFilenameIndex = *env_.outputFilenameIndex;
        bool ok = false;
        // When there is a settings file this runs inside UpdateRunningNumbers' lock, so the number
        // chosen and claimed is the one written back.
        auto assemble = [&](RunningNumbers &n) {
            ok = conv::AssembleAndClaim(controls, jobValues_, TmpFolder, CurrentSource, n, texts_, record);
        };
        // With a settings file, the numbers velorin-cli may have taken since
        // the start are respected and the one taken here is kept there at once.
        // A file that cannot be written is no loss here: the close saves the
        // numbers with the other settings, wherever it can.
        if (!env_.numbersFile.empty()) {
            UpdateRunningNumbers(env_.numbersFile, numbers, assemble);
        } else {
            assemble(numbers);
        }
        // Copied back whether or not assembly succeeded, since a number is spent either way.
        if (env_.pspOutputFilenameIndex) *env_.pspOutputFilenameIndex = numbers.pspOutputFilenameIndex;
        if (env_.outputFilenameIndex) *env_.outputFilenameIndex = numbers.outputFilenameIndex;
        CurrentOutput = texts_.currentOutput;
        return ok;
    } catch (...) {
        return false;
    }
}

bool TfrmStart::ApplyEncoderSettings(Mpeg2Parameter &record) {
    // Reserved1 and Reserved2 are blanked only for the call and restored afterwards, so the
    // encoder always sees empty strings there.
    const char *reserved1 = record.Reserved1;
    const char *reserved2 = record.Reserved2;
    record.Reserved1 = "";
    record.Reserved2 = "";
    bool ok = false;
    try {
        ok = env_.graph->SetEncoderSettings(record);
    } catch (...) {
        ok = false;
    }
    record.Reserved1 = reserved1;
    record.Reserved2 = reserved2;
    return ok;
}

void TfrmStart::StartConversion() {
    StartedAt = QDateTime::currentDateTime();
    Converting = true;
    const FileInfo &job = env_.jobs->Jobs[std::size_t(JobIndex)];
    const double start = job.StartTime;
    const double stop = job.EndTime;
    // The range is kept for the time labels. RangeLength is the span the bar's 1000 steps cover.
    env_.graph->SetStartStopPosition(start, stop);
    RangeStart = start;
    RangeStop = stop;
    RangeLength = stop - start;
    currentPosition_ = 0;
    // -1 never equals a position read by the timer, so the first tick always resets the watchdog
    // clock.
    lastPosition_ = -1;
    lastProgressAt_ = std::chrono::steady_clock::now();
    if (!env_.graph->Run()) {
        FailFile("the conversion graph could not be started");
        return;
    }
    AddLog("Start to convert file: " + Q(CurrentSource));
    // Restarting the timer puts its first tick a full second after Run.
    timPrg->start();
}

void TfrmStart::timPrgTimer() {
    if (!Converting) return;
    double position = 0;
    if (env_.graph->IsCreated()) {
        if (!env_.graph->GetCurrentPosition(&position) || !std::isfinite(position)) position = 0;
        // Scales the position within the range to the bar: 30 s into a 120 s range gives 1000 * 30
        // / 120 = 250. The clamp at 1e6 keeps a far-off position within int before the cast.
        int p = RangeLength > 0 ? int(std::clamp(prgFileConvert->maximum() * position / RangeLength,
                                                 0.0, 1e6))
                                : 0;
        // A position past the end shows as 990, never full: only FileConverted fills the bar.
        if (p > 1000) p = 990;
        if (p != prgFileConvert->value()) prgFileConvert->setValue(p);
    }
    currentPosition_ = position;
    const qint64 elapsed = std::max<qint64>(0, StartedAt.secsTo(QDateTime::currentDateTime()));
    lblElapsed->setText("Time Elapsed: " + Q(TimeText(double(elapsed))));
    if (position > 0) {
        // Scales elapsed time by range over position: 30 s done of 120 s after 15 s elapsed gives
        // 60 s. The total is never shown below the time already elapsed.
        const double total = std::max(std::trunc(RangeLength / position * double(elapsed)),
                                      double(elapsed));
        lblTotal->setText("Total Time: " + Q(TimeText(total)));
    }
    lblCurrentFile->setText("Current File Name: " + Q(CurrentSource) + Blanks(2));
    lblCurrentFile->setToolTip(Q(CurrentSource));
    lblDestFilename->setText("Destination File Name: " + Q(CurrentOutput) + Blanks(2));
    lblDestFilename->setToolTip(Q(CurrentOutput));
    lblStartTime->setText("Video Start Time: " + Q(TimeText(std::trunc(RangeStart))) + Blanks(2));
    lblEndTime->setText("Video End Time: " + Q(TimeText(std::trunc(RangeStop))) + Blanks(2));
    lblDuration->setText("Video Duration: " + Q(TimeText(std::trunc(RangeLength))) + Blanks(2));
    lblCurrentTime->setText("Video Current Time: " +
                            Q(TimeText(std::trunc(position + RangeStart))) + Blanks(2));

    // The whole batch: what is left of this file and of the jobs after it,
    // at the speed of the batch so far.
    const auto now = std::chrono::steady_clock::now();
    const double batchElapsed = std::chrono::duration<double>(now - batchStartedAt_).count();
    // Source seconds converted so far: the finished files' ranges plus this file's position.
    const double done = batchConvertedSeconds_ + std::max(0.0, position);
    lblBatchFile->setText(QString("File %1 of %2").arg(JobIndex + 1).arg(JobCount()));
    if (done > 0 && batchElapsed > 0) {
        const double left = std::max(0.0, RangeLength - position) + RemainingRangeAfter(JobIndex);
        // What is left, divided by the batch's speed. For example, 200 s of source left at 2
        // source seconds per wall-clock second shows 100 s.
        lblBatchLeft->setText("Batch Time Left: " + Q(TimeText(left / (done / batchElapsed))));
    }

    // Watchdog: a graph that stopped with an error never completes.
    if (position != lastPosition_) {
        lastPosition_ = position;
        lastProgressAt_ = now;
    } else if (now - lastProgressAt_ >= env_.watchdog) {
        // FailFile clears Converting, so later ticks return at the top and the watchdog fires once
        // per file.
        FailFile(QString("no progress for %1 seconds, the conversion was given up")
                     .arg(qint64(env_.watchdog.count()))
                     .toStdString());
    }
}

QString TfrmStart::WhyNotConverted(const FileInfo &job) const {
    const auto category = SelectedCategory();
    // With no known category, nothing is passed over.
    if (!category) return {};
    return Q(conv::WhyNotConverted(*category, job.HasVideo, job.HasAudio));
}

double TfrmStart::RemainingRangeAfter(int jobIndex) const {
    double sum = 0;
    for (int i = jobIndex + 1; i < JobCount(); ++i) {
        const FileInfo &job = env_.jobs->Jobs[std::size_t(i)];
        // Jobs that ConvertNextFile would pass over add no time, judged by the category selected
        // now.
        if (!WhyNotConverted(job).isEmpty()) continue;
        sum += std::max(0.0, job.EndTime - job.StartTime);
    }
    return sum;
}

QStringList TfrmStart::WrittenOutputs() const {
    // Empty before assembly has set a path, so nothing is reported or removed then.
    if (CurrentOutput.empty()) return {};
    if (SelectedCategory() == Category::VOB) {
        // Pieces left in the folder by an earlier run are not this job's.
        std::optional<std::chrono::system_clock::time_point> since;
        if (StartedAt.isValid())
            since = std::chrono::system_clock::time_point(std::chrono::milliseconds(StartedAt.toMSecsSinceEpoch()));
        QStringList pieces;
        for (const std::string &piece : VobPieces(CurrentOutput, since)) pieces << Q(piece);
        return pieces;
    }
    // A path that is missing or is a folder is not counted as written.
    if (!QFileInfo(Q(CurrentOutput)).isFile()) return {};
    return {Q(CurrentOutput)};
}

bool TfrmStart::LogOutputReport(const std::string &output, double convertedRange) {
    // A missing output, or one whose duration cannot be read, returns false, and the caller counts
    // it as unreadable.
    const auto probed = ProbeOutputFile(output);
    if (!probed) {
        AddLog("Output " + Q(output) + " was not written.");
        return false;
    }
    if (!probed->duration) {
        AddLog(QString("Output %1: %2 bytes, its duration cannot be read.")
                   .arg(Q(output))
                   .arg(qulonglong(probed->bytes)));
        return false;
    }
    // The bit rates a player reads, to hold against the ones chosen.
    QString rates;
    if (probed->videoKbps) rates += QString(", video %1 kbps").arg(*probed->videoKbps, 0, 'f', 0);
    if (probed->audioKbps) rates += QString(", audio %1 kbps").arg(*probed->audioKbps, 0, 'f', 0);
    AddLog(QString("Output %1: %2 bytes, duration %3 s%4.")
               .arg(Q(output))
               .arg(qulonglong(probed->bytes))
               .arg(*probed->duration, 0, 'f', 2)
               .arg(rates));
    // Only a shortfall of more than one second is reported: a 120 s range with a 118.5 s output
    // warns of 1.50 s. A convertedRange of 0, as passed for VOB pieces and kept partial outputs,
    // never warns.
    if (convertedRange - *probed->duration > 1.0) {
        AddLog(QString("Warning: output %1 is %2 s shorter than the converted range of %3 s.")
                   .arg(Q(output))
                   .arg(convertedRange - *probed->duration, 0, 'f', 2)
                   .arg(convertedRange, 0, 'f', 2));
        // The graph completed without an error: the source's streams ended there.
        AddLog(IncompleteSourceText(CurrentSource, RangeStart + *probed->duration));
    }
    return true;
}

void TfrmStart::FileConverted() {
    // A completion after a cancel, or a second one for the same file.
    if (!Converting) return;
    // Cleared first, so a second completion for the same file returns at the guard above.
    Converting = false;
    env_.graph->Stop();
    prgFileConvert->setValue(prgFileConvert->maximum());
    // Added before the error check, so a failed file still counts toward the batch speed estimate.
    batchConvertedSeconds_ += std::max(0.0, RangeLength);
    // A graph that ended on an error (a full disk, an encoder that gave up)
    // still completes: its output is cut short and is no output.
    if (const std::string error = env_.graph->LastError(); !error.empty()) {
        AddLog("Failed to convert " + Q(CurrentSource) + ": " + Q(error) + ".");
        RemoveOutputs(WrittenOutputs());
        QueueAdvance(false);
        return;
    }
    AddLog("Transcode done " + Q(CurrentSource));
    // A claimed name the encoder never wrote into is no output.
    ReleaseOutput(CurrentOutput, SelectedCategory() == Category::VOB);
    const QStringList written = WrittenOutputs();
    if (written.isEmpty())
        AddLog("Failed to convert " + Q(CurrentSource) + ": the encoder wrote no output file " +
               Q(CurrentOutput) + ".");
    // An output that cannot be read back would not play: it is a failure.
    QStringList readable, unreadable;
    for (const QString &piece : written)
        (LogOutputReport(piece.toStdString(), written.size() == 1 ? RangeLength : 0) ? readable : unreadable) << piece;
    // One unreadable piece fails the whole file, and every piece, readable or not, is removed.
    if (!unreadable.isEmpty()) {
        AddLog("Failed to convert " + Q(CurrentSource) + ": its output cannot be read back.");
        RemoveOutputs(written);
        readable.clear();
    }
    OutputFiles << readable;
    // madeOutput tells AdvanceBatch whether there is a PSP output to make a thumbnail for.
    QueueAdvance(!readable.isEmpty());
}

void TfrmStart::RemoveOutputs(const QStringList &pieces) {
    for (const QString &piece : pieces)
        if (QFile::remove(piece)) AddLog("The incomplete output " + piece + " was removed.");
    // What is left of the claim (the DVD folder, a file never opened).
    ReleaseOutput(CurrentOutput, SelectedCategory() == Category::VOB);
}

void TfrmStart::FailFile(const std::string &reason) {
    // The graph's own account of what went wrong, while it is still there.
    const std::string why = env_.graph->LastError();
    AddLog("Failed to convert " + Q(CurrentSource) + ": " + Q(reason) + (why.empty() ? "" : " (" + Q(why) + ")") + ".");
    // Cleared so the timer and any late completion ignore this file from here on.
    Converting = false;
    env_.graph->Close();
    RemoveOutputs(WrittenOutputs());
    QueueAdvance(false);
}

void TfrmStart::QueueAdvance(bool madeOutput) {
    const std::uint64_t serial = batchSerial_;
    // A zero-delay timer with this window as context runs the step after the current event, which
    // may be the graph's own completion handling. The serial captured now turns the step into a
    // no-op after a cancel or a new batch, though fileEnded is still emitted.
    QTimer::singleShot(0, this, [this, serial, madeOutput] {
        emit fileEnded();
        if (serial == batchSerial_ && BatchRunning()) AdvanceBatch(madeOutput);
    });
}

void TfrmStart::AdvanceBatch(bool madeOutput) {
    // JobIndex and CurrentOutput still describe the finished file here, so the thumbnail must be
    // made before ConvertNextFile moves them on.
    if (madeOutput && SelectedCategory() == Category::PSP) MakePSPPreviewFiles();
    ConvertNextFile();
}

void TfrmStart::CancelConversion() {
    ++batchSerial_;
    // A stalled file already has Converting false, so it gets no log and no cleanup here.
    const bool wasConverting = Converting;
    // Stopping the graph lets the encoder finish the file with its trailer.
    env_.graph->Close();
    Converting = false;
    if (wasConverting) {
        AddLog("Conversion of " + Q(CurrentSource) + " cancelled.");
        // A name claimed for a file nothing was written to yet is given
        // back, as is a file stopped before a picture or a sound (a header
        // alone plays nothing), and a video stopped before its first
        // picture (its picture stream cannot be opened).
        ReleaseOutput(CurrentOutput, SelectedCategory() == Category::VOB);
        const QStringList written = WrittenOutputs();
        std::vector<std::string> pieces;
        for (const QString &piece : written) pieces.push_back(piece.toStdString());
        // The written pieces are judged together: if the probe says they do not play, all of them
        // are removed.
        if (!written.isEmpty() && !ProbeStoppedOutput(pieces, SelectedCategory() == Category::Music).plays)
            RemoveOutputs(written);
        // Read again after any removal, so only what was kept is logged. Passing 0 means no
        // shortness warning is given.
        for (const QString &piece : WrittenOutputs()) {
            AddLog("The partial output " + piece + " was kept.");
            LogOutputReport(piece.toStdString(), 0);
        }
    }
}

void TfrmStart::FinishBatch() {
    // Closing here also covers a batch whose last job was passed over or failed to set up.
    env_.graph->Close();
    Converting = false;
    SetRunningButtons(false);
    AddLog(QStringLiteral("All convert done."));
    if (SelectedCategory() == Category::PSP) {
        btnUploadToPSP->setEnabled(true);
        // Blocks until the dialog closes. The folder box's text is passed, and the upload runs
        // only after batchFinished has been emitted.
        const bool upload = env_.showFinishDialog(txtTmpFolder->text().toStdString());
        emit batchFinished();
        if (upload) UploadToPSP();
        return;
    }
    // Other categories open the output folder with the desktop instead of showing a dialog.
    OpenInShell(txtTmpFolder->text().trimmed().toStdString(), 0);
    emit batchFinished();
}

void TfrmStart::MakePSPPreviewFiles() {
    // JobIndex still names the file just converted, because AdvanceBatch calls this before
    // ConvertNextFile.
    const FileInfo &job = env_.jobs->Jobs[std::size_t(JobIndex)];
    std::string line;
    MakePspThumbnail(
        CurrentOutput,
        [&](const std::string &bmp) {
            // A job without a thumbnail writes no bitmap, so MakePspThumbnail logs a failure for
            // it.
            if (!job.Thumbnail) return false;
            const QImage image = ImageOf(*job.Thumbnail);
            return !image.isNull() && image.save(Q(bmp), "BMP");
        },
        line);
    AddLog(line);
}

void TfrmStart::UploadToPSP() {
    // The copy pumps the event loop, so the button can be pressed again
    // while it runs.
    if (uploading_) {
        AddLog(QStringLiteral("An upload to the PSP is already running."));
        return;
    }
    std::string folder;
    if (!FindPSPVideoFolder(folder)) {
        ShowAppMessage("Faild to find PSP device.", false);
        return;
    }
    uploading_ = true;
    abortUpload_ = false;
    AddLog("Find video folder on PSP: " + Q(folder));
    // Copy progress is posted to this handle and comes back as kCopyProgressMessage.
    const HWND self = qtwin::HandleOf(this);
    // Copies one file; a failure is logged with its reason.
    auto copyOne = [&](const std::string &source, const std::string &destination) {
        lblCurrentFile->setText("Current File Name: " + Q(source));
        lblDestFilename->setText("Destination File Name: " + Q(destination));
        try {
            // The flag is passed by address, so reject can stop a copy that is already under way.
            CopyFileWithProgress(source, destination, self, nullptr, &abortUpload_);
            AddLog(QString("Copy %1 to %2 successful.").arg(Q(source), Q(destination)));
            return true;
        } catch (const std::exception &error) {
            AddLog(QString("Copy %1 to %2 failed: %3").arg(Q(source), Q(destination), QString::fromLocal8Bit(error.what())));
            return false;
        }
    };
    const QStringList files = OutputFiles;  // the list may grow while we copy
    int copied = 0, failed = 0;
    for (const QString &file : files) {
        if (abortUpload_) break;
        const std::string video = file.toStdString(), thumb = ReplaceLastFour(video, ".THM");
        const std::string videoOnPsp = folder + "/" + platform::FileNamePart(video);
        const std::string thumbOnPsp = folder + "/" + platform::FileNamePart(thumb);
        bool ok = copyOne(video, videoOnPsp);
        // A video whose thumbnail could not be made still plays on the PSP.
        if (ok && !abortUpload_ && std::filesystem::exists(thumb)) ok = copyOne(thumb, thumbOnPsp);
        else if (ok && !abortUpload_) AddLog(QString("%1 has no thumbnail to copy.").arg(Q(video)));
        // On a cancel, the copies of the current file are removed too, but the file is not counted
        // as failed.
        if (!ok || abortUpload_) {
            // Half a file on the device would only show as a broken video.
            std::error_code ignored;
            std::filesystem::remove(videoOnPsp, ignored);
            std::filesystem::remove(thumbOnPsp, ignored);
            if (!abortUpload_) {
                AddLog(QString("The partial copies of %1 were removed from the PSP.").arg(Q(video)));
                ++failed;
            }
        } else {
            ++copied;
        }
    }
    uploading_ = false;
    // A cancelled upload gives only a log line, with no message box.
    if (abortUpload_) {
        AddLog(QStringLiteral("The upload to the PSP was cancelled."));
    } else if (failed == 0) {
        ShowAppMessage("Copy to PSP device successful.", false);
    } else {
        ShowAppMessage(QString("%1 of %2 files were copied to the PSP; %3 failed. The log says why.")
                           .arg(copied)
                           .arg(copied + failed)
                           .arg(failed)
                           .toStdString(),
                       false);
    }
    // A close asked for during the upload is carried out now that it has ended.
    if (closeAfterUpload_) {
        closeAfterUpload_ = false;
        reject();
    }
}

void TfrmStart::btnCopyToClipboardClick() {
    QApplication::clipboard()->setText(memLog->toPlainText());
}

void TfrmStart::btnTmpFolderBrowseClick() {
    const std::string folder = Dialogs().SelectFolder("Select path", "");
    if (!folder.empty()) txtTmpFolder->setText(Q(folder));
}

void TfrmStart::btnDelDirClick() {
    const std::string folder = txtTmpFolder->text().toStdString();
    if (!platform::FolderExists(folder)) {
        Dialogs().MessageBox(QString("%1 does not existent.").arg(Q(folder)).toStdString(),
                             "Infomation", MsgButtons::Ok, MsgIcon::None);
        return;
    }
    // The desktop's delete would ask first; so do we, and never for the
    // root or the home folder itself.
    const QString clean = QDir::cleanPath(Q(folder));
    // cleanPath makes "/home/u/" and "/home/u" compare equal. The root and the home folder are
    // refused without a question and reported as failed.
    const bool refused = clean == "/" || clean == QDir::cleanPath(QDir::homePath());
    if (!refused &&
        Dialogs().MessageBox(QString("Delete the folder %1 and everything in it?").arg(Q(folder)).toStdString(),
                             "Confirm", MsgButtons::YesNo, MsgIcon::Question) != MsgResult::Yes)
        return;
    if (!refused && platform::DeleteFolderTree(folder))
        Dialogs().MessageBox(QString("Delete folder %1 Successful.").arg(Q(folder)).toStdString(),
                             "Successful", MsgButtons::Ok, MsgIcon::None);
    else
        Dialogs().MessageBox(QString("Delete folder %1 Failed.").arg(Q(folder)).toStdString(),
                             "Failed", MsgButtons::Ok, MsgIcon::None);
}

void TfrmStart::suiImageButton2Click() {
    // During a batch the close button offers to cancel instead of closing.
    if (!BatchRunning())
        reject();
    else
        btnStartClick();
}

void TfrmStart::reject() {
    if (BatchRunning()) {
        btnStartClick();  // the cancel question; the window stays open
        return;
    }
    if (uploading_) {
        // The copy loop sees the flag and stops, and UploadToPSP then closes the window itself
        // through closeAfterUpload_.
        abortUpload_ = true;
        closeAfterUpload_ = true;
        return;
    }
    // Any advance still queued drops out before the window closes.
    ++batchSerial_;
    env_.graph->Close();
    QDialog::reject();
}

void TfrmStart::closeEvent(QCloseEvent *event) { QDialog::closeEvent(event); }

void TfrmStart::HandleWindowMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case kGraphNotifyMessage:
        env_.graph->HandleEvent(wparam, lparam);
        break;
    case kCopyProgressMessage:
        // lparam 1 means the copy is done. lparam 0 carries a percentage in wparam, capped at 100:
        // 40 gives 1000 * 40 / 100 = 400. Any other lparam is ignored.
        if (lparam == 1)
            prgFileCopy->setValue(prgFileCopy->maximum());
        else if (lparam == 0)
            prgFileCopy->setValue(int(std::int64_t(prgFileCopy->maximum()) *
                                      std::int64_t(std::min<WPARAM>(wparam, 100)) / 100));
        break;
    case kMoveMessage:
        env_.graph->NotifyOwnerMessage(qtwin::HandleOf(this), kMoveMessage, wparam, lparam);
        break;
    default:
        break;
    }
}

bool TfrmStart::event(QEvent *event) {
    if (event->type() == qtwin::WindowMessageEvent::EventType()) {
        auto *message = static_cast<qtwin::WindowMessageEvent *>(event);
        HandleWindowMessage(message->message, message->wparam, message->lparam);
        // Reported as handled, so QDialog never sees the custom event.
        return true;
    }
    return QDialog::event(event);
}

void TfrmStart::moveEvent(QMoveEvent *event) {
    QDialog::moveEvent(event);
    // Moves are forwarded only while the graph exists.
    if (env_.graph && env_.graph->IsCreated()) {
        // Packs y into the high 16 bits and x into the low 16, each masked to 16 bits. For
        // example, x 100 and y 50 give 0x00320064.
        const LPARAM packed = LPARAM((std::uint32_t(event->pos().y() & 0xFFFF) << 16) |
                                     std::uint32_t(event->pos().x() & 0xFFFF));
        HandleWindowMessage(kMoveMessage, 0, packed);
    }
}

}  // namespace velorin::conv
