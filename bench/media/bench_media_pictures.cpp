// Deinterlacing and tone mapping in the decoder against the ffmpeg command
// running the same filters.
//
// Makes (in a temporary folder) a 1920x1080 interlaced H.264 clip (top
// field first, fast motion) and a 1920x1080 HEVC 10-bit HLG clip, decodes
// each through source -> splitter -> decoder -> Null Renderer with no clock,
// and times `ffmpeg -i <clip> -vf <the decoder's filters> -f null -` on the
// same file, and the plain ffmpeg decode, so the filters' own share shows.
// Prints times, frames per second and the ratio graph/ffmpeg with the same
// filters (target 1.0 or less). Tone mapping is timed both ways the decoder
// can do it: through its colour table (what it does) and with the full
// chain on every picture (what the ffmpeg command does).
//
//   bench_media_pictures [seconds]     (default 5)
#include <cstdio>

#include "graphrun.h"
#include "mediaff/picturefilter.h"
#include "testsupport/files.h"
#include "testsupport/media.h"

namespace {

using namespace benchmedia;

// What the decoder builds for these clips (see PictureFilter): bwdif one
// picture per picture; HLG linearised with reference white at 1.0,
// Möbius-mapped up to the assumed 1000 cd/m² peak, BT.709 out.
const char *kDeinterlace = "bwdif=mode=send_frame:parity=auto:deint=interlaced";
const char *kToneMapHlg =
    "zscale=tin=18:pin=9:min=9:rin=limited:t=linear:p=9:npl=203,format=gbrpf32le,zscale=tin=linear:pin=9:p=709,"
    "tonemap=mobius:param=0.9:desat=0:peak=4.9261,zscale=tin=linear:pin=709:t=709:m=709:r=limited:d=ordered,format=yuv420p";

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const testsupport::TempDir dir("bench-pictures");
    if (dir.Path().empty()) return 1;
    const std::string interlaced = dir.File("tff1080.mkv"), hlg = dir.File("hlg1080.mkv");
    const std::string t = " -t " + std::to_string(seconds) + " ";
    std::printf("making fixtures (%d s 1920x1080i25 H.264, %d s 1920x1080p25 HEVC 10-bit HLG)...\n", seconds, seconds);
    std::fflush(stdout);
    using testsupport::MakeMedia;
    if (!MakeMedia(interlaced, "-f lavfi -i testsrc2=size=1920x1080:rate=50" + t +
                                   "-vf tinterlace=mode=interleave_top,setfield=tff -c:v libx264 -preset ultrafast -crf 18 "
                                   "-flags +ildct+ilme -x264opts tff=1") ||
        !MakeMedia(hlg, "-f lavfi -i testsrc2=size=1920x1080:rate=25" + t +
                            "-vf format=gbrp,zscale=tin=709:pin=709:min=gbr:t=arib-std-b67:p=2020:m=2020_ncl:r=limited:"
                            "npl=203,format=yuv420p10le -c:v libx265 -preset ultrafast -x265-params log-level=error "
                            "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc")) {
        std::fprintf(stderr, "ffmpeg could not make the fixtures\n");
        return 1;
    }
    CoInitialize(nullptr);
    MediaRegisterBuiltins();

    const double frames = seconds * 25.0;
    bool ok = true;
    struct Case {
        const char *name;
        std::string path;
        const char *filters;  // what the decoder runs, for the ffmpeg command
        bool exact;           // tone mapping by the full chain
    };
    const Case cases[] = {{"1080i deinterlace", interlaced, kDeinterlace, false},
                          {"1080p HLG tone map", hlg, kToneMapHlg, false},
                          {"  (full chain)", hlg, kToneMapHlg, true}};
    for (const Case &c : cases) {
        mediaff::PictureFilter::SetExactToneMapping(c.exact);
        // The plain ffmpeg decode shows what the filters themselves cost.
        const double plain = FfmpegNull(c.path);
        const double ff = FfmpegNull(c.path, c.filters);
        const std::uint64_t graphs = mediaff::PictureFilter::GraphsBuilt();
        const Result g = DecodeThroughGraph(c.path);
        // The decoder filtered: it built its graph.
        if (mediaff::PictureFilter::GraphsBuilt() == graphs) {
            std::printf("%s: the decoder built no filter graph\n", c.name);
            ok = false;
        }
        ok = ok && g.ok && ff > 0;
        std::printf("%-20s ffmpeg decode only %.2f s (%.0f frames/s); with filters %.2f s (%.0f frames/s); graph %s%.2f s (%.0f frames/s)",
                    c.name, plain, plain > 0 ? frames / plain : 0.0, ff, ff > 0 ? frames / ff : 0.0, g.ok ? "" : "FAILED ", g.run,
                    g.run > 0 ? frames / g.run : 0.0);
        if (g.ok && ff > 0) std::printf("; ratio graph/ffmpeg %.2f (target <= 1.0)", g.run / ff);
        std::printf("\n");
        std::fflush(stdout);
    }

    mediaff::PictureFilter::SetExactToneMapping(false);
    CoUninitialize();
    return ok ? 0 : 1;
}
