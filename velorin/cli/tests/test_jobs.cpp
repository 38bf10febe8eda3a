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

using testsupport::Quote;

// The exit status of a command; its output and errors through *text.
int Command(const std::string &command, std::string *text = nullptr) {
    int status = -1;
    const std::string out = testsupport::Capture(command + " 2>&1", &status);
    if (text) *text = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        root_ = dir_.Path();
        ASSERT_TRUE(clitest::InstallProgram(root_ + "/program")) << "velorin-cli is not built in " << testsupport::BinDir();
    }
    int Cli(const std::vector<std::string> &args, std::string *text) {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + Quote(root_ + "/home") + " XDG_CONFIG_HOME=" +
                              Quote(root_ + "/xdg") + " " + Quote(root_ + "/program/velorin-cli");
        for (const std::string &a : args) command += " " + Quote(a);
        return Command(command, text);
    }
    testsupport::TempDir dir_;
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
            outputs[jobs - 1] = clitest::FilesIn(folder);
        }
        // Running numbers go on from one run to the next; the order of the
        // files is the order of the sources in both.
        ASSERT_EQ(outputs[0].size(), outputs[1].size());
        ASSERT_GE(outputs[0].size(), 2u);
        for (std::size_t i = 0; i < outputs[0].size(); ++i) {
            const std::string a = testsupport::ReadFile(outputs[0][i]), b = testsupport::ReadFile(outputs[1][i]);
            EXPECT_FALSE(a.empty()) << outputs[0][i];
            EXPECT_TRUE(a == b) << outputs[0][i] << " and " << outputs[1][i] << " differ";
        }
    }
}
