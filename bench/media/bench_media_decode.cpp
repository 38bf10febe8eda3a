// Decoding through a graph against the ffmpeg command on the same file.
//
// Makes (in a temporary folder) a 30 s 640x480 MPEG-4 AVI with MP3 audio
// and a 1920x1080 MPEG-4 AVI, builds source -> splitter -> decoders and
// ends each decoder in a Null Renderer (the conversion graph's shape),
// removes the clock and runs to completion. Prints the graph's wall time,
// `ffmpeg -i <file> -f null -` on the same file, their ratio (target 1.2 or
// less), and the peak resident memory while the 1080p source decodes
// (target under 200 MB).
//
//   bench_media_decode [seconds]     (default 30)
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "graphrun.h"
#include "testsupport/files.h"
#include "testsupport/media.h"

namespace {

using namespace benchmedia;

long StatusKb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

bool Make(const std::string &path, const std::string &size, int seconds) {
    return testsupport::MakeMedia(path, "-f lavfi -i testsrc=size=" + size +
                                            ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t " +
                                            std::to_string(seconds) + " -c:v mpeg4 -q:v 4 -g 12 -c:a libmp3lame -b:a 128k");
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const testsupport::TempDir dir("bench-media");
    if (dir.Path().empty()) return 1;
    const std::string vga = dir.File("vga.avi"), hd = dir.File("hd.avi");
    std::printf("making fixtures (%d s 640x480, 10 s 1920x1080 MPEG-4 AVI)...\n", seconds);
    std::fflush(stdout);
    if (!Make(vga, "640x480", seconds) || !Make(hd, "1920x1080", 10)) {
        std::fprintf(stderr, "ffmpeg could not make the fixtures\n");
        return 1;
    }
    CoInitialize(nullptr);
    MediaRegisterBuiltins();  // also keeps the framework library linked in

    // Memory first, so the peak belongs to the 1080p decode.
    const long before = StatusKb("VmRSS:");
    Result h = DecodeThroughGraph(hd);
    const long peak = StatusKb("VmHWM:");
    std::printf("1080p decode: %s in %.2f s; resident before %.1f MB, peak %.1f MB (target < 200 MB)\n",
                h.ok ? "complete" : "FAILED", h.run, before / 1024.0, peak / 1024.0);

    Result g = DecodeThroughGraph(vga);
    const double ff = FfmpegNull(vga);
    const double frames = seconds * 25.0;
    std::printf("graph : %s, build %.3f s, run %.3f s (%.0f frames/s)\n", g.ok ? "complete" : "FAILED", g.build, g.run, frames / g.run);
    std::printf("ffmpeg -f null: %.3f s (%.0f frames/s)\n", ff, ff > 0 ? frames / ff : 0.0);
    if (g.ok && ff > 0) std::printf("ratio graph/ffmpeg: %.2f (target <= 1.2)\n", g.run / ff);

    CoUninitialize();
    return g.ok && h.ok ? 0 : 1;
}
