// Media files through the graph library's exports, as the program drives
// them: quick info, track list, a frame grab, open, seeks (also hostile
// ones), and a short conversion. The first input byte picks the file name
// extension, the rest is the file. Nothing may crash or hang; every
// failure must be a false result. FUZZ_VERBOSE=1 prints how far each input
// got (replaying a finding).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <string>
#include <thread>

#include "brantel/brantel.h"
#include "contract/mpeg2parameter.h"
#include "scratch.h"

namespace {

const char *const kExtensions[] = {".avi", ".mp4", ".mpg", ".mkv", ".mp3", ".wav",
                                   ".flv", ".rm",  ".mov", ".wmv", ".3gp", ".vob"};

std::string BinFolder() {
    if (const char *bin = std::getenv("VELORIN_BIN"); bin && *bin) return bin;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

// The filter modules register themselves as the program does at start.
void Register(const std::string &name) {
    void *module = ::dlopen((BinFolder() + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return;
    using RegisterFn = std::int32_t (*)();
    if (auto reg = reinterpret_cast<RegisterFn>(::dlsym(module, "DllRegisterServer"))) reg();
}

int g_completions = 0;
std::int32_t BRANTEL_API OnComplete() {
    ++g_completions;
    return 1;
}

void Convert(const std::string &out, double duration, bool audioOnly) {
    g_completions = 0;
    Mpeg2Parameter p;
    std::memset(&p, 0, sizeof p);
    p.SourcePath = "";
    p.OutputPath = out.c_str();
    p.OutputType = audioOnly ? OutputTypes::Mp3 : OutputTypes::Mp4;
    p.FrameRateMode = 2;
    p.AspectRatio = 1;
    p.VbrType = 1;
    p.ChannelMode = 2;
    p.VideoBitsPerSec = 200000;
    p.AudioBitsPerSec = 64000;
    p.Reserved1 = "";
    p.Reserved2 = "";
    p.Title = "fuzz";
    p.FrameRate = 25;
    p.FrameRateBase = 1;
    p.FrameWidth = 96;
    p.FrameHeight = 64;
    p.OutputQuality = 6;
    p.SampleRate = 22050;
    p.VolumeScale = 256;
    p.ThreeGpSize = 3;
    Set_CallBackEC_COMPLETE(&OnComplete);
    if (!ReplaceRenderWithMpeg2Enc(audioOnly ? 1 : 0) || !SetMpeg2Parameter(&p)) return;
    const double stop = std::isfinite(duration) && duration > 0 ? std::min(duration, 0.5) : 0.5;
    SetStartStopPosition(0, stop);
    if (!Run()) return;
    // The graph runs on its own threads; its end arrives as an event.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_completions == 0) {
        HandleEvent(0, 0);
        if (GetLastGraphError(nullptr, nullptr, nullptr, 0)) break;
        if (std::chrono::steady_clock::now() > deadline) fuzz::Fail("the conversion neither ended nor failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Stop();
    if (std::getenv("FUZZ_VERBOSE"))
        std::fprintf(stderr, "conversion: %s\n", g_completions ? "ended" : "failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bool ready = [] {
        Register("dravik.ax");
        Register("rmsp.ax");
        Register("qtalt.ax");
        return Initialize();
    }();
    if (!ready || size < 2) return 0;
    const std::string path = fuzz::ScratchFile(std::string("input") + kExtensions[data[0] % std::size(kExtensions)]);
    fuzz::WriteFile(path, data + 1, size - 1);
    const double at = data[1] / 64.0;

    std::int32_t width = 0, height = 0, tracks = 0;
    GetVideInfoQuick(path.c_str(), 0, &width, &height);
    GetAudioTrackCount(path.c_str(), &tracks);
    char info[256] = {};
    GetAudioTrackInfo(path.c_str(), 0, info, sizeof info);
    const std::string bmp = fuzz::ScratchFile("grab.bmp");
    GrabFrameFromMovie(path.c_str(), bmp.c_str(), at);
    GrabFrameFromMovie(path.c_str(), bmp.c_str(), std::numeric_limits<double>::quiet_NaN());

    if (std::getenv("FUZZ_VERBOSE"))
        std::fprintf(stderr, "quick info %dx%d, %d audio tracks\n", int(width), int(height), int(tracks));
    if (Create()) {
        if (RenderFile(path.c_str())) {
            double duration = 0;
            GetDuration(&duration);
            const bool hasVideo = GetVideoSize(&width, &height) && width > 0 && height > 0;
            SetCurrentPosition(at);
            SetCurrentPosition(std::numeric_limits<double>::infinity());
            SetCurrentPosition(-1);
            SnapshotBitmap(bmp.c_str());
            SetCurrentPosition(0);
            Convert(fuzz::ScratchFile(hasVideo ? "out.mp4" : "out.mp3"), duration, !hasVideo);
        }
        Stop();
        DeleteFilterGraph();
    }
    return 0;
}
