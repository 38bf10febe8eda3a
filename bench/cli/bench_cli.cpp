// velorin-cli measured side by side with the ffmpeg command in one run:
//  1. four 10 s 1080p H.264 + AAC clips to PSP "Excellent Quality" with
//     --jobs 2 (and --jobs 1), against ffmpeg converting them one after
//     another with the same codecs, size, rate control and sample rate;
//  2. the cost of each file in a batch: twenty 3 s clips against one 60 s
//     clip of the same pictures, both with --jobs 1;
//  3. the peak memory of one worker (its max RSS from wait4).
// Run by hand, under the build lock: build/bin/bench_cli
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double seconds = 0;
    int status = -1;
    long maxRssKb = 0;
    std::string err;
};

// Runs argv with stdout/stderr to files; wall time and the child's max RSS.
Run Spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv, const std::string &errFile) {
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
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
        wait4(pid, &status, 0, &usage);
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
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

}  // namespace

int main() {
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

    // 1. Four 1080p phone clips to PSP.
    auto cliRun = [&](const std::string &jobs, const std::string &out, const std::vector<std::string> &files) {
        std::vector<std::string> args = {cli, "--category", "PSP", "--profile", "Excellent Quality", "--jobs", jobs,
                                         "--output", out};
        args.insert(args.end(), files.begin(), files.end());
        return Spawn(args, env, err);
    };
    const Run jobs2 = cliRun("2", dir + "/psp2", clips);
    const Run jobs1 = cliRun("1", dir + "/psp1", clips);
    // The same work with the ffmpeg command, file by file: MPEG-4 Part 2 at
    // 900 kbps (one-pass, one second of tolerance, GOP 12, no B-frames,
    // qmin 3), letterboxed into 368x208 at 24000/1001, AAC 96 kbps stereo
    // at 24 kHz (the rate the encoder gives the PSP), MP4.
    const auto toolStart = Clock::now();
    bool toolOk = true;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        toolOk = Shell("ffmpeg -v error -y -i " + clips[i] +
                       " -vf 'scale=368:208:force_original_aspect_ratio=decrease,pad=368:208:(ow-iw)/2:(oh-ih)/2' "
                       "-r 24000/1001 -c:v mpeg4 -b:v 900k -bt 900k -g 12 -bf 0 -qmin 3 -c:a aac -b:a 96k -ar 24000 "
                       "-ac 2 " + dir + "/tool" + std::to_string(i) + ".mp4") && toolOk;
    }
    const double tool = std::chrono::duration<double>(Clock::now() - toolStart).count();
    std::printf("\n1. four 10 s 1080p H.264 clips to PSP \"Excellent Quality\"\n");
    std::printf("   velorin-cli --jobs 2   %6.2f s (status %d)\n", jobs2.seconds, jobs2.status);
    std::printf("   velorin-cli --jobs 1   %6.2f s (status %d)\n", jobs1.seconds, jobs1.status);
    std::printf("   ffmpeg, file by file   %6.2f s%s\n", tool, toolOk ? "" : " (failed)");
    std::printf("   ratio --jobs 2 / ffmpeg: %.2f (target at most 0.75)\n", jobs2.seconds / tool);
    std::printf("   ratio --jobs 1 / ffmpeg: %.2f\n", jobs1.seconds / tool);

    // 2. Twenty short files against one long one with the same pictures.
    std::vector<std::string> shorts;
    const std::string longClip = dir + "/long.avi";
    Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=sample_rate=44100 -t 60 "
          "-c:v mpeg4 -q:v 4 -c:a mp3 " + longClip);
    for (int i = 0; i < 20; ++i) {
        shorts.push_back(dir + "/short" + std::to_string(i) + ".avi");
        Shell("ffmpeg -v error -y -ss " + std::to_string(3 * i) + " -i " + longClip + " -t 3 -c copy " + shorts.back());
    }
    const Run batch20 = cliRun("1", dir + "/many", shorts);
    const Run one60 = cliRun("1", dir + "/one", {longClip});
    const auto toolShortStart = Clock::now();
    for (int i = 0; i < 20; ++i)
        Shell("ffmpeg -v error -y -i " + shorts[std::size_t(i)] +
              " -vf 'scale=368:208:force_original_aspect_ratio=decrease,pad=368:208:(ow-iw)/2:(oh-ih)/2' "
              "-r 24000/1001 -c:v mpeg4 -b:v 900k -bt 900k -g 12 -bf 0 -qmin 3 -c:a aac -b:a 96k -ar 24000 -ac 2 " +
              dir + "/toolshort" + std::to_string(i) + ".mp4");
    const double toolShort = std::chrono::duration<double>(Clock::now() - toolShortStart).count();
    std::printf("\n2. per-file cost: twenty 3 s clips against one 60 s clip of the same pictures (--jobs 1)\n");
    std::printf("   twenty files   %6.2f s (status %d)\n", batch20.seconds, batch20.status);
    std::printf("   one file       %6.2f s (status %d)\n", one60.seconds, one60.status);
    std::printf("   ffmpeg, twenty files one by one %6.2f s\n", toolShort);
    std::printf("   cost of each file beyond its pictures: %.0f ms (target under 150 ms)\n",
                (batch20.seconds - one60.seconds) / 20 * 1000);
    std::printf("   twenty files / ffmpeg twenty files: %.2f\n", batch20.seconds / toolShort);

    // 3. Memory.
    std::printf("\n3. peak memory (max RSS)\n");
    std::printf("   one worker, 1080p PSP jobs: %.0f MB (target under 300 MB)\n", WorkerPeakKb(jobs2.err) / 1024.0);
    std::printf("   the command, largest of its processes (wait4): %.0f MB\n", jobs2.maxRssKb / 1024.0);

    fs::remove_all(dir);
    return jobs2.status == 0 && jobs1.status == 0 ? 0 : 1;
}
