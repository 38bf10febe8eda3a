// The batch controller over a scripted graph: per-file steps, failures,
// stalls, cancel, progress display, the end of a batch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QThread>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "conversion/TfrmStart.h"
#include "core/SysConfigure.h"
#include "core/VideoFileList.h"
#include "platform/window.h"
#include "qtwin/qtwin.h"
#include "support.h"

using namespace velorin::conv;
using convtest::FakeGraph;

namespace {

// Each test starts with three jobs, a, b and c, in the temp folder, each trimmed to 1–3 s. Each
// call to Make builds a fresh window over a fresh FakeGraph.
class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        // Every job converts the 2-second range from 1.0 s to 3.0 s. ProgressDisplay's bar values
        // and clock texts are worked from this range.
        for (const char *name : {"a.avi", "b.avi", "c.avi"}) AddJob(dir.file(name), 1.0, 3.0);
    }

    // Duration is set to the range end, so each source is taken to stop where its range stops.
    // Title and OutputName both come from DefaultJobName, and the expected output names such as
    // 00002_a.avi rest on that.
    void AddJob(const std::string &path, double start, double end) {
        const int i = jobs.AddJob(path);
        auto &job = jobs.Jobs[std::size_t(i)];
        job.StartTime = start;
        job.EndTime = end;
        job.Duration = end;
        job.VideoWidth = 320;
        job.VideoHeight = 240;
        job.Title = job.OutputName = velorin::DefaultJobName(path);
    }

    // Builds the window; the graph stays reachable through `graph`.
    TfrmStart &Make(Category category) {
        // The category is chosen on the fake main window before the form exists, because the form
        // reads its category from there (see AllCategoryButtonsDisabledKeepsTheLastChoice).
        main.Select(category);
        ConversionEnv env;
        env.mainWindow = &main;
        env.jobs = &jobs;
        env.pspOutputFilenameIndex = &pspIndex;
        env.outputFilenameIndex = &outIndex;
        env.numbersFile = numbersFile;
        // The FakeGraph is owned by env and then by the form; `graph` is only a raw pointer to it.
        // Each Make replaces both the form and `graph`, so `graph` always points at the current
        // form's graph.
        auto fake = std::make_unique<FakeGraph>();
        graph = fake.get();
        env.graph = std::move(fake);
        // Records each folder the finish dialog is asked to show and answers false. The PSP test
        // expects one entry, and the AVI tests expect none.
        env.showFinishDialog = [this](const std::string &folder) {
            finishFolders.push_back(folder);
            return false;
        };
        // The watchdog is copied when the form is built, so a test that shortens it must do so
        // before calling Make.
        env.watchdog = watchdog;
        form = std::make_unique<TfrmStart>(std::move(env));
        // FormShow fills txtTmpFolder with the category's default folder (see
        // FormShowPicksTheCategoryFolder). It must run before the test's folder is set, or it
        // would overwrite that folder.
        form->FormShow();
        // The folder is given without a trailing separator; PrepareTmpFolder adds the "/" that the
        // expected output paths contain.
        form->txtTmpFolder->setText(QString::fromStdString(dir.file("out")));
        return *form;
    }

    // Each log entry is one line of memLog, so splitting on '\n' gives one element per entry.
    QStringList Log() const { return form->memLog->toPlainText().split('\n'); }
    bool LogHas(const QString &text) const { return form->memLog->toPlainText().contains(text); }
    // The text of the last log line, without its time stamp.
    bool LastLogEndsWith(const QString &text) const { return Log().back().endsWith(text); }

    // Completes the current file and lets the queued next step run.
    void CompleteCurrent() {
        // The controller queues the start of the next job instead of running it inside Complete.
        // Without processEvents, graph->opened would not grow until some later event loop.
        graph->Complete();
        QCoreApplication::processEvents();
    }

    convtest::TempDir dir;
    convtest::ScopedDialogs dialogs;
    convtest::FakeMainWindow main;
    velorin::TVideoFileList jobs;
    // The counters are incremented before use, so the first PSP output is M4V20002 and the first
    // numbered output is 00002.
    std::int32_t pspIndex = 20001;
    std::int32_t outIndex = 1;
    // Left empty unless a test points it at a config.ini that the window must keep in step with
    // (see RunningNumbersStayInStepWithConfigIni).
    std::string numbersFile;
    std::chrono::seconds watchdog{180};
    FakeGraph *graph = nullptr;
    std::vector<std::string> finishFolders;
    std::unique_ptr<TfrmStart> form;
};

}  // namespace

// Each job's sound track is the one its source is opened with.
TEST_F(Controller, EachJobOpensItsChosenSoundTrack) {
    // Job b keeps its default track, which the fake records as 0.
    jobs.Jobs[0].AudioTrack = 2;
    jobs.Jobs[2].AudioTrack = 1;
    TfrmStart &f = Make(Category::AVI);
    f.btnStartClick();
    // One CompleteCurrent per job; the third completion ends the batch.
    CompleteCurrent();
    CompleteCurrent();
    CompleteCurrent();
    EXPECT_TRUE(LastLogEndsWith("All convert done."));
    ASSERT_EQ(graph->opened.size(), 3u);
    // Tracks are recorded in job order: a's 2, b's default 0, c's 1.
    EXPECT_EQ(graph->openedTracks, std::vector<int>({2, 0, 1}));
}

// Each job's subtitles are the ones its source is opened with; subtitles
// that cannot be drawn are named in the log and the file still converts.
TEST_F(Controller, EachJobOpensItsChosenSubtitles) {
    // The fake records a chosen track number as "track N", a subtitle file by its path, and no
    // subtitles as "".
    jobs.Jobs[0].SubtitleTrack = 2;
    jobs.Jobs[2].SubtitleFile = "/subs/c.srt";
    TfrmStart &f = Make(Category::AVI);
    // Set after Make, because the graph only exists once the form is built. The problem is keyed
    // by c's source path.
    graph->subtitleProblems[jobs.Jobs[2].SourceFile] = "c.srt cannot be read as subtitles.";
    f.btnStartClick();
    CompleteCurrent();
    CompleteCurrent();
    CompleteCurrent();
    EXPECT_TRUE(LastLogEndsWith("All convert done."));
    EXPECT_EQ(graph->openedSubtitles, std::vector<std::string>({"track 2", "", "/subs/c.srt"}));
    EXPECT_TRUE(LogHas("c.srt cannot be read as subtitles. It is converted without subtitles."));
    // All three files were converted, including c, whose subtitles were refused.
    EXPECT_EQ(graph->records.size(), 3u);
}

TEST_F(Controller, SecondSourceUnreadableTheOthersConvert) {
    TfrmStart &f = Make(Category::AVI);
    const std::string bad = dir.file("b.avi");
    // Only b's open fails; every other path opens.
    graph->script.open = [bad](const std::string &p) { return p != bad; };
    f.btnStartClick();
    // While the batch runs, the Start button is hidden and Stop is shown in its place.
    EXPECT_TRUE(f.BtnStop->isVisibleTo(&f));
    EXPECT_FALSE(f.btnStart->isVisibleTo(&f));
    // Jobs are opened one at a time, so only a is open until it completes.
    ASSERT_EQ(graph->opened.size(), 1u);
    CompleteCurrent();
    // b fails to open and c starts at once.
    ASSERT_EQ(graph->opened.size(), 3u);
    EXPECT_TRUE(LogHas(QString("(1)Failed To Render file %1. You need to install corresponding codec.")
                           .arg(QString::fromStdString(bad))));
    CompleteCurrent();
    EXPECT_TRUE(LastLogEndsWith("All convert done."));
    EXPECT_FALSE(f.BatchRunning());
    EXPECT_FALSE(f.BtnStop->isVisibleTo(&f));
    const std::string out = dir.file("out") + "/";
    // b's failed open took no number: a is 00002 and c follows directly as 00003.
    EXPECT_EQ(f.OutputFiles, QStringList({QString::fromStdString(out + "00002_a.avi"),
                                          QString::fromStdString(out + "00003_c.avi")}));
    // The counter ends at the last number that was used.
    EXPECT_EQ(outIndex, 3);
    EXPECT_EQ(graph->records.size(), 2u);
    // The graph is given the job's own start and end times.
    EXPECT_EQ(graph->ranges.front(), std::make_pair(1.0, 3.0));
    // The folder opens in the shell; no finish dialog for AVI.
    ASSERT_EQ(dialogs->shellOpened.size(), 1u);
    EXPECT_EQ(dialogs->shellOpened[0], out);
    EXPECT_TRUE(finishFolders.empty());
    EXPECT_FALSE(f.btnUploadToPSP->isEnabled());
}

// velorin-cli may take numbers from config.ini while the window is open:
// the window goes on after them, and each number it takes is in the file
// at once, the file's other lines untouched.
TEST_F(Controller, RunningNumbersStayInStepWithConfigIni) {
    numbersFile = dir.file("config.ini");
    {
        std::ofstream ini(numbersFile);
        // The file holds 40, more than the 7 in memory, as velorin-cli would leave it.
        ini << "; mine\n[AppData]\nOutputFilenameIndex=40\nVolume=77\n";
    }
    outIndex = 7;  // what the program read at its start
    TfrmStart &f = Make(Category::AVI);
    f.btnStartClick();
    CompleteCurrent();
    CompleteCurrent();
    CompleteCurrent();
    ASSERT_EQ(graph->outputPaths.size(), 3u);
    // The first output is 41, the file's 40 plus one. The counter is therefore re-read from the
    // file before each number is taken, not taken from outIndex.
    EXPECT_EQ(graph->outputPaths[0], dir.file("out") + "/00041_a.avi");
    EXPECT_EQ(graph->outputPaths[2], dir.file("out") + "/00043_c.avi");
    EXPECT_EQ(outIndex, 43);
    std::ifstream in(numbersFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the counter's value changes; the comment line and the Volume entry come back byte for
    // byte.
    EXPECT_EQ(text, "; mine\n[AppData]\nOutputFilenameIndex=43\nVolume=77\n");
}

// The program's own save at its close never takes a counter back below
// what velorin-cli left in the file.
TEST(RunningNumbers, CloseKeepsTheLargerCounter) {
    convtest::TempDir dir;
    const std::string file = dir.file("config.ini");
    {
        std::ofstream ini(file);
        ini << "[AppData]\nPSPOutputFilenameIndex=20090\nOutputFilenameIndex=3\n";
    }
    velorin::TSysConfigure settings(file);
    settings.Load();
    // The PSP counter in memory (20050) is below the file's 20090, while OutputFilenameIndex (12)
    // is above the file's 3.
    settings.PSPOutputFilenameIndex = 20050;
    settings.OutputFilenameIndex = 12;
    ASSERT_TRUE(settings.Save());
    // Reloading shows what Save actually wrote: the larger value of each counter.
    settings.Load();
    EXPECT_EQ(settings.PSPOutputFilenameIndex, 20090);
    EXPECT_EQ(settings.OutputFilenameIndex, 12);
}

TEST_F(Controller, AudioOnlyGraphOnlyForMusic) {
    for (Category c : {Category::Music, Category::AVI, Category::ThreeGP}) {
        // Each pass builds a new form and graph, so audioOnlyArgs.front() belongs to this
        // category's first open.
        Make(c);
        form->btnStartClick();
        // The flag recorded for the first open is true only for Music.
        ASSERT_FALSE(graph->audioOnlyArgs.empty());
        EXPECT_EQ(graph->audioOnlyArgs.front(), c == Category::Music) << CategoryName(c);
    }
}

TEST_F(Controller, StallsAfterTheEncoderSteps) {
    // (2) encoder not inserted, (2.5) a control holds a non-number, (3) the
    // encoder refuses the settings: the batch stops and waits for the user.
    struct Row {
        const char *number;
        bool replace, settings;
        const char *videoBit;
    };
    // Step 2: the encoder is not inserted. Step 2.5: the video bit rate "lots" is not a number.
    // Step 3: the encoder refuses the settings. The number in parentheses in the log names the
    // step, as "(1)" does for an open failure.
    const Row rows[] = {{"2", false, true, "900"}, {"2.5", true, true, "lots"}, {"3", true, false, "900"}};
    for (const Row &row : rows) {
        TfrmStart &f = Make(Category::AVI);
        graph->script.replace = row.replace;
        graph->script.settings = row.settings;
        main.edtVideoBit->setText(row.videoBit);
        f.btnStartClick();
        EXPECT_TRUE(LogHas(QString("(%1)Failed To Render file %2. You need to install corresponding codec.")
                               .arg(row.number, QString::fromStdString(dir.file("a.avi")))))
            << row.number;
        // This gives a queued next job the chance to start. opened staying at 1 shows the batch
        // has stalled rather than moved on.
        QCoreApplication::processEvents();
        EXPECT_EQ(graph->opened.size(), 1u) << "no further job starts";
        EXPECT_FALSE(f.Converting);
        EXPECT_TRUE(f.BatchRunning());
        EXPECT_TRUE(f.BtnStop->isVisibleTo(&f));
        EXPECT_TRUE(graph->created) << "the failed file's graph stays open";
        EXPECT_FALSE(graph->running);
        f.timPrgTimer();  // the timer does nothing while stalled
        EXPECT_EQ(f.prgFileConvert->value(), 0);

        // Stop, answered No, changes nothing; Yes ends the batch.
        dialogs->answers = {velorin::MsgResult::No};
        f.btnStartClick();
        EXPECT_TRUE(f.BatchRunning());
        dialogs->answers = {velorin::MsgResult::Yes};
        f.btnStartClick();
        EXPECT_FALSE(f.BatchRunning());
        // Confirming the cancel also closes the graph that the stall had left open.
        EXPECT_FALSE(graph->created);
        EXPECT_EQ(dialogs->boxes.back().text, "Are you sure to cancel progress?");
        EXPECT_EQ(dialogs->boxes.back().caption, "Confirm");
        EXPECT_EQ(dialogs->boxes.back().icon, velorin::MsgIcon::Question);
        // main is shared by every row, so the valid bit rate is restored before the next row's
        // form reads it.
        main.edtVideoBit->setText("900");
    }
}

TEST_F(Controller, CancelKeepsThePartAndANewStartBeginsAtTheFirstJob) {
    TfrmStart &f = Make(Category::MPEG4);
    f.btnStartClick();
    // After a completes, b is open and converting.
    CompleteCurrent();
    ASSERT_EQ(graph->opened.size(), 2u);
    EXPECT_TRUE(f.Converting);
    dialogs->answers = {velorin::MsgResult::Yes};
    f.btnStartClick();
    EXPECT_FALSE(f.Converting);
    EXPECT_FALSE(graph->created);
    EXPECT_TRUE(LogHas(QString("Conversion of %1 cancelled.").arg(QString::fromStdString(dir.file("b.avi")))));
    // Only a's output is listed.
    EXPECT_EQ(f.OutputFiles.size(), 1) << "a cancelled file is not listed";
    // A completion that arrives late changes nothing.
    graph->Complete();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.OutputFiles.size(), 1);
    EXPECT_FALSE(LogHas("All convert done."));

    // Starting again after a cancel opens a first, the third open overall, and JobIndex is back at
    // 0.
    f.btnStartClick();
    ASSERT_EQ(graph->opened.size(), 3u);
    EXPECT_EQ(graph->opened.back(), dir.file("a.avi"));
    EXPECT_EQ(f.JobIndex, 0);
}

TEST_F(Controller, FailuresWhileRunningMoveOnToTheNextJob) {
    // A graph that does not run, and one that never ends (the watchdog).
    watchdog = std::chrono::seconds(1);
    TfrmStart &f = Make(Category::AVI);
    // a's graph will not run, so a fails at once and the next step is queued.
    graph->script.run = false;
    f.btnStartClick();
    EXPECT_TRUE(LogHas(QString("Failed to convert %1: the conversion graph could not be started.")
                           .arg(QString::fromStdString(dir.file("a.avi")))));
    // Running is allowed again before the queued step, so b starts normally.
    graph->script.run = true;
    QCoreApplication::processEvents();
    ASSERT_EQ(graph->opened.size(), 2u);
    EXPECT_TRUE(f.Converting);

    // b never moves: after the watchdog's time it is given up.
    graph->script.position = 0.5;
    // The first tick records the position. WaitFor keeps ticking until the 1-second watchdog gives
    // b up and c is opened, waiting 5 s at most.
    f.timPrgTimer();
    ASSERT_TRUE(convtest::WaitFor([&] { f.timPrgTimer(); return graph->opened.size() == 3u; }, 5000));
    EXPECT_TRUE(LogHas(QString("Failed to convert %1: no progress for 1 seconds").arg(QString::fromStdString(dir.file("b.avi")))));
    CompleteCurrent();
    EXPECT_TRUE(LastLogEndsWith("All convert done."));
    // Only c produced output; a and b both failed.
    EXPECT_EQ(f.OutputFiles.size(), 1);
}

TEST_F(Controller, FolderIsCompletedAndCreated) {
    TfrmStart &f = Make(Category::AVI);
    const std::string nested = dir.file("x/y/z");
    f.txtTmpFolder->setText(QString::fromStdString(nested));
    // The missing folders x/y/z are all created, and the separator is added both to the text box
    // and to TmpFolder.
    EXPECT_TRUE(f.PrepareTmpFolder());
    EXPECT_EQ(f.txtTmpFolder->text().toStdString(), nested + "/");
    EXPECT_EQ(f.TmpFolder, nested + "/");
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    // A folder with a trailing separator is taken as it is.
    EXPECT_TRUE(f.PrepareTmpFolder());
    EXPECT_EQ(f.TmpFolder, nested + "/");
}

TEST_F(Controller, InvalidFoldersAreRefused) {
    const std::string file = dir.file("plain-file");
    convtest::WriteFile(file, 10);
    // The three refused cases are: an empty text, a folder below a regular file, and a folder
    // under /proc, where none can be created.
    for (const std::string &text : {std::string(""), file + "/sub", std::string("/proc/velorin-out")}) {
        TfrmStart &f = Make(Category::AVI);
        f.txtTmpFolder->setText(QString::fromStdString(text));
        // The box list is cleared so that the count checks only the box from this Start.
        dialogs->boxes.clear();
        f.btnStartClick();
        ASSERT_EQ(dialogs->boxes.size(), 1u) << text;
        EXPECT_EQ(dialogs->boxes[0].caption, "Error");
        EXPECT_EQ(dialogs->boxes[0].icon, velorin::MsgIcon::Error);
        EXPECT_NE(dialogs->boxes[0].text.find(" is an invalid path.\r\nPlease select a valid path at first."),
                  std::string::npos);
        EXPECT_FALSE(f.BatchRunning());
        EXPECT_TRUE(graph->opened.empty());
    }
}

TEST_F(Controller, ProgressDisplay) {
    TfrmStart &f = Make(Category::AVI);
    f.btnStartClick();
    // The position is measured from the range start (1 s): 0.5 of the 2-second range is a quarter,
    // and the bar on its 0–1000 scale shows 250.
    graph->script.position = 0.5;  // a quarter of the 2-second range
    // Setting StartedAt 10 s in the past makes the elapsed time known. The total is then 10 s /
    // 0.25 = 40 s.
    f.StartedAt = QDateTime::currentDateTime().addSecs(-10);
    f.timPrgTimer();
    EXPECT_EQ(f.prgFileConvert->value(), 250);
    EXPECT_EQ(f.lblElapsed->text(), "Time Elapsed: 00:00:10");
    EXPECT_EQ(f.lblTotal->text(), "Total Time: 00:00:40");
    EXPECT_EQ(f.lblStartTime->text(), "Video Start Time: 00:00:01  ");
    EXPECT_EQ(f.lblEndTime->text(), "Video End Time: 00:00:03  ");
    EXPECT_EQ(f.lblDuration->text(), "Video Duration: 00:00:02  ");
    // Range start 1 s plus position 0.5 s is 1.5 s, which is shown in whole seconds as 00:00:01.
    EXPECT_EQ(f.lblCurrentTime->text(), "Video Current Time: 00:00:01  ");
    EXPECT_EQ(f.lblCurrentFile->toolTip().toStdString(), dir.file("a.avi"));
    EXPECT_EQ(f.lblBatchFile->text(), "File 1 of 3");
    EXPECT_TRUE(f.lblBatchLeft->text().startsWith("Batch Time Left: "));

    // Past the range end: the bar stops at 990, the total never falls
    // below the elapsed time.
    graph->script.position = 5;
    // 5 s is 2.5 times the range. The bar is held at 990, and 10 s / 2.5 = 4 s is raised to the 10
    // s already elapsed. The current time is 1 + 5 = 6 s.
    f.timPrgTimer();
    EXPECT_EQ(f.prgFileConvert->value(), 990);
    EXPECT_EQ(f.lblTotal->text(), "Total Time: 00:00:10");
    EXPECT_EQ(f.lblCurrentTime->text(), "Video Current Time: 00:00:06  ");
}

TEST_F(Controller, BatchEstimateFromTheSpeedSoFar) {
    TfrmStart &f = Make(Category::AVI);
    f.btnStartClick();
    // One second of a two-second range converted: 1 s of this file and
    // 4 s of the next two jobs are left; the estimate is positive and the
    // file counter follows the jobs.
    graph->script.position = 1.0;
    // This lets measurable time pass, so the speed behind the estimate is not worked from a zero
    // elapsed time.
    QThread::msleep(50);
    f.timPrgTimer();
    const QString left = f.lblBatchLeft->text();
    ASSERT_TRUE(left.startsWith("Batch Time Left: "));
    CompleteCurrent();
    // After a completes, the tick counts the second job.
    f.timPrgTimer();
    EXPECT_EQ(f.lblBatchFile->text(), "File 2 of 3");
}

TEST_F(Controller, CopyProgressMessage) {
    TfrmStart &f = Make(Category::PSP);
    // The third argument times 10 sets the copy bar: 37 gives 370.
    f.HandleWindowMessage(0x046E, 37, 0);
    EXPECT_EQ(f.prgFileCopy->value(), 370);
    // A fourth argument of 1 fills the bar to 1000, whatever the third argument says.
    f.HandleWindowMessage(0x046E, 0, 1);
    EXPECT_EQ(f.prgFileCopy->value(), 1000);
    f.HandleWindowMessage(0x046E, 5, 2);  // other values change nothing
    EXPECT_EQ(f.prgFileCopy->value(), 1000);
}

TEST_F(Controller, PspBatchMakesThumbnailsAndShowsTheFinishDialog) {
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 60));
    // LastIndex is the index of the last job, so the loop visits a, b and c.
    for (int i = 0; i <= jobs.LastIndex; ++i) {
        velorin::JobThumbnail thumb;
        thumb.width = 160;
        thumb.height = 120;
        // A row is 160 pixels of 4 bytes each, matching Format_RGB32, so the pixels can be copied
        // straight from the QImage.
        thumb.stride = 160 * 4;
        thumb.pixels.assign(picture.constBits(), picture.constBits() + picture.sizeInBytes());
        if (i != 1) jobs.Jobs[std::size_t(i)].Thumbnail = thumb;  // b has none
    }
    TfrmStart &f = Make(Category::PSP);
    EXPECT_TRUE(f.btnUploadToPSP->isVisibleTo(&f));
    // The PSP layout places the log 24 px lower, and 24 px shorter, than the layout in
    // FormShowPicksTheCategoryFolder. The visible upload button takes that space.
    EXPECT_EQ(f.memLog->y(), 384);
    EXPECT_EQ(f.memLog->height(), 79);
    f.txtTmpFolder->setText(QString::fromStdString(dir.file("psp")));
    f.btnStartClick();
    CompleteCurrent();
    CompleteCurrent();
    CompleteCurrent();
    ASSERT_TRUE(LastLogEndsWith("All convert done."));
    const std::string out = dir.file("psp") + "/";
    // PSP outputs are named M4V plus the PSP counter with .mp4, in job order, starting at 20002.
    EXPECT_EQ(graph->outputPaths, (std::vector<std::string>{out + "M4V20002.mp4", out + "M4V20003.mp4",
                                                            out + "M4V20004.mp4"}));
    EXPECT_EQ(pspIndex, 20004);
    // A PSP batch leaves the general counter untouched.
    EXPECT_EQ(outIndex, 1);

    QImage thumb(QString::fromStdString(out + "M4V20002.THM"), "JPEG");
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSize(160, 120));
    // The THM is a JPEG, which is lossy, so the red channel is checked within a tolerance of 8.
    EXPECT_NEAR(QColor(thumb.pixel(80, 60)).red(), 200, 8);
    // No .bmp is left beside a THM.
    EXPECT_FALSE(std::filesystem::exists(out + "M4V20002.bmp"));
    EXPECT_TRUE(LogHas(QString("Generate psp preview file %1 successful.").arg(QString::fromStdString(out + "M4V20002.THM"))));
    EXPECT_TRUE(LogHas(QString("Failed to generate psp preview file %1.").arg(QString::fromStdString(out + "M4V20003.THM"))));
    EXPECT_FALSE(std::filesystem::exists(out + "M4V20003.bmp"));

    // A PSP batch reports its end through the finish dialog, once, with the output folder, and
    // does not open the folder in the shell.
    ASSERT_EQ(finishFolders.size(), 1u);
    EXPECT_EQ(finishFolders[0], out);
    EXPECT_TRUE(f.btnUploadToPSP->isEnabled());
    EXPECT_TRUE(dialogs->shellOpened.empty());
}

TEST_F(Controller, FormShowPicksTheCategoryFolder) {
    for (auto [category, sub] : {std::pair{Category::ThreeGP, "3GP"}, {Category::iPhone, "iPhone"},
                                 {Category::Music, "Music"}}) {
        TfrmStart &f = Make(category);
        // A second FormShow replaces the folder that Make set with the category's default
        // sub-folder.
        f.FormShow();
        EXPECT_EQ(f.txtTmpFolder->text(), QDir::homePath() + "/Tarvextemp/" + sub);
        EXPECT_FALSE(f.btnUploadToPSP->isVisibleTo(&f));
        EXPECT_EQ(f.memLog->y(), 360);
        EXPECT_EQ(f.memLog->height(), 103);
    }
}

TEST_F(Controller, DeleteFolderAsksAndReports) {
    TfrmStart &f = Make(Category::AVI);
    const std::string target = dir.file("del/inner");
    std::filesystem::create_directories(target);
    convtest::WriteFile(target + "/f.bin", 10);
    f.txtTmpFolder->setText(QString::fromStdString(dir.file("del")));
    // Only one answer is queued: the first click is refused, and the second confirmation, with the
    // queue empty, goes ahead.
    dialogs->answers = {velorin::MsgResult::No};
    f.btnDelDirClick();
    EXPECT_TRUE(std::filesystem::exists(target));
    f.btnDelDirClick();
    EXPECT_FALSE(std::filesystem::exists(dir.file("del")));
    EXPECT_EQ(dialogs->boxes.back().text, "Delete folder " + dir.file("del") + " Successful.");
    EXPECT_EQ(dialogs->boxes.back().caption, "Successful");
    // The folder is gone by now, so the third click only reports that, worded as the code words
    // it.
    f.btnDelDirClick();
    EXPECT_EQ(dialogs->boxes.back().text, dir.file("del") + " does not existent.");
    EXPECT_EQ(dialogs->boxes.back().caption, "Infomation");
}

TEST_F(Controller, BrowseAndClipboard) {
    TfrmStart &f = Make(Category::AVI);
    dialogs->folderAnswer = "/chosen/folder";
    f.btnTmpFolderBrowseClick();
    EXPECT_EQ(f.txtTmpFolder->text(), "/chosen/folder");
    // An empty answer stands for a cancelled folder dialog.
    dialogs->folderAnswer.clear();
    f.btnTmpFolderBrowseClick();
    EXPECT_EQ(f.txtTmpFolder->text(), "/chosen/folder") << "a cancelled dialog changes nothing";
    f.AddLog(QStringLiteral("first line"));
    f.btnCopyToClipboardClick();
    // The copied text is the whole log, whose last line is the entry just added.
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith("first line"));
}

TEST_F(Controller, VobJobsWriteIntoFoldersOfTheirOwn) {
    TfrmStart &f = Make(Category::VOB);
    f.btnStartClick();
    CompleteCurrent();
    CompleteCurrent();
    CompleteCurrent();
    ASSERT_TRUE(LastLogEndsWith("All convert done."));
    const std::string out = dir.file("out") + "/";
    // A VOB job's output path is a folder of its own, with a trailing separator, named after the
    // job's number.
    EXPECT_EQ(graph->outputPaths,
              (std::vector<std::string>{out + "00002_a/", out + "00003_b/", out + "00004_c/"}));
    // The listed output of each job is the MPEG2_1.vob inside its folder.
    EXPECT_EQ(f.OutputFiles, QStringList({QString::fromStdString(out + "00002_a/MPEG2_1.vob"),
                                          QString::fromStdString(out + "00003_b/MPEG2_1.vob"),
                                          QString::fromStdString(out + "00004_c/MPEG2_1.vob")}));
}

// A file of the user's under an output's name stays as it is: the job takes
// the next free number. A name claimed for a job that then stalls, or is
// cancelled before anything was written, is given back.
TEST_F(Controller, TakenNamesAreSkippedAndUnusedClaimsLeaveNothing) {
    const std::string out = dir.file("out") + "/";
    std::filesystem::create_directories(out);
    // The user's file occupies the first number's name, so job a must take 00003.
    std::ofstream(out + "00002_a.avi") << "mine";
    TfrmStart &f = Make(Category::AVI);
    f.btnStartClick();
    // Set once a is under way, so this affects only b, which claims 00004 but writes nothing.
    graph->script.writes = false;  // the second job is cancelled before it writes
    CompleteCurrent();
    ASSERT_EQ(graph->outputPaths, (std::vector<std::string>{out + "00003_a.avi", out + "00004_b.avi"}));
    EXPECT_EQ(outIndex, 4);
    dialogs->answers = {velorin::MsgResult::Yes};
    f.btnStartClick();
    EXPECT_FALSE(f.Converting);
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(out)) names.insert(entry.path().filename().string());
    // b's claimed 00004_b.avi was removed when b was cancelled. a's output and the user's file
    // remain.
    EXPECT_EQ(names, (std::set<std::string>{"00002_a.avi", "00003_a.avi"}));
    std::ifstream mine(out + "00002_a.avi");
    // The user's file keeps its content.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");

    // The encoder refuses the settings: the batch stalls and the claimed
    // name goes.
    TfrmStart &g = Make(Category::AVI);
    graph->script.settings = false;
    g.btnStartClick();
    ASSERT_EQ(graph->outputPaths.size(), 1u);
    EXPECT_EQ(graph->outputPaths.back(), out + "00005_a.avi");
    // The stall removed the file it had claimed.
    EXPECT_FALSE(std::filesystem::exists(out + "00005_a.avi"));
}

TEST_F(Controller, MissingOutputIsReportedAndNotListed) {
    TfrmStart &f = Make(Category::AVI);
    // The fake's run writes no output file, so the completed job has nothing to list.
    graph->script.writes = false;
    f.btnStartClick();
    CompleteCurrent();
    EXPECT_TRUE(LogHas(QString("Failed to convert %1: the encoder wrote no output file")
                           .arg(QString::fromStdString(dir.file("a.avi")))));
    EXPECT_TRUE(f.OutputFiles.isEmpty());
    EXPECT_EQ(graph->opened.size(), 2u) << "the batch goes on";
}

TEST_F(Controller, PostedMessagesReachTheWindow) {
    qtwin::InstallQtWindowSystem();
    TfrmStart &f = Make(Category::PSP);
    // With the Qt window system installed, the form has a handle that platform::PostMessage can
    // address.
    const HWND self = qtwin::HandleOf(&f);
    ASSERT_TRUE(platform::PostMessage(self, 0x046E, 42, 0));
    // A posted message is only handled by the event loop, so WaitFor polls for up to 2 s instead
    // of checking at once.
    EXPECT_TRUE(convtest::WaitFor([&] { return f.prgFileCopy->value() == 420; }, 2000));
    ASSERT_TRUE(platform::PostMessage(self, 0x046E, 0, 1));
    EXPECT_TRUE(convtest::WaitFor([&] { return f.prgFileCopy->value() == 1000; }, 2000));
    qtwin::UninstallQtWindowSystem();
}

TEST_F(Controller, EndOfFileReportNamesSizeDurationAndShortOutput) {
    const std::string clip = dir.file("half.avi");
    // Two real clips: one of 0.5 s, shorter than the 2-second range, and one that covers the whole
    // range.
    ASSERT_TRUE(convtest::MakeClip(clip, 0.5));
    const std::string full = dir.file("full.avi");
    ASSERT_TRUE(convtest::MakeClip(full, 2.0));
    TfrmStart &f = Make(Category::AVI);
    int run = 0;
    // The first output comes out 1.5 s short, the second complete.
    graph->script.onRun = [&](const std::string &output) {
        // Over the claimed (empty) file, as the encoder writes into it.
        std::filesystem::copy_file(run++ == 0 ? clip : full, output,
                                   std::filesystem::copy_options::overwrite_existing);
    };
    f.btnStartClick();
    CompleteCurrent();
    CompleteCurrent();
    const std::string first = dir.file("out") + "/00002_a.avi";
    const std::string second = dir.file("out") + "/00003_b.avi";
    const QString log = f.memLog->toPlainText();
    // The report names the output, its size on disk and the 0.5 s duration the file itself
    // reports.
    EXPECT_TRUE(log.contains(QString("Output %1: %2 bytes, duration 0.5")
                                 .arg(QString::fromStdString(first))
                                 .arg(std::filesystem::file_size(first))))
        << log.toStdString();
    // 2.00 s minus 0.5 s is 1.5 s short, which the check matches up to "1.".
    EXPECT_TRUE(log.contains(QString("Warning: output %1 is 1.").arg(QString::fromStdString(first))));
    EXPECT_TRUE(log.contains("shorter than the converted range of 2.00 s."));
    // The first job's range starts at 1 s: its source ends at 1.5 s.
    EXPECT_TRUE(log.contains(QString::fromStdString(dir.file("a.avi")) +
                             " ends at 00:00:01, before the end of the range (the file is incomplete)"))
        << log.toStdString();
    // b's output is complete, so nothing is said of where b's source ends.
    EXPECT_FALSE(log.contains(QString::fromStdString(dir.file("b.avi")) + " ends at"));
    EXPECT_TRUE(log.contains(QString("Output %1: ").arg(QString::fromStdString(second))));
    EXPECT_FALSE(log.contains(QString("Warning: output %1").arg(QString::fromStdString(second))));
}

TEST_F(Controller, AllCategoryButtonsDisabledKeepsTheLastChoice) {
    TfrmStart &f = Make(Category::MPEG2);
    // With every category button disabled, the selection falls back to the category chosen before.
    for (auto *button : main.buttons) button->setEnabled(false);
    EXPECT_EQ(f.SelectedCategory(), Category::MPEG2);
    f.btnStartClick();
    ASSERT_EQ(graph->outputPaths.size(), 1u);
    // MPEG2 outputs take the .mpg extension.
    EXPECT_EQ(graph->outputPaths[0], dir.file("out") + "/00002_a.mpg");
}
