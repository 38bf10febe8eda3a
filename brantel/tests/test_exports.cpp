// libbrantel.so as the program uses it: loaded with dlopen, every export
// found by name, the filter modules registered the way the program does at
// start-up (dlopen, DllRegisterServer). Real files made by ffmpeg; outputs
// checked with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <dlfcn.h>
#include <unistd.h>

#include "brantel/brantel.h"
#include "contract/mpeg2parameter.h"
#include "fixtures.h"
#include "com/com.h"
#include "platform/testpoint.h"
#include "platform/window.h"

using namespace brantel_test;

namespace {

// ---- the export table, by name ---------------------------------------------------
struct Api {
    void *module = nullptr;
#define BRANTEL_FN(name) decltype(&::name) name = nullptr;
    BRANTEL_FN(Initialize) BRANTEL_FN(Uninitialize) BRANTEL_FN(Create) BRANTEL_FN(Create2)
    BRANTEL_FN(DeleteFilterGraph) BRANTEL_FN(DeleteFilterGraph2) BRANTEL_FN(IsGraphCreated)
    BRANTEL_FN(IsGraphCreated2) BRANTEL_FN(RenderFile) BRANTEL_FN(RenderFile2) BRANTEL_FN(RenderFileSet)
    BRANTEL_FN(Run) BRANTEL_FN(Pause) BRANTEL_FN(Pause2) BRANTEL_FN(Stop) BRANTEL_FN(IsRunning)
    BRANTEL_FN(IsRunning2) BRANTEL_FN(GetCurrentPosition) BRANTEL_FN(SetCurrentPosition) BRANTEL_FN(ScrubToPosition)
    BRANTEL_FN(SetCurrentPosition2) BRANTEL_FN(GetDuration) BRANTEL_FN(GetDuration2)
    BRANTEL_FN(SetStartStopPosition) BRANTEL_FN(SetDisplayWindow) BRANTEL_FN(SetDisplayWindow2)
    BRANTEL_FN(ResizeVideoWindow) BRANTEL_FN(ResizeVideoWindow2) BRANTEL_FN(GetVideoSize) BRANTEL_FN(GetVideoDisplaySize)
    BRANTEL_FN(SnapshotBitmap) BRANTEL_FN(SetNotifyWindow) BRANTEL_FN(SetNotifyWindow2) BRANTEL_FN(HandleEvent)
    BRANTEL_FN(Set_CallBackEC_COMPLETE) BRANTEL_FN(NotifyOwnerMessage) BRANTEL_FN(ReplaceRenderWithMpeg2Enc)
    BRANTEL_FN(SetMpeg2Parameter) BRANTEL_FN(GetVersionOfFFEncoder) BRANTEL_FN(GrabAndDrawBitMap_Create)
    BRANTEL_FN(GrabAndDrawBitMap_Create2) BRANTEL_FN(GrabAndDrawBitMap_IsCreated)
    BRANTEL_FN(GrabAndDrawBitMap_IsCreated2) BRANTEL_FN(GrabAndDrawBitMap_Free) BRANTEL_FN(GrabAndDrawBitMap_Free2)
    BRANTEL_FN(GrabAndDrawBitMap_SetDisplayWindow) BRANTEL_FN(GrabAndDrawBitMap_SetDisplayWindow2)
    BRANTEL_FN(GrabAndDrawBitMap_Grab) BRANTEL_FN(GrabAndDrawBitMap_Grab2) BRANTEL_FN(GrabAndDrawBitMap_Draw)
    BRANTEL_FN(GrabAndDrawBitMap_Draw2) BRANTEL_FN(GrabFrameFromMovie) BRANTEL_FN(GrabFrameFromMovie_2)
    BRANTEL_FN(GetVideInfoQuick) BRANTEL_FN(AddToObjectTable) BRANTEL_FN(TestModule)
    BRANTEL_FN(BCBLoadVCWin32Stdcall) BRANTEL_FN(DoInOneStep) BRANTEL_FN(GetLastGraphError)
    BRANTEL_FN(GetLastRenderResult) BRANTEL_FN(SetAudioTrack) BRANTEL_FN(GetAudioTrackCount)
    BRANTEL_FN(GetAudioTrackInfo) BRANTEL_FN(SetSubtitle) BRANTEL_FN(GetSubtitleProblem) BRANTEL_FN(GetSubtitleCount)
    BRANTEL_FN(GetSubtitleInfo) BRANTEL_FN(GetSubtitleSource)
#undef BRANTEL_FN
    int found = 0;
    std::string missing;

    template <class T>
    void Bind(T *slot, const char *name) {
        *slot = reinterpret_cast<T>(dlsym(module, name));
        if (*slot)
            ++found;
        else
            missing += std::string(name) + " ";
    }

    bool Load() {
        const std::string path = BinDir() + "/libbrantel.so";
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) return false;
#define BIND(name) Bind(&name, #name);
        BIND(Initialize) BIND(Uninitialize) BIND(Create) BIND(Create2) BIND(DeleteFilterGraph)
        BIND(DeleteFilterGraph2) BIND(IsGraphCreated) BIND(IsGraphCreated2) BIND(RenderFile) BIND(RenderFile2)
        BIND(RenderFileSet) BIND(Run) BIND(Pause) BIND(Pause2) BIND(Stop) BIND(IsRunning) BIND(IsRunning2)
        BIND(GetCurrentPosition) BIND(SetCurrentPosition) BIND(ScrubToPosition) BIND(SetCurrentPosition2) BIND(GetDuration)
        BIND(GetDuration2) BIND(SetStartStopPosition) BIND(SetDisplayWindow) BIND(SetDisplayWindow2)
        BIND(ResizeVideoWindow) BIND(ResizeVideoWindow2) BIND(GetVideoSize) BIND(GetVideoDisplaySize) BIND(SnapshotBitmap)
        BIND(SetNotifyWindow) BIND(SetNotifyWindow2) BIND(HandleEvent) BIND(Set_CallBackEC_COMPLETE)
        BIND(NotifyOwnerMessage) BIND(ReplaceRenderWithMpeg2Enc) BIND(SetMpeg2Parameter)
        BIND(GetVersionOfFFEncoder) BIND(GrabAndDrawBitMap_Create) BIND(GrabAndDrawBitMap_Create2)
        BIND(GrabAndDrawBitMap_IsCreated) BIND(GrabAndDrawBitMap_IsCreated2) BIND(GrabAndDrawBitMap_Free)
        BIND(GrabAndDrawBitMap_Free2) BIND(GrabAndDrawBitMap_SetDisplayWindow)
        BIND(GrabAndDrawBitMap_SetDisplayWindow2) BIND(GrabAndDrawBitMap_Grab) BIND(GrabAndDrawBitMap_Grab2)
        BIND(GrabAndDrawBitMap_Draw) BIND(GrabAndDrawBitMap_Draw2) BIND(GrabFrameFromMovie)
        BIND(GrabFrameFromMovie_2) BIND(GetVideInfoQuick) BIND(AddToObjectTable) BIND(TestModule)
        BIND(BCBLoadVCWin32Stdcall) BIND(DoInOneStep) BIND(GetLastGraphError)
        BIND(GetLastRenderResult) BIND(SetAudioTrack) BIND(GetAudioTrackCount) BIND(GetAudioTrackInfo)
        BIND(SetSubtitle) BIND(GetSubtitleProblem) BIND(GetSubtitleCount) BIND(GetSubtitleInfo) BIND(GetSubtitleSource)
#undef BIND
        return true;
    }
};

Api &Brantel() {
    static Api api;
    return api;
}

// The shared fixtures: each file is made on first use (ctest runs every
// test in its own process, so nothing is made that a test does not need).
class Media : public ::testing::Environment {
public:
    static TempDir *dir;
    static bool haveEncoder, haveQuickTime, haveRealMedia;

    static const std::string &Make(const char *name, const char *kind, const char *codecs) {
        static std::map<std::string, std::string> made;
        auto it = made.find(name);
        if (it != made.end()) return it->second;
        const std::string path = dir->File(name);
        bool ok = false;
        if (std::strcmp(kind, "av") == 0) ok = MakeAudioVideo(path, 2.0, codecs);
        else if (std::strcmp(kind, "v") == 0) ok = MakeVideoOnly(path, 2.0, codecs);
        else ok = MakeAudioOnly(path, 2.0, codecs);
        EXPECT_TRUE(ok) << "ffmpeg could not make " << name;
        return made.emplace(name, path).first->second;
    }
    static const std::string &avi() { return Make("clip.avi", "av", "-c:v mpeg4 -q:v 5 -c:a mp3"); }
    static const std::string &videoOnly() { return Make("silent.avi", "v", "-c:v mpeg4"); }
    static const std::string &audioOnly() { return Make("tone.mp4", "a", "-c:a aac"); }
    static const std::string &wmv() { return Make("clip.wmv", "av", "-c:v wmv2 -c:a wmav2"); }
    static const std::string &mov() { return Make("clip.mov", "av", "-c:v mpeg4 -c:a aac"); }
    static const std::string &rm() { return Make("clip.rm", "av", "-c:v rv10 -c:a ac3"); }
    static const std::string &mpg() { return Make("clip.mpg", "av", "-c:v mpeg1video -c:a mp2"); }

    void SetUp() override {
        dir = new TempDir();
        ASSERT_TRUE(Brantel().Load()) << dlerror();
        haveEncoder = RegisterModule("dravik.ax");
        haveQuickTime = RegisterModule("qtalt.ax");
        haveRealMedia = RegisterModule("rmsp.ax");
        ASSERT_TRUE(Brantel().Initialize());
    }
    void TearDown() override {
        Brantel().DeleteFilterGraph();
        Brantel().DeleteFilterGraph2();
        Brantel().Uninitialize();
        delete dir;
    }
};
TempDir *Media::dir = nullptr;
bool Media::haveEncoder = false, Media::haveQuickTime = false, Media::haveRealMedia = false;
const auto *const kMedia = ::testing::AddGlobalTestEnvironment(new Media);

// The framework's graph manager and media detector live in
// libvelorin_media.so; a build without them cannot run graphs at all.
constexpr CLSID kFilterGraph{0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr CLSID kMediaDet{0x65BD0711, 0x24D2, 0x4FF7, {0x93, 0x24, 0xED, 0x2E, 0x5D, 0x3A, 0xBA, 0xFA}};
#define NEED_GRAPH() \
    if (!ComIsClassRegistered(kFilterGraph)) GTEST_SKIP() << "libvelorin_media.so has no graph manager"
#define NEED_DETECTOR() \
    if (!ComIsClassRegistered(kMediaDet)) GTEST_SKIP() << "libvelorin_media.so has no media detector"
#define NEED_ENCODER() \
    NEED_GRAPH();        \
    if (!Media::haveEncoder) GTEST_SKIP() << "dravik.ax is not built in " << BinDir()

class Exports : public ::testing::Test {
protected:
    Api &b = Brantel();
    void TearDown() override {
        if (b.IsGraphCreated()) {
            b.Stop();
            b.SetNotifyWindow(nullptr);
        }
        b.DeleteFilterGraph();
        b.DeleteFilterGraph2();
    }
    // Velorin's order for one source: close, Create, RenderFile.
    bool Open(const std::string &path) {
        if (b.IsGraphCreated()) {
            b.Stop();
            b.SetNotifyWindow(nullptr);
            b.DeleteFilterGraph();
        }
        return b.Create() && b.RenderFile(path.c_str());
    }
};

}  // namespace

TEST_F(Exports, EveryExportIsThereByName) {
    EXPECT_EQ(b.found, 68) << "missing: " << b.missing;
    EXPECT_STREQ(b.TestModule(), "TestModule OK!");
    EXPECT_STREQ(b.BCBLoadVCWin32Stdcall(), "BCB Load VC_Win32 Dll by __stdcall mode is OK!");
    EXPECT_FALSE(b.RenderFileSet(0, 0));
}

TEST_F(Exports, LifecycleAndSlots) {
    NEED_GRAPH();
    EXPECT_TRUE(b.Initialize());  // already initialised on this thread: still true
    EXPECT_TRUE(b.Uninitialize());
    EXPECT_FALSE(b.IsGraphCreated());
    EXPECT_FALSE(b.DeleteFilterGraph());
    EXPECT_TRUE(b.Create());
    EXPECT_TRUE(b.IsGraphCreated());
    EXPECT_FALSE(b.IsGraphCreated2());
    EXPECT_TRUE(b.Create2());
    EXPECT_TRUE(b.IsGraphCreated2());
    EXPECT_TRUE(b.DeleteFilterGraph());
    EXPECT_FALSE(b.IsGraphCreated());
    EXPECT_TRUE(b.IsGraphCreated2());
    EXPECT_FALSE(b.Run());
    EXPECT_TRUE(b.DeleteFilterGraph2());
    EXPECT_FALSE(b.DeleteFilterGraph2());
    // A Create over a live instance replaces it.
    EXPECT_TRUE(b.Create());
    EXPECT_TRUE(b.Create());
    EXPECT_TRUE(b.IsGraphCreated());
}

TEST_F(Exports, RenderRulesByExtension) {
    NEED_GRAPH();
    const std::string upper = Media::dir->File("UPPER.MPG");
    const std::string noDot = Media::dir->File("nodot");
    const std::string otherExt = Media::dir->File("clip.mkv");
    for (const auto &[from, to] : {std::pair{Media::mpg(), upper}, {Media::avi(), noDot}, {Media::avi(), otherExt}})
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);

    struct Case { std::string path; bool rendered; };
    const Case cases[] = {
        {Media::avi(), true}, {Media::mpg(), true}, {upper, true}, {Media::wmv(), true},
        {otherExt, true},  // unknown extension: plain render
        {noDot, false}, {Media::dir->File("missing.avi"), false},
    };
    for (const Case &c : cases) EXPECT_EQ(Open(c.path), c.rendered) << c.path;

    // A path whose only dot is its first character is not rendered.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(Media::dir->Path());
    std::filesystem::copy_file(Media::avi(), ".avi", std::filesystem::copy_options::overwrite_existing);
    EXPECT_FALSE(Open(".avi"));
    std::filesystem::current_path(cwd);

    // Without instance nothing renders.
    b.DeleteFilterGraph();
    EXPECT_FALSE(b.RenderFile(Media::avi().c_str()));
    EXPECT_FALSE(b.RenderFile2(Media::avi().c_str()));
}

// A file whose container cannot be read is refused as unreadable, which a
// missing decoder is not; a file cut short that still opens renders.
TEST_F(Exports, BadFilesAreRefusedWithTheirReason) {
    NEED_GRAPH();
    const std::string empty = Media::dir->File("empty.avi");
    const std::string garbage = Media::dir->File("garbage.mp4");
    const std::string cut = Media::dir->File("cut.avi");
    const std::string phone = Media::dir->File("phone.mp4"), noIndex = Media::dir->File("phone_cut.mp4");
    const std::string garbageMov = Media::dir->File("garbage.mov");
    const std::string unknownCodec = Media::dir->File("unknown_codec.wav");
    Succeeds("truncate -s 0 '" + empty + "'");
    Succeeds("head -c 200000 /dev/urandom > '" + garbage + "'");
    Succeeds("head -c 50000 /dev/urandom > '" + garbageMov + "'");
    Succeeds("head -c 3000 '" + Media::avi() + "' > '" + cut + "'");
    // A phone clip's index (moov) comes last: cut in half, it has none.
    ASSERT_TRUE(MakeAudioVideo(phone, 4.0, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"));
    Succeeds("head -c " + std::to_string(std::filesystem::file_size(phone) / 2) + " '" + phone + "' > '" + noIndex + "'");
    // A WAV whose format tag no decoder knows: the container reads fine.
    ASSERT_TRUE(MakeAudioOnly(unknownCodec, 1.0, "-c:a pcm_s16le"));
    Succeeds("printf '\\064\\022' | dd of='" + unknownCodec + "' bs=1 seek=20 conv=notrunc 2>/dev/null");

    struct Case {
        std::string path;
        bool unreadable;
    } cases[] = {{empty, true}, {garbage, true}, {noIndex, true}, {unknownCodec, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(Open(c.path));
        std::int32_t result = 0;
        ASSERT_TRUE(b.GetLastRenderResult(&result));
        EXPECT_NE(result, 0);
        EXPECT_EQ(BrantelSourceUnreadable(result), c.unreadable) << std::hex << result;
    }
    if (Media::haveQuickTime) {
        EXPECT_FALSE(Open(garbageMov));
        std::int32_t result = 0;
        ASSERT_TRUE(b.GetLastRenderResult(&result));
        EXPECT_TRUE(BrantelSourceUnreadable(result)) << std::hex << result;
    }
    // A path without extension is refused by rule, not as damaged.
    EXPECT_FALSE(Open(Media::dir->File("no_extension")));
    std::int32_t result = 0;
    ASSERT_TRUE(b.GetLastRenderResult(&result));
    EXPECT_FALSE(BrantelSourceUnreadable(result));
    // A good file after a bad one reports success.
    ASSERT_TRUE(Open(phone));
    ASSERT_TRUE(b.GetLastRenderResult(&result));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(b.GetLastRenderResult(nullptr));
    // A file cut short either fails to render or plays to a clean end.
    if (Open(cut)) {
        double d = 0;
        b.GetDuration(&d);
        EXPECT_TRUE(std::isfinite(d));
    }
    b.DeleteFilterGraph();
    EXPECT_FALSE(b.GetLastRenderResult(&result));
}

TEST_F(Exports, LongPathsBeyondTheOldLimitRender) {
    NEED_GRAPH();
    std::string deep = Media::dir->Path();
    while (deep.size() < 400) deep += "/a_rather_long_folder_name";
    std::filesystem::create_directories(deep);
    const std::string path = deep + "/clip.avi";
    std::filesystem::copy_file(Media::avi(), path, std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(Open(path));
}

TEST_F(Exports, MovNeedsTheQuickTimeSource) {
    NEED_GRAPH();
    if (!Media::haveQuickTime) GTEST_SKIP() << "qtalt.ax is not built in " << BinDir();
    EXPECT_TRUE(Open(Media::mov()));
    double d = 0;
    EXPECT_TRUE(b.GetDuration(&d));
    EXPECT_NEAR(d, 2.0, 0.2);
    if (Media::haveEncoder) {
        EXPECT_TRUE(b.ReplaceRenderWithMpeg2Enc(0));
    }
    // A .mov the source cannot open is not reported as rendered.
    const std::string garbage = Media::dir->File("garbage.mov");
    Succeeds("head -c 50000 /dev/urandom > '" + garbage + "'");
    EXPECT_FALSE(Open(garbage));
    EXPECT_FALSE(Open(Media::dir->File("missing.mov")));
}

TEST_F(Exports, RealMediaThroughThePreAddedFilters) {
    NEED_GRAPH();
    if (!Media::haveRealMedia) GTEST_SKIP() << "rmsp.ax is not built in " << BinDir();
    EXPECT_TRUE(Open(Media::rm()));
    std::int32_t w = 0, h = 0;
    EXPECT_TRUE(b.GetVideoSize(&w, &h));
    EXPECT_EQ(w, 320);
    if (Media::haveEncoder) {
        EXPECT_TRUE(b.ReplaceRenderWithMpeg2Enc(0));
    }
}

TEST_F(Exports, DurationAndVideoSizeOfRealFiles) {
    NEED_GRAPH();
    for (const std::string &path : {Media::avi(), Media::mpg(), Media::wmv()}) {
        ASSERT_TRUE(Open(path)) << path;
        double d = 0;
        EXPECT_TRUE(b.GetDuration(&d)) << path;
        EXPECT_NEAR(d, ProbeDouble(path, "", "duration"), 0.15) << path;
        std::int32_t w = 0, h = 0;
        EXPECT_TRUE(b.GetVideoSize(&w, &h)) << path;
        EXPECT_EQ(w, 320) << path;
        EXPECT_EQ(h, 240) << path;
    }
    // The second instance answers for its own file only.
    ASSERT_TRUE(b.Create2());
    ASSERT_TRUE(b.RenderFile2(Media::audioOnly().c_str()));
    double d2 = 0;
    EXPECT_TRUE(b.GetDuration2(&d2));
    EXPECT_NEAR(d2, 2.0, 0.15);
}

TEST_F(Exports, RunPauseStopAndSeeking) {
    NEED_GRAPH();
    ASSERT_TRUE(Open(Media::avi()));
    EXPECT_FALSE(b.IsRunning());
    EXPECT_TRUE(b.Pause());
    EXPECT_TRUE(b.Pause());
    EXPECT_TRUE(b.SetCurrentPosition(1.0));
    EXPECT_TRUE(b.Run());
    EXPECT_TRUE(b.Run());
    EXPECT_TRUE(b.IsRunning());
    double pos = -1;
    EXPECT_TRUE(b.GetCurrentPosition(&pos));
    EXPECT_GE(pos, 0.0);
    EXPECT_LE(pos, 2.1);
    EXPECT_TRUE(b.Stop());
    EXPECT_FALSE(b.IsRunning());
    EXPECT_TRUE(b.Stop());
    EXPECT_FALSE(b.IsRunning2());
}

TEST_F(Exports, VideoWindowWithoutOwnerAndForwardedMessages) {
    NEED_GRAPH();
    ASSERT_TRUE(Open(Media::avi()));
    EXPECT_TRUE(b.SetDisplayWindow(nullptr));
    EXPECT_TRUE(b.ResizeVideoWindow(0, 0, 320, 240));
    EXPECT_TRUE(b.NotifyOwnerMessage(nullptr, 3, 0, 0));
    EXPECT_FALSE(b.SetDisplayWindow2(nullptr));  // no second instance
}

namespace {
// A window system with one 640x360 window whose video surfaces record what
// the renderer does with them.
class RecordingWindows : public platform::WindowSystem {
public:
    struct Surface : platform::VideoSurface {
        mutable std::mutex lock;
        HWND owner = nullptr;
        bool visible = false;
        RECT geometry{};
        int presented = 0, lastWidth = 0, lastHeight = 0;
        void SetOwner(HWND o) override { std::lock_guard<std::mutex> g(lock); owner = o; }
        HWND Owner() const override { std::lock_guard<std::mutex> g(lock); return owner; }
        void SetVisible(bool v) override { std::lock_guard<std::mutex> g(lock); visible = v; }
        bool Visible() const override { std::lock_guard<std::mutex> g(lock); return visible; }
        void SetGeometry(int l, int t, int w, int h) override {
            std::lock_guard<std::mutex> g(lock);
            geometry = RECT{l, t, l + w, t + h};
        }
        RECT Geometry() const override { std::lock_guard<std::mutex> g(lock); return geometry; }
        // Pictures presented so far and the size of the last one.
        int Presented(int *w = nullptr, int *h = nullptr) const {
            std::lock_guard<std::mutex> g(lock);
            if (w) *w = lastWidth;
            if (h) *h = lastHeight;
            return presented;
        }
        void Present(const platform::VideoPicture &p) override {
            std::lock_guard<std::mutex> g(lock);
            ++presented;
            lastWidth = p.width;
            lastHeight = p.height;
        }
    };
    static HWND Window() { return reinterpret_cast<HWND>(0x5150); }
    bool PostMessage(HWND, UINT, WPARAM, LPARAM) override { return true; }
    bool GetClientRect(HWND w, RECT *r) override {
        if (w != Window()) return false;
        *r = RECT{0, 0, 640, 360};
        return true;
    }
    bool IsWindow(HWND w) override { return w == Window(); }
    std::unique_ptr<platform::VideoSurface> CreateVideoSurface() override {
        auto s = std::make_unique<Surface>();
        std::lock_guard<std::mutex> g(lock_);
        surfaces_.push_back(s.get());
        return s;
    }
    Surface *Last() {
        std::lock_guard<std::mutex> g(lock_);
        return surfaces_.empty() ? nullptr : surfaces_.back();
    }

private:
    std::mutex lock_;
    std::vector<Surface *> surfaces_;
};
}  // namespace

TEST_F(Exports, VideoIsPlacedInTheOwnerWindow) {
    NEED_GRAPH();
    RecordingWindows windows;
    platform::InstallWindowSystem(&windows);
    ASSERT_TRUE(Open(Media::avi()));
    RecordingWindows::Surface *surface = windows.Last();
    ASSERT_NE(surface, nullptr) << "the video renderer made no surface";
    EXPECT_TRUE(b.SetDisplayWindow(RecordingWindows::Window()));
    EXPECT_EQ(surface->Owner(), RecordingWindows::Window());
    EXPECT_TRUE(surface->Visible());
    RECT r = surface->Geometry();
    EXPECT_EQ(r.right - r.left, 640);
    EXPECT_EQ(r.bottom - r.top, 360);
    EXPECT_TRUE(b.ResizeVideoWindow(10, 20, 300, 200));
    r = surface->Geometry();
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 310);
    EXPECT_EQ(r.bottom, 220);
    EXPECT_TRUE(surface->Visible());  // visibility is restored
    ASSERT_TRUE(b.Pause());
    const std::string ignored = Media::dir->File("wait.bmp");
    b.SnapshotBitmap(ignored.c_str());  // returns once the paused picture is there
    for (int i = 0; i < 100 && surface->Presented() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int w = 0, h = 0;
    EXPECT_GT(surface->Presented(&w, &h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // The surface goes with the renderer; restore the headless default.
    b.Stop();
    b.DeleteFilterGraph();
    platform::InstallWindowSystem(nullptr);
}

TEST_F(Exports, SnapshotOfThePausedPicture) {
    NEED_GRAPH();
    ASSERT_TRUE(Open(Media::avi()));
    const std::string bmp = Media::dir->File("snap.bmp");
    ASSERT_TRUE(b.Pause());
    ASSERT_TRUE(b.SnapshotBitmap(bmp.c_str()));
    auto bytes = ReadFileBytes(bmp);
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(LE32(bytes, 2), bytes.size());  // image size + 14
    const std::uint16_t bits = LE16(bytes, 14 + 14);
    EXPECT_EQ(LE32(bytes, 10), bits <= 8 ? 14 + 40 + 4u * (1u << bits) : 54u);
    EXPECT_EQ(Probe(bmp, "v:0", "width"), "320");
    EXPECT_EQ(Probe(bmp, "v:0", "height"), "240");
    EXPECT_FALSE(b.SnapshotBitmap(Media::dir->File("no/such/folder/x.bmp").c_str()));

    // After a seek of the paused graph the snapshot shows the new position.
    ASSERT_TRUE(b.SetCurrentPosition(1.5));
    const std::string later = Media::dir->File("later.bmp");
    ASSERT_TRUE(b.SnapshotBitmap(later.c_str()));
    auto laterBytes = ReadFileBytes(later);
    ASSERT_EQ(laterBytes.size(), bytes.size());
    EXPECT_NE(laterBytes, bytes);
}

// ---- conversion ----------------------------------------------------------------------
namespace {
int g_completions = 0;
std::int32_t BRANTEL_API OnComplete() {
    ++g_completions;
    return 1;
}

Mpeg2Parameter Record(std::int32_t outputType, const std::string &out) {
    static std::string keep;
    keep = out;
    Mpeg2Parameter p;
    std::memset(&p, 0, sizeof p);
    p.SourcePath = "";
    p.OutputPath = keep.c_str();
    p.OutputType = outputType;
    p.FrameRateMode = 2;
    p.AspectRatio = 1;
    p.VbrType = 1;
    p.ChannelMode = 2;
    p.VideoBitsPerSec = 400000;
    p.AudioBitsPerSec = 128000;
    p.Reserved1 = "";
    p.Reserved2 = "";
    p.Title = "brantel test";
    p.MaxFileSize = static_cast<std::int32_t>(3145728000u);
    p.FrameRate = 25;
    p.FrameRateBase = 1;
    p.FrameWidth = 176;
    p.FrameHeight = 144;
    p.OutputQuality = 6;
    p.Reversal = 1;
    p.SampleRate = 44100;
    p.VolumeScale = 256;
    p.ThreeGpSize = 3;
    return p;
}
}  // namespace

class Conversion : public Exports {
protected:
    HWND notify = reinterpret_cast<HWND>(0x4242);

    // The controller's steps up to Run; then HandleEvent answers the posted
    // notifications until the completion callback arrives.
    bool Convert(const std::string &source, std::uint32_t mode, const Mpeg2Parameter &record, double start,
                 double stop, std::string *problem, bool checkLength = true) {
        g_completions = 0;
        platform::TakeHeadlessPostedMessages();
        if (!Open(source)) return *problem = "RenderFile", false;
        b.SetNotifyWindow(notify);
        b.Set_CallBackEC_COMPLETE(&OnComplete);
        if (!b.ReplaceRenderWithMpeg2Enc(mode)) return *problem = "ReplaceRenderWithMpeg2Enc", false;
        if (!b.SetMpeg2Parameter(&record)) return *problem = "SetMpeg2Parameter", false;
        if (!b.SetStartStopPosition(start, stop)) return *problem = "SetStartStopPosition", false;
        if (beforeRun) beforeRun();
        if (!b.Run()) return *problem = "Run", false;
        double last = 0;
        bool notified = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (g_completions == 0 && std::chrono::steady_clock::now() < deadline) {
            for (const auto &m : platform::TakeHeadlessPostedMessages())
                if (m.window == notify && m.message == 1044) notified = true;
            double pos = 0;
            if (b.GetCurrentPosition(&pos)) {
                EXPECT_GE(pos + 1e-9, last) << "encoder position went back";
                last = pos;
            }
            b.HandleEvent(0, 0);
            if (g_completions == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (g_completions != 1) return *problem = "no completion callback", false;
        // The position once everything arrived (the polls above may all
        // have come before the last samples did).
        if (double pos = 0; b.GetCurrentPosition(&pos)) {
            EXPECT_GE(pos + 1e-9, last) << "encoder position went back";
            last = pos;
        }
        // The event may be taken before its notification is posted.
        for (int i = 0; i < 50 && !notified; ++i) {
            for (const auto &m : platform::TakeHeadlessPostedMessages())
                if (m.window == notify && m.message == 1044) notified = true;
            if (!notified) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(notified) << "message 1044 was not posted to the notify window";
        // The range is cut to the frame: the encoder counts from the start
        // (a source that ends early stops sooner).
        EXPECT_LE(last, stop - start + 0.3);
        if (checkLength) {
            EXPECT_NEAR(last, stop - start, 0.3);
        }
        b.Stop();  // writes the trailer
        char text[512] = {};
        graphResult = 0;
        graphFailed = b.GetLastGraphError(nullptr, &graphResult, text, sizeof text);
        graphError = text;
        b.SetNotifyWindow(nullptr);
        b.DeleteFilterGraph();
        return true;
    }
    bool graphFailed = false;
    std::int32_t graphResult = 0;  // the error code the graph stopped with
    std::string graphError;
    std::function<void()> beforeRun;  // between the range and Run
};

TEST_F(Conversion, VideoAndAudioToMp4WithinTheTrimRange) {
    NEED_ENCODER();
    const std::string out = Media::dir->File("out.mp4");
    std::string problem;
    ASSERT_TRUE(Convert(Media::avi(), 0, Record(6, out), 0.7, 1.7, &problem)) << problem;
    EXPECT_EQ(Probe(out, "v:0", "codec_name"), "mpeg4");
    EXPECT_EQ(Probe(out, "a:0", "codec_name"), "aac");
    EXPECT_EQ(Probe(out, "v:0", "width"), "176");
    EXPECT_EQ(Probe(out, "v:0", "height"), "144");
    EXPECT_EQ(Probe(out, "v:0", "r_frame_rate"), "25/1");
    EXPECT_EQ(Probe(out, "tags", "title"), "brantel test");
    EXPECT_NEAR(ProbeDouble(out, "", "duration"), 1.0, 0.1);
}

// A range that holds nothing of the file is refused and leaves the range set
// before in place; one that ends at the duration or past it ("to the end")
// is taken.
TEST_F(Conversion, RangesOutsideTheFileAreRefused) {
    NEED_ENCODER();
    const std::string out = Media::dir->File("ranged.mp4");
    beforeRun = [&] {
        double duration = 0;
        ASSERT_TRUE(b.GetDuration(&duration));
        ASSERT_NEAR(duration, 2.0, 0.1);
        for (const auto &[start, stop] : {std::pair{0.0, duration}, {0.0, duration + 60}, {duration - 0.5, duration},
                                          {1.9, 1e9}}) {
            SCOPED_TRACE(std::to_string(start) + " to " + std::to_string(stop));
            EXPECT_TRUE(b.SetStartStopPosition(start, stop));
        }
        ASSERT_TRUE(b.SetStartStopPosition(0.5, 1.2));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (const auto &[start, stop] : {std::pair{1.2, 0.5}, {1.0, 1.0}, {duration, duration + 1}, {2.5, 3.0},
                                          {-0.5, 1.0}, {0.5, -1.0}, {nan, 1.0}, {0.5, nan}}) {
            SCOPED_TRACE(std::to_string(start) + " to " + std::to_string(stop));
            EXPECT_FALSE(b.SetStartStopPosition(start, stop));
        }
    };
    std::string problem;
    ASSERT_TRUE(Convert(Media::avi(), 0, Record(6, out), 0.5, 1.2, &problem)) << problem;
    EXPECT_NEAR(ProbeDouble(out, "", "duration"), 0.7, 0.1);
}

TEST_F(Conversion, OnlyTheLowByteSelectsTheMode) {
    NEED_ENCODER();
    const std::string out = Media::dir->File("out256.avi");
    std::string problem;
    ASSERT_TRUE(Convert(Media::mpg(), 256, Record(3, out), 0.0, 1.0, &problem)) << problem;
    EXPECT_EQ(Probe(out, "v:0", "codec_name"), "mpeg4");
    EXPECT_EQ(Probe(out, "a:0", "codec_name"), "mp3");
}

TEST_F(Conversion, AudioOnlyModeLeavesTheVideoToTheNullRenderer) {
    NEED_ENCODER();
    const std::string out = Media::dir->File("music.mp3");
    std::string problem;
    ASSERT_TRUE(Convert(Media::avi(), 1, Record(19, out), 0.0, 1.5, &problem)) << problem;
    EXPECT_EQ(Probe(out, "a:0", "codec_name"), "mp3");
    EXPECT_EQ(Probe(out, "v:0", "codec_name"), "");
    EXPECT_NEAR(ProbeDouble(out, "", "duration"), 1.5, 0.3);
}

TEST_F(Conversion, RunningGraphIsStoppedBeforeTheRewiring) {
    NEED_ENCODER();
    ASSERT_TRUE(Open(Media::avi()));
    ASSERT_TRUE(b.Run());
    EXPECT_TRUE(b.ReplaceRenderWithMpeg2Enc(0));
    EXPECT_FALSE(b.IsRunning());
}

TEST_F(Conversion, SourceCutOffHalfWayStillCompletes) {
    NEED_ENCODER();
    const std::string cut = Media::dir->File("half.avi");
    const auto size = std::filesystem::file_size(Media::avi());
    std::filesystem::copy_file(Media::avi(), cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cut, size / 2);
    const std::string out = Media::dir->File("half.mp4");
    std::string problem;
    // Either the cut file is refused up front, or the conversion ends with
    // the completion callback and a playable (shorter) output.
    if (Convert(cut, 0, Record(6, out), 0.0, 2.0, &problem, false)) {
        EXPECT_EQ(Probe(out, "v:0", "codec_name"), "mpeg4");
        EXPECT_LT(ProbeDouble(out, "", "duration"), 2.0);
    } else {
        EXPECT_NE(problem, "no completion callback") << "the conversion of a cut file never ended";
    }
}

TEST_F(Conversion, RefusedSourcesAndSecondRewiring) {
    NEED_ENCODER();
    // Sound alone converts only to sound, a picture alone only to video.
    struct Case { const std::string &path; std::uint32_t mode; bool ok; } cases[] = {
        {Media::audioOnly(), 0, false}, {Media::audioOnly(), 1, true},
        {Media::videoOnly(), 0, true}, {Media::videoOnly(), 1, false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(Open(c.path)) << c.path;
        EXPECT_EQ(b.ReplaceRenderWithMpeg2Enc(c.mode), c.ok) << c.path << " mode " << c.mode;
    }
    ASSERT_TRUE(Open(Media::avi()));
    EXPECT_TRUE(b.ReplaceRenderWithMpeg2Enc(0));
    EXPECT_FALSE(b.ReplaceRenderWithMpeg2Enc(0));
    ASSERT_TRUE(Open(Media::avi()));
    EXPECT_TRUE(b.ReplaceRenderWithMpeg2Enc(1));
    EXPECT_FALSE(b.ReplaceRenderWithMpeg2Enc(1));
}

TEST_F(Conversion, SettingsNeedTheEncoderAndItsVersionText) {
    NEED_ENCODER();
    ASSERT_TRUE(Open(Media::avi()));
    const Mpeg2Parameter record = Record(6, Media::dir->File("unused.mp4"));
    char version[32];
    std::memset(version, 'x', sizeof version);
    EXPECT_FALSE(b.SetMpeg2Parameter(&record));  // before the rewiring
    EXPECT_FALSE(b.GetVersionOfFFEncoder(version));
    ASSERT_TRUE(b.ReplaceRenderWithMpeg2Enc(0));
    EXPECT_TRUE(b.SetMpeg2Parameter(&record));
    EXPECT_TRUE(b.GetVersionOfFFEncoder(version));
    EXPECT_STREQ(version, "Version2008101A)");
    EXPECT_EQ(version[16], '\0');
    EXPECT_EQ(version[17], 'x');  // exactly 17 bytes written
    double pos = -1;
    EXPECT_TRUE(b.GetCurrentPosition(&pos));  // from the encoder now
    EXPECT_EQ(pos, 0.0);
}

// Songs into the audio-only types, trimmed; silent videos into video types
// with a sound track of silence as long as the pictures.
TEST_F(Conversion, SongsAndSilentVideosConvert) {
    NEED_ENCODER();
    const char *songs[][2] = {
        {"song.mp3", "-c:a libmp3lame"}, {"song.flac", "-c:a flac"}, {"song.ogg", "-c:a libvorbis"},
        {"song.wav", "-c:a pcm_s16le"}, {"song.m4a", "-c:a aac"}, {"song.wma", "-c:a wmav2"},
    };
    for (const auto &song : songs) {
        const std::string path = Media::dir->File(song[0]);
        ASSERT_TRUE(MakeAudioOnly(path, 3.0, song[1])) << song[0];
        for (int type : {19, 20, 21, 22}) {
            SCOPED_TRACE(std::string(song[0]) + " to type " + std::to_string(type));
            const char *ext = type == 19 ? ".mp3" : type == 20 ? ".aac" : type == 21 ? ".ogg" : ".wma";
            const std::string out = Media::dir->File(std::string(song[0]) + ext);
            std::string problem;
            ASSERT_TRUE(Convert(path, 1, Record(type, out), 0.5, 2.5, &problem)) << problem;
            EXPECT_NE(Probe(out, "a:0", "codec_name"), "");
            EXPECT_NEAR(ProbeDouble(out, "", "duration"), 2.0, 0.3);
            EXPECT_TRUE(Succeeds("ffmpeg -nostdin -v error -xerror -i '" + out + "' -f null - 2>/dev/null"));
        }
    }
    const char *silent[][2] = {{"screen.mp4", "-c:v libx264 -preset ultrafast"}, {"screen.avi", "-c:v mpeg4"}};
    for (const auto &clip : silent) {
        const std::string path = Media::dir->File(clip[0]);
        ASSERT_TRUE(MakeVideoOnly(path, 3.0, clip[1])) << clip[0];
        for (int type : {3, 6, 8, 12, 18}) {
            SCOPED_TRACE(std::string(clip[0]) + " to type " + std::to_string(type));
            const char *ext = type == 3 ? ".avi" : type == 6 ? ".mp4" : type == 8 ? ".psp.mp4" : type == 12 ? ".3gp" : ".wmv";
            const std::string out = Media::dir->File(std::string(clip[0]) + ext);
            std::string problem;
            ASSERT_TRUE(Convert(path, 0, Record(type, out), 0.0, 3.0, &problem)) << problem;
            EXPECT_NE(Probe(out, "v:0", "codec_name"), "");
            EXPECT_NE(Probe(out, "a:0", "codec_name"), "");
            EXPECT_NEAR(ProbeDouble(out, "", "duration"), 3.0, 0.15);
            EXPECT_TRUE(Succeeds("ffmpeg -nostdin -v error -xerror -i '" + out + "' -f null - 2>/dev/null"));
            // Silence from start to end (ASF's decoded sound starts a
            // frame late).
            const auto silences = SilencesOf(out);
            ASSERT_EQ(silences.size(), 1u);
            EXPECT_LT(silences[0].start, std::max(0.0, ProbeDouble(out, "a:0", "start_time")) + 0.1);
            EXPECT_GE(silences[0].end, 2.9);
        }
    }
}

// A disk that fills during a conversion: the conversion ends, and the graph
// library tells why (here the file size limit of the process stands in for
// the full disk).
TEST_F(Conversion, AFullDiskIsReportedWithItsReason) {
    NEED_ENCODER();
    const std::string src = Media::dir->File("long_for_full_disk.avi");
    ASSERT_TRUE(MakeAudioVideo(src, 6.0, "-c:v mpeg4 -q:v 2 -c:a pcm_s16le"));
    const std::string out = Media::dir->File("full.mp4");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string problem;
    Mpeg2Parameter record = Record(6, out);
    record.VideoBitsPerSec = 2000000;
    const bool converted = Convert(src, 0, record, 0.0, 6.0, &problem, false);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(converted) << problem;
    EXPECT_TRUE(graphFailed);
    EXPECT_NE(graphError.find("File too large"), std::string::npos) << graphError;
    // A conversion that went well has nothing to tell.
    ASSERT_TRUE(Convert(Media::avi(), 0, Record(6, Media::dir->File("fine.mp4")), 0.0, 2.0, &problem)) << problem;
    EXPECT_FALSE(graphFailed) << graphError;
}

// An allocation that fails on a streaming thread (reading, the samples of a
// stream, a filter's work, a renderer) ends the conversion with the error
// the caller can read (out of memory), never the process; the next
// conversion in the same process is whole.
TEST_F(Conversion, AFailedAllocationOnAStreamingThreadEndsTheConversionNotTheProcess) {
    NEED_ENCODER();
    struct Case {
        const char *point;
        int nth;
        std::uint32_t mode;  // 1: sound only, no picture is decoded
    } cases[] = {
        {"media.splitter.read", 20, 0},
        {"media.splitter.sample", 12, 0},
        {"media.transform.receive", 8, 0},
        {"media.transform.receive", 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        const std::string out = Media::dir->File(std::string("oom-") + c.point + (c.mode ? ".mp3" : ".mp4"));
        std::string problem;
        beforeRun = [&] { platform::SetThrowPoint(c.point, c.nth); };
        const bool converted = Convert(Media::avi(), c.mode, Record(c.mode ? 19 : 6, out), 0.0, 2.0, &problem, false);
        beforeRun = nullptr;
        platform::SetThrowPoint("");
        ASSERT_TRUE(converted) << problem;
        EXPECT_TRUE(graphFailed) << "the failure was not reported";
        EXPECT_EQ(graphResult, static_cast<std::int32_t>(E_OUTOFMEMORY)) << graphError;
        std::string fineProblem;
        const std::string fine = Media::dir->File(std::string("after-") + c.point + ".mp4");
        ASSERT_TRUE(Convert(Media::avi(), 0, Record(6, fine), 0.0, 2.0, &fineProblem)) << fineProblem;
        EXPECT_FALSE(graphFailed) << graphError;
        EXPECT_NEAR(ProbeDouble(fine, "", "duration"), 2.0, 0.15);
    }
}

// ---- sources as people bring them -----------------------------------------------------
namespace {
const char *kTestVideo = "testsrc=size=320x240:rate=25";
const char *kTone = "sine=frequency=440:sample_rate=44100";

struct UnevenSource {
    const char *name;
    std::string args;    // ffmpeg inputs and codecs
    double length;       // of the longer stream
    double silentFrom;   // where the sound stops for good, or -1
};

// Where the sound first starts, seen from the first picture.
double SoundAfterPicture(const std::string &path) {
    return FirstSoundAt(path) - std::max(0.0, ProbeDouble(path, "v:0", "start_time"));
}

std::vector<UnevenSource> UnevenSources() {
    const std::string v = std::string("-f lavfi -t ");
    return {
        {"audio_ends_20s_early.mp4", v + "24 -i " + kTestVideo + " -f lavfi -t 4 -i " + kTone + " -ac 2 -c:v mpeg4 -q:v 6 -c:a aac", 24, 4},
        {"video_ends_20s_early.mp4", v + "4 -i " + kTestVideo + " -f lavfi -t 24 -i " + kTone + " -ac 2 -c:v mpeg4 -q:v 6 -c:a aac", 24, -1},
        {"audio_3s_late.mkv", v + "8 -i " + kTestVideo + " -itsoffset 3 -f lavfi -t 5 -i " + kTone + " -ac 2 -c:v mpeg4 -q:v 6 -c:a mp3", 8, -1},
        {"audio_20s_late.mp4", v + "26 -i " + kTestVideo + " -itsoffset 20 -f lavfi -t 6 -i " + kTone + " -ac 2 -c:v mpeg4 -q:v 6 -c:a aac", 26, -1},
        {"program_stream_audio_late.mpg", v + "4 -i " + kTestVideo + " -itsoffset 0.5 -f lavfi -t 3.5 -i " + kTone + " -ac 2 -c:v mpeg2video -q:v 4 -c:a mp2", 4, -1},
    };
}
}  // namespace

// ---- every PCM layout the decoders give --------------------------------------------------
namespace {
// Seconds of sound a full decode gives (what a player plays).
double DecodedSeconds(const std::string &path) {
    const std::string pcm = testsupport::Capture("ffmpeg -nostdin -v error -i '" + path + "' -f s16le -ac 1 -ar 44100 -");
    return double(pcm.size()) / 2.0 / 44100.0;
}
// RMS level of the whole decoded sound in dB (-inf for silence).
double RmsLevel(const std::string &path) {
    const std::string log =
        testsupport::Capture("ffmpeg -nostdin -hide_banner -i '" + path + "' -af astats=measure_perchannel=none -f null - 2>&1");
    const auto at = log.rfind("RMS level dB: ");
    if (at == std::string::npos) return -1e9;
    const std::string value = log.substr(at + 14, log.find('\n', at) - at - 14);
    return value.rfind("-inf", 0) == 0 ? -1e9 : std::strtod(value.c_str(), nullptr);
}
}  // namespace

// A FLAC of 32-bit samples, which ffmpeg's encoder cannot make: verbatim
// subframes of a 440 Hz tone at a quarter of full scale, 4096-sample frames.
bool WriteFlac32(const std::string &path, int rate, int channels, double seconds) {
    struct Bits {
        std::vector<std::uint8_t> bytes;
        int used = 8;  // bits used in the last byte
        void Put(std::uint64_t value, int n) {
            for (int i = n - 1; i >= 0; --i) {
                if (used == 8) bytes.push_back(0), used = 0;
                bytes.back() |= std::uint8_t(((value >> i) & 1u) << (7 - used));
                ++used;
            }
        }
    };
    auto crc8 = [](const std::vector<std::uint8_t> &d) {
        std::uint8_t c = 0;
        for (std::uint8_t b : d) {
            c ^= b;
            for (int i = 0; i < 8; ++i) c = std::uint8_t(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
        }
        return c;
    };
    auto crc16 = [](const std::vector<std::uint8_t> &d) {
        std::uint16_t c = 0;
        for (std::uint8_t b : d) {
            c ^= std::uint16_t(b << 8);
            for (int i = 0; i < 8; ++i) c = std::uint16_t(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
        }
        return c;
    };
    const int block = 4096;
    const std::int64_t total = std::int64_t(rate * seconds);
    Bits head;
    for (char c : std::string("fLaC")) head.Put(std::uint8_t(c), 8);
    head.Put(0x80, 8), head.Put(34, 24);  // the last block: STREAMINFO
    head.Put(block, 16), head.Put(block, 16), head.Put(0, 24), head.Put(0, 24);
    head.Put(rate, 20), head.Put(channels - 1, 3), head.Put(31, 5), head.Put(std::uint64_t(total), 36);
    for (int i = 0; i < 16; ++i) head.Put(0, 8);  // no MD5
    std::vector<std::uint8_t> file = head.bytes;
    int number = 0;
    for (std::int64_t start = 0; start < total; start += block, ++number) {
        const int n = int(std::min<std::int64_t>(block, total - start));
        Bits frame;
        frame.Put(0x3FFE, 14), frame.Put(0, 2), frame.Put(7, 4), frame.Put(0, 4);  // size at the end, rate of STREAMINFO
        frame.Put(channels - 1, 4), frame.Put(7, 3), frame.Put(0, 1);              // independent channels, 32 bits
        frame.Put(number, 8), frame.Put(n - 1, 16);                                // frame numbers below 128
        frame.Put(crc8(frame.bytes), 8);
        for (int ch = 0; ch < channels; ++ch) {
            frame.Put(0x02, 8);  // verbatim
            for (int i = 0; i < n; ++i)
                frame.Put(std::uint32_t(std::int32_t(0x1FFFFFFF * std::sin(2 * 3.141592653589793 * 440 * double(start + i) / rate))), 32);
        }
        const std::uint16_t crc = crc16(frame.bytes);
        frame.bytes.push_back(std::uint8_t(crc >> 8)), frame.bytes.push_back(std::uint8_t(crc));
        file.insert(file.end(), frame.bytes.begin(), frame.bytes.end());
    }
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && ok;
}

// A 32-bit FLAC that the libraries here cannot frame is refused as a stream
// no decoder reads (the codec message), never converted to an empty file;
// where the libraries read it, it converts to sound.
TEST_F(Conversion, ThirtyTwoBitFlacIsReadOrRefusedNeverEmpty) {
    NEED_ENCODER();
    const std::string path = Media::dir->File("s32.flac");
    ASSERT_TRUE(WriteFlac32(path, 44100, 2, 1.0));
    ASSERT_EQ(Probe(path, "a:0", "bits_per_raw_sample"), "32");
    const bool readable = DecodedSeconds(path) > 0.9;
    const std::string out = Media::dir->File("s32.flac.mp3");
    std::string problem;
    const bool converted = Convert(path, 1, Record(19, out), 0.0, 1.0, &problem);
    if (!readable) {
        EXPECT_FALSE(converted);
        EXPECT_EQ(problem, "RenderFile");
        std::int32_t result = 0;
        ASSERT_TRUE(b.GetLastRenderResult(&result));
        EXPECT_NE(result, 0);
        EXPECT_FALSE(BrantelSourceUnreadable(result)) << std::hex << result;
        EXPECT_FALSE(std::filesystem::exists(out));
    } else {
        ASSERT_TRUE(converted) << problem;
        EXPECT_NEAR(DecodedSeconds(out), 1.0, 0.05);
        EXPECT_GT(RmsLevel(out), -40.0);
    }
}

// Integer of every width, float and double, packed and planar, mono to 7.1,
// 8 to 192 kHz: each converts to an MP3 as long as its source and not
// silent. Multichannel sources carry their tone only in the centre, the
// surrounds or the backs: a stereo made of the first two channels alone
// would be silence.
TEST_F(Conversion, EveryPcmLayoutConvertsToSound) {
    NEED_ENCODER();
    struct Case {
        const char *name;
        const char *layout;  // the channels that carry the tone
        int rate;
        const char *codec;
    } cases[] = {
        {"u8_mono_8k.wav", "aformat=channel_layouts=mono", 8000, "-c:a pcm_u8"},
        {"s16_stereo_44k.wav", "aformat=channel_layouts=stereo", 44100, "-c:a pcm_s16le"},
        {"s16_71_sides_8k.wav", "pan=7.1|SL=c0|SR=c0", 8000, "-c:a pcm_s16le"},
        {"s24_51_centre_96k.wav", "pan=5.1|FC=c0", 96000, "-c:a pcm_s24le"},
        {"s32_71_backs_192k.wav", "pan=7.1|BL=c0|BR=c0", 192000, "-c:a pcm_s32le"},
        {"s32_51_centre_44k.wav", "pan=5.1|FC=c0", 44100, "-c:a pcm_s32le"},
        {"f32_stereo_48k.wav", "aformat=channel_layouts=stereo", 48000, "-c:a pcm_f32le"},
        {"f64_mono_22k.wav", "aformat=channel_layouts=mono", 22050, "-c:a pcm_f64le"},
        {"f32_51_centre_192k.wav", "pan=5.1|FC=c0", 192000, "-c:a pcm_f32le"},
        {"flac16_stereo_44k.flac", "aformat=channel_layouts=stereo", 44100, "-c:a flac -sample_fmt s16"},
        {"flac24_51_centre_96k.flac", "pan=5.1|FC=c0", 96000, "-c:a flac -sample_fmt s32"},
        {"flac24_mono_192k.flac", "aformat=channel_layouts=mono", 192000, "-c:a flac -sample_fmt s32"},
        {"alac16p_stereo_44k.m4a", "aformat=channel_layouts=stereo", 44100, "-c:a alac -sample_fmt s16p"},
        {"alac24p_51_centre_48k.m4a", "pan=5.1|FC=c0", 48000, "-c:a alac -sample_fmt s32p"},
        {"vorbis_fltp_51_centre_48k.ogg", "pan=5.1|FC=c0", 48000, "-c:a libvorbis"},
        {"aac_fltp_71_centre_48k.m4a", "pan=7.1|FC=c0", 48000, "-c:a aac"},
        {"mp3_fltp_mono_8k.mp3", "aformat=channel_layouts=mono", 8000, "-c:a libmp3lame"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Media::dir->File(c.name);
        ASSERT_TRUE(MakeMedia(path, "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                                        ":duration=1 -af '" + c.layout + "' " + c.codec))
            << c.name;
        const double source = DecodedSeconds(path);
        ASSERT_NEAR(source, 1.0, 0.05);
        const std::string out = Media::dir->File(std::string(c.name) + ".mp3");
        std::string problem;
        ASSERT_TRUE(Convert(path, 1, Record(19, out), 0.0, 1.0, &problem)) << problem;
        EXPECT_FALSE(graphFailed) << graphError;
        EXPECT_EQ(Probe(out, "a:0", "codec_name"), "mp3");
        EXPECT_EQ(Probe(out, "a:0", "channels"), "2");
        EXPECT_NEAR(DecodedSeconds(out), source, 0.05);
        EXPECT_GT(RmsLevel(out), -40.0);
    }
}


namespace {
// RMS level in dB of each channel of the first sound stream (ffmpeg's
// astats over a full decode); -1e9 for digital silence.
std::vector<double> ChannelLevels(const std::string &path) {
    const std::string log = testsupport::Capture("ffmpeg -nostdin -hide_banner -i '" + path +
                                          "' -af astats=measure_overall=none -f null - 2>&1");
    std::vector<double> levels;
    for (std::size_t at = log.find("Channel: "); at != std::string::npos; at = log.find("Channel: ", at + 1)) {
        const auto rms = log.find("RMS level dB: ", at);
        if (rms == std::string::npos) break;
        const std::string value = log.substr(rms + 14, log.find('\n', rms) - rms - 14);
        levels.push_back(value.rfind("-inf", 0) == 0 ? -1e9 : std::strtod(value.c_str(), nullptr));
    }
    return levels;
}
}  // namespace

// Sources whose speakers are not the usual ones of their channel count mix
// into stereo by what each channel is: 2.1's LFE is not a centre, quad's
// rear channels are not a centre and a back centre, and the sides and
// backs of 5.1 and 7.1 land on their own side.
TEST_F(Conversion, SurroundSpeakersLandOnTheirSideOfAStereoOutput) {
    NEED_ENCODER();
    struct Case {
        const char *layout, *speaker;
        int channels, index;  // the layout's channel count, the speaker's place in it
        bool left, right;     // where the tone is heard
    } cases[] = {
        {"2.1", "LFE", 3, 2, false, false},      {"2.1", "FR", 3, 1, false, true},
        {"quad", "BL", 4, 2, true, false},       {"quad", "BR", 4, 3, false, true},
        {"5.1(side)", "SR", 6, 5, false, true},  {"5.1(side)", "LFE", 6, 3, false, false},
        {"7.1", "BL", 8, 4, true, false},        {"7.1", "SR", 8, 7, false, true},
        {"7.1", "LFE", 8, 3, false, false},
    };
    for (const Case &c : cases) {
        const std::string name = std::string(c.layout) + "-" + c.speaker;
        SCOPED_TRACE(name);
        // The tone in that one channel, silence in the others.
        std::string exprs;
        for (int i = 0; i < c.channels; ++i) exprs += std::string(i ? "|" : "") + (i == c.index ? "0.25*sin(2*PI*440*t)" : "0");
        const std::string path = Media::dir->File(name + ".wav");
        ASSERT_TRUE(MakeMedia(path, "-f lavfi -i \"aevalsrc=exprs=" + exprs + ":c=" + c.layout +
                                        ":s=48000:d=1\" -c:a pcm_s16le"));
        ASSERT_EQ(Probe(path, "a:0", "channel_layout"), c.layout);
        const std::vector<double> in = ChannelLevels(path);
        ASSERT_EQ(in.size(), static_cast<std::size_t>(c.channels));
        for (int i = 0; i < c.channels; ++i) ASSERT_EQ(in[static_cast<std::size_t>(i)] > -40, i == c.index) << i;
        const std::string out = Media::dir->File(name + ".mp3");
        std::string problem;
        ASSERT_TRUE(Convert(path, 1, Record(19, out), 0.0, 1.0, &problem)) << problem;
        EXPECT_FALSE(graphFailed) << graphError;
        const std::vector<double> levels = ChannelLevels(out);
        ASSERT_EQ(levels.size(), 2u);
        EXPECT_EQ(levels[0] > -40, c.left) << "left " << levels[0] << " dB";
        EXPECT_EQ(levels[1] > -40, c.right) << "right " << levels[1] << " dB";
        for (int side = 0; side < 2; ++side)
            if (!(side == 0 ? c.left : c.right)) EXPECT_LT(levels[static_cast<std::size_t>(side)], -60) << side;
    }
}

// A movie with an English 5.1 track first and a German stereo track flagged
// default: the default one is converted unless another is chosen, and the
// choice holds for one render only.
TEST_F(Conversion, TheChosenSoundTrackIsConverted) {
    NEED_ENCODER();
    const std::string src = Media::dir->File("two tracks.mkv");
    ASSERT_TRUE(MakeTwoTrackMovie(src));
    struct Case {
        std::int32_t track;  // -1: SetAudioTrack not called
        std::int32_t type;   // 19 MP3 (sound only), 6 MP4
        double hz;
    } cases[] = {
        {-1, 19, 1000}, {1, 19, 440}, {2, 19, 1000}, {0, 19, 1000}, {7, 19, 1000}, {1, 6, 440}, {-1, 19, 1000},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("track " + std::to_string(c.track) + " type " + std::to_string(c.type));
        const std::string out = Media::dir->File("track" + std::to_string(n++) + (c.type == 19 ? ".mp3" : ".mp4"));
        if (c.track >= 0) EXPECT_TRUE(b.SetAudioTrack(c.track));
        std::string problem;
        ASSERT_TRUE(Convert(src, c.type == 19 ? 1 : 0, Record(c.type, out), 0.0, 2.0, &problem)) << problem;
        EXPECT_FALSE(graphFailed) << graphError;
        EXPECT_NEAR(MainToneHz(out), c.hz, c.hz * 0.03);
    }
    // The QuickTime source (its own splitter) renders one track too.
    if (!Media::haveQuickTime) return;
    const std::string mov = Media::dir->File("two tracks.mov");
    ASSERT_TRUE(MakeTwoTrackMovie(mov));
    for (const auto &c : {Case{-1, 19, 1000}, Case{1, 19, 440}}) {
        SCOPED_TRACE("mov track " + std::to_string(c.track));
        const std::string out = Media::dir->File("mov track" + std::to_string(n++) + ".mp3");
        if (c.track >= 0) EXPECT_TRUE(b.SetAudioTrack(c.track));
        std::string problem;
        ASSERT_TRUE(Convert(mov, 1, Record(c.type, out), 0.0, 2.0, &problem)) << problem;
        EXPECT_NEAR(MainToneHz(out), c.hz, c.hz * 0.03);
    }
}

// The menu texts of the sound tracks, read from the file without a graph
// of the caller's.
// Names from an old disk are bytes in its code page, not UTF-8: a Latin-1
// "caf\xE9" in a Latin-1 folder opens, lists its tracks and the subtitles
// beside it, snaps and converts, and the files written keep the names given.
TEST_F(Conversion, NamesThatAreNotUtf8AreOpenedAndWrittenAsTheirBytes) {
    NEED_ENCODER();
    const std::string folder = Media::dir->File("old \xC9t\xE9");
    std::filesystem::create_directories(folder);
    const std::string src = folder + "/caf\xE9 \xE0 la cr\xE8me.mp4";
    ASSERT_TRUE(MakeAudioVideo(src, 2.0));
    ASSERT_TRUE(WriteSrt(folder + "/caf\xE9 \xE0 la cr\xE8me.srt", 0.2, 0.8, "LINE"));
    ASSERT_TRUE(Open(src));
    double seconds = 0;
    ASSERT_TRUE(b.GetDuration(&seconds));
    EXPECT_NEAR(seconds, 2.0, 0.1);
    const std::string bmp = folder + "/sn\xE4pshot.bmp";
    ASSERT_TRUE(b.Pause());
    ASSERT_TRUE(b.SnapshotBitmap(bmp.c_str()));
    EXPECT_EQ(Probe(bmp, "v:0", "width"), "320");
    std::int32_t count = -1;
    ASSERT_TRUE(b.GetAudioTrackCount(src.c_str(), &count));
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(b.GetSubtitleCount(src.c_str(), &count));
    EXPECT_EQ(count, 1);
    const std::string out = folder + "/r\xE9sultat.mp4";
    std::string problem;
    ASSERT_TRUE(Convert(src, 0, Record(6, out), 0.0, 2.0, &problem)) << problem;
    EXPECT_FALSE(graphFailed) << graphError;
    EXPECT_EQ(Probe(out, "v:0", "codec_name"), "mpeg4");
    EXPECT_EQ(Probe(out, "a:0", "codec_name"), "aac");
    EXPECT_NEAR(ProbeDouble(out, "", "duration"), 2.0, 0.15);
}

TEST_F(Exports, SoundTracksAreListedForTheMenu) {
    const std::string two = Media::dir->File("listed tracks.mkv");
    ASSERT_TRUE(MakeTwoTrackMovie(two));
    std::int32_t count = -1;
    ASSERT_TRUE(b.GetAudioTrackCount(two.c_str(), &count));
    EXPECT_EQ(count, 2);
    char text[128];
    ASSERT_TRUE(b.GetAudioTrackInfo(two.c_str(), 1, text, sizeof text));
    EXPECT_STREQ(text, "1: eng, AC-3 5.1(side)");
    ASSERT_TRUE(b.GetAudioTrackInfo(two.c_str(), 2, text, sizeof text));
    EXPECT_STREQ(text, "2: deu, AC-3 stereo (default)");
    // Cut to the buffer, always terminated.
    ASSERT_TRUE(b.GetAudioTrackInfo(two.c_str(), 2, text, 8));
    EXPECT_STREQ(text, "2: deu,");
    for (std::int32_t track : {0, 3, -1}) EXPECT_FALSE(b.GetAudioTrackInfo(two.c_str(), track, text, sizeof text));
    EXPECT_FALSE(b.GetAudioTrackInfo(two.c_str(), 1, nullptr, 10));
    EXPECT_FALSE(b.GetAudioTrackInfo(two.c_str(), 1, text, 0));

    // An untagged single track; a silent video; no media at all.
    ASSERT_TRUE(b.GetAudioTrackCount(Media::avi().c_str(), &count));
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(b.GetAudioTrackInfo(Media::avi().c_str(), 1, text, sizeof text));
    EXPECT_EQ(std::string(text).rfind("1: ", 0), 0u) << text;
    EXPECT_EQ(std::string(text).find("(default)"), std::string::npos) << text;
    const std::string silent = Media::dir->File("silent.mp4");
    ASSERT_TRUE(MakeVideoOnly(silent, 1.0));
    ASSERT_TRUE(b.GetAudioTrackCount(silent.c_str(), &count));
    EXPECT_EQ(count, 0);
    const std::string noise = Media::dir->File("noise.mkv");
    {
        std::ofstream f(noise, std::ios::binary);
        for (int i = 0; i < 4096; ++i) f.put(static_cast<char>((i * 7919) & 0xFF));
    }
    EXPECT_FALSE(b.GetAudioTrackCount(noise.c_str(), &count));
    EXPECT_FALSE(b.GetAudioTrackCount(Media::dir->File("missing.mkv").c_str(), &count));
    EXPECT_FALSE(b.GetAudioTrackCount(nullptr, &count));
    EXPECT_FALSE(b.GetAudioTrackCount(two.c_str(), nullptr));
}

// The subtitle menu: the file's tracks, then the files beside it; what each
// one hands to SetSubtitle.
TEST_F(Exports, SubtitlesAreListedForTheMenu) {
    const std::string movie = Media::dir->File("subtitled menu.mkv");
    ASSERT_TRUE(MakeSubtitledMovie(movie));
    ASSERT_TRUE(WriteSrt(Media::dir->File("subtitled menu.fr.srt"), 0.2, 0.4, "FRANCAIS"));
    std::int32_t count = -1;
    ASSERT_TRUE(b.GetSubtitleCount(movie.c_str(), &count));
    ASSERT_EQ(count, 3);
    const char *texts[] = {"1: eng, SubRip (default)", "2: deu, SubRip", "subtitled menu.fr.srt"};
    for (std::int32_t c = 1; c <= 3; ++c) {
        char text[128];
        ASSERT_TRUE(b.GetSubtitleInfo(movie.c_str(), c, text, sizeof text));
        EXPECT_STREQ(text, texts[c - 1]);
        std::int32_t track = -1;
        char file[512];
        bool drawable = false;
        ASSERT_TRUE(b.GetSubtitleSource(movie.c_str(), c, &track, file, sizeof file, &drawable));
        EXPECT_TRUE(drawable);
        EXPECT_EQ(track, c <= 2 ? c : 0);
        EXPECT_EQ(std::string(file), c <= 2 ? std::string() : Media::dir->File("subtitled menu.fr.srt"));
    }
    char text[128], file[8];
    std::int32_t track = 0;
    for (std::int32_t c : {0, 4, -1}) EXPECT_FALSE(b.GetSubtitleInfo(movie.c_str(), c, text, sizeof text));
    // A path that does not fit is refused rather than cut into another name.
    EXPECT_FALSE(b.GetSubtitleSource(movie.c_str(), 3, &track, file, sizeof file, nullptr));
    // No subtitles; not media at all.
    ASSERT_TRUE(b.GetSubtitleCount(Media::avi().c_str(), &count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(b.GetSubtitleCount(Media::dir->File("missing.mkv").c_str(), &count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(b.GetSubtitleCount(nullptr, &count));
}

// The chosen subtitles are drawn into the output while their line is on,
// at the source's times also when the range starts later; the choice holds
// for one render; what cannot be drawn leaves a plain conversion and says
// why.
TEST_F(Conversion, ChosenSubtitlesAreBurntIn) {
    NEED_ENCODER();
    const std::string src = Media::dir->File("subtitled.mkv");
    ASSERT_TRUE(MakeSubtitledMovie(src));
    const std::string beside = Media::dir->File("subtitled.srt");
    ASSERT_TRUE(WriteSrt(beside, 3.2, 3.8, "BESIDE"));
    const std::string garbage = Media::dir->File("garbage.srt");
    {
        std::ofstream f(garbage, std::ios::binary);
        for (int i = 0; i < 4096; ++i) f.put(static_cast<char>((i * 7919) & 0xFF));
    }
    struct Case {
        const char *name;
        std::int32_t track;  // -1: SetSubtitle not called
        std::string file;
        double start;
        std::vector<double> lit, dark;  // output times
        bool problem;
    } cases[] = {
        {"none", -1, "", 0.0, {}, {1.0, 2.5, 3.5}, false},
        {"first track", 1, "", 0.0, {1.0}, {0.2, 2.5, 3.5}, false},
        {"second track", 2, "", 0.0, {2.5}, {1.0, 3.5}, false},
        {"the choice was for one render", -1, "", 0.0, {}, {1.0, 2.5}, false},
        {"file beside", 0, beside, 0.0, {3.5}, {1.0, 2.5}, false},
        {"range from 2 s", 2, "", 2.0, {0.5}, {1.5}, false},
        {"garbage file", 0, garbage, 0.0, {}, {1.0, 2.5, 3.5}, true},
        {"no such track", 5, "", 0.0, {}, {1.0, 2.5}, true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Media::dir->File("subtitled" + std::to_string(n++) + ".mp4");
        if (c.track >= 0) EXPECT_TRUE(b.SetSubtitle(c.track, c.file.empty() ? nullptr : c.file.c_str()));
        std::string problem;
        // Asked before the run: the completion deletes the instance.
        char said[512] = "unasked";
        beforeRun = [&] { EXPECT_TRUE(b.GetSubtitleProblem(said, sizeof said)); };
        ASSERT_TRUE(Convert(src, 0, Record(6, out), c.start, 4.0, &problem)) << problem;
        beforeRun = nullptr;
        EXPECT_FALSE(graphFailed) << graphError;
        EXPECT_EQ(said[0] != 0, c.problem) << said;
        EXPECT_EQ(Probe(out, "v:0", "width"), "176");
        for (double t : c.lit) EXPECT_GT(WhitePixelsAt(out, t), 20) << "no line at " << t << " s";
        for (double t : c.dark) EXPECT_EQ(WhitePixelsAt(out, t), 0) << "a line at " << t << " s";
    }
}

// The preview draws them too: the paused picture at 1 s carries the line.
TEST_F(Exports, PreviewShowsTheChosenSubtitles) {
    NEED_GRAPH();
    const std::string src = Media::dir->File("previewed.mkv");
    ASSERT_TRUE(MakeSubtitledMovie(src));
    for (std::int32_t track : {0, 1}) {
        SCOPED_TRACE("track " + std::to_string(track));
        if (b.IsGraphCreated()) b.DeleteFilterGraph();
        ASSERT_TRUE(b.Create());
        EXPECT_TRUE(b.SetSubtitle(track, nullptr));
        ASSERT_TRUE(b.RenderFile(src.c_str()));
        ASSERT_TRUE(b.Pause());
        ASSERT_TRUE(b.SetCurrentPosition(1.0));
        const std::string bmp = Media::dir->File("previewed" + std::to_string(track) + ".bmp");
        ASSERT_TRUE(b.SnapshotBitmap(bmp.c_str()));
        if (track == 0) {
            EXPECT_EQ(WhitePixelsAt(bmp, 0), 0);
        } else {
            EXPECT_GT(WhitePixelsAt(bmp, 0), 20);
        }
        b.Stop();
    }
    b.DeleteFilterGraph();
}

// Streams of different lengths and start times: each conversion ends on its
// own, both streams of the output cover the whole length (silence, or the
// last picture held), and the sound starts where it starts in the source.
TEST_F(Conversion, UnevenStreamsCompleteAndKeepTheirOffsets) {
    NEED_ENCODER();
    for (const auto &src : UnevenSources()) {
        const std::string path = Media::dir->File(src.name);
        ASSERT_TRUE(MakeMedia(path, src.args)) << src.name;
        const double offset = SoundAfterPicture(path);
        for (int type : {6, 3}) {
            SCOPED_TRACE(std::string(src.name) + " to type " + std::to_string(type));
            const std::string out = Media::dir->File(std::string(src.name) + (type == 6 ? ".mp4" : ".avi"));
            std::string problem;
            ASSERT_TRUE(Convert(path, 0, Record(type, out), 0.0, src.length, &problem)) << problem;
            EXPECT_NEAR(ProbeDouble(out, "", "duration"), src.length, 0.15);
            const double vStart = std::max(0.0, ProbeDouble(out, "v:0", "start_time"));
            const double aStart = std::max(0.0, ProbeDouble(out, "a:0", "start_time"));
            if (type == 6) {  // the AVI index tells no stream durations
                EXPECT_NEAR(vStart + ProbeDouble(out, "v:0", "duration"), src.length, 0.15);
                EXPECT_NEAR(aStart + ProbeDouble(out, "a:0", "duration"), src.length, 0.15);
            }
            // Within one audio frame (AAC 23 ms, MP3 26 ms).
            const double got = SoundAfterPicture(out);
            EXPECT_NEAR(got, offset, 0.03);
            std::printf("%s -> type %d: %.3f s long, sound %.3f s after the picture (source %.3f s)\n", src.name, type,
                        ProbeDouble(out, "", "duration"), got, offset);
            const auto silences = SilencesOf(out);
            if (src.silentFrom >= 0) {
                ASSERT_FALSE(silences.empty());
                EXPECT_NEAR(silences.back().start, src.silentFrom, 0.05);
            }
        }
    }
}

// A trim inside a long group of pictures starts at the asked frame, not at
// the key frame before it, and the sound is cut at the same instant.
TEST_F(Conversion, TrimIsFrameAccurateInALongGop) {
    NEED_ENCODER();
    const std::string src = Media::dir->File("gop10s.mp4");
    ASSERT_TRUE(MakeMedia(src, std::string("-f lavfi -t 20 -i ") + kTestVideo +
                                   " -f lavfi -i aevalsrc='if(gte(t\\,7)\\,sin(2*PI*440*t)\\,0)':s=44100:d=20"
                                   " -ac 2 -c:v mpeg4 -g 250 -q:v 4 -c:a aac"));
    ASSERT_LT(KeyFrameAtOrBefore(src, 6.5), 0.1) << "the fixture must have no key frame near the trim";
    const std::string out = Media::dir->File("trimmed.mp4");
    std::string problem;
    ASSERT_TRUE(Convert(src, 0, Record(6, out), 6.5, 12.0, &problem)) << problem;
    EXPECT_NEAR(ProbeDouble(out, "", "duration"), 5.5, 0.05);
    // The first picture is the source's picture at 6.5 s, give or take one.
    const auto first = GreyFrameAt(out, 0);
    double best = 1e9, bestAt = -1;
    for (double t = 6.30; t < 6.71; t += 0.04) {
        const double d = PictureDifference(first, GreyFrameAt(src, t));
        if (d < best) best = d, bestAt = t;
    }
    EXPECT_NEAR(bestAt, 6.5, 0.041) << "difference " << best;
    EXPECT_LT(best, 8.0);
    // The tone begins at 7 s in the source: 0.5 s into the output.
    EXPECT_NEAR(SoundAfterPicture(out), 0.5, 0.03);
}

// A typed time, a released knob or handle, a snapshot and a thumbnail show
// the picture at the time asked, not the key frame before it: in a clip with
// a key frame every 10 s the paused preview at 7 s and at 13 s is that
// picture (ffmpeg's accurate seek decodes the same), and the position
// reported is its time. The same after a burst of seeks, and after playing
// a while and pausing.
TEST_F(Exports, PositionIsThePictureShown) {
    NEED_GRAPH();
    const std::string src = Media::dir->File("gop10s_preview.mp4");
    ASSERT_TRUE(MakeMedia(src, std::string("-f lavfi -t 25 -i ") + kTestVideo + " -f lavfi -t 25 -i " + kTone +
                                   " -c:v mpeg4 -g 250 -q:v 4 -c:a aac"));
    ASSERT_LT(KeyFrameAtOrBefore(src, 7.0), 0.1) << "the fixture must have its key frames 10 s apart";
    ASSERT_NEAR(KeyFrameAtOrBefore(src, 13.0), 10.0, 0.1);
    // Empty when the snapshot is the source's picture at `position` (the
    // best match among the pictures around it, and close to ffmpeg's).
    auto shownAt = [&](double position) {
        const std::string bmp = Media::dir->File("shown.bmp");
        if (!b.SnapshotBitmap(bmp.c_str())) return std::string("no snapshot");
        const auto shown = GreyFrameAt(bmp, 0);
        double best = 1e9, bestAt = -1;
        for (double t = std::max(0.0, position - 0.08); t < position + 0.09; t += 0.04) {
            const double d = PictureDifference(shown, GreyFrameAt(src, t));
            if (d < best) best = d, bestAt = t;
        }
        const double exact = PictureDifference(shown, GreyFrameAt(src, position));
        if (std::abs(bestAt - position) <= 0.021 && exact < 4.0) return std::string();
        return "shown " + std::to_string(bestAt) + " (difference " + std::to_string(exact) + ") at " +
               std::to_string(position);
    };
    ASSERT_TRUE(Open(src));
    ASSERT_TRUE(b.Pause());
    double pos = -1;
    for (double t : {7.0, 13.0}) {
        ASSERT_TRUE(b.SetCurrentPosition(t));
        EXPECT_EQ(shownAt(t), "") << "seek to " << t;
        ASSERT_TRUE(b.GetCurrentPosition(&pos));
        EXPECT_NEAR(pos, t, 0.041) << "seek to " << t;
    }
    // Quick seeks one after the other (a user typing, dragging fast) end on
    // the last one, without hanging.
    for (double t : {3.3, 17.1, 8.8, 21.5, 0.0, 12.04, 24.9, 16.0}) ASSERT_TRUE(b.SetCurrentPosition(t));
    EXPECT_EQ(shownAt(16.0), "");
    ASSERT_TRUE(b.GetCurrentPosition(&pos));
    EXPECT_NEAR(pos, 16.0, 0.041);
    // A dragged slider shows the key frame before the time at once, and
    // says so; the release then shows the picture at the time.
    ASSERT_TRUE(b.ScrubToPosition(13.0));
    EXPECT_EQ(shownAt(10.0), "");
    ASSERT_TRUE(b.GetCurrentPosition(&pos));
    EXPECT_NEAR(pos, 10.0, 0.041);
    ASSERT_TRUE(b.SetCurrentPosition(13.0));
    EXPECT_EQ(shownAt(13.0), "");
    // The end (the knob or the end handle at the far right) shows the last
    // picture, not the one shown before.
    double duration = 0;
    ASSERT_TRUE(b.GetDuration(&duration));
    ASSERT_TRUE(b.SetCurrentPosition(duration));
    EXPECT_EQ(shownAt(24.96), "");

    // Playing: quick seeks one after the other play on from the last one.
    ASSERT_TRUE(b.Run());
    for (double t : {3.0, 18.0, 9.0, 21.0}) ASSERT_TRUE(b.ScrubToPosition(t));
    for (double t : {2.0, 15.5, 4.4, 6.5}) ASSERT_TRUE(b.SetCurrentPosition(t));
    ASSERT_TRUE(b.IsRunning());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (b.GetCurrentPosition(&pos) && pos < 7.5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(b.Pause());
    ASSERT_TRUE(b.GetCurrentPosition(&pos));
    EXPECT_GE(pos, 7.5 - 0.041);  // the picture on screen at 7.5 s began up to a frame earlier
    EXPECT_LT(pos, 15.0);  // from the last seek, not an earlier one
    EXPECT_EQ(shownAt(pos), "");
}

// ---- frame capture ------------------------------------------------------------------------
TEST_F(Exports, GrabberKeepsItsFrameWhenAGrabFails) {
    NEED_DETECTOR();
    ASSERT_EQ(b.GrabAndDrawBitMap_IsCreated(), 0);
    ASSERT_NE(b.GrabAndDrawBitMap_Create(), nullptr);
    EXPECT_EQ(b.GrabAndDrawBitMap_IsCreated(), 1);
    EXPECT_TRUE(b.GrabAndDrawBitMap_SetDisplayWindow(reinterpret_cast<HWND>(0x99), 160, 120, 4, 4));
    EXPECT_TRUE(b.GrabAndDrawBitMap_Draw());  // nothing yet: paints nothing
    EXPECT_TRUE(b.GrabAndDrawBitMap_Grab(Media::avi().c_str(), 1.0));
    EXPECT_FALSE(b.GrabAndDrawBitMap_Grab(Media::audioOnly().c_str(), 1.0));
    EXPECT_FALSE(b.GrabAndDrawBitMap_Grab(Media::dir->File("missing.avi").c_str(), 1.0));
    EXPECT_TRUE(b.GrabAndDrawBitMap_Draw());
    EXPECT_FALSE(b.GrabAndDrawBitMap_Grab2(Media::avi().c_str(), 1.0));  // no second grabber
    b.GrabAndDrawBitMap_Free();
    EXPECT_EQ(b.GrabAndDrawBitMap_IsCreated(), 0);
    EXPECT_FALSE(b.GrabAndDrawBitMap_Draw());
}

TEST_F(Exports, FramesPastTheEndDoNotHang) {
    NEED_GRAPH();
    NEED_DETECTOR();
    const std::string bmp = Media::dir->File("late.bmp");
    const auto t0 = std::chrono::steady_clock::now();
    b.GrabFrameFromMovie(Media::avi().c_str(), bmp.c_str(), 60.0);
    b.GrabFrameFromMovie_2(Media::avi().c_str(), bmp.c_str(), 60.0);
    ASSERT_NE(b.GrabAndDrawBitMap_Create2(), nullptr);
    b.GrabAndDrawBitMap_SetDisplayWindow2(nullptr, 160, 120, 0, 0);
    b.GrabAndDrawBitMap_Grab2(Media::avi().c_str(), 60.0);
    b.GrabAndDrawBitMap_Free2();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST_F(Exports, FramesFromMoviesAsBitmapFiles) {
    NEED_GRAPH();
    NEED_DETECTOR();
    const std::string small = Media::dir->File("small.bmp");
    const std::string full = Media::dir->File("full.bmp");
    EXPECT_TRUE(b.GrabFrameFromMovie(Media::avi().c_str(), small.c_str(), 1.0));
    EXPECT_EQ(Probe(small, "v:0", "width"), "160");
    EXPECT_EQ(Probe(small, "v:0", "height"), "120");
    EXPECT_TRUE(b.GrabFrameFromMovie_2(Media::avi().c_str(), full.c_str(), 1.0));
    EXPECT_EQ(Probe(full, "v:0", "width"), "320");
    EXPECT_EQ(Probe(full, "v:0", "height"), "240");
    EXPECT_FALSE(b.IsGraphCreated());  // the temporary graph took no slot
    // A wide picture keeps its shape in the 160x120 frame: 160x90 between
    // black bars of 15 rows.
    const std::string wide = Media::dir->File("wide.mp4"), fitted = Media::dir->File("fitted.bmp");
    ASSERT_TRUE(MakeMedia(wide, "-f lavfi -i testsrc=size=320x180:rate=25 -t 1 -c:v mpeg4"));
    ASSERT_TRUE(b.GrabFrameFromMovie(wide.c_str(), fitted.c_str(), 0.5));
    const std::vector<std::uint8_t> bmp = ReadFileBytes(fitted);
    ASSERT_EQ(bmp.size(), 54u + 160u * 3u * 120u);
    EXPECT_EQ(LE32(bmp, 14 + 4), 160u);
    EXPECT_EQ(LE32(bmp, 14 + 8), 120u);
    auto rowSum = [&](int fromTop) {  // bottom-up rows
        long sum = 0;
        for (int i = 0; i < 160 * 3; ++i) sum += bmp[54 + (119 - fromTop) * 480 + i];
        return sum;
    };
    for (int row : {0, 14, 105, 119}) EXPECT_EQ(rowSum(row), 0) << "row " << row;
    for (int row : {15, 60, 104}) EXPECT_GT(rowSum(row), 160 * 3 * 20) << "row " << row;
    EXPECT_FALSE(b.GrabFrameFromMovie(Media::audioOnly().c_str(), small.c_str(), 1.0));
    EXPECT_FALSE(b.GrabFrameFromMovie_2(Media::audioOnly().c_str(), full.c_str(), 1.0));
}

TEST_F(Exports, QuickInfoOfTheFirstVideoStream) {
    NEED_DETECTOR();
    std::int32_t w = -1, h = -1;
    EXPECT_TRUE(b.GetVideInfoQuick(Media::avi().c_str(), 0, &w, &h));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    w = h = -1;
    EXPECT_FALSE(b.GetVideInfoQuick(Media::audioOnly().c_str(), 0, &w, &h));
    EXPECT_FALSE(b.GetVideInfoQuick(Media::dir->File("missing.avi").c_str(), 0, &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
}

// ---- diagnostics ---------------------------------------------------------------------------
TEST_F(Exports, ObjectTableEntryLivesWithTheInstance) {
    NEED_GRAPH();
    const int before = RunningObjectTableCount();
    b.AddToObjectTable();  // no instance: nothing
    EXPECT_EQ(RunningObjectTableCount(), before);
    ASSERT_TRUE(b.Create());
    b.AddToObjectTable();
    b.AddToObjectTable();  // replaces its own entry
    EXPECT_EQ(RunningObjectTableCount(), before + 1);
    EXPECT_TRUE(b.DeleteFilterGraph());
    EXPECT_EQ(RunningObjectTableCount(), before);
}

TEST_F(Exports, SelfTestPlaysTheFixedFileToItsEnd) {
    NEED_GRAPH();
    const char *oldHome = std::getenv("HOME");
    const std::string saved = oldHome ? oldHome : "";
    TempDir home;
    setenv("HOME", home.Path().c_str(), 1);
    // Without the file it returns at once.
    auto t0 = std::chrono::steady_clock::now();
    b.DoInOneStep();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    std::filesystem::create_directories(home.File("Temp_Video"));
    ASSERT_TRUE(MakeAudioVideo(home.File("Temp_Video/bobo.mpg"), 1.0, "-c:v mpeg1video -c:a mp2"));
    t0 = std::chrono::steady_clock::now();
    b.DoInOneStep();
    const auto took = std::chrono::steady_clock::now() - t0;
    if (oldHome) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
    // Played in real time, so it took about the clip's length.
    EXPECT_GE(took, std::chrono::milliseconds(700));
    EXPECT_LT(took, std::chrono::seconds(30));
}
