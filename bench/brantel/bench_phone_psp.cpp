// Converts a phone-shaped clip (1920x1080 H.264 High at 30 fps with 48 kHz
// AAC in MP4) to the PSP output (368x208 MPEG-4 at 900 kbit/s + AAC 96 kbit/s
// at 24000 Hz) through the graph library, the way the program drives it, and
// with the ffmpeg command using the same codecs, size, rate control and
// sample rate; also times the ffmpeg command only decoding the clip. Each
// round runs the three in turn so a drift in the machine's load touches all
// of them; prints every round, the medians and the ratios.
// Run by hand: build/bin/bench_brantel_phone [rounds] [seconds] [graph]
// ("graph" runs only the graph's conversions, e.g. under a profiler).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "brantel/brantel.h"
#include "contract/mpeg2parameter.h"
#include "fixtures.h"
#include "testsupport/process.h"

using Clock = std::chrono::steady_clock;

namespace {
bool g_done = false;
std::int32_t BRANTEL_API OnComplete() {
    g_done = true;
    return 0;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Peak resident memory of this process, in MB.
double PeakMegabytes() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    double mb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) mb = std::atof(line + 6) / 1024.0;
    std::fclose(f);
    return mb;
}

// One conversion through the graph; -1 on failure.
double ConvertThroughGraph(const std::string &source, const std::string &out, double length) {
    Mpeg2Parameter p;
    std::memset(&p, 0, sizeof p);
    p.SourcePath = source.c_str();
    p.OutputPath = out.c_str();
    p.OutputType = OutputTypes::Psp;
    p.FrameRateMode = 1;
    p.AspectRatio = 1;
    p.VbrType = 1;
    p.ChannelMode = 2;
    p.VideoBitsPerSec = 900000;
    p.AudioBitsPerSec = 96000;
    p.MaxFileSize = static_cast<std::int32_t>(3145728000u);
    p.Reserved1 = p.Reserved2 = p.Title = "";
    p.FrameRate = 30000;
    p.FrameRateBase = 1001;
    p.FrameWidth = 368;
    p.FrameHeight = 208;
    p.OutputQuality = 3;
    p.KeepInputRatio = 1;
    p.Reversal = 1;
    p.SampleRate = 44100;
    p.VolumeScale = 256;
    p.ThreeGpSize = 3;

    g_done = false;
    const auto t0 = Clock::now();
    if (!Create() || !RenderFile(source.c_str()) || !Set_CallBackEC_COMPLETE(&OnComplete) ||
        !ReplaceRenderWithMpeg2Enc(0) || !SetMpeg2Parameter(&p) || !SetStartStopPosition(0, length) || !Run()) {
        std::fprintf(stderr, "the conversion graph could not be built\n");
        DeleteFilterGraph();
        return -1;
    }
    const auto deadline = t0 + std::chrono::minutes(5);
    while (!g_done && Clock::now() < deadline) {
        HandleEvent(0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Stop();
    DeleteFilterGraph();
    if (!g_done) {
        std::fprintf(stderr, "no completion within 5 minutes\n");
        return -1;
    }
    return Seconds(Clock::now() - t0);
}

double Timed(const std::string &command) {
    const auto t0 = Clock::now();
    if (!testsupport::Succeeds(command)) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return -1;
    }
    return Seconds(Clock::now() - t0);
}
}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const double length = argc > 2 ? std::atof(argv[2]) : 30.0;
    const bool graphOnly = argc > 3 && std::strcmp(argv[3], "graph") == 0;
    brantel_test::TempDir dir;
    const std::string source = dir.File("phone.mp4");
    const std::string viaGraph = dir.File("graph.mp4");
    const std::string viaTool = dir.File("tool.mp4");
    // Grain keeps the picture from compressing to nothing, so the decoder
    // works at a phone's bit rate.
    if (!brantel_test::MakeMedia(source, "-f lavfi -i testsrc2=size=1920x1080:rate=30,noise=alls=8:allf=t -f lavfi -i "
                                         "sine=frequency=440:sample_rate=48000 -t " + std::to_string(length) +
                                         " -c:v libx264 -preset superfast -profile:v high -pix_fmt yuv420p "
                                         "-b:v 12M -maxrate 16M -bufsize 16M -g 30 -bf 0 -c:a aac -ac 2 -b:a 128k")) {
        std::fprintf(stderr, "could not make the source with ffmpeg\n");
        return 1;
    }
    if (!brantel_test::RegisterModule("dravik.ax")) {
        std::fprintf(stderr, "dravik.ax could not be registered\n");
        return 1;
    }
    Initialize();

    const std::string tool = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + source +
                             "' -vf scale=368:208 -r 30000/1001 -c:v mpeg4 -b:v 900k -bt 900k -qmin 3 -g 12 -bf 0 "
                             "-c:a aac -b:a 96k -ar 24000 -ac 2 -f psp '" + viaTool + "'";
    const std::string decode = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + source + "' -f null -";
    std::vector<double> graph, command, decodeOnly, ratio;
    for (int r = 0; r < rounds; ++r) {
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        const double g = ConvertThroughGraph(source, viaGraph, length);
        const double cpu1 = CpuSeconds(RUSAGE_SELF);
        if (graphOnly) {
            std::printf("round %d: graph %.3f s, %.2f s of processor time\n", r + 1, g, cpu1 - cpu0);
            continue;
        }
        const double cpu2 = CpuSeconds(RUSAGE_CHILDREN);
        const double c = Timed(tool);
        const double cpu3 = CpuSeconds(RUSAGE_CHILDREN);
        const double d = Timed(decode);
        const double cpu4 = CpuSeconds(RUSAGE_CHILDREN);
        if (g < 0 || c < 0 || d < 0) return 1;
        graph.push_back(g);
        command.push_back(c);
        decodeOnly.push_back(d);
        ratio.push_back(g / c);
        std::printf("round %d: graph %.3f s (%.2f s processor), ffmpeg %.3f s (%.2f s), ratio %.2f, "
                    "ffmpeg decoding only %.3f s (%.2f s)\n",
                    r + 1, g, cpu1 - cpu0, c, cpu3 - cpu2, g / c, d, cpu4 - cpu3);
        std::fflush(stdout);
    }
    if (graphOnly) return 0;
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("source: %.1f s of 1920x1080 H.264 High 30 fps + AAC 48 kHz; output %.2f s, %s %sx%s\n", length,
                brantel_test::ProbeDouble(viaGraph, "", "duration"),
                brantel_test::Probe(viaGraph, "v:0", "codec_name").c_str(),
                brantel_test::Probe(viaGraph, "v:0", "width").c_str(),
                brantel_test::Probe(viaGraph, "v:0", "height").c_str());
    std::printf("graph library conversion (median): %.3f s (%.1f x real time), peak memory %.0f MB\n", Median(graph),
                length / Median(graph), PeakMegabytes());
    std::printf("ffmpeg command (median):           %.3f s (%.1f x real time), peak memory %.0f MB\n",
                Median(command), length / Median(command), children.ru_maxrss / 1024.0);
    std::printf("ffmpeg decoding only (median):     %.3f s\n", Median(decodeOnly));
    std::printf("ratio graph/ffmpeg (median):       %.2f\n", Median(ratio));
    Uninitialize();
    return 0;
}
