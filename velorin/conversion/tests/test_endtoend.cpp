// One job per category through the real stack (graph library, media
// framework, encoder filter), each output checked with ffprobe.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "brantel/brantel.h"
#include "conversion/TfrmStart.h"
#include "core/SysConfigure.h"
#include "core/VideoFileList.h"
#include "qtwin/qtwin.h"
#include "support.h"

using namespace velorin::conv;

namespace {

std::string BinFolder() {
    // VELORIN_BIN, when set, names the folder holding dravik.ax; otherwise the test executable's
    // own folder is searched.
    if (const char *bin = std::getenv("VELORIN_BIN")) return bin;
    return QCoreApplication::applicationDirPath().toStdString();
}

// Registers the encoder once per process; empty when that worked.
const std::string &StackProblem() {
    // A function-local static: the lambda runs once, on the first call, and every later test gets
    // the same result. A failure therefore skips every end-to-end test with the same reason.
    static const std::string problem = [] {
        const std::string dravik = BinFolder() + "/dravik.ax";
        // With the module absent, the tests are skipped rather than failed.
        if (!std::filesystem::exists(dravik)) return "the encoder module " + dravik + " is not built";
        ::Initialize();
        if (!velorin::RegisterComModule(dravik)) return "registering " + dravik + " failed";
        // The Qt window system is installed only once the module is registered, and it stays
        // installed for the rest of the process.
        qtwin::InstallQtWindowSystem();
        return std::string();
    }();
    return problem;
}

// One category setup together with what ffprobe must find in its output.
struct CategoryCase {
    const char *name;
    Category category;
    int videoCode, outputType;
    int width, height;         // asked for
    const char *formatName;    // ffprobe format_name contains this
    const char *videoCodec;    // "" for none
    const char *audioCodec;
    // An expected size of 0 leaves the size unchecked, except for VOB, which the test checks
    // itself.
    int expectWidth, expectHeight;
};

// gtest prints a case through this operator, so a failure names the case instead of dumping raw
// bytes.
std::ostream &operator<<(std::ostream &out, const CategoryCase &c) { return out << c.name; }

// For AVI, MPEG4, MPEG2, WMV, SWF and MOV the test picks resolution index 0, and the 320x240
// source size is expected back instead of the size asked for.
const CategoryCase kCases[] = {
    {"PSP", Category::PSP, 0, 0, 320, 240, "mp4", "mpeg4", "aac", 320, 240},
    {"iPod", Category::iPod, 0, 0, 320, 240, "mp4", "mpeg4", "aac", 320, 240},
    {"iPhone", Category::iPhone, 0, 0, 480, 320, "mp4", "mpeg4", "aac", 480, 320},
    {"ThreeGP_H263", Category::ThreeGP, 0, 0, 176, 144, "3gp", "h263", "amr_nb", 176, 144},
    {"ThreeGP_Mpeg4_3g2", Category::ThreeGP, 1, 1, 320, 240, "3g2", "mpeg4", "amr_nb", 320, 240},
    {"Zune", Category::Zune, 0, 0, 320, 240, "mp4", "mpeg4", "aac", 320, 240},
    {"PDA_WMV", Category::PDA, 1, 1, 320, 240, "asf", "wmv2", "wmav2", 320, 240},
    {"Music_MP3", Category::Music, 0, 0, 0, 0, "mp3", "", "mp3", 0, 0},
    {"Music_WMA", Category::Music, 1, 1, 0, 0, "asf", "", "wmav2", 0, 0},
    {"AVI", Category::AVI, 0, 0, 640, 480, "avi", "mpeg4", "mp3", 320, 240},  // original size
    {"MPEG4", Category::MPEG4, 0, 0, 640, 480, "mp4", "mpeg4", "aac", 320, 240},
    {"MPEG2", Category::MPEG2, 0, 0, 640, 480, "mpeg", "mpeg2video", "mp2", 320, 240},
    {"VOB", Category::VOB, 0, 0, 720, 480, "mpeg", "mpeg2video", "ac3", 0, 0},
    {"WMV", Category::WMV, 0, 0, 640, 480, "asf", "wmv2", "wmav2", 320, 240},
    {"SWF", Category::SWF, 0, 0, 640, 480, "swf", "flv1", "mp3", 320, 240},
    {"MOV", Category::MOV, 0, 0, 640, 480, "mov", "mpeg4", "aac", 320, 240},
    // Today's formats: the window's quality level, its size and rate.
    {"H264", Category::H264, 0, 0, 640, 480, "mp4", "h264", "aac", 640, 480},
    {"HEVC", Category::HEVC, 0, 0, 640, 480, "mp4", "hevc", "aac", 640, 480},
    {"AV1_Opus", Category::AV1, 1, 1, 640, 480, "mp4", "av1", "opus", 640, 480},
    {"WebM", Category::WebM, 0, 0, 640, 480, "webm", "vp9", "opus", 640, 480},
    // Share fits the job's trimmed length; a source smaller than 720 lines
    // keeps its size.
    {"Share", Category::Share, 0, 0, 1280, 720, "mp4", "h264", "aac", 320, 240},
    {"PSP_AVC", Category::PSP, 1, 0, 480, 272, "mp4", "h264", "aac", 480, 272},
    {"iPod_AVC", Category::iPod, 1, 0, 640, 480, "mp4", "h264", "aac", 640, 480},
    {"Music_M4A", Category::Music, 2, 2, 0, 0, "mp4", "", "aac", 0, 0},
    {"Music_FLAC", Category::Music, 3, 3, 0, 0, "flac", "", "flac", 0, 0},
    {"Music_Opus", Category::Music, 4, 4, 0, 0, "ogg", "", "opus", 0, 0},
};

testsupport::MediaInfo ProbeFile(const std::string &path) {
    testsupport::MediaInfo p = testsupport::ProbeMedia(path);
    // A negative duration means ProbeMedia found none.
    if (p.duration < 0) {
        // Some containers (SWF) carry no duration: the end of the last packet.
        std::istringstream packets(convtest::Capture("ffprobe -v error -show_entries packet=pts_time,duration_time "
                                                     "-of csv=p=0 " + testsupport::Quote(path)));
        // Stays at -1 if ffprobe lists no packets.
        double end = -1;
        std::string line;
        while (std::getline(packets, line)) {
            double pts = 0, duration = 0;
            // A line holding only a timestamp counts with a duration of 0. The end of the last
            // packet is the largest pts plus its duration.
            if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) >= 1) end = std::max(end, pts + duration);
        }
        p.duration = end;
    }
    return p;
}

class EndToEnd : public ::testing::TestWithParam<CategoryCase> {};

}  // namespace

TEST_P(EndToEnd, OneJobConvertedAndProbed) {
    // The skip text says why the stack is missing.
    if (!StackProblem().empty()) GTEST_SKIP() << StackProblem();
    const CategoryCase &c = GetParam();
    convtest::TempDir dir;
    const std::string source = dir.file("clip.avi");
    // The job converts 1.0–3.0 s of this 4-second clip, so about 2 s of output is expected.
    ASSERT_TRUE(convtest::MakeClip(source, 4.0));

    convtest::ScopedDialogs dialogs;
    convtest::FakeMainWindow main;
    main.Select(c.category);
    // The later codecs of a category need items to be chosen.
    while (main.cbbVideoCode->count() <= c.videoCode) main.cbbVideoCode->addItem("C");
    while (main.cbbOutoutType->count() <= c.outputType) main.cbbOutoutType->addItem("*.c");
    main.cbbVideoCode->setCurrentIndex(c.videoCode);
    main.cbbOutoutType->setCurrentIndex(c.outputType);
    // Index 0 for the six general categories (the source size is kept), and 2 for the devices and
    // the rest.
    main.cbbResolution->setCurrentIndex(c.category == Category::AVI || c.category == Category::MPEG4 ||
                                                c.category == Category::MPEG2 || c.category == Category::WMV ||
                                                c.category == Category::SWF || c.category == Category::MOV
                                            ? 0
                                            : 2);
    main.WidthBit->setValue(c.width);
    main.HeightBit->setValue(c.height);
    main.cbbFrameRate->setCurrentIndex(2);  // "25"
    // 3GP gets low video and audio bit rates and the first channel and frame-rate entries.
    if (c.category == Category::ThreeGP) {
        main.edtVideoBit->setText("128");
        main.edtAudioBit->setText("12");
        main.cbbChannels->setCurrentIndex(0);
        main.cbbFrameRate->setCurrentIndex(0);  // "14.985"
    }
    // Music is given a video bit rate of 0.
    if (c.category == Category::Music) main.edtVideoBit->setText("0");
    if (c.category == Category::Share) main.edtVideoBit->setText("10");  // MB

    velorin::TVideoFileList jobs;
    const int index = jobs.AddJob(source);
    auto &job = jobs.Jobs[std::size_t(index)];
    job.StartTime = 1.0;
    job.EndTime = 3.0;
    job.Duration = 4.0;
    job.VideoWidth = 320;
    job.VideoHeight = 240;
    job.Title = job.OutputName = "clip";
    // A 160x120 thumbnail at 4 bytes per pixel, filled with bytes of 0x80. It is used only by the
    // PSP case's THM check.
    velorin::JobThumbnail thumb;
    thumb.width = 160;
    thumb.height = 120;
    thumb.stride = 640;
    thumb.pixels.assign(std::size_t(640 * 120), 0x80);
    job.Thumbnail = thumb;

    // Both counters start one below the first number expected: M4V20002 and 00002.
    std::int32_t psp = 20001, numbered = 1;
    ConversionEnv env;
    env.mainWindow = &main;
    env.jobs = &jobs;
    env.pspOutputFilenameIndex = &psp;
    env.outputFilenameIndex = &numbered;
    env.graph = MakeBrantelGraph();
    env.showFinishDialog = [](const std::string &) { return false; };
    env.watchdog = std::chrono::seconds(30);
    TfrmStart form(std::move(env));
    form.show();
    form.txtTmpFolder->setText(QString::fromStdString(dir.file("out")));
    bool finished = false;
    // The flag is set from the batchFinished signal and polled by WaitFor for up to 90 s while the
    // real encoder runs.
    QObject::connect(&form, &TfrmStart::batchFinished, [&] { finished = true; });
    form.btnStartClick();
    ASSERT_TRUE(convtest::WaitFor([&] { return finished; }, 90000)) << form.memLog->toPlainText().toStdString();
    const std::string log = form.memLog->toPlainText().toStdString();
    if (std::getenv("CONV_TEST_PRINT_LOG")) std::cerr << log << "\n";
    ASSERT_EQ(form.OutputFiles.size(), 1) << log;
    // Any failure logged for the single job fails the case, even if an output exists.
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("shorter than"), std::string::npos) << log;

    const std::string output = form.OutputFiles.front().toStdString();
    // The log names the output with its size and the duration it reports.
    const auto report = log.find("Output " + output + ": ");
    ASSERT_NE(report, std::string::npos) << log;
    // The search starts at the report, so " bytes, duration " must belong to this output's line or
    // come after it.
    EXPECT_NE(log.find(" bytes, duration ", report), std::string::npos) << log;
    // ... and the bit rates it holds: the sound's always, the pictures' for video.
    const auto audioRate = log.find(" kbps", report);
    EXPECT_NE(log.find(", audio ", report), std::string::npos) << log;
    EXPECT_NE(audioRate, std::string::npos) << log;
    // An empty video codec marks an audio-only case, where no video rate is expected.
    if (*c.videoCodec) {
        EXPECT_NE(log.find(", video ", report), std::string::npos) << log;
    }
    const auto p = ProbeFile(output);
    EXPECT_NE(p.format.find(c.formatName), std::string::npos) << p.format;
    EXPECT_EQ(p.videoCodec, c.videoCodec);
    EXPECT_EQ(p.audioCodec, c.audioCodec);
    if (c.expectWidth) {
        EXPECT_EQ(p.width, c.expectWidth);
        EXPECT_EQ(p.height, c.expectHeight);
    } else if (c.category == Category::VOB) {
        EXPECT_EQ(p.width, 720);
        EXPECT_TRUE(p.height == 480 || p.height == 576) << p.height;
        // A VOB job writes MPEG2_1.vob inside a folder named after its number and job name.
        EXPECT_EQ(output, dir.file("out") + "/00002_clip/MPEG2_1.vob");
    }
    EXPECT_NEAR(p.duration, 2.0, 0.3) << output;
    if (c.category == Category::PSP) {
        EXPECT_EQ(output, dir.file("out") + "/M4V20002.mp4");
        // The PSP THM is probed like any media file and must be a 160x120 mjpeg picture.
        const auto thm = ProbeFile(dir.file("out") + "/M4V20002.THM");
        EXPECT_EQ(thm.videoCodec, "mjpeg");
        EXPECT_EQ(thm.width, 160);
        EXPECT_EQ(thm.height, 120);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out") + "/M4V20002.bmp"));
    }
}

// Each instance is named after its case, for example
// Categories/EndToEnd.OneJobConvertedAndProbed/PSP.
INSTANTIATE_TEST_SUITE_P(Categories, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EndToEndCancel, PartialOutputStaysPlayable) {
    if (!StackProblem().empty()) GTEST_SKIP() << StackProblem();
    convtest::TempDir dir;
    const std::string source = dir.file("long.avi");
    // A 20-second 640x480 clip, long enough to cancel while the file is being converted.
    ASSERT_TRUE(convtest::MakeClip(source, 20.0, 640, 480));
    convtest::ScopedDialogs dialogs;
    convtest::FakeMainWindow main;
    main.Select(Category::MPEG4);
    main.cbbResolution->setCurrentIndex(0);
    velorin::TVideoFileList jobs;
    auto &job = jobs.Jobs[std::size_t(jobs.AddJob(source))];
    // StartTime is left at its default, and the range ends at the source's 20 s.
    job.EndTime = job.Duration = 20.0;
    job.VideoWidth = 640;
    job.VideoHeight = 480;
    job.OutputName = job.Title = "long";
    std::int32_t psp = 20001, numbered = 1;
    ConversionEnv env;
    env.mainWindow = &main;
    env.jobs = &jobs;
    env.pspOutputFilenameIndex = &psp;
    env.outputFilenameIndex = &numbered;
    env.graph = MakeBrantelGraph();
    TfrmStart form(std::move(env));
    form.show();
    form.txtTmpFolder->setText(QString::fromStdString(dir.file("out")));
    form.btnStartClick();
    // The first job must be converting as soon as Start returns.
    ASSERT_TRUE(form.Converting) << form.memLog->toPlainText().toStdString();
    // Wait until some of it has been converted, then cancel.
    double position = 0;
    // Polls the real graph for up to 30 s until more than 1 s of the source has been converted.
    ASSERT_TRUE(convtest::WaitFor([&] { return form.Graph().GetCurrentPosition(&position) && position > 1.0; },
                                  30000));
    dialogs->answers = {velorin::MsgResult::Yes};
    form.btnStartClick();
    // The confirmed cancel ends the batch before btnStartClick returns.
    ASSERT_FALSE(form.BatchRunning());
    const std::string output = dir.file("out") + "/00002_long.mp4";
    const auto p = ProbeFile(output);
    EXPECT_EQ(p.videoCodec, "mpeg4") << form.memLog->toPlainText().toStdString();
    EXPECT_GT(p.duration, 0.5);
    // More than 0.5 s but less than the full 20 s: the cancelled part is kept and can be probed.
    EXPECT_LT(p.duration, 20.0);
    EXPECT_NE(form.memLog->toPlainText().toStdString().find("cancelled"), std::string::npos);
}

namespace {

// A conversion window over the real graph library for a list of sources.
struct RealBatch {
    // Resolution index 0, so each source keeps its size.
    explicit RealBatch(Category category) {
        main.Select(category);
        main.cbbResolution->setCurrentIndex(0);
    }
    void Add(const std::string &path, double start, double end, bool hasVideo = true, bool hasAudio = true) {
        auto &job = jobs.Jobs[std::size_t(jobs.AddJob(path))];
        job.HasVideo = hasVideo;
        job.HasAudio = hasAudio;
        job.StartTime = start;
        // The range end is also the source's duration.
        job.EndTime = job.Duration = end;
        job.VideoWidth = 320;
        job.VideoHeight = 240;
        job.Title = job.OutputName = velorin::DefaultJobName(path);
    }
    TfrmStart &Start(const std::string &folder) {
        ConversionEnv env;
        env.mainWindow = &main;
        env.jobs = &jobs;
        env.pspOutputFilenameIndex = &psp;
        env.outputFilenameIndex = &numbered;
        env.graph = MakeBrantelGraph();
        env.watchdog = std::chrono::seconds(30);
        form = std::make_unique<TfrmStart>(std::move(env));
        form->show();
        form->txtTmpFolder->setText(QString::fromStdString(folder));
        // Connected before Start, so a batch that ends during btnStartClick still sets the flag.
        QObject::connect(form.get(), &TfrmStart::batchFinished, [this] { finished = true; });
        form->btnStartClick();
        return *form;
    }
    std::string Log() const { return form->memLog->toPlainText().toStdString(); }

    convtest::ScopedDialogs dialogs;
    convtest::FakeMainWindow main;
    velorin::TVideoFileList jobs;
    std::int32_t psp = 20001, numbered = 1;
    std::unique_ptr<TfrmStart> form;
    bool finished = false;
};

}  // namespace

TEST(EndToEndBatch, UnreadableSecondJobIsSkipped) {
    if (!StackProblem().empty()) GTEST_SKIP() << StackProblem();
    convtest::TempDir dir;
    ASSERT_TRUE(convtest::MakeClip(dir.file("one.avi"), 2.0));
    // 4096 bytes that are not a media file.
    convtest::WriteFile(dir.file("two.avi"), 4096);  // not a media file
    ASSERT_TRUE(convtest::MakeClip(dir.file("three.avi"), 2.0));
    RealBatch batch(Category::MPEG4);
    batch.Add(dir.file("one.avi"), 0, 2);
    batch.Add(dir.file("two.avi"), 0, 2);
    batch.Add(dir.file("three.avi"), 0, 2);
    batch.Start(dir.file("out"));
    ASSERT_TRUE(convtest::WaitFor([&] { return batch.finished; }, 90000)) << batch.Log();
    const std::string log = batch.Log();
    // Not a media file: named damaged, not blamed on a codec.
    EXPECT_NE(log.find(dir.file("two.avi") + " is damaged or incomplete."), std::string::npos) << log;
    // No line of the log mentions a codec.
    EXPECT_EQ(log.find("codec"), std::string::npos) << log;
    EXPECT_TRUE(batch.form->memLog->toPlainText().endsWith("All convert done.")) << log;
    ASSERT_EQ(batch.form->OutputFiles.size(), 2) << log;
    for (const QString &file : batch.form->OutputFiles) {
        const auto p = ProbeFile(file.toStdString());
        EXPECT_EQ(p.videoCodec, "mpeg4") << file.toStdString();
        EXPECT_NEAR(p.duration, 2.0, 0.3) << file.toStdString();
    }
    // The third job is numbered 00003 because the unreadable second file took no number.
    EXPECT_EQ(batch.form->OutputFiles[1].toStdString(), dir.file("out") + "/00003_three.mp4");
}

// A job too long for the sharing profile's limit is refused before anything
// is encoded, naming the length that fits, and the batch goes on. (The
// job's range stands in for a ten-minute source.)
TEST(EndToEndBatch, ShareRefusesAJobTooLongForTheLimitAndGoesOn) {
    if (!StackProblem().empty()) GTEST_SKIP() << StackProblem();
    convtest::TempDir dir;
    ASSERT_TRUE(convtest::MakeClip(dir.file("one.avi"), 2.0));
    RealBatch batch(Category::Share);
    batch.main.edtVideoBit->setText("10");  // MB
    batch.main.edtAudioBit->setText("128");
    // A 0–600 s range over the 2-second clip: the job asks for ten minutes.
    batch.Add(dir.file("one.avi"), 0, 600);
    batch.Add(dir.file("one.avi"), 0, 2);
    batch.Start(dir.file("out"));
    ASSERT_TRUE(convtest::WaitFor([&] { return batch.finished; }, 90000)) << batch.Log();
    const std::string log = batch.Log();
    EXPECT_NE(log.find("00:10:00 would be converted, and 10 MB fits at most 00:04:23"), std::string::npos) << log;
    ASSERT_EQ(batch.form->OutputFiles.size(), 1) << log;
    const auto p = ProbeFile(batch.form->OutputFiles[0].toStdString());
    EXPECT_EQ(p.videoCodec, "h264");
    EXPECT_NEAR(p.duration, 2.0, 0.3);
    // Nothing was left under the refused job's name.
    std::size_t files = 0;
    // Counts regular files only; one file means the refused job left nothing behind.
    for (const auto &entry : std::filesystem::directory_iterator(dir.file("out"))) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

// A disk that fills in the middle of the second file (the process's file
// size limit stands in for it): that file fails with its reason and leaves
// no output, and the batch goes on.
TEST(EndToEndBatch, AFullDiskFailsOneFileWithItsReason) {
    if (!StackProblem().empty()) GTEST_SKIP() << StackProblem();
    convtest::TempDir dir;
    ASSERT_TRUE(convtest::MakeClip(dir.file("one.avi"), 1.0));
    ASSERT_TRUE(convtest::MakeClip(dir.file("two.avi"), 8.0));
    ASSERT_TRUE(convtest::MakeClip(dir.file("three.avi"), 1.0));
    RealBatch batch(Category::AVI);
    batch.Add(dir.file("one.avi"), 0, 1);
    batch.Add(dir.file("two.avi"), 0, 8);
    batch.Add(dir.file("three.avi"), 0, 1);
    // Limits the process's files to 200 KiB. Set before Start so the whole batch runs under it.
    convtest::FileSizeLimit full(200 * 1024);
    ASSERT_TRUE(full.Set());
    batch.Start(dir.file("out"));
    const bool finished = convtest::WaitFor([&] { return batch.finished; }, 90000);
    // Lifted right after the wait, whether or not the batch finished, so that no later check or
    // test runs under the limit.
    full.Lift();
    const std::string log = batch.Log();
    ASSERT_TRUE(finished) << log;
    // The first job takes 00002, so the second job's output is named 00003.
    const std::string second = dir.file("out") + "/00003_two.avi";
    EXPECT_NE(log.find("Failed to convert " + dir.file("two.avi") + ": writing to \"" + second +
                       "\" failed: File too large."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The incomplete output " + second + " was removed."), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(batch.form->memLog->toPlainText().endsWith("All convert done.")) << log;
    ASSERT_EQ(batch.form->OutputFiles.size(), 2) << log;
    EXPECT_EQ(batch.form->OutputFiles[0].toStdString(), dir.file("out") + "/00002_one.avi");
    // The third job gets 00004: the failed file's number is not used again.
    EXPECT_EQ(batch.form->OutputFiles[1].toStdString(), dir.file("out") + "/00004_three.avi");
}

// A mixed batch: songs pass a video category by, silent clips pass Music
// by, a file broken since it was added fails; the rest converts and the
// batch always reaches its end.
TEST(EndToEndBatch, MixedSourcesEachTellTheirStory) {
    if (!StackProblem().empty()) GTEST_SKIP() << StackProblem();
    convtest::TempDir dir;
    const std::string silent = dir.file("silent.avi"), song = dir.file("song.mp3");
    // A 2-second 320x240 picture with no sound track.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v mpeg4 '" +
                           silent + "'").c_str()),
              0);
    // A 2-second stereo sine tone with no picture.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100 -ac 2 -t 2 '" + song + "'").c_str()), 0);
    ASSERT_TRUE(convtest::MakeClip(dir.file("first.avi"), 2.0));
    ASSERT_TRUE(convtest::MakeClip(dir.file("last.avi"), 2.0));
    convtest::WriteFile(dir.file("broken.avi"), 4096);  // was a clip when it was added
    // In AVI the song is passed by, and in Music the silent clip is. The other convertible files
    // are numbered from 00002 in job order, skipping nothing.
    struct Case { Category category; const char *skipped; std::vector<std::string> converted; } cases[] = {
        {Category::AVI, "song.mp3 has no picture: choose the Music category to convert it.",
         {"00002_first.avi", "00003_silent.avi", "00004_last.avi"}},
        {Category::Music, "silent.avi has no sound: there is nothing to convert in the Music category.",
         {"00002_first.mp3", "00003_song.mp3", "00004_last.mp3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.skipped);
        RealBatch batch(c.category);
        batch.Add(dir.file("first.avi"), 0, 2);
        // The song is added with no video and the silent clip with no audio, as those flags are
        // what the window checks against the category.
        batch.Add(song, 0, 2, false, true);
        batch.Add(silent, 0, 2, true, false);
        batch.Add(dir.file("broken.avi"), 0, 2);
        batch.Add(dir.file("last.avi"), 0, 2);
        // A separate folder per case, so that the second case's names do not find the first case's
        // outputs already in place.
        const std::string out = dir.file(c.category == Category::AVI ? "avi" : "music");
        batch.Start(out);
        ASSERT_TRUE(convtest::WaitFor([&] { return batch.finished; }, 90000)) << batch.Log();
        const std::string log = batch.Log();
        EXPECT_NE(log.find(c.skipped), std::string::npos) << log;
        EXPECT_NE(log.find(dir.file("broken.avi") + " is damaged or incomplete."), std::string::npos) << log;
        EXPECT_TRUE(batch.form->memLog->toPlainText().endsWith("All convert done.")) << log;
        ASSERT_EQ(batch.form->OutputFiles.size(), qsizetype(c.converted.size())) << log;
        for (std::size_t k = 0; k < c.converted.size(); ++k) {
            const std::string file = batch.form->OutputFiles[qsizetype(k)].toStdString();
            EXPECT_EQ(file, out + "/" + c.converted[k]);
            const auto p = ProbeFile(file);
            EXPECT_NEAR(p.duration, 2.0, 0.3) << file;
        }
    }
}
