// How long the preview takes to show the picture at a typed time in a clip
// whose key frames are far apart (1920x1080 H.264 at 30 fps, a key frame
// every 10 s): a seek of the paused preview and the snapshot of the picture
// it then shows, through the graph library the way the program drives it,
// against the ffmpeg command's accurate seek to the same time writing one
// picture (which also opens the file each time). Each round times every
// target both ways in turn; prints the rounds, the medians and the ratio.
// Run by hand: build/bin/bench_brantel_seek [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brantel/brantel.h"
#include "fixtures.h"
#include "testsupport/process.h"

using Clock = std::chrono::steady_clock;

namespace {
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    brantel_test::TempDir dir;
    const std::string source = dir.File("gop10s.mp4");
    if (!brantel_test::MakeMedia(source, "-f lavfi -i testsrc2=size=1920x1080:rate=30,noise=alls=8:allf=t -f lavfi -i "
                                         "sine=frequency=440:sample_rate=48000 -t 25 -c:v libx264 -preset superfast "
                                         "-pix_fmt yuv420p -b:v 8M -g 300 -keyint_min 300 -sc_threshold 0 -c:a aac")) {
        std::fprintf(stderr, "could not make the source with ffmpeg\n");
        return 1;
    }
    Initialize();
    if (!Create() || !RenderFile(source.c_str()) || !Pause()) {
        std::fprintf(stderr, "the preview graph could not be built\n");
        return 1;
    }
    const std::string bmp = dir.File("shown.bmp"), tool = dir.File("tool.bmp");
    SnapshotBitmap(bmp.c_str());  // the first picture is there
    // Late in a group of pictures is the worst case: up to 10 s decoded.
    const double targets[] = {7.0, 19.5, 3.3, 13.0};
    std::vector<double> graph, command, ratio;
    for (int r = 0; r < rounds; ++r) {
        for (double t : targets) {
            const auto t0 = Clock::now();
            if (!SetCurrentPosition(t) || !SnapshotBitmap(bmp.c_str())) {
                std::fprintf(stderr, "the preview could not show %.2f s\n", t);
                return 1;
            }
            const double g = Seconds(Clock::now() - t0);
            char seek[32];
            std::snprintf(seek, sizeof seek, "%.3f", t);
            const auto t1 = Clock::now();
            if (!testsupport::Succeeds("ffmpeg -nostdin -hide_banner -loglevel error -y -ss " + std::string(seek) +
                                     " -i '" + source + "' -frames:v 1 '" + tool + "'")) {
                std::fprintf(stderr, "ffmpeg could not seek to %.2f s\n", t);
                return 1;
            }
            const double c = Seconds(Clock::now() - t1);
            graph.push_back(g);
            command.push_back(c);
            ratio.push_back(g / c);
            std::printf("round %d, %5.2f s: preview %.3f s, ffmpeg %.3f s, ratio %.2f\n", r + 1, t, g, c, g / c);
            std::fflush(stdout);
        }
    }
    Stop();
    DeleteFilterGraph();
    std::printf("source: 25 s of 1920x1080 H.264 30 fps, a key frame every 10 s\n");
    std::printf("preview seek + snapshot (median): %.3f s\n", Median(graph));
    std::printf("ffmpeg accurate seek + one picture (median): %.3f s\n", Median(command));
    std::printf("ratio preview/ffmpeg (median): %.2f\n", Median(ratio));
    Uninitialize();
    return 0;
}
