// Output names claimed by creating them: taken names are passed over, a
// user's file is never replaced or removed, unused claims are given back.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "convcore/BatchSteps.h"
#include "convcore/OutputClaim.h"
#include "support.h"

using namespace velorin::conv;
namespace fs = std::filesystem;

namespace {

void WriteText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> Names(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

OutputControls ControlsOf(Category category) {
    OutputControls controls;
    controls.category = category;
    controls.frameRateText = "25";
    return controls;
}

}  // namespace

// Each category's name moves past what is there; what is there stays as it was.
TEST(OutputClaim, TakenNamesMoveToTheNextFreeNumber) {
    struct Case {
        const char *name;
        Category category;
        std::vector<std::string> existing;  // user's files ("/" ending: a folder)
        std::string claimed;
        bool folder;
    };
    const std::vector<Case> cases = {
        {"avi", Category::AVI, {"00002_clip.avi", "00003_clip.avi"}, "00004_clip.avi", false},
        {"free name", Category::MPEG4, {"00002_other.mp4"}, "00002_clip.mp4", false},
        {"psp video", Category::PSP, {"M4V20002.mp4"}, "M4V20003.mp4", false},
        {"psp thumbnail alone", Category::PSP, {"M4V20002.THM"}, "M4V20003.mp4", false},
        {"music folder of the name", Category::Music, {"00002_clip.mp3/"}, "00003_clip.mp3", false},
        {"dvd folder", Category::VOB, {"00002_clip/"}, "00003_clip", true},
        {"dvd file of the name", Category::VOB, {"00002_clip"}, "00003_clip", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        convtest::TempDir dir;
        for (const std::string &name : c.existing) {
            if (name.back() == '/') fs::create_directory(dir.file(name));
            else WriteText(dir.file(name), "the user's " + name);
        }
        RunningNumbers numbers;
        std::string path, problem;
        ASSERT_TRUE(ClaimNextOutput(ControlsOf(c.category), JobValues{"clip", "clip", 320, 240}, dir.path() + "/",
                                    numbers, path, problem))
            << problem;
        std::string name = path;
        if (name.back() == '/') name.pop_back();
        EXPECT_EQ(fs::path(name).filename().string(), c.claimed);
        EXPECT_EQ(c.folder, fs::is_directory(path));
        if (!c.folder) {
            EXPECT_EQ(fs::file_size(path), 0u);
        }
        const std::int32_t number =
            c.category == Category::PSP ? numbers.pspOutputFilenameIndex : numbers.outputFilenameIndex;
        EXPECT_NE(path.find(std::to_string(number)), std::string::npos) << "the numbers name the claim";
        // Only the claim was added; every earlier file holds what it held.
        std::set<std::string> expected = {c.claimed};
        for (std::string existing : c.existing) {
            if (existing.back() == '/') existing.pop_back();
            expected.insert(existing);
        }
        EXPECT_EQ(Names(dir.path()), expected);
        for (const std::string &name : c.existing) {
            if (name.back() != '/') {
                EXPECT_EQ(ReadText(dir.file(name)), "the user's " + name);
            }
        }
    }
}

// A folder the name cannot be made in is a clear refusal, not a search
// through every number.
TEST(OutputClaim, UncreatableNameIsRefusedWithTheReason) {
    convtest::TempDir dir;
    WriteText(dir.file("notafolder"), "x");
    RunningNumbers numbers;
    std::string path, problem;
    const JobValues job{"clip", "clip", 320, 240};
    EXPECT_FALSE(ClaimNextOutput(ControlsOf(Category::AVI), job, dir.file("notafolder") + "/", numbers, path, problem));
    EXPECT_NE(problem.find("cannot be created"), std::string::npos) << problem;
    EXPECT_EQ(numbers.outputFilenameIndex, kOutputIndexStart + 1) << "the number is spent, once";

    // AssembleAndClaim refuses the same way, with the reason for the user.
    AssembledTexts texts;
    Mpeg2Parameter record{};
    const std::string folder = dir.file("missing") + "/";
    EXPECT_FALSE(AssembleAndClaim(ControlsOf(Category::AVI), job, folder, "/src.avi", numbers, texts, record));
    EXPECT_NE(texts.refusal.find("cannot be created"), std::string::npos) << texts.refusal;
    EXPECT_FALSE(fs::exists(dir.file("missing")));

    // Values the settings refuse claim nothing.
    OutputControls bad = ControlsOf(Category::AVI);
    bad.videoBitText = "lots";
    EXPECT_FALSE(AssembleAndClaim(bad, job, dir.path() + "/", "/src.avi", numbers, texts, record));
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"notafolder"});
}

// The record is given the claimed name, not the one the number first gave.
TEST(OutputClaim, RecordCarriesTheClaimedName) {
    convtest::TempDir dir;
    WriteText(dir.file("00001_clip.avi"), "mine");
    JobValues job{"clip", "clip", 320, 240};
    RunningNumbers numbers;
    numbers.outputFilenameIndex = 0;
    AssembledTexts texts;
    Mpeg2Parameter record{};
    ASSERT_TRUE(AssembleAndClaim(ControlsOf(Category::AVI), job, dir.path() + "/", "/src.avi", numbers, texts, record));
    EXPECT_EQ(texts.currentOutput, dir.file("00002_clip.avi"));
    EXPECT_STREQ(record.OutputPath, texts.currentOutput.c_str());
    EXPECT_EQ(record.OutputType, 3);
    EXPECT_EQ(numbers.outputFilenameIndex, 2);
    EXPECT_EQ(ReadText(dir.file("00001_clip.avi")), "mine");
}

// Claims from many threads at once, all starting from the same number (as
// runs with separate settings files do): every claim gets its own name.
TEST(OutputClaim, SimultaneousClaimsNeverShareAName) {
    convtest::TempDir dir;
    constexpr int kThreads = 6, kEach = 15;
    std::vector<std::vector<std::string>> claimed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            RunningNumbers numbers;
            for (int i = 0; i < kEach; ++i) {
                std::string path, problem;
                if (ClaimNextOutput(ControlsOf(Category::PSP), JobValues{"x", "x", 320, 240}, dir.path() + "/",
                                    numbers, path, problem))
                    claimed[t].push_back(path);
            }
        });
    }
    for (auto &thread : threads) thread.join();
    std::set<std::string> all;
    for (const auto &list : claimed) {
        EXPECT_EQ(list.size(), std::size_t(kEach));
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(Names(dir.path()).size(), std::size_t(kThreads * kEach));
}

// What a failed or cancelled conversion leaves of its claim goes; what the
// user put there stays.
TEST(OutputClaim, ReleaseRemovesOnlyWhatTheClaimLeft) {
    convtest::TempDir dir;
    // An empty claimed file goes; one the encoder wrote stays unless discarded.
    WriteText(dir.file("empty.avi"), "");
    WriteText(dir.file("written.avi"), "frames");
    ReleaseOutput(dir.file("empty.avi"), false);
    ReleaseOutput(dir.file("written.avi"), false);
    EXPECT_FALSE(fs::exists(dir.file("empty.avi")));
    EXPECT_TRUE(fs::exists(dir.file("written.avi")));
    ReleaseOutput(dir.file("written.avi"), false, true);
    EXPECT_FALSE(fs::exists(dir.file("written.avi")));
    ReleaseOutput(dir.file("gone.avi"), false, true);  // nothing there: nothing happens

    // An empty DVD folder goes; its pieces go only when discarded, and a
    // file that is no piece keeps the folder.
    const std::string dvd = dir.file("00001_dvd") + "/";
    fs::create_directory(dvd);
    ReleaseOutput(dvd, true);
    EXPECT_FALSE(fs::exists(dvd));
    fs::create_directory(dvd);
    WriteText(dvd + "MPEG2_1.vob", "piece");
    ReleaseOutput(dvd, true);
    EXPECT_TRUE(fs::exists(dvd + "MPEG2_1.vob"));
    WriteText(dvd + "notes.txt", "the user's");
    ReleaseOutput(dvd, true, true);
    EXPECT_FALSE(fs::exists(dvd + "MPEG2_1.vob"));
    EXPECT_EQ(ReadText(dvd + "notes.txt"), "the user's");
}

// The thumbnail is created, never replaced; the bitmap step never touches
// a file of the user's under the bitmap's name.
TEST(OutputClaim, PspThumbnailNeverReplacesAFile) {
    convtest::TempDir dir;
    auto bitmap = [](const std::string &path) {
        QImage image(160, 120, QImage::Format_RGB888);
        image.fill(Qt::white);
        return image.save(QString::fromStdString(path), "BMP");
    };
    const std::string output = dir.file("M4V20002.mp4");
    WriteText(output, "video");
    WriteText(dir.file("M4V20002.bmp"), "the user's bitmap");
    std::string line;
    ASSERT_TRUE(MakePspThumbnail(output, bitmap, line)) << line;
    EXPECT_EQ(ReadText(dir.file("M4V20002.bmp")), "the user's bitmap");
    const std::string jpeg = ReadText(dir.file("M4V20002.THM"));
    ASSERT_GE(jpeg.size(), 3u);
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"M4V20002.mp4", "M4V20002.bmp", "M4V20002.THM"}));

    // A thumbnail of that name exists: it stays, and the step says why.
    const std::string second = dir.file("M4V20003.mp4");
    WriteText(second, "video");
    WriteText(dir.file("M4V20003.THM"), "the user's thumbnail");
    EXPECT_FALSE(MakePspThumbnail(second, bitmap, line));
    EXPECT_NE(line.find("exists already"), std::string::npos) << line;
    EXPECT_EQ(ReadText(dir.file("M4V20003.THM")), "the user's thumbnail");

    // A thumbnail that cannot be made leaves no empty file behind.
    const std::string third = dir.file("M4V20004.mp4");
    WriteText(third, "video");
    EXPECT_FALSE(MakePspThumbnail(third, [](const std::string &) { return false; }, line));
    EXPECT_FALSE(fs::exists(dir.file("M4V20004.THM")));
    EXPECT_FALSE(fs::exists(dir.file("M4V20004.bmp")));
}
