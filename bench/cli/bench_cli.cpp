// velorin-cli measured against the ffmpeg command doing the same work, in
// one run, in alternating pairs (the order flips every pair, so a load that
// comes and goes touches both sides alike):
//  1. four 10 s 1080p H.264 + AAC phone clips to PSP "Excellent Quality"
//     with --jobs 2, against ffmpeg file by file (its own threads) and
//     against ffmpeg two at a time with one thread each (xargs -P2);
//  2. one 30 s 1080p clip to PSP with --jobs 1;
//  3. twenty 3 s 640x480 clips to AVI with --jobs 2 (the default on two
//     cores), against ffmpeg file by file;
//  4. the peak memory of one worker on 1080p.
// Each comparison prints wall time and processor time (user + system of
// the whole process tree) of every pair, the ratios min / median / max,
// and how many cores the ffmpeg command kept busy (processor / wall), which
// bounds what its loop leaves for a second job. The load average is
// printed before and after: figures on a busy machine are noisy.
// Run by hand, under the build lock: build/bin/bench_cli [PAIRS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double wall = 0;
    double cpu = 0;  // user + system of the process and every descendant it reaped
    int status = -1;
    long maxRssKb = 0;
    std::string err;
};

// Runs argv with stdout to /dev/null and stderr to a file.
Run Spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv, const std::string &errFile) {
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char **e = environ; *e; ++e) envText.push_back(*e);
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char *> env;
    for (auto &e : envText) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run run;
    pid_t pid = -1;
    const auto start = Clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
        int status = 0;
        rusage usage{};
        // Linux reports the child together with the descendants it reaped.
        wait4(pid, &status, 0, &usage);
        run.wall = std::chrono::duration<double>(Clock::now() - start).count();
        run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.maxRssKb = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    run.err = text.str();
    return run;
}

bool Shell(const std::string &command) { return std::system(command.c_str()) == 0; }

long WorkerPeakKb(const std::string &err) {
    const auto at = err.find("worker peak memory ");
    return at == std::string::npos ? -1 : std::atol(err.c_str() + at + 19);
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread Of(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

void PrintSpread(const char *what, const Spread &s, const char *target) {
    std::printf("   %-28s %.2f / %.2f / %.2f%s%s\n", what, s.min, s.median, s.max, *target ? "   target: " : "", target);
}

// Alternating pairs of ours() and theirs(); prints every pair and the ratios.
struct Comparison {
    std::vector<Run> ours, theirs;
};

Comparison Alternate(int pairs, const char *oursName, const char *theirsName, const std::function<Run()> &ours,
                     const std::function<Run()> &theirs) {
    Comparison c;
    for (int i = 0; i < pairs; ++i) {
        if (i % 2 == 0) {
            c.ours.push_back(ours());
            c.theirs.push_back(theirs());
        } else {
            c.theirs.push_back(theirs());
            c.ours.push_back(ours());
        }
        const Run &a = c.ours.back(), &b = c.theirs.back();
        std::printf("   pair %d: %s %6.2f s wall %6.2f s cpu (status %d) | %s %6.2f s wall %6.2f s cpu (status %d)\n", i + 1,
                    oursName, a.wall, a.cpu, a.status, theirsName, b.wall, b.cpu, b.status);
        std::fflush(stdout);
    }
    return c;
}

void PrintRatios(const Comparison &c, const char *wallTarget, const char *cpuTarget) {
    std::vector<double> wall, cpu, cores;
    for (std::size_t i = 0; i < c.ours.size(); ++i) {
        wall.push_back(c.ours[i].wall / c.theirs[i].wall);
        cpu.push_back(c.ours[i].cpu / c.theirs[i].cpu);
        cores.push_back(c.theirs[i].cpu / c.theirs[i].wall);
    }
    PrintSpread("wall ratio min/median/max", Of(wall), wallTarget);
    PrintSpread("cpu ratio min/median/max", Of(cpu), cpuTarget);
    PrintSpread("ffmpeg's cores busy", Of(cores), "");
}

}  // namespace

int main(int argc, char **argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string bin = std::getenv("VELORIN_BIN") ? std::getenv("VELORIN_BIN")
                                                       : fs::read_symlink("/proc/self/exe").parent_path().string();
    char pattern[] = "/tmp/bench-cli-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    // A copy of the program in a folder of its own, so config.ini is ours.
    const std::string program = dir + "/program";
    fs::create_directories(program);
    fs::copy_file(bin + "/velorin-cli", program + "/velorin-cli");
    for (const auto &entry : fs::directory_iterator(bin)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".so") != std::string::npos || (name.size() > 3 && name.substr(name.size() - 3) == ".ax"))
            fs::create_symlink(entry.path(), program + "/" + name);
    }
    const std::string cli = program + "/velorin-cli";
    const std::vector<std::string> env = {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/xdg", "VELORIN_CLI_STATS=1"};
    const std::string err = dir + "/stderr.txt";
    const std::string load = LoadAverage();

    std::printf("making fixtures...\n");
    std::vector<std::string> clips;
    for (int i = 0; i < 4; ++i) {
        clips.push_back(dir + "/phone" + std::to_string(i) + ".mp4");
        if (!Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i "
                   "sine=frequency=" + std::to_string(300 + 100 * i) + ":sample_rate=48000 -t 10 -c:v libx264 "
                   "-preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k " + clips.back())) {
            std::fprintf(stderr, "ffmpeg could not make the fixtures\n");
            return 1;
        }
    }
    const std::string longPhone = dir + "/phone30.mp4";
    Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=sample_rate=48000 -t 30 "
          "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k " + longPhone);
    std::vector<std::string> shorts;
    for (int i = 0; i < 20; ++i) {
        shorts.push_back(dir + "/short" + std::to_string(i) + ".mp4");
        Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=30 -f lavfi -i sine=frequency=" +
              std::to_string(200 + 20 * i) + ":sample_rate=44100 -t 3 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
              "-c:a aac " + shorts.back());
    }
    std::printf("load average before: %s (figures on a busy machine are noisy)\n", load.c_str());

    auto cliRun = [&](const std::string &category, const std::string &jobs, const std::vector<std::string> &files) {
        fs::remove_all(dir + "/out");
        std::vector<std::string> args = {cli, "--category", category, "--jobs", jobs, "--output", dir + "/out"};
        if (category == "PSP") args.insert(args.begin() + 3, {"--profile", "Excellent Quality"});
        args.insert(args.end(), files.begin(), files.end());
        return Spawn(args, env, err);
    };
    // The same work as the PSP profile: MPEG-4 Part 2 at 900 kbps (one pass,
    // one second of tolerance, GOP 12, no B-frames, qmin 3), letterboxed into
    // 368x208 at 24000/1001, AAC 96 kbps stereo at 24 kHz, MP4. The scaled
    // HD picture is remixed to the SD colour matrix the output is tagged
    // with, as the encoder filter does; without it the command's files
    // would carry BT.709 values tagged BT.601.
    const std::string pspArgs = "-vf 'scale=368:208:force_original_aspect_ratio=decrease,colormatrix=bt709:bt601,"
                                "pad=368:208:(ow-iw)/2:(oh-ih)/2' "
                                "-r 24000/1001 -c:v mpeg4 -b:v 900k -bt 900k -g 12 -bf 0 -qmin 3 -c:a aac -b:a 96k -ar 24000 -ac 2";
    // And as AVI: MPEG-4 Part 2 (FMP4) 640x480 at 15000/1001, 900 kbps, MP3
    // 96 kbps stereo at 44.1 kHz.
    const std::string aviArgs = "-vf scale=640:480 -r 15000/1001 -c:v mpeg4 -vtag FMP4 -b:v 900k -c:a libmp3lame -b:a 96k "
                                "-ar 44100 -ac 2";
    auto fileByFile = [&](const std::vector<std::string> &files, const std::string &args, const std::string &ext,
                          const std::string &threads) {
        std::string script;
        for (std::size_t i = 0; i < files.size(); ++i)
            script += "ffmpeg -v error -y -i " + files[i] + " " + threads + args + " " + dir + "/tool" + std::to_string(i) + ext + " && ";
        return Spawn({"sh", "-c", script + "true"}, {}, err);
    };
    auto twoAtATime = [&](const std::vector<std::string> &files, const std::string &args, const std::string &ext) {
        std::string list;
        for (const auto &f : files) list += f + "\n";
        std::ofstream(dir + "/list.txt") << list;
        std::ofstream(dir + "/one.sh") << "exec ffmpeg -v error -y -threads 1 -filter_threads 1 -i \"$1\" -threads 1 " + args +
                                              " \"$1.tool" + ext + "\"\n";
        return Spawn({"sh", "-c", "xargs -P2 -n1 sh " + dir + "/one.sh < " + dir + "/list.txt"}, {}, err);
    };

    long peakKb = -1, peakOneJobKb = -1;  // workers of --jobs 2, of --jobs 1
    std::printf("\n1. four 10 s 1080p H.264 clips to PSP \"Excellent Quality\", velorin-cli --jobs 2\n");
    std::printf("   against ffmpeg file by file:\n");
    Comparison c1 = Alternate(
        pairs, "velorin", "ffmpeg",
        [&] {
            Run r = cliRun("PSP", "2", clips);
            peakKb = std::max(peakKb, WorkerPeakKb(r.err));
            return r;
        },
        [&] { return fileByFile(clips, pspArgs, ".mp4", ""); });
    PrintRatios(c1, "wall median at most 0.75", "");
    std::printf("   against ffmpeg two at a time, one thread each (xargs -P2):\n");
    Comparison c1b = Alternate(
        pairs, "velorin", "ffmpeg -P2",
        [&] {
            Run r = cliRun("PSP", "2", clips);
            peakKb = std::max(peakKb, WorkerPeakKb(r.err));
            return r;
        },
        [&] { return twoAtATime(clips, pspArgs, ".mp4"); });
    PrintRatios(c1b, "wall median at most 1.0", "");

    std::printf("\n2. one 30 s 1080p clip to PSP, velorin-cli --jobs 1, against ffmpeg\n");
    Comparison c2 = Alternate(
        pairs, "velorin", "ffmpeg",
        [&] {
            Run r = cliRun("PSP", "1", {longPhone});
            peakOneJobKb = std::max(peakOneJobKb, WorkerPeakKb(r.err));
            return r;
        },
        [&] { return fileByFile({longPhone}, pspArgs, ".mp4", ""); });
    PrintRatios(c2, "at most 0.95", "at most 1.0");

    std::printf("\n3. twenty 3 s 640x480 clips to AVI, velorin-cli --jobs 2, against ffmpeg file by file\n");
    Comparison c3 = Alternate(
        pairs, "velorin", "ffmpeg", [&] { return cliRun("AVI", "2", shorts); },
        [&] { return fileByFile(shorts, aviArgs, ".avi", ""); });
    PrintRatios(c3, "wall median at most 0.65", "");

    std::printf("\n4. peak memory of one worker on 1080p (max RSS), target at most 110 MiB:\n"
                "   --jobs 2 (one decoder thread each): %.0f MiB; --jobs 1 (the decoder's own threads): %.0f MiB\n",
                peakKb / 1024.0, peakOneJobKb / 1024.0);
    std::printf("\nload average after: %s\n", LoadAverage().c_str());

    fs::remove_all(dir);
    bool ok = true;
    for (const Comparison *c : {&c1, &c1b, &c2, &c3})
        for (const Run &r : c->ours) ok = ok && r.status == 0;
    return ok ? 0 : 1;
}
