// Files converted several at once come out byte for byte as converted one
// after another. On two cores --jobs 2 is as many jobs as cores, so the
// workers decode on one thread each there; the pacing of AVI's 15 fps
// drops every other picture of the 30 fps clips before it is converted.
#include <gtest/gtest.h>

#include "support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using clitest::BinFolder;
using clitest::Capture;
using clitest::DecodesCleanly;
using clitest::Quote;
using clitest::ReadText;
using clitest::Shell;
using clitest::TempDir;

int Command(const std::string &command, std::string *text = nullptr) {
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen((command + " 2>&1").c_str(), "r"), &::pclose);
    std::array<char, 512> buffer;
    std::string out;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    const int status = ::pclose(pipe.release());
    if (text) *text = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "clijobs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        const std::string bin = std::getenv("VELORIN_BIN") ? std::getenv("VELORIN_BIN")
                                                           : fs::read_symlink("/proc/self/exe").parent_path().string();
        fs::create_directories(root_ + "/program");
        fs::copy_file(bin + "/velorin-cli", root_ + "/program/velorin-cli");
        for (const auto &entry : fs::directory_iterator(bin)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".so") != std::string::npos || (name.size() > 3 && name.substr(name.size() - 3) == ".ax"))
                fs::create_symlink(entry.path(), root_ + "/program/" + name);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    int Cli(const std::vector<std::string> &args, std::string *text) {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + Quote(root_ + "/home") + " XDG_CONFIG_HOME=" +
                              Quote(root_ + "/xdg") + " " + Quote(root_ + "/program/velorin-cli");
        for (const std::string &a : args) command += " " + Quote(a);
        return Command(command, text);
    }
    std::vector<std::string> Files(const std::string &folder) {
        std::vector<std::string> files;
        for (const auto &entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::string root_;
};

}  // namespace

TEST_F(JobsTest, SeveralAtOnceGiveTheSameBytesAsOneAfterAnother) {
    // Odd sizes, different pictures and tones, and long GOPs with B-frames
    // the decoder reorders.
    std::vector<std::string> clips;
    const char *patterns[] = {"testsrc2=size=322x182:rate=30", "mandelbrot=size=318x178:rate=30"};
    for (int i = 0; i < 2; ++i) {
        clips.push_back(root_ + "/clip" + std::to_string(i) + ".mp4");
        ASSERT_EQ(Command("ffmpeg -nostdin -v error -y -f lavfi -i " + std::string(patterns[i]) + " -f lavfi -i sine=frequency=" +
                      std::to_string(440 + 220 * i) + ":sample_rate=44100 -t 2 -c:v libx264 -preset veryfast -g 60 -bf 2 "
                      "-pix_fmt yuv420p -c:a aac " + Quote(clips.back())),
                  0);
    }
    for (const char *category : {"PSP", "AVI"}) {
        SCOPED_TRACE(category);
        std::vector<std::string> outputs[2];
        for (int jobs = 1; jobs <= 2; ++jobs) {
            const std::string folder = root_ + "/" + category + std::to_string(jobs);
            std::string text;
            ASSERT_EQ(Cli({"--category", category, "--jobs", std::to_string(jobs), "--output", folder, clips[0], clips[1]}, &text), 0)
                << text;
            outputs[jobs - 1] = Files(folder);
        }
        // Running numbers go on from one run to the next; the order of the
        // files is the order of the sources in both.
        ASSERT_EQ(outputs[0].size(), outputs[1].size());
        ASSERT_GE(outputs[0].size(), 2u);
        for (std::size_t i = 0; i < outputs[0].size(); ++i) {
            const std::string a = Bytes(outputs[0][i]), b = Bytes(outputs[1][i]);
            EXPECT_FALSE(a.empty()) << outputs[0][i];
            EXPECT_TRUE(a == b) << outputs[0][i] << " and " << outputs[1][i] << " differ";
        }
    }
}
