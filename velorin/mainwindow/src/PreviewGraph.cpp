/*
 * Adapts the graph library's free C-style functions to the PreviewGraph interface through one
 * private class, and hands out one shared instance of it. Most methods forward their arguments
 * unchanged. The rest convert std::string to C strings, clamp negative track numbers to 0, or turn
 * the library's count-then-fetch-by-index queries into vectors. Every caller of BrantelGraph gets
 * the same object.
 */
#include "mainwindow/PreviewGraph.h"

#include "brantel/brantel.h"

namespace velorin {
namespace {

class Brantel final : public PreviewGraph {
public:
    bool IsGraphCreated() override { return ::IsGraphCreated(); }
    bool Create() override { return ::Create(); }
    bool RenderFile(const std::string &path) override { return ::RenderFile(path.c_str()); }
    // A negative track is passed as 0, so -1 and 0 reach the library alike.
    void SetAudioTrack(int track) override { ::SetAudioTrack(track < 0 ? 0 : track); }
    // Asks for the count first, then fetches texts for indices 1..count. A failed count gives an
    // empty list. A failed fetch ends the loop, so count 3 with entry 2 failing yields only entry
    // 1.
    std::vector<std::string> AudioTracks(const std::string &path) override {
        std::vector<std::string> texts;
        std::int32_t count = 0;
        if (!::GetAudioTrackCount(path.c_str(), &count)) return texts;
        for (std::int32_t track = 1; track <= count; ++track) {
            char text[256] = {};
            if (!::GetAudioTrackInfo(path.c_str(), track, text, sizeof text)) break;
            texts.emplace_back(text);
        }
        return texts;
    }
    // A negative track is clamped to 0, and an empty file name goes to the library as a null
    // pointer rather than "".
    void SetSubtitles(int track, const std::string &file) override {
        ::SetSubtitle(track < 0 ? 0 : track, file.empty() ? nullptr : file.c_str());
    }
    // Unlike AudioTracks, a failed entry is skipped and the loop goes on. Both the info and the
    // source query must succeed, so count 3 with entry 2 failing yields entries 1 and 3.
    std::vector<SubtitleChoice> Subtitles(const std::string &path) override {
        std::vector<SubtitleChoice> choices;
        std::int32_t count = 0;
        if (!::GetSubtitleCount(path.c_str(), &count)) return choices;
        for (std::int32_t n = 1; n <= count; ++n) {
            char text[512] = {};
            char file[4096] = {};
            std::int32_t track = 0;
            bool drawable = false;
            if (!::GetSubtitleInfo(path.c_str(), n, text, sizeof text) ||
                !::GetSubtitleSource(path.c_str(), n, &track, file, sizeof file, &drawable))
                continue;
            // The braced order text, track, file, drawable must match SubtitleChoice's member
            // order.
            choices.push_back({text, track, file, drawable});
        }
        return choices;
    }
    // False whenever the last render result cannot be read; only a readable result is classified.
    bool SourceUnreadable() override {
        std::int32_t result = 0;
        return ::GetLastRenderResult(&result) && BrantelSourceUnreadable(result);
    }
    bool DeleteFilterGraph() override { return ::DeleteFilterGraph(); }
    bool Run() override { return ::Run(); }
    bool Pause() override { return ::Pause(); }
    bool Stop() override { return ::Stop(); }
    bool IsRunning() override { return ::IsRunning(); }
    bool GetCurrentPosition(double *seconds) override { return ::GetCurrentPosition(seconds); }
    bool SetCurrentPosition(double seconds) override { return ::SetCurrentPosition(seconds); }
    bool ScrubToPosition(double seconds) override { return ::ScrubToPosition(seconds); }
    bool GetDuration(double *seconds) override { return ::GetDuration(seconds); }
    bool GetVideoSize(std::int32_t *width, std::int32_t *height) override { return ::GetVideoSize(width, height); }
    bool GetVideoDisplaySize(std::int32_t *width, std::int32_t *height) override {
        return ::GetVideoDisplaySize(width, height);
    }
    bool SetDisplayWindow(HWND window) override { return ::SetDisplayWindow(window); }
    bool ResizeVideoWindow(int left, int top, int width, int height) override {
        return ::ResizeVideoWindow(left, top, width, height);
    }
    bool SnapshotBitmap(const std::string &bitmapPath) override { return ::SnapshotBitmap(bitmapPath.c_str()); }
    bool SetNotifyWindow(HWND window) override { return ::SetNotifyWindow(window); }
    std::int32_t HandleEvent(WPARAM wparam, LPARAM lparam) override { return ::HandleEvent(wparam, lparam); }
    bool NotifyOwnerMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
        return ::NotifyOwnerMessage(window, message, wparam, lparam);
    }
    bool ReplaceRenderWithMpeg2Enc(std::uint32_t audioOnly) override { return ::ReplaceRenderWithMpeg2Enc(audioOnly); }
};

}  // namespace

// Function-local static, constructed on the first call; each later call returns that same object.
PreviewGraph &BrantelGraph() {
    static Brantel graph;
    return graph;
}

}  // namespace velorin
