// Today's formats through velorin-cli, as a user runs it (a copy of the
// program in a folder of its own, HOME in a temporary folder): the H264,
// HEVC, AV1, WebM and Share categories, the PSP and iPod AVC profiles and the
// AAC, FLAC and Opus song profiles, each output read back with ffprobe and
// decoded in full.
#include <gtest/gtest.h>

#include "support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using clitest::DecodesCleanly;
using clitest::Shell;
using testsupport::Capture;
using testsupport::Quote;

// A program folder of its own (config.ini lands there) and a home folder.
class Program {
public:
    Program() {
        std::error_code error;
        fs::create_directories(root_.File("home"), error);
        valid_ = !root_.Path().empty() && clitest::InstallProgram(root_.File("program"));
    }
    bool valid() const { return valid_; }
    std::string work(const std::string &name) const { return root_.File(name); }
    std::string config() const { return root_.File("program/config.ini"); }

    struct Result {
        int status = -1;
        std::string text;  // output and errors
    };
    Result Run(const std::vector<std::string> &args) const {
        std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME=" + Quote(root_.File("home")) +
                              " XDG_CONFIG_HOME=" + Quote(root_.File("xdg")) + " " + Quote(root_.File("program/velorin-cli"));
        for (const std::string &a : args) command += " " + Quote(a);
        Result r;
        int status = -1;
        r.text = Capture(command + " 2>&1", &status);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    // The files the run left in a folder.
    std::vector<std::string> Outputs(const std::string &folder) const { return clitest::FilesIn(folder); }

private:
    testsupport::TempDir root_{"clicat"};
    bool valid_ = false;
};

// What ffprobe reads of a file: "section.key" -> value, streams by type
// ("video.codec_name", "audio.codec_name", "format.format_name", tags as
// "format.TAG:title" / "audio.TAG:title").
std::map<std::string, std::string> Probe(const std::string &path) {
    return testsupport::ProbeSections(path, "format=format_name,duration:format_tags:stream=codec_type,codec_name,"
                                            "codec_tag_string,profile,width,height,r_frame_rate,sample_rate,bits_per_raw_sample:stream_tags");
}

double Seconds(const std::map<std::string, std::string> &p) {
    const auto it = p.find("format.duration");
    return it == p.end() || it->second == "N/A" ? -1 : std::atof(it->second.c_str());
}

std::string Value(const std::map<std::string, std::string> &p, const std::string &key) {
    const auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
}

// GStreamer reads the file too where its discoverer is installed.
void CheckDiscoverer(const std::string &path) {
    if (!Shell("command -v gst-discoverer-1.0")) return;
    EXPECT_TRUE(Shell("gst-discoverer-1.0 " + Quote(path))) << path;
}

#define REQUIRE_PROGRAM(program) \
    if (!(program).valid()) FAIL() << "velorin-cli is not built in " << testsupport::BinDir()

}  // namespace

// A phone clip (odd shape, 30 fps, H.264 + AAC) in every new category and
// AVC profile: codec, tag, profile, container, size, rate, length, a clean
// decode.
TEST(CliCategories, TodaysFormatsConvertAndPlay) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string source = program.work("phone clip.mp4");
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=426x240:rate=30 -f lavfi -i "
                      "sine=frequency=330:sample_rate=48000 -t 2 -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p "
                      "-c:a aac -b:a 96k " + Quote(source)));
    const auto list = program.Run({"--list-categories"});
    for (const char *name : {"H264 ", "HEVC ", "AV1 ", "WebM ", "Share "})
        EXPECT_NE(list.text.find(std::string("\n") + name), std::string::npos) << list.text;
    const auto h264 = program.Run({"--list-profiles", "h264"});
    EXPECT_NE(h264.text.find("the source's size, Original fps, quality level 2 (1 is best), audio 128 kbps"),
              std::string::npos)
        << h264.text;

    // AV1 with Opus is the second codec of AV1: the remembered settings
    // choose it, as the window would have left them.
    {
        std::ofstream ini(program.config());
        ini << "[CategorySettings]\nBuiltinProfiles=2\nAV1=0|0|0|0|1|2500|128|1|100|1|1|\n";
    }
    struct Case {
        std::vector<std::string> args;
        const char *format, *video, *tag, *profile, *audio;
        int width, height;
        const char *rate;
    } cases[] = {
        {{"-c", "H264"}, "mov,mp4", "h264", "avc1", "High", "aac", 426, 240, "30/1"},
        {{"-c", "HEVC"}, "mov,mp4", "hevc", "hvc1", "Main", "aac", 426, 240, "30/1"},
        {{"-c", "AV1"}, "mov,mp4", "av1", "av01", "", "opus", 426, 240, "30/1"},
        {{"-c", "WebM"}, "matroska,webm", "vp9", "", "", "opus", 426, 240, "30/1"},
        {{"-c", "H264", "--size", "320x180", "--rate", "25", "--video-kbps", "600"}, "mov,mp4", "h264", "avc1", "High",
         "aac", 320, 180, "25/1"},
        {{"-c", "Share", "-p", "10 MB"}, "mov,mp4", "h264", "avc1", "", "aac", 426, 240, "30/1"},
        {{"-c", "PSP", "-p", "AVC 480x272"}, "mov,mp4", "h264", "avc1", "Main", "aac", 480, 272, "30000/1001"},
        {{"-c", "iPod", "-p", "AVC 640x480"}, "mov,mp4", "h264", "avc1", "Baseline", "aac", 640, 480, "30000/1001"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string label;
        for (const auto &a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        const std::string out = program.work("out" + std::to_string(n++));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out, source});
        const auto run = program.Run(args);
        ASSERT_EQ(run.status, 0) << run.text;
        std::string file;
        for (const std::string &f : program.Outputs(out))
            if (f.size() > 4 && f.substr(f.size() - 4) != ".THM") file = f;
        ASSERT_FALSE(file.empty()) << run.text;
        const auto p = Probe(file);
        EXPECT_EQ(Value(p, "format.format_name").rfind(c.format, 0), 0u) << Value(p, "format.format_name");
        EXPECT_EQ(Value(p, "video.codec_name"), c.video);
        if (*c.tag) {
            EXPECT_EQ(Value(p, "video.codec_tag_string"), c.tag);
        }
        if (*c.profile) {
            EXPECT_NE(Value(p, "video.profile").find(c.profile), std::string::npos) << Value(p, "video.profile");
        }
        EXPECT_EQ(Value(p, "audio.codec_name"), c.audio);
        EXPECT_EQ(std::atoi(Value(p, "video.width").c_str()), c.width);
        EXPECT_EQ(std::atoi(Value(p, "video.height").c_str()), c.height);
        EXPECT_EQ(Value(p, "video.r_frame_rate"), c.rate);
        EXPECT_NEAR(Seconds(p), 2.0, 0.15);
        EXPECT_TRUE(DecodesCleanly(file)) << file;
        CheckDiscoverer(file);
    }
}

// "10 MB" of a minute of noise (the hardest picture to make small; a small
// one keeps the test quick, the bit rate is what is held) ends
// between 75 % and 100 % of 10,000,000 bytes.
TEST(CliCategories, TenMegabytesOfANoisyMinuteFitsTheLimit) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string source = program.work("noisy.mkv");
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25,noise=alls=30:allf=t+u -f lavfi -i "
                      "anoisesrc=color=pink:sample_rate=44100:amplitude=0.3 -t 60 -c:v mpeg4 -q:v 3 -c:a flac " +
                      Quote(source)));
    const std::string out = program.work("out");
    const auto run = program.Run({"-c", "Share", "-p", "10 MB", "-o", out, source});
    ASSERT_EQ(run.status, 0) << run.text;
    const auto files = program.Outputs(out);
    ASSERT_EQ(files.size(), 1u) << run.text;
    const auto bytes = fs::file_size(files[0]);
    std::printf("10 MB of a noisy minute: %llu bytes\n", static_cast<unsigned long long>(bytes));
    EXPECT_GE(bytes, 7500000u);
    EXPECT_LE(bytes, 10000000u);
    const auto p = Probe(files[0]);
    EXPECT_EQ(Value(p, "video.codec_name"), "h264");
    EXPECT_EQ(Value(p, "audio.codec_name"), "aac");
    EXPECT_NEAR(Seconds(p), 60.0, 0.15);
    EXPECT_TRUE(DecodesCleanly(files[0]));
}

// Ten minutes cannot fit 10 MB: refused before any encoding, saying how
// long a source may be. (A tiny picture keeps the fixture cheap; the limit
// is about length, not pixels.)
TEST(CliCategories, TooLongForTheLimitIsRefusedSayingWhatFits) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string source = program.work("long.mkv");
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i color=c=blue:size=32x32:rate=1 -f lavfi -i "
                      "anullsrc=sample_rate=8000:channel_layout=mono -t 600 -c:v mpeg4 -c:a pcm_s16le " + Quote(source)));
    const std::string out = program.work("out");
    const auto run = program.Run({"-c", "Share", "-p", "10 MB", "-o", out, source});
    EXPECT_NE(run.status, 0) << run.text;
    EXPECT_NE(run.text.find("10 MB fits at most 00:04:23"), std::string::npos) << run.text;
    EXPECT_TRUE(program.Outputs(out).empty());
    // The limit decides size and bit rate: asking for them is a usage error.
    const auto sized = program.Run({"-c", "Share", "-p", "10 MB", "--size", "640x360", "-o", out, source});
    EXPECT_EQ(sized.status, 2) << sized.text;
    EXPECT_NE(sized.text.find("size limit"), std::string::npos) << sized.text;
    // A range short enough fits.
    const auto trimmed = program.Run({"-c", "Share", "-p", "10 MB", "--end", "00:00:20", "-o", out, source});
    EXPECT_EQ(trimmed.status, 0) << trimmed.text;
    ASSERT_EQ(program.Outputs(out).size(), 1u);
    EXPECT_NEAR(Seconds(Probe(program.Outputs(out)[0])), 20.0, 0.15);
}

namespace {
// Samples of a full decode to 32 bits whose bits below the top 16 are not
// all zero: sound padded from 16 bits has none.
std::size_t SamplesBelow16Bits(const std::string &path) {
    const std::string pcm = Capture("ffmpeg -nostdin -v error -i " + Quote(path) + " -f s32le -");
    std::size_t n = 0;
    for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4) n += (pcm[i] | pcm[i + 1]) != 0;
    return n;
}
}  // namespace

// Songs from MP3, FLAC, M4A and 24-bit FLAC and WAV to AAC, FLAC and Opus
// keep their tags, and FLAC keeps a lossless source's depth.
TEST(CliCategories, SongsToAacFlacAndOpusKeepTheirTags) {
    Program program;
    REQUIRE_PROGRAM(program);
    struct Source {
        const char *name, *codec;
        int bits;  // of a FLAC made from it
    } sources[] = {{"song.mp3", "-c:a libmp3lame -b:a 128k", 16},
                   {"song.flac", "-c:a flac -sample_fmt s16", 16},
                   {"song.m4a", "-c:a aac -b:a 128k", 16},
                   {"song24.flac", "-c:a flac -sample_fmt s32", 24},
                   {"song24.wav", "-c:a pcm_s24le", 24}};
    struct Target {
        const char *profile, *extension, *format, *codec;
    } targets[] = {
        {"AAC-Advanced Audio Coding", ".m4a", "mov,mp4", "aac"},
        {"FLAC-Free Lossless Audio Codec", ".flac", "flac", "flac"},
        {"Opus-Opus Audio Codec", ".opus", "ogg", "opus"},
    };
    int n = 0;
    for (const Source &s : sources) {
        const std::string song = program.work(s.name);
        // A tone under quiet noise: every bit of a deep sample carries sound.
        ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=523:sample_rate=44100 -f lavfi -i "
                          "anoisesrc=amplitude=0.001:sample_rate=44100 -filter_complex amix -t 3 " + std::string(s.codec) +
                          " -metadata title='Evening Tune' -metadata artist='The Testers' " + Quote(song)));
        for (const Target &t : targets) {
            SCOPED_TRACE(std::string(s.name) + " -> " + t.profile);
            const std::string out = program.work("out" + std::to_string(n++));
            const auto run = program.Run({"-c", "Music", "-p", t.profile, "-o", out, song});
            ASSERT_EQ(run.status, 0) << run.text;
            const auto files = program.Outputs(out);
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(fs::path(files[0]).extension(), t.extension);
            const auto p = Probe(files[0]);
            EXPECT_EQ(Value(p, "format.format_name").rfind(t.format, 0), 0u) << Value(p, "format.format_name");
            EXPECT_EQ(Value(p, "audio.codec_name"), t.codec);
            EXPECT_EQ(Value(p, "video.codec_name"), "");
            EXPECT_NEAR(Seconds(p), 3.0, 0.15);
            // Ogg carries the tags on the stream, the others on the file.
            const std::string title = Value(p, "format.TAG:title") + Value(p, "audio.TAG:title") + Value(p, "audio.TAG:TITLE") +
                                      Value(p, "format.TAG:TITLE");
            const std::string artist = Value(p, "format.TAG:artist") + Value(p, "audio.TAG:artist") +
                                       Value(p, "audio.TAG:ARTIST") + Value(p, "format.TAG:ARTIST");
            EXPECT_EQ(title, "Evening Tune");
            EXPECT_EQ(artist, "The Testers");
            EXPECT_TRUE(DecodesCleanly(files[0]));
            if (std::string(t.codec) == "flac") {
                EXPECT_EQ(Value(p, "audio.bits_per_raw_sample"), std::to_string(s.bits));
                const std::size_t deep = SamplesBelow16Bits(files[0]);
                if (s.bits > 16) EXPECT_GT(deep, 3u * 44100 * 2 / 2);
                else EXPECT_EQ(deep, 0u);
            }
        }
    }
}

// A song taken from a clip: whole, a trimmed part, and from a clip whose
// pictures no decoder reads (the sound is all a song needs).
TEST(CliCategories, SongsFromClipsWholeTrimmedAndWithUnreadablePictures) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string clip = program.work("clip.avi"), odd = program.work("odd.avi");
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=318x242:rate=25 -f lavfi -i "
                      "sine=frequency=440:sample_rate=44100 -t 3 -g 50 -c:v mpeg4 -c:a libmp3lame " + Quote(clip)));
    {
        // The same file with the picture codec's four letters replaced.
        std::string bytes = testsupport::ReadFile(clip);
        for (std::size_t at = bytes.find("FMP4"); at != std::string::npos; at = bytes.find("FMP4", at))
            bytes.replace(at, 4, "ZZZZ");
        std::ofstream(odd, std::ios::binary) << bytes;
        ASSERT_EQ(Capture("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " + Quote(odd)),
                  "unknown\n");
    }
    struct Case {
        const std::string &source;
        std::vector<std::string> range;
        double length;
    } cases[] = {
        {clip, {}, 3.0},
        {clip, {"--start", "00:00:01", "--end", "00:00:02"}, 1.0},
        {odd, {}, 3.0},
        {odd, {"--start", "00:00:01"}, 2.0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source + " case " + std::to_string(n));
        const std::string out = program.work("songs" + std::to_string(n++));
        std::vector<std::string> args = {"-c", "Music", "-p", "AAC-Advanced Audio Coding", "-o", out};
        args.insert(args.end(), c.range.begin(), c.range.end());
        args.push_back(c.source);
        const auto run = program.Run(args);
        ASSERT_EQ(run.status, 0) << run.text;
        const auto files = program.Outputs(out);
        ASSERT_EQ(files.size(), 1u);
        const auto p = Probe(files[0]);
        EXPECT_EQ(Value(p, "audio.codec_name"), "aac");
        EXPECT_EQ(Value(p, "video.codec_name"), "");
        EXPECT_NEAR(Seconds(p), c.length, 0.15);
        EXPECT_TRUE(DecodesCleanly(files[0]));
    }
}
