// velorin-cli run as a user runs it: a copy of the program in a folder of its
// own, HOME and XDG_CONFIG_HOME in temporary folders, outputs read back with
// ffprobe and decoded in full.
#include <gtest/gtest.h>

#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Declared here so Environment can walk the test process's own environment; POSIX requires the
// declaration and provides no header for it.
extern char **environ;

namespace fs = std::filesystem;

namespace {

using clitest::DecodesCleanly;
using testsupport::Capture;
using testsupport::ProbeMedia;
using testsupport::Quote;
using testsupport::ReadFile;

// An A/V clip made by the ffmpeg tool; `extra` goes before the output name.
bool MakeClip(const std::string &path, double seconds, const std::string &video, const std::string &audio,
              const std::string &codecs) {
    // Each non-empty lavfi source becomes its own input, video first, so input 0 is the picture
    // whenever there is one. The duration goes through std::to_string, so 2.0 reaches ffmpeg as
    // "2.000000". The `codecs` text sits between the duration and the quoted output name. Errors
    // from the tool are folded into its normal output.
    std::string command = "ffmpeg -v error -y";
    if (!video.empty()) command += " -f lavfi -i " + video;
    if (!audio.empty()) command += " -f lavfi -i " + audio;
    command += " -t " + std::to_string(seconds) + " " + codecs + " " + Quote(path) + " 2>&1";
    // A zero exit alone is not enough: the clip must also exist on disk before any test relies on
    // it.
    return std::system(command.c_str()) == 0 && fs::exists(path);
}

// Test pattern at 25 fps with a 440 Hz tone, mpeg4 video and mp3 sound. For example, MakeAvClip(p,
// 1.0, 176, 144) asks for "testsrc=size=176x144:rate=25" for one second.
bool MakeAvClip(const std::string &path, double seconds, int width = 320, int height = 240) {
    return MakeClip(path, seconds, "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25",
                    "sine=frequency=440:sample_rate=44100", "-c:v mpeg4 -q:v 5 -c:a mp3 -b:a 96k");
}

// status stays -1 unless the child exited normally: a failed spawn or a death by signal both leave
// it there. out and err are the whole contents of the redirected files.
struct Result {
    int status = -1;
    std::string out, err;
};

// A copy of velorin-cli in a folder of its own, with links to the libraries
// and modules beside it, so its config.ini is this test's.
class Program {
public:
    // home_ is built before this body runs, so its path is ready here. A failure to create the
    // home folder is swallowed by the error code. valid_ is true only when the temporary root has
    // a path and the copy of the program installed; REQUIRE_PROGRAM checks it.
    Program() {
        std::error_code error;
        fs::create_directories(homeDir(), error);
        valid_ = !home_.Path().empty() && clitest::InstallProgram(programDir());
    }
    bool valid() const { return valid_; }
    // Everything lives under one temporary root: program/ with the binary and its config.ini,
    // home/, xdg/, the two output files, and every work file a test makes.
    std::string programDir() const { return home_.Path() + "/program"; }
    std::string config() const { return programDir() + "/config.ini"; }
    std::string homeDir() const { return home_.Path() + "/home"; }
    // Names may hold spaces or odd bytes. Arguments reach the child through posix_spawn without a
    // shell, so no quoting is needed here.
    std::string work(const std::string &name) const { return home_.Path() + "/" + name; }

    // Every variable of the test process is copied except the home, config and display ones. Those
    // are then replaced or left out, so the child reads and writes only inside the temporary root
    // and cannot reach a display.
    std::vector<std::string> Environment() const {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            // rfind(prefix, 0) == 0 is a starts-with test: it only looks for the prefix at
            // position 0.
            const std::string entry = *e;
            // No display: the command must not need one.
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
                entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
                entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
                continue;
            env.push_back(entry);
        }
        // These are added after the filter has removed any inherited HOME and XDG_CONFIG_HOME, so
        // each name appears exactly once.
        env.push_back("HOME=" + homeDir());
        env.push_back("XDG_CONFIG_HOME=" + home_.Path() + "/xdg");
        return env;
    }

    // Starts the program with its output and errors going to files.
    pid_t Start(const std::vector<std::string> &args) {
        // argv[0] is the full path of the copied binary. posix_spawn takes it as given, with no
        // PATH search.
        std::vector<std::string> argv = {programDir() + "/velorin-cli"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        // The char pointers point into argv's strings, so argv must stay alive until posix_spawn
        // returns. It does, because it is a local of this call.
        for (auto &a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        auto env = Environment();
        std::vector<char *> cenv;
        for (auto &e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        // These file actions run in the child before the program starts. Descriptors 1 and 2 are
        // truncated on every Start, so each run sees only its own output. Standard input comes
        // from /dev/null, so a prompt would read end-of-file instead of hanging.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        // On a spawn error the pid is forced to -1. Finish then skips waitpid and reports status
        // -1.
        if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
        // The actions are needed only during the spawn itself, so they are released right away
        // whether or not it succeeded.
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // This is a blocking wait. The files are read only after the child has ended, so all of its
    // output is there. For example, an exit(130) gives status 130, while a kill by signal leaves
    // -1.
    Result Finish(pid_t pid) {
        Result r;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
        r.out = ReadFile(outFile());
        r.err = ReadFile(errFile());
        return r;
    }

    // A synchronous run. Use Start and Finish separately when the test must act while the program
    // runs.
    Result Run(const std::vector<std::string> &args) { return Finish(Start(args)); }

    // There is one pair of output files per Program. Every Start reuses and truncates them, so a
    // second Start overwrites the first run's text.
    std::string outFile() const { return home_.Path() + "/stdout.txt"; }
    std::string errFile() const { return home_.Path() + "/stderr.txt"; }

private:
    testsupport::TempDir home_;
    bool valid_ = false;
};

// Sections are ignored: the first line anywhere that starts with key followed by "=" wins, and ""
// means absent. The "=" in the prefix keeps "OutputFilenameIndex" from matching
// "PSPOutputFilenameIndex". For example, "OutputFilenameIndex=43" gives "43".
std::string IniValue(const std::string &file, const std::string &key) {
    std::istringstream lines(ReadFile(file));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// "ok SOURCE -> OUTPUT (...)" lines: source -> output.
std::map<std::string, std::string> OkLines(const std::string &out) {
    std::map<std::string, std::string> ok;
    // The regex is compiled once. Only whole lines that match count, and everything else is
    // skipped. For example, "ok /t/one.avi -> /t/out/00002_one.mp4 (1.2 s, 0.3 MB)" maps
    // /t/one.avi to /t/out/00002_one.mp4. The groups are greedy, so the split falls on the last "
    // -> " before the parenthesis.
    static const std::regex pattern(R"(^ok (.*) -> (.*) \([0-9.]+ s, [0-9.]+ [KM]B\)$)");
    std::istringstream lines(out);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_match(line, m, pattern)) ok[m[1]] = m[2];
    return ok;
}

// FAIL() returns from the test body, so nothing after the macro runs without an installed program.
// The macro is a brace-less if and is written as a statement followed by a semicolon.
#define REQUIRE_PROGRAM(program)                                                              \
    if (!(program).valid()) FAIL() << "velorin-cli is not built in " << testsupport::BinDir()

}  // namespace

// The closing line of a run: the last line of the errors, with its line end.
std::string ClosingLine(const std::string &err) {
    // Text with no final line end gets a visible marker, so comparisons against "...\n" fail with
    // a readable message.
    if (err.empty() || err.back() != '\n') return "(no line end) " + err;
    // The search starts at size-2 to step over the final newline. For example, with "a\nb\n" it
    // finds index 1 and returns "b\n". With a single line, npos makes it return the whole text.
    const auto start = err.rfind('\n', err.size() - 2);
    return err.substr(start == std::string::npos ? 0 : start + 1);
}

// A broken file in the middle of a batch is named and the batch goes on:
// the others convert and play, the status says something failed.
TEST(Cli, BrokenFileIsNamedAndTheOthersConvert) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string one = program.work("one.avi"), broken = program.work("broken.avi"),
                      three = program.work("three clip.avi");
    ASSERT_TRUE(MakeAvClip(one, 2.0));
    {
        // 8000 bytes from a fixed arithmetic pattern, written so the file exists but holds no
        // media container.
        std::ofstream junk(broken, std::ios::binary);
        for (int i = 0; i < 8000; ++i) junk.put(char(i * 37 + 11));
    }
    ASSERT_TRUE(MakeAvClip(three, 1.0, 176, 144));
    const std::string out = program.work("out");
    // The broken file sits between the two good ones, so the batch must go on past it. Status 1
    // means at least one file failed.
    const Result r = program.Run({"--category", "mpeg4", "--output", out, one, broken, three});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Bytes that are no container are damaged: no codec would help.
    EXPECT_NE(r.out.find("failed " + broken + ": " + broken + " is damaged or incomplete.\n"), std::string::npos)
        << r.out;
    // A damaged container must not be reported as a missing codec anywhere in the output.
    EXPECT_EQ(r.out.find("codec"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_match(ClosingLine(r.err),
                                 std::regex("velorin-cli: 2 of 3 files converted in [0-9:]+; 1 failed\n")))
        << r.err;
    const auto ok = OkLines(r.out);
    ASSERT_EQ(ok.size(), 2u) << r.out << r.err;
    // The remembered settings of a fresh installation: 640 X 480, 14.985 fps.
    EXPECT_EQ(ok.at(one), out + "/00002_one.mp4");
    EXPECT_EQ(ok.at(three), out + "/00003_three clip.mp4");
    for (const auto &[source, output] : ok) {
        const auto p = ProbeMedia(output);
        EXPECT_EQ(p.videoCodec, "mpeg4") << output;
        EXPECT_EQ(p.audioCodec, "aac") << output;
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 480);
        // Each output keeps its source's length within 0.3 s: 2 s for one, 1 s for three.
        EXPECT_NEAR(p.duration, source == one ? 2.0 : 1.0, 0.3) << output;
        EXPECT_TRUE(DecodesCleanly(output)) << output;
    }
    EXPECT_EQ(IniValue(program.config(), "OutputFilenameIndex"), "3");
}

// A file whose container cannot be read is named damaged; a file that opens
// but whose only stream no decoder reads keeps the codec message; a file cut
// short that still opens converts what is there and says where it ends.
// Each closing line counts what was converted.
TEST(Cli, DamagedFilesAreNamedAndCutFilesConvertWhatIsThere) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string phone = program.work("phone.mp4"), fast = program.work("fast.mp4"),
                      mkv = program.work("clip.mkv");
    // An 8-second H.264/AAC clip. A plain mp4 write puts the index after the media data.
    ASSERT_TRUE(MakeClip(phone, 8.0, "testsrc=size=320x240:rate=25", "sine=frequency=440:sample_rate=44100",
                         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"));
    // Two remuxes of the same clip: one with the index moved to the front, and one in Matroska.
    // Each cut half of these should still open.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + Quote(phone) + " -c copy -movflags +faststart " + Quote(fast) +
                           " && ffmpeg -v error -y -i " + Quote(phone) + " -c copy " + Quote(mkv))
                              .c_str()),
              0);
    // Each cut in half: the phone clip loses its index (it comes last).
    auto half = [&](const std::string &from, const std::string &name) {
        const std::string to = program.work(name);
        std::ifstream in(from, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(to, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        return to;
    };
    const std::string noIndex = half(phone, "phone cut.mp4"), fastCut = half(fast, "fast cut.mp4"),
                      mkvCut = half(mkv, "clip cut.mkv");
    const std::string empty = program.work("empty.avi");
    // A zero-byte file: the smallest case of a container that cannot be read.
    std::ofstream(empty).close();
    // A WAV whose format tag no decoder knows: the container reads fine.
    const std::string unknown = program.work("unknown.wav");
    ASSERT_TRUE(MakeClip(unknown, 1.0, "", "sine=sample_rate=44100", "-c:a pcm_s16le"));
    {
        // Opening with both in and out leaves the file's length alone. The two bytes at offset 20
        // are overwritten in place, and nothing else changes.
        std::fstream patch(unknown, std::ios::in | std::ios::out | std::ios::binary);
        patch.seekp(20);
        patch.write("\x34\x12", 2);
    }

    const std::string out = program.work("out");
    // Each refused case expects stdout to be exactly one "failed" line, plus its closing count on
    // stderr.
    struct Case {
        std::string source, line, closing;
    } refused[] = {
        {noIndex, noIndex + " is damaged or incomplete.", "velorin-cli: 0 of 1 files converted; 1 failed\n"},
        {empty, empty + " is damaged or incomplete.", "velorin-cli: 0 of 1 files converted; 1 failed\n"},
        {unknown, "(1)Failed To Render file " + unknown + ". You need to install corresponding codec.",
         "velorin-cli: 0 of 1 files converted; 1 failed\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.source);
        // The Music category is used for all of them, so a video stream is not required for a file
        // to be accepted.
        const Result r = program.Run({"--category", "Music", "--output", out, c.source});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "failed " + c.source + ": " + c.line + "\n");
        EXPECT_EQ(ClosingLine(r.err), c.closing) << r.err;
        EXPECT_EQ(r.err.find("files done"), std::string::npos) << r.err;
    }

    // Half the bytes of an 8 s clip should give somewhere between 2 and 6 s of output, status 0,
    // and a single ok line.
    for (const std::string &cut : {fastCut, mkvCut}) {
        SCOPED_TRACE(cut);
        const Result r = program.Run({"--category", "Music", "--output", out, cut});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto ok = OkLines(r.out);
        ASSERT_EQ(ok.size(), 1u) << r.out;
        const double converted = ProbeMedia(ok.at(cut)).duration;
        EXPECT_GT(converted, 2.0);
        EXPECT_LT(converted, 6.0);
        EXPECT_TRUE(DecodesCleanly(ok.at(cut)));
        // Where the file ends, in whole seconds.
        char endsAt[16];
        // Whole seconds by truncation. For example, 3.96 s becomes "00:00:03". converted is below
        // 6 here, so the field always fits the buffer.
        std::snprintf(endsAt, sizeof endsAt, "00:00:%02d", int(converted));
        EXPECT_NE(r.err.find("velorin-cli: warning: " + cut + " ends at " + endsAt +
                             ", before the end of the range (the file is incomplete)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ClosingLine(r.err), "velorin-cli: 1 of 1 files converted\n");
    }
    // A whole file converts without the warning.
    const Result r = program.Run({"--category", "Music", "--output", out, phone});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("incomplete"), std::string::npos) << r.err;
    EXPECT_EQ(ClosingLine(r.err), "velorin-cli: 1 of 1 files converted\n");
}

// PSP: the profile's size and codecs, M4V names, a 160 x 120 JPEG .THM
// beside each output, the counter saved; one source is a phone clip of odd
// width with a rotation.
TEST(Cli, PspOutputsWithThumbnails) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string phone = program.work("phone.mp4"), clip = program.work("clip.avi");
    // The width of 318 is odd-sized for video, and the stream carries rotation metadata. The
    // output must still come out at the profile's fixed size.
    ASSERT_TRUE(MakeClip(phone, 2.0, "testsrc=size=318x180:rate=30", "sine=sample_rate=48000",
                         "-c:v libx264 -pix_fmt yuv420p -g 250 -c:a aac -metadata:s:v rotate=90"));
    ASSERT_TRUE(MakeAvClip(clip, 1.0));
    const std::string out = program.work("psp");
    // Two jobs run at once, but the names must still follow the argument order.
    const Result r = program.Run({"--category", "PSP", "--profile", "Excellent Quality", "--output", out, "--jobs",
                                  "2", phone, clip});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto ok = OkLines(r.out);
    ASSERT_EQ(ok.size(), 2u) << r.out;
    // PSP names are M4V followed by the counter, starting at 20002 on a fresh installation. The
    // config then holds 20003, the last number used.
    EXPECT_EQ(ok.at(phone), out + "/M4V20002.mp4");
    EXPECT_EQ(ok.at(clip), out + "/M4V20003.mp4");
    for (const auto &[source, output] : ok) {
        const auto p = ProbeMedia(output);
        EXPECT_EQ(p.videoCodec, "mpeg4") << output;
        EXPECT_EQ(p.audioCodec, "aac") << output;
        EXPECT_EQ(p.width, 368);
        EXPECT_EQ(p.height, 208);
        EXPECT_EQ(p.sampleRate, 24000);  // what the PSP plays
        EXPECT_NEAR(p.duration, source == phone ? 2.0 : 1.0, 0.3) << output;
        EXPECT_TRUE(DecodesCleanly(output)) << output;
        // The last four characters, ".mp4", are swapped for ".THM". For example, M4V20002.mp4
        // becomes M4V20002.THM.
        const std::string thm = output.substr(0, output.size() - 4) + ".THM";
        const auto t = ProbeMedia(thm);
        EXPECT_EQ(t.videoCodec, "mjpeg") << thm;
        EXPECT_EQ(t.width, 160);
        EXPECT_EQ(t.height, 120);
        // No bitmap may be left beside the output once the thumbnail is written.
        EXPECT_FALSE(fs::exists(output.substr(0, output.size() - 4) + ".bmp"));
    }
    EXPECT_EQ(IniValue(program.config(), "PSPOutputFilenameIndex"), "20003");
}

// Music takes the sound of a video and of a song; a silent clip is passed
// over in Music, a song in a video category, each with the window's reason.
TEST(Cli, MusicFromVideoAndSongsAndWhatEachCategoryPassesOver) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string video = program.work("video.avi"), song = program.work("song.mp3"),
                      silent = program.work("silent.avi");
    ASSERT_TRUE(MakeAvClip(video, 2.0));
    ASSERT_TRUE(MakeClip(song, 2.0, "", "sine=frequency=330:sample_rate=44100", "-ac 2 -c:a libmp3lame -b:a 128k"));
    ASSERT_TRUE(MakeClip(silent, 1.0, "testsrc=size=320x240:rate=25", "", "-c:v mpeg4"));

    const std::string music = program.work("music");
    // The category is given in lower case. The other tests also use "mpeg4" and "psp", so category
    // names are matched without regard to case.
    Result r = program.Run({"--category", "music", "--output", music, video, song, silent});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("failed " + silent + ": " + silent +
                         " has no sound: there is nothing to convert in the Music category."),
              std::string::npos)
        << r.out;
    auto ok = OkLines(r.out);
    ASSERT_EQ(ok.size(), 2u) << r.out << r.err;
    // The silent clip fails and takes no number, so video and song get 00002 and 00003 in argument
    // order.
    EXPECT_EQ(ok.at(video), music + "/00002_video.mp3");
    EXPECT_EQ(ok.at(song), music + "/00003_song.mp3");
    for (const auto &[source, output] : ok) {
        const auto p = ProbeMedia(output);
        EXPECT_EQ(p.audioCodec, "mp3") << output;
        // An empty video codec means ffprobe found no picture stream in the mp3.
        EXPECT_EQ(p.videoCodec, "") << output;
        EXPECT_NEAR(p.duration, 2.0, 0.3) << output;
        EXPECT_TRUE(DecodesCleanly(output)) << output;
    }

    const std::string avi = program.work("avi");
    // A second run on the same Program: a song in a video category is refused. The counter stays
    // at 3 from the Music run.
    r = program.Run({"--category", "AVI", "--output", avi, song});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("failed " + song + ": " + song + " has no picture: choose the Music category to convert it."),
              std::string::npos)
        << r.out;
    // Files passed over take no number.
    EXPECT_EQ(IniValue(program.config(), "OutputFilenameIndex"), "3");
}

// A file named in an old disk's code page (Latin-1 "caf\xE9", not UTF-8)
// converts like any other; its output's name and title are that name as
// text, in UTF-8.
TEST(Cli, SourceNamesThatAreNotUtf8Convert) {
    Program program;
    REQUIRE_PROGRAM(program);
    // The folder and file names are raw Latin-1 bytes. The filesystem stores them as given, so the
    // source path itself is not valid UTF-8.
    const std::string folder = program.work("d\xE9j\xE0");
    fs::create_directories(folder);
    const std::string video = folder + "/caf\xE9.avi";
    ASSERT_TRUE(MakeAvClip(video, 2.0, 176, 144));
    const std::string out = program.work("out");
    const Result r = program.Run({"--category", "MPEG4", "--output", out, video});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto ok = OkLines(r.out);
    ASSERT_EQ(ok.size(), 1u) << r.out << r.err;
    EXPECT_EQ(ok.begin()->first, video);
    const std::string output = ok.begin()->second;
    // The output name turns the Latin-1 byte into its two-byte UTF-8 form.
    EXPECT_EQ(output, out + "/00002_caf\xC3\xA9.mp4");
    const auto p = ProbeMedia(output);
    EXPECT_EQ(p.videoCodec, "mpeg4");
    EXPECT_EQ(p.audioCodec, "aac");
    EXPECT_NEAR(p.duration, 2.0, 0.3);
    EXPECT_TRUE(DecodesCleanly(output));
    // With nw=1:nk=1, ffprobe prints only the tag's value and a line end.
    EXPECT_EQ(Capture("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + Quote(output)),
              "caf\xC3\xA9\n");
}

// The main tone of the first sound stream in Hz: rising zero crossings of a
// full mono decode by the ffmpeg command.
double MainToneHz(const std::string &path) {
    // The first sound stream is decoded to 16-bit mono at 48 kHz, straight into memory.
    const std::string pcm =
        Capture("ffmpeg -nostdin -v error -i " + Quote(path) + " -map 0:a:0 -f s16le -ac 1 -ar 48000 - 2>/dev/null");
    const std::size_t n = pcm.size() / 2;
    // Under 4800 samples, a tenth of a second, is too little to measure, so it reports 0.
    if (n < 4800) return 0;
    std::size_t rising = 0;
    bool low = false;
    for (std::size_t i = 0; i < n; ++i) {
        // The two bytes are assembled little-endian, low byte first, then read as a signed sample.
        const int v = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                                static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8);
        // There is a dead band of ±200. A crossing counts only after the signal has gone below
        // -200 and then risen above +200, so small noise near zero is never counted twice.
        if (v < -200) low = true;
        else if (v > 200 && low) ++rising, low = false;
    }
    // Rising crossings per second. For example, 2 s of 440 Hz gives n = 96000 and about 880
    // crossings, and 880 × 48000 / 96000 = 440.
    return static_cast<double>(rising) * 48000.0 / static_cast<double>(n);
}

// A movie with an English 5.1 track first and a German stereo track flagged
// default: the default track unless another is asked for by number or by
// language; a language the file lacks falls back with a warning.
TEST(Cli, SoundTrackByNumberOrLanguage) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string movie = program.work("two tracks.mkv");
    // Track 1 is English, 440 Hz, six channels and not default. Track 2 is German, 1000 Hz, stereo
    // and flagged default. The tone then shows which track was converted.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2"
                           " -f lavfi -i sine=f=440:sample_rate=48000:duration=2"
                           " -f lavfi -i sine=f=1000:sample_rate=48000:duration=2"
                           " -map 0:v -map 1:a -map 2:a -c:v mpeg4 -c:a ac3 -ac:a:0 6 -ac:a:1 2"
                           " -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu"
                           " -disposition:a:0 0 -disposition:a:1 default " + Quote(movie))
                              .c_str()),
              0);
    const std::string warning = "velorin-cli: warning: " + movie + " has no sound track in fra; its default "
                                "sound track is converted.\n";
    struct Case {
        std::vector<std::string> options;
        double hz;
        std::string warning;
    } cases[] = {
        {{}, 1000, ""},
        {{"--audio-track", "1"}, 440, ""},
        {{"--audio-track=2"}, 1000, ""},
        {{"--audio-language", "eng"}, 440, ""},
        {{"--audio-language", "DEU"}, 1000, ""},
        {{"--audio-language", "fra"}, 1000, warning},
        {{"--audio-track", "3"}, 1000,
         "velorin-cli: warning: " + movie + " has 2 sound tracks, not a track 3; its default sound track is "
         "converted.\n"},
    };
    // Each case writes to a folder of its own, numbered out0, out1 and so on.
    int n = 0;
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--category", "Music", "--output", program.work("out" + std::to_string(n++))};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(movie);
        std::string text;
        for (const auto &a : c.options) text += a + " ";
        SCOPED_TRACE(text);
        const Result r = program.Run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const auto ok = OkLines(r.out);
        ASSERT_EQ(ok.size(), 1u) << r.out << r.err;
        // The tolerance is 3% of the expected tone. For 440 Hz, that accepts 426.8 to 453.2.
        EXPECT_NEAR(MainToneHz(ok.begin()->second), c.hz, c.hz * 0.03);
        // When no warning is expected, the word must not appear anywhere in stderr.
        if (c.warning.empty())
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        EXPECT_EQ(ClosingLine(r.err), "velorin-cli: 1 of 1 files converted\n");
    }
}

// White pixels (luma above 160) in the bottom half of the picture at
// `seconds`, decoded by the ffmpeg command; -1 when nothing decodes.
int WhitePixelsAt(const std::string &path, double seconds) {
    // The probed size is needed to check that exactly one full frame came back.
    const auto p = ProbeMedia(path);
    if (p.width <= 0 || p.height <= 0) return -1;
    // With -ss after -i, ffmpeg decodes from the start and discards frames up to the given time.
    // It then writes a single gray frame to stdout.
    const std::string out = Capture("ffmpeg -nostdin -v error -i " + Quote(path) + " -ss " + std::to_string(seconds) +
                                    " -frames:v 1 -vf format=gray -f rawvideo - 2>/dev/null");
    // A gray frame has one byte per pixel, so any other size means nothing, or something partial,
    // decoded.
    if (out.size() != std::size_t(p.width) * std::size_t(p.height)) return -1;
    int white = 0;
    // Rows are stored top to bottom, so the second half of the bytes is the lower half of the
    // picture. Only pixels brighter than 160 count.
    for (std::size_t i = out.size() / 2; i < out.size(); ++i) white += static_cast<unsigned char>(out[i]) > 160;
    return white;
}

void WriteSrt(const std::string &path, const std::string &from, const std::string &to, const std::string &text) {
    // A file with one cue. from and to are "SS,mmm", so "00,500" becomes 00:00:00,500.
    std::ofstream(path, std::ios::binary) << "1\n00:00:" << from << " --> 00:00:" << to << "\n" << text << "\n\n";
}

// Subtitles drawn into the output by track number, by language (a track or
// a file beside the source), or from a named file; at the source's times
// with a later start; what cannot be had is a warning and a plain output.
TEST(Cli, SubtitlesByNumberLanguageOrFile) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string movie = program.work("movie.mkv");
    WriteSrt(program.work("en.txt"), "00,500", "01,500", "ENGLISH");
    WriteSrt(program.work("de.txt"), "02,000", "03,000", "DEUTSCH");
    // A black 4 s picture carrying two embedded SRT tracks. English shows 0.5 to 1.5 s, German 2.0
    // to 3.0 s. Any white pixel then comes from drawn subtitles.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=black:size=320x240:rate=25:duration=4"
                           " -f lavfi -i sine=f=440:sample_rate=48000:duration=4 -f srt -i " + Quote(program.work("en.txt")) +
                           " -f srt -i " + Quote(program.work("de.txt")) +
                           " -map 0:v -map 1:a -map 2 -map 3 -c:v mpeg4 -q:v 3 -g 25 -c:a ac3 -c:s srt"
                           " -metadata:s:s:0 language=eng -metadata:s:s:1 language=deu " + Quote(movie))
                              .c_str()),
              0);
    // There is no French track inside the movie, so "fra" can only be met by this file beside the
    // source, named after it, with its cue at 3.2 to 3.8 s.
    WriteSrt(program.work("movie.fra.srt"), "03,200", "03,800", "FRANCAIS");
    // The path holds a colon, a comma and quotes, and is passed by name to --subtitles.
    const std::string odd = program.work("sub: odd, 'name'.srt");
    WriteSrt(odd, "03,200", "03,800", "ODD");
    const std::string garbage = program.work("garbage.srt");
    // 2000 copies of one byte, which is not SRT text.
    std::ofstream(garbage, std::ios::binary) << std::string(2000, '\x9c');
    const std::string prefix = "velorin-cli: warning: ";
    // A lit time needs more than 20 white pixels, and a dark time needs none. The times are in the
    // output, not the source.
    struct Case {
        std::vector<std::string> options;
        std::vector<double> lit, dark;  // output times
        std::string warning;
    } cases[] = {
        {{}, {}, {1.0, 2.5, 3.5}, ""},
        {{"--subtitles", "1"}, {1.0}, {2.5, 3.5}, ""},
        {{"--subtitles", "DEU"}, {2.5}, {1.0, 3.5}, ""},
        {{"--subtitles", "fra"}, {3.5}, {1.0, 2.5}, ""},
        {{"--subtitles", odd}, {3.5}, {1.0, 2.5}, ""},
        {{"--subtitles", "2", "--start", "00:00:02"}, {0.5}, {1.5}, ""},
        {{"--subtitles", "off"}, {}, {1.0, 2.5}, ""},
        {{"--subtitles", "3"}, {}, {1.0, 2.5},
         prefix + movie + " has 2 subtitle tracks, not a track 3; it is converted without subtitles.\n"},
        {{"--subtitles", "jpn"}, {}, {1.0, 2.5},
         prefix + movie + " has no subtitles in jpn that can be drawn; it is converted without subtitles.\n"},
        {{"--subtitles", garbage}, {}, {1.0, 2.5},
         prefix + "garbage.srt cannot be read as subtitles. It is converted without subtitles.\n"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The AVI category keeps the picture, so drawn subtitles can be measured.
        std::vector<std::string> args = {"--category", "AVI", "--output", program.work("subs" + std::to_string(n++))};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(movie);
        std::string text;
        for (const auto &a : c.options) text += a + " ";
        SCOPED_TRACE(text);
        const Result r = program.Run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const auto ok = OkLines(r.out);
        ASSERT_EQ(ok.size(), 1u) << r.out << r.err;
        const std::string out = ok.begin()->second;
        for (double t : c.lit) EXPECT_GT(WhitePixelsAt(out, t), 20) << "no line at " << t << " s";
        for (double t : c.dark) EXPECT_EQ(WhitePixelsAt(out, t), 0) << "a line at " << t << " s";
        if (c.warning.empty())
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
}

// A wrong command line: the usage text and status 2, nothing converted.
TEST(Cli, UsageErrors) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string clip = program.work("clip.avi");
    ASSERT_TRUE(MakeAvClip(clip, 1.0));
    // Each case must end with status 2, "Usage:" on stderr and nothing on stdout.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {clip},
        {"--category", "Betamax", clip},
        {"--category", "PSP"},
        {"--category", "PSP", "--profile", "No Such Profile", clip},
        {"--category", "AVI", "--jobs", "0", clip},
        {"--category", "AVI", "--start", "1:99", clip},
        {"--category", "AVI", "--size", "320by240", clip},
        {"--category", "AVI", "--rate", "12", clip},
        {"--category", "Music", "--size", "320x240", clip},
        {"--category", "AVI", "--frobnicate", clip},
        {"--category", "AVI", "--audio-track", "0", clip},
        {"--category", "AVI", "--audio-track", "two", clip},
        {"--category", "AVI", "--audio-language", "english", clip},
        {"--category", "AVI", "--audio-language", "e1g", clip},
        {"--category", "AVI", "--audio-track", "1", "--audio-language", "eng", clip},
        {"--category", "AVI", "--subtitles", "no/such/file.srt", clip},
        {"--category", "AVI", "--subtitles", "english", clip},
        {"--category", "AVI", "--subtitles", "0", clip},
        {"--list-profiles", "Betamax"},
    };
    for (const auto &args : cases) {
        std::string text;
        for (const auto &a : args) text += a + " ";
        SCOPED_TRACE(text);
        const Result r = program.Run(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Failed command lines must not create the home temporary folder or write config.ini.
    EXPECT_FALSE(fs::exists(program.homeDir() + "/Tarvextemp"));
    EXPECT_FALSE(fs::exists(program.config()));
    // The listing commands convert nothing and say nothing of files.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"--list-categories"}, {"--list-profiles", "PSP"}, {"--list-profiles", "AVI"}}) {
        SCOPED_TRACE(args.front());
        const Result r = program.Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("files converted"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("files done"), std::string::npos) << r.out;
    }
}

// Several files at once get the names one after another gets, whichever
// finishes first.
TEST(Cli, JobsGiveTheSameNamesAsOneAfterAnother) {
    Program program;
    REQUIRE_PROGRAM(program);
    std::vector<std::string> files;
    // clip0 is the longest, so with three jobs the shorter clips finish first. The test checks
    // that the order they finish in does not decide the names.
    const double lengths[] = {3.0, 1.0, 2.0, 1.0, 1.0};
    for (int i = 0; i < 5; ++i) {
        files.push_back(program.work("clip" + std::to_string(i) + ".avi"));
        ASSERT_TRUE(MakeAvClip(files.back(), lengths[i], 160, 120));
    }
    std::map<std::string, std::string> names[2];
    const char *jobs[] = {"1", "3"};
    for (int run = 0; run < 2; ++run) {
        std::error_code ignored;
        // The config is removed before each run, so both runs start from a fresh counter and hand
        // out 00002 to 00006.
        fs::remove(program.config(), ignored);
        const std::string out = program.work(std::string("out") + jobs[run]);
        std::vector<std::string> args = {"--category", "iPod", "--jobs", jobs[run], "--output", out};
        args.insert(args.end(), files.begin(), files.end());
        const Result r = program.Run(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        for (const auto &[source, output] : OkLines(r.out)) {
            names[run][source] = fs::path(output).filename().string();
            // at is the source's place in files. The ASSERT catches an ok line whose source was
            // never given.
            const auto at = std::find(files.begin(), files.end(), source) - files.begin();
            ASSERT_LT(at, 5);
            EXPECT_NEAR(ProbeMedia(output).duration, lengths[at], 0.3) << output;
        }
        // Five files from a fresh start leave the counter at 6, the last number used.
        EXPECT_EQ(IniValue(program.config(), "OutputFilenameIndex"), "6");
    }
    ASSERT_EQ(names[0].size(), 5u);
    EXPECT_EQ(names[0], names[1]);
    EXPECT_EQ(names[0][files[0]], "00002_clip0.mp4");
    EXPECT_EQ(names[0][files[4]], "00006_clip4.mp4");
}

// Ctrl+C in the middle: the finished file stays, the running one is
// finished where it is and plays, nothing after it starts, and the counters
// in config.ini count exactly the names given out. The user's other
// settings in config.ini stay as they were.
TEST(Cli, InterruptLeavesPlayableOutputsAndRightCounters) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string first = program.work("first.avi"), second = program.work("second.avi"),
                      third = program.work("third.avi");
    ASSERT_TRUE(MakeAvClip(first, 1.0, 160, 120));
    // The 90 s clip is long enough to be interrupted partway through its conversion.
    ASSERT_TRUE(MakeAvClip(second, 90.0, 320, 240));
    ASSERT_TRUE(MakeAvClip(third, 1.0, 160, 120));
    {
        std::ofstream ini(program.config());
        // The counter is set to 41, so first gets 00042 and second gets 00043. The other lines are
        // there to check they survive a rewrite.
        ini << "; kept by hand\n[AppData]\nOutputFilenameIndex=41\nVolume=100\n[Other]\nkey=value\n";
    }
    const std::string out = program.work("out");
    // With one job, third cannot start while second is still converting.
    const pid_t pid = program.Start({"--category", "MPEG4", "--jobs", "1", "--size", "640x480", "--video-kbps",
                                     "3000", "--output", out, first, second, third});
    ASSERT_GT(pid, 0);
    // The moment: the first file is done and the second has written a part
    // of its output.
    const std::string secondOutput = out + "/00043_second.mp4";
    // Polls every 10 ms for up to 120 s. It waits until stdout has the ok line for first and
    // second's output is larger than 64 KiB.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool reached = false;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        const bool firstDone = ReadFile(program.outFile()).find("ok " + first) != std::string::npos;
        if (firstDone && fs::exists(secondOutput, error) && fs::file_size(secondOutput, error) > 64 * 1024) {
            reached = true;
            break;
        }
        int status = 0;
        // If the program has already exited, waiting on is pointless. reached stays false and the
        // ASSERT reports both files.
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(reached) << ReadFile(program.outFile()) << ReadFile(program.errFile());
    ::kill(pid, SIGINT);
    const Result r = program.Finish(pid);
    // 130 is 128 plus SIGINT's number 2, the usual status of a process ended by Ctrl+C.
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    const auto ok = OkLines(r.out);
    ASSERT_EQ(ok.size(), 1u) << r.out;
    EXPECT_EQ(ok.at(first), out + "/00042_first.mp4");
    EXPECT_NE(r.out.find("cancelled " + second + " -> " + secondOutput + " (kept as converted so far: "),
              std::string::npos)
        << r.out;
    const auto p = ProbeMedia(secondOutput);
    EXPECT_EQ(p.videoCodec, "mpeg4");
    EXPECT_EQ(p.width, 640);
    EXPECT_GT(p.duration, 0.1);
    EXPECT_LT(p.duration, 90.0);
    EXPECT_TRUE(DecodesCleanly(secondOutput));
    EXPECT_FALSE(fs::exists(out + "/00044_third.mp4"));
    EXPECT_EQ(r.out.find(third), std::string::npos) << r.out;
    EXPECT_EQ(ClosingLine(r.err), "velorin-cli: interrupted; 1 of 3 files converted; 1 cancelled; 1 not started\n");
    // Compared byte for byte. Only the counter moves, from 41 to 43, the last name given out. The
    // comment line and the other sections must stay as written.
    EXPECT_EQ(ReadFile(program.config()),
              "; kept by hand\n[AppData]\nOutputFilenameIndex=43\nVolume=100\n[Other]\nkey=value\n");
}

// The user's own profile from config.ini is found by name; a config.ini
// that is garbage neither stops nor crashes the command.
TEST(Cli, ProfilesFromConfigAndGarbageConfig) {
    Program program;
    REQUIRE_PROGRAM(program);
    const std::string clip = program.work("clip.avi");
    ASSERT_TRUE(MakeAvClip(clip, 1.0));
    {
        std::ofstream ini(program.config());
        // Five user profiles, with PSPConfigCount=6 after them. The listing and the conversion
        // must use the fifth, Tiny.
        ini << "[PSPConfig]\nPSPConfigCount1=Low Quality\nLow Quality=0|1|300|32|100|0|0|1|0|0|320|240|3|\n"
               "PSPConfigCount2=Normal Quality\nNormal Quality=0|1|600|64|100|1|0|1|0|0|320|240|3|\n"
               "PSPConfigCount3=Excellent Quality\nExcellent Quality=1|1|900|96|100|1|0|1|0|0|368|208|3|\n"
               "PSPConfigCount4=Best Quality\nBest Quality=2|1|1200|64|100|1|0|1|0|0|400|192|3|\n"
               "PSPConfigCount5=Tiny\nTiny=0|0|200|32|100|0|0|1|0|0|400|192|3|\nPSPConfigCount=6\n";
    }
    Result r = program.Run({"--list-profiles", "psp"});
    EXPECT_EQ(r.status, 0);
    // Tiny must show up fifth in the listing, with its values as the program prints them.
    EXPECT_NE(r.out.find("5  Tiny: Video: 400X192, 200Kbps, 14.985, Audio: 32Kbps,Mono"), std::string::npos) << r.out;
    // Both category and profile are given in lower case, and the run still finds "Tiny".
    r = program.Run({"--category", "psp", "--profile", "tiny", "--output", program.work("out"), clip});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto p = ProbeMedia(program.work("out") + "/M4V20002.mp4");
    EXPECT_EQ(p.width, 400);
    EXPECT_EQ(p.height, 192);
    // After the run, the user's Tiny line must still be in config.ini.
    EXPECT_NE(ReadFile(program.config()).find("Tiny=0|0|200|"), std::string::npos);

    {
        std::ofstream ini(program.config(), std::ios::binary);
        // 5000 bytes from a fixed arithmetic pattern, then sections whose values are not numbers.
        for (int i = 0; i < 5000; ++i) ini.put(char((i * 131 + 7) % 256));
        ini << "\n[AppData]\nPSPOutputFilenameIndex=abc\n[PSPConfig]\nPSPConfigCount=zz\nPSPConfigCount1=Bad\nBad=1|x|\n";
    }
    // The run must succeed with a warning. The unreadable counter falls back to the fresh value,
    // so the name is M4V20002 again.
    r = program.Run({"--category", "PSP", "--output", program.work("out2"), clip});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(program.work("out2") + "/M4V20002.mp4"));
}
