// Single frames of a file through the media detector: the two grabbers of
// the GrabAndDrawBitMap_ exports, and the helpers of GrabFrameFromMovie and
// GetVideInfoQuick. A detector lives only during one call, so nothing of the
// file stays open afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "com/com.h"
#include "media/media.h"
#include "platform/window.h"

namespace brantel {

class FrameGrabber {
public:
    FrameGrabber() = default;
    FrameGrabber(const FrameGrabber &) = delete;
    FrameGrabber &operator=(const FrameGrabber &) = delete;

    void SetDisplayWindow(HWND window, std::int32_t grabWidth, std::int32_t grabHeight, std::int32_t drawLeft,
                          std::int32_t drawTop);
    // Takes the frame at `seconds` scaled to the grab size. On failure the
    // previous frame stays; the result is the detector's code.
    HRESULT Grab(const char *path, double seconds);
    // Shows the kept frame in the display window at the drawing position,
    // at the frame's own size; nothing without a frame or window.
    void Draw();

    bool HasFrame() const { return !frame_.empty(); }
    const std::vector<std::uint8_t> &Frame() const { return frame_; }
    const BITMAPINFO &BitmapInfo() const { return bitmapInfo_; }
    // The surface the frame was last drawn on (null before the first draw).
    const platform::VideoSurface *Surface() const { return surface_.get(); }

private:
    std::int32_t grabWidth_ = 0;
    std::int32_t grabHeight_ = 0;
    HWND displayWindow_ = nullptr;
    // Packed device-independent bitmap: 40-byte header, then the rows.
    std::vector<std::uint8_t> frame_;
    std::int32_t drawLeft_ = 0;
    std::int32_t drawTop_ = 0;
    BITMAPINFO bitmapInfo_{};
    const std::uint8_t *pixels_ = nullptr;
    std::unique_ptr<platform::VideoSurface> surface_;
};

// The picture header of a video type, plain (VIDEOINFOHEADER) or with its
// displayed aspect (VIDEOINFOHEADER2, the shared fields copied); false for
// any other format or a short format block. `aspect`, when given, receives
// the displayed aspect: the type's own, else width:height (square pixels).
struct PictureAspect {
    std::int64_t x = 0, y = 0;
};
bool PictureHeaderOf(const AM_MEDIA_TYPE &mt, VIDEOINFOHEADER *format, PictureAspect *aspect = nullptr);

// Opens a detector on `path` and makes its first video stream current.
// `requireName`: fail when the file name is refused (else it is ignored).
// On success *format receives the stream's picture header when the stream
// has one, plain or with its displayed aspect (and *hasVideoInfo says
// whether).
HRESULT OpenVideoStream(const char *path, DWORD context, bool requireName, ComPtr<IMediaDet> *detector,
                        VIDEOINFOHEADER *format, bool *hasVideoInfo, PictureAspect *aspect = nullptr);

// The frame of `path` at `seconds` as a width x height bitmap file with the
// picture at its displayed shape, centred, bars black (a 16:9 picture in
// 160x120 fills 160x90). False when any step fails.
bool WriteFittedFrame(const char *path, double seconds, std::int32_t width, std::int32_t height,
                      const char *bitmapPath);

// Converts a packed 24- or 32-bit bitmap to the surface's picture format.
bool DibToPicture(const std::uint8_t *dib, std::size_t size, platform::VideoPicture *picture);

}  // namespace brantel
