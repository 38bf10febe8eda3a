// Output types 23..32 through the graph (file source, splitter, decoders,
// the encoder filter) against the ffmpeg command with the same encoder,
// options, size, rate and sound, in the same run: wall and processor time
// of each, and their ratios (below 1.0: the graph is the quicker). Each
// conversion runs in a child process of its own so its processor time is
// its own. Prints figures only.
//
//   bench_dravik_today [seconds [case [pairs]]]
//     seconds: length of the 1080p source, default 30
//     case: only the cases whose name holds this text (e.g. "PSP"; "" all)
//     pairs: runs of each side, alternating which goes first, default 1;
//       with more, the ratios are given as min / median / max
//   VELORIN_BENCH_SIDE=graph|ffmpeg runs one side only (for a profiler).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "graph.h"
#include "probe.h"

using namespace dravik;
using namespace dravik::test;

namespace {

struct Cost {
    bool ok = false;
    double wall = 0, cpu = 0;
};

template <class Fn>
Cost InChild(Fn &&fn) {
    Cost c;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) return c;
    if (pid == 0) _exit(fn() ? 0 : 1);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) return c;
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return c;
}

Cost ThroughGraph(const std::string &src, const Mpeg2Parameter &p) {
    return InChild([&] {
        ConversionGraph g;
        if (!g.Open(src, OutputTypes::IsAudioOnly(p.OutputType))) {
            std::fprintf(stderr, "graph: %s\n", g.why.c_str());
            return false;
        }
        g.Deliver(p);
        const bool done = g.RunToEnd(3600000) == EC_COMPLETE;
        return SUCCEEDED(g.control->Stop()) && done;
    });
}

Cost WithCommand(const std::string &args) {
    return InChild([&] {
        const std::string cmd = "exec ffmpeg -nostdin -v error -y " + args + " >/dev/null 2>&1";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        return false;
    });
}

struct Case {
    const char *name;
    int type;
    const char *ext;
    int w, h;          // 0: the source's
    std::string args;  // the ffmpeg command's, after -i <source>
};

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const std::string only = argc > 2 ? argv[2] : "";
    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const char *sideEnv = std::getenv("VELORIN_BENCH_SIDE");
    const std::string side = sideEnv ? sideEnv : "";
    TempDir dir;
    // A 1080p phone-like clip: grain on moving detail, 29.97 fps, H.264 +
    // AAC 48 kHz.
    const std::string src = dir.File("phone1080.mp4");
    Capture("ffmpeg -nostdin -v error -y -f lavfi -i \"testsrc2=size=1920x1080:rate=30000/1001,noise=alls=6:allf=t,"
          "gblur=sigma=0.6\" -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t " + std::to_string(seconds) +
          " -c:v libx264 -preset ultrafast -b:v 17M -c:a aac -b:a 192k " + Quote(src) + " 2>&1");
    if (!std::filesystem::exists(src)) {
        std::fprintf(stderr, "cannot make the source with the ffmpeg command\n");
        return 1;
    }
    // The encoders get the filter's thread count on both sides.
    const std::string threads =
        std::to_string(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    const std::string aac = " -c:a aac -b:a 128k -ar 44100 -ac 2";
    const std::string opus = " -c:a libopus -b:a 128k -ar 48000 -ac 2";
    const std::string hd = " -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 -threads " + threads;
    // An HD source made SD is remixed, once scaled, to the SD colour
    // matrix its tags name, as the encoder filter does; without it the
    // command's file would carry BT.709 values tagged BT.601.
    const std::string toSd = ",colormatrix=bt709:bt601";
    const std::string sd = " -pix_fmt yuv420p -color_primaries smpte170m -color_trc smpte170m -colorspace smpte170m -threads " + threads;
    const Case cases[] = {
        {"H.264 High CRF 20 + AAC", OutputTypes::H264, ".mp4", 0, 0, "-c:v libx264 -profile:v high -crf 20" + hd + aac},
        {"HEVC fast CRF 22 hvc1 + AAC", OutputTypes::Hevc, ".mp4", 0, 0,
         "-c:v libx265 -preset fast -crf 22 -x265-params log-level=error -tag:v hvc1" + hd + aac},
        {"AV1 SVT preset 8 CRF 28 + AAC", OutputTypes::Av1, ".mp4", 0, 0, "-c:v libsvtav1 -preset 8 -crf 28" + hd + aac},
        {"VP9 good/4 CRF 28 + Opus", OutputTypes::WebM, ".webm", 0, 0,
         "-c:v libvpx-vp9 -crf 28 -b:v 0 -deadline good -cpu-used 4 -row-mt 1" + hd + opus},
        {"PSP AVC Main 3.0 480x272 + AAC", OutputTypes::PspAvc, ".mp4", 480, 272,
         "-vf scale=480:270:flags=bicubic" + toSd + ",pad=480:272:0:1 -c:v libx264 -profile:v main -level 3.0 -bf 0 -crf 20" + sd +
             " -c:a aac -b:a 128k -ar 24000 -ac 2 -f psp"},
        {"iPod AVC Baseline 640x480 + AAC", OutputTypes::IpodAvc, ".m4v", 640, 480,
         "-vf scale=640:360:flags=bicubic" + toSd + ",pad=640:480:0:60 -c:v libx264 -profile:v baseline -level 3.0 -crf 20 "
         "-maxrate 1500k -bufsize 1500k" + sd + aac + " -f ipod"},
        {"M4A AAC", OutputTypes::M4a, ".m4a", 0, 0, "-vn" + aac + " -f ipod"},
        {"FLAC", OutputTypes::Flac, ".flac", 0, 0, "-vn -c:a flac -sample_fmt s16 -ar 44100 -ac 2"},
        {"Opus", OutputTypes::Opus, ".opus", 0, 0, "-vn" + opus},
    };

    std::printf("source: %.0f s of 1920x1080 29.97 fps H.264 + AAC 48 kHz; %s encoder threads\n", seconds, threads.c_str());
    std::printf("%-34s %9s %9s %7s %9s %9s %7s  %s\n", "case", "graph s", "ffmpeg s", "wall", "graph cpu", "ffmpeg cpu",
                "cpu", "bytes graph / ffmpeg");
    for (const Case &c : cases) {
        if (std::string(c.name).find(only) == std::string::npos) continue;
        const std::string ours = dir.File(std::string("ours") + std::to_string(c.type) + c.ext);
        const std::string theirs = dir.File(std::string("theirs") + std::to_string(c.type) + c.ext);
        Mpeg2Parameter p = ConversionGraph::Record(c.type, ours.c_str());
        p.FrameWidth = c.w ? c.w : 1920;
        p.FrameHeight = c.h ? c.h : 1080;
        p.FrameRate = 0;  // the source's
        p.VbrType = VbrTypeConstantQuality;
        p.OutputQuality = kQualityLevelDefault;
        p.SampleRate = 44100;
        const std::string command = "-i " + Quote(src) + " " + c.args + " " + Quote(theirs);
        if (!side.empty()) {
            const Cost one = side == "graph" ? ThroughGraph(src, p) : WithCommand(command);
            std::printf("%-34s %s %s: %.2f s, cpu %.2f s\n", c.name, side.c_str(), one.ok ? "ok" : "FAILED", one.wall, one.cpu);
            if (side != "graph") std::printf("  ffmpeg %s\n", command.c_str());
            continue;
        }
        std::vector<double> wall, cpu;
        bool ok = true;
        for (int i = 0; i < pairs && ok; ++i) {
            // Alternating which side goes first evens out a warm cache.
            Cost a, b;
            if (i % 2 == 0) {
                a = ThroughGraph(src, p);
                b = WithCommand(command);
            } else {
                b = WithCommand(command);
                a = ThroughGraph(src, p);
            }
            if (!a.ok || !b.ok) {
                std::printf("%-34s %9.2f %9.2f FAILED (graph %s, ffmpeg %s)\n", c.name, a.wall, b.wall,
                            a.ok ? "ok" : "failed", b.ok ? "ok" : "failed");
                ok = false;
                break;
            }
            wall.push_back(a.wall / b.wall);
            cpu.push_back(a.cpu / b.cpu);
            std::printf("%-34s %9.2f %9.2f %7.2f %9.2f %9.2f %7.2f  %ju / %ju\n", c.name, a.wall, b.wall, a.wall / b.wall,
                        a.cpu, b.cpu, a.cpu / b.cpu, static_cast<std::uintmax_t>(std::filesystem::file_size(ours)),
                        static_cast<std::uintmax_t>(std::filesystem::file_size(theirs)));
            std::fflush(stdout);
        }
        if (ok && pairs > 1) {
            auto spread = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                char text[64];
                std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
                return std::string(text);
            };
            std::printf("%-34s wall min/median/max %s, cpu %s\n", c.name, spread(wall).c_str(), spread(cpu).c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
