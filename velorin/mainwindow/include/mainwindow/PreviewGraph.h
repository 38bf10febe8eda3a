// The main window's door onto the first graph instance of libbrantel.
//
// The window drives its preview through this small interface instead of the
// exports themselves so that window tests can replace the media graph with a
// scripted double; the program uses BrantelGraph(), which forwards every call
// to the export of the same name. GUI thread only, like the exports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace velorin {

class PreviewGraph {
public:
    virtual ~PreviewGraph() = default;
    virtual bool IsGraphCreated() = 0;
    virtual bool Create() = 0;
    virtual bool RenderFile(const std::string &path) = 0;
    // The sound track the next RenderFile plays: 1 = the first; 0 = the
    // one flagged default, else the first.
    virtual void SetAudioTrack(int track) { (void)track; }
    // The file's sound tracks as menu texts ("2: deu, AC-3 stereo
    // (default)"); empty when it has none or cannot be read.
    virtual std::vector<std::string> AudioTracks(const std::string &path) {
        (void)path;
        return {};
    }
    // A subtitle choice of a file as its menu shows it.
    struct SubtitleChoice {
        std::string text;  // "1: eng, SubRip (default)"; a file beside it by name
        int track = 0;     // >= 1: the file's subtitle track; 0: `file`
        std::string file;  // a subtitle file beside the source
        bool drawable = true;
    };
    // The subtitles the next RenderFile draws into the pictures: the file's
    // subtitle track `track` (1 = the first), or the subtitle file `file`;
    // neither: none.
    virtual void SetSubtitles(int track, const std::string &file) {
        (void)track;
        (void)file;
    }
    // The file's subtitle tracks, then the subtitle files beside it; empty
    // when it has none.
    virtual std::vector<SubtitleChoice> Subtitles(const std::string &path) {
        (void)path;
        return {};
    }
    // After a failed RenderFile: the file itself cannot be read (damaged,
    // cut before its index, empty, not media) rather than a stream lacking
    // a decoder.
    virtual bool SourceUnreadable() { return false; }
    virtual bool DeleteFilterGraph() = 0;
    virtual bool Run() = 0;
    virtual bool Pause() = 0;
    virtual bool Stop() = 0;
    virtual bool IsRunning() = 0;
    virtual bool GetCurrentPosition(double *seconds) = 0;
    virtual bool SetCurrentPosition(double seconds) = 0;
    // The key frame at or before the time (fast, while a slider is dragged).
    virtual bool ScrubToPosition(double seconds) { return SetCurrentPosition(seconds); }
    virtual bool GetDuration(double *seconds) = 0;
    // The stored picture size (the job's size, "original size" outputs).
    virtual bool GetVideoSize(std::int32_t *width, std::int32_t *height) = 0;
    // The size the picture is seen at (pixels that are not square make it
    // differ from the stored one): for laying out the preview.
    virtual bool GetVideoDisplaySize(std::int32_t *width, std::int32_t *height) { return GetVideoSize(width, height); }
    virtual bool SetDisplayWindow(HWND window) = 0;
    virtual bool ResizeVideoWindow(int left, int top, int width, int height) = 0;
    virtual bool SnapshotBitmap(const std::string &bitmapPath) = 0;
    virtual bool SetNotifyWindow(HWND window) = 0;
    virtual std::int32_t HandleEvent(WPARAM wparam, LPARAM lparam) = 0;
    virtual bool NotifyOwnerMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;
    virtual bool ReplaceRenderWithMpeg2Enc(std::uint32_t audioOnly) = 0;
};

// The libbrantel implementation (one program-wide object).
PreviewGraph &BrantelGraph();

}  // namespace velorin
