// velorin-cli spread over several runs that write into one folder, each
// with its own config.ini (as separate machines have), and its report.
#include <gtest/gtest.h>

#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Report.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

using clitest::DecodesCleanly;
using testsupport::ProbeMedia;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::TempDir;

bool MakeClip(const std::string &path, double seconds) {
    fs::create_directories(fs::path(path).parent_path());
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i "
                                "sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) +
                                " -c:v mpeg4 -q:v 5 -c:a mp3 -b:a 96k " + Quote(path) + " 2>&1";
    return std::system(command.c_str()) == 0 && fs::exists(path);
}

// A copy of velorin-cli in a folder of its own (its config.ini is there),
// with HOME and XDG_CONFIG_HOME of its own: one machine of the cluster.
class Machine {
public:
    explicit Machine(const std::string &root) : root_(root) {
        std::error_code error;
        fs::create_directories(root_ + "/home", error);
        valid_ = clitest::InstallProgram(root_ + "/program");
    }
    bool valid() const { return valid_; }
    std::string config() const { return root_ + "/program/config.ini"; }
    std::string out() const { return root_ + "/stdout.txt"; }
    std::string err() const { return root_ + "/stderr.txt"; }

    pid_t Start(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv = {}) {
        std::vector<std::string> argv = {root_ + "/program/velorin-cli"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
                entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("VELORIN_SIGNAL_AT=", 0) == 0)
                continue;
            env.push_back(entry);
        }
        // The extra entries take the place of these.
        for (std::string entry : {"HOME=" + root_ + "/home", "XDG_CONFIG_HOME=" + root_ + "/xdg"}) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(extraEnv.begin(), extraEnv.end(), [&](const std::string &e) { return e.rfind(name, 0) == 0; }))
                env.push_back(entry);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char *> cargv, cenv;
        for (auto &a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto &e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Waits for the end; the exit status, -1 when it did not exit.
    static int Finish(pid_t pid) {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

private:
    std::string root_;
    bool valid_ = false;
};

// One line of a report, read back with the escapes undone.
struct Line {
    std::string source, status, reason;
    std::vector<std::string> outputs;
    double duration = -1;
    long long bytes = -1;
    double seconds = -1;
};

// A JSON string starting at `at` (the quote); \udcXX gives the byte back.
std::string JsonText(const std::string &text, std::size_t &at) {
    std::string out;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] != '\\') {
            out += text[at];
            continue;
        }
        const char c = text[++at];
        if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'r') out += '\r';
        else if (c == 'u') {
            const unsigned code = unsigned(std::stoul(text.substr(at + 1, 4), nullptr, 16));
            at += 4;
            if (code >= 0xDC80 && code <= 0xDCFF) out += char(code - 0xDC00);
            else if (code < 0x80) out += char(code);
            else out += '?';
        } else out += c;
    }
    ++at;
    return out;
}

// Each line must be one object with exactly these members in this order.
std::vector<Line> ReadReport(const std::string &text, std::string *error) {
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        Line l;
        std::size_t at = 0;
        auto expect = [&](const std::string &what) {
            if (raw.compare(at, what.size(), what) != 0) throw std::runtime_error("expected " + what + " at " + std::to_string(at));
            at += what.size();
        };
        auto number = [&] {
            std::size_t used = 0;
            const double value = std::stod(raw.substr(at), &used);
            at += used;
            return value;
        };
        try {
            expect("{\"source\":");
            l.source = JsonText(raw, at);
            expect(",\"outputs\":[");
            while (raw[at] == '"') {
                l.outputs.push_back(JsonText(raw, at));
                if (raw[at] == ',') ++at;
            }
            expect("],\"status\":");
            l.status = JsonText(raw, at);
            expect(",\"reason\":");
            l.reason = JsonText(raw, at);
            expect(",\"duration\":");
            l.duration = number();
            expect(",\"bytes\":");
            l.bytes = static_cast<long long>(number());
            expect(",\"seconds\":");
            l.seconds = number();
            expect("}");
            if (at != raw.size()) throw std::runtime_error("text after the object");
        } catch (const std::exception &e) {
            if (error) *error += raw + ": " + e.what() + "\n";
        }
        lines.push_back(l);
    }
    return lines;
}

#define REQUIRE_MACHINE(m) \
    if (!(m).valid()) FAIL() << "velorin-cli is not built in " << testsupport::BinDir()

}  // namespace

// Two runs at once, each with its own config.ini (so both start from the
// same running number), six sources of one name in six folders, all into
// one folder holding a file of the user's under the first name either would
// give. Each run is held just after claiming its first name until both are
// there, so the two are converting at the same time.
TEST(SharedFolder, TwoRunsWithTheirOwnSettingsNeverShareAName) {
    struct Case {
        const char *category;
        const char *userFile;  // the first name either run would give
        const char *extension;
        const char *videoCodec;
    };
    const Case cases[] = {
        {"PSP", "M4V20002.mp4", ".mp4", "mpeg4"},
        {"AVI", "00002_clip.avi", ".avi", "mpeg4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.category);
        TempDir root;
        Machine one(root.File("one")), two(root.File("two"));
        REQUIRE_MACHINE(one);
        REQUIRE_MACHINE(two);
        std::vector<std::string> sources;
        std::map<std::string, double> lengths;
        for (int i = 0; i < 6; ++i) {
            sources.push_back(root.File("clips/take" + std::to_string(i) + "/clip.avi"));
            lengths[sources.back()] = 1.0 + 0.4 * i;  // tells the outputs apart
            ASSERT_TRUE(MakeClip(sources.back(), lengths[sources.back()]));
        }
        const std::string shared = root.File("shared");
        fs::create_directories(shared);
        { std::ofstream(shared + "/" + c.userFile) << "the user's file"; }

        const std::vector<std::string> hold = {"VELORIN_SIGNAL_AT=output-claimed:STOP"};
        auto args = [&](int first, const std::string &report) {
            std::vector<std::string> a = {"--category", c.category, "--jobs", "2", "--output", shared, "--report", report};
            a.insert(a.end(), sources.begin() + first, sources.begin() + first + 3);
            return a;
        };
        const pid_t a = one.Start(args(0, root.File("one.jsonl")), hold);
        const pid_t b = two.Start(args(3, root.File("two.jsonl")), hold);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        for (pid_t pid : {a, b}) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
            ASSERT_TRUE(WIFSTOPPED(status)) << "a run ended before claiming a name: " << ReadFile(one.err())
                                            << ReadFile(two.err());
        }
        ::kill(a, SIGCONT);
        ::kill(b, SIGCONT);
        EXPECT_EQ(Machine::Finish(a), 0) << ReadFile(one.out()) << ReadFile(one.err());
        EXPECT_EQ(Machine::Finish(b), 0) << ReadFile(two.out()) << ReadFile(two.err());

        // The reports: every source once, each with an output of its own.
        std::string error;
        std::vector<Line> lines = ReadReport(ReadFile(root.File("one.jsonl")), &error);
        const std::vector<Line> more = ReadReport(ReadFile(root.File("two.jsonl")), &error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(lines.size(), 3u);
        EXPECT_EQ(more.size(), 3u);
        lines.insert(lines.end(), more.begin(), more.end());
        std::set<std::string> reported, videos;
        for (const Line &l : lines) {
            SCOPED_TRACE(l.source);
            EXPECT_TRUE(reported.insert(l.source).second) << "reported twice";
            EXPECT_EQ(l.status, "ok") << l.reason;
            ASSERT_FALSE(l.outputs.empty());
            const std::string video = l.outputs.front();
            EXPECT_TRUE(videos.insert(video).second) << video << " given twice";
            EXPECT_EQ(fs::path(video).parent_path(), fs::path(shared));
            EXPECT_EQ(fs::path(video).extension(), c.extension);
            // The output is this source's, not another run's written over it.
            const auto p = ProbeMedia(video);
            EXPECT_EQ(p.videoCodec, c.videoCodec) << video;
            EXPECT_NEAR(p.duration, lengths[l.source], 0.3) << video;
            EXPECT_NEAR(l.duration, lengths[l.source], 0.3);
            EXPECT_EQ(l.bytes, static_cast<long long>(fs::file_size(video)));
            EXPECT_GE(l.seconds, 0.0);
            EXPECT_TRUE(DecodesCleanly(video)) << video;
            if (std::string(c.category) == "PSP") {
                ASSERT_EQ(l.outputs.size(), 2u);
                EXPECT_EQ(l.outputs[1], video.substr(0, video.size() - 4) + ".THM");
                EXPECT_EQ(ReadFile(l.outputs[1]).substr(0, 2), "\xFF\xD8");
            }
        }
        EXPECT_EQ(reported, std::set<std::string>(sources.begin(), sources.end()));
        // Nothing else in the folder: the user's file as it was, no empty
        // claims, no bitmaps.
        EXPECT_EQ(ReadFile(shared + "/" + c.userFile), "the user's file");
        std::size_t files = 0;
        for (const auto &entry : fs::directory_iterator(shared)) {
            ++files;
            EXPECT_GT(entry.file_size(), 0u) << entry.path();
            EXPECT_NE(entry.path().extension(), ".bmp");
        }
        EXPECT_EQ(files, 1 + 6 * (std::string(c.category) == "PSP" ? 2u : 1u));
    }
}

// Settings that cannot be saved (the running numbers start over at every
// run): a second run into the same folder takes new names, a DVD folder
// included, and the first run's outputs stay as they were.
TEST(SharedFolder, UnsavedNumbersNeverReuseAName) {
    TempDir root;
    Machine machine(root.File("m"));
    REQUIRE_MACHINE(machine);
    // An installed copy keeps config.ini under XDG_CONFIG_HOME, here below a file.
    { std::ofstream(root.File("m/program/installed")); }
    { std::ofstream(root.File("plainfile")) << "x"; }
    const std::vector<std::string> unsaved = {"XDG_CONFIG_HOME=" + root.File("plainfile/config")};
    const std::string clip = root.File("clip.avi");
    ASSERT_TRUE(MakeClip(clip, 1.0));
    for (const std::string category : {"AVI", "VOB"}) {
        SCOPED_TRACE(category);
        const std::string out = root.File("out" + category);
        std::vector<std::string> outputs;
        for (int run = 0; run < 2; ++run) {
            const pid_t pid = machine.Start({"--category", category, "--output", out, "--report", "-", clip}, unsaved);
            ASSERT_EQ(Machine::Finish(pid), 0) << ReadFile(machine.err());
            EXPECT_NE(ReadFile(machine.err()).find("could not be saved"), std::string::npos) << ReadFile(machine.err());
            std::string error;
            const auto lines = ReadReport(ReadFile(machine.out()), &error);
            ASSERT_EQ(lines.size(), 1u) << error;
            ASSERT_FALSE(lines[0].outputs.empty());
            outputs.push_back(lines[0].outputs[0]);
            if (run == 0) {
                ASSERT_EQ(lines[0].bytes, static_cast<long long>(fs::file_size(outputs[0])));
            }
        }
        if (category == "AVI") {
            EXPECT_EQ(outputs, (std::vector<std::string>{out + "/00002_clip.avi", out + "/00003_clip.avi"}));
        } else {
            EXPECT_EQ(outputs, (std::vector<std::string>{out + "/00002_clip/MPEG2_1.vob", out + "/00003_clip/MPEG2_1.vob"}));
        }
        for (const auto &output : outputs) {
            EXPECT_NEAR(ProbeMedia(output).duration, 1.0, 0.3) << output;
            EXPECT_TRUE(DecodesCleanly(output)) << output;
        }
    }
}

// Any path bytes make a valid JSON string; bytes that are not UTF-8 come
// back from the \udcXX spelling.
TEST(SharedFolder, ReportStringsEscapeAnyBytes) {
    const struct {
        std::string bytes, json;
    } cases[] = {
        {"plain/clip.avi", "\"plain/clip.avi\""},
        {"quote\" back\\slash", "\"quote\\\" back\\\\slash\""},
        {"tab\tnew\nline\x01", "\"tab\\tnew\\nline\\u0001\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\""},
        {"latin1 caf\xe9.avi", "\"latin1 caf\\udce9.avi\""},
        {"cut \xe2\x82", "\"cut \\udce2\\udc82\""},
        {"overlong \xc0\xaf", "\"overlong \\udcc0\\udcaf\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\udced\\udca0\\udc80\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const std::string json = velorin::cli::JsonString(c.bytes);
        EXPECT_EQ(json, c.json);
        std::size_t at = 0;
        EXPECT_EQ(JsonText(json, at), c.bytes);
    }
}

// A report of a run with every kind of end, written to standard output
// while the other lines go to standard error; file names with quotes,
// accents and bytes that are not UTF-8 come through. Then the same run is stopped by SIGTERM once its
// first name is claimed: every file still gets its line, as interrupted,
// and nothing empty is left.
TEST(SharedFolder, ReportOfEveryEndAndOfAnInterruptedRun) {
    TempDir root;
    Machine machine(root.File("m"));
    REQUIRE_MACHINE(machine);
    // Names with a quote and an accent, and one that is not UTF-8.
    const std::string good = root.File("caf\xc3\xa9 \"cut\".avi"), broken = root.File("broken.avi"),
                      song = root.File("song.mp3"), missing = root.File("gone caf\xe9.avi");
    ASSERT_TRUE(MakeClip(good, 1.0));
    { std::ofstream(broken) << "not a video at all"; }
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=330:sample_rate=44100 -t 1 -c:a libmp3lame " +
                           Quote(song) + " 2>&1").c_str()),
              0);
    const std::string out = root.File("out");
    const pid_t pid = machine.Start({"--category", "AVI", "--jobs", "1", "--output", out, "--report", "-", good,
                                     broken, song, missing});
    EXPECT_EQ(Machine::Finish(pid), 1) << ReadFile(machine.err());
    std::string error;
    const auto lines = ReadReport(ReadFile(machine.out()), &error);
    EXPECT_EQ(error, "") << "standard output holds the report alone";
    ASSERT_EQ(lines.size(), 4u) << ReadFile(machine.out());
    std::map<std::string, Line> by;
    for (const Line &l : lines) by[l.source] = l;
    EXPECT_EQ(by[good].status, "ok");
    ASSERT_EQ(by[good].outputs.size(), 1u);
    EXPECT_NEAR(ProbeMedia(by[good].outputs[0]).duration, 1.0, 0.3);
    EXPECT_EQ(by[broken].status, "failed");
    EXPECT_NE(by[broken].reason.find("damaged"), std::string::npos) << by[broken].reason;
    EXPECT_EQ(by[song].status, "skipped");
    EXPECT_NE(by[song].reason.find("has no picture"), std::string::npos) << by[song].reason;
    EXPECT_EQ(by[missing].status, "failed");
    EXPECT_EQ(by[missing].reason, "no such file");
    for (const auto &name : {broken, song, missing}) EXPECT_TRUE(by[name].outputs.empty()) << name;
    EXPECT_NE(ReadFile(machine.err()).find("ok " + good), std::string::npos);

    // Interrupted at the first claim: the report still lists every file.
    const std::string report = root.File("report.jsonl");
    const std::string later = root.File("later");
    const pid_t stopped = machine.Start({"--category", "AVI", "--jobs", "1", "--output", later, "--report", report,
                                         good, good, good},
                                        {"VELORIN_SIGNAL_AT=output-claimed:TERM"});
    EXPECT_EQ(Machine::Finish(stopped), 143) << ReadFile(machine.err());
    const auto ended = ReadReport(ReadFile(report), &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(ended.size(), 3u) << ReadFile(report);
    for (const Line &l : ended) {
        EXPECT_EQ(l.status, "interrupted");
        EXPECT_EQ(l.source, good);
    }
    // What was converted so far stays (and plays); an empty claim does not.
    for (const auto &entry : fs::directory_iterator(later)) {
        EXPECT_GT(entry.file_size(), 0u) << entry.path();
        EXPECT_TRUE(DecodesCleanly(entry.path().string())) << entry.path();
    }
}
