/*
 * Reads a media file's video format through the DirectShow media detector and turns still frames
 * into bitmaps. OpenVideoStream is the shared entry: it opens the file, selects the first video
 * stream and copies its header through PictureHeaderOf. WriteFittedFrame uses it to letterbox one
 * frame into a bitmap file of a fixed size. FrameGrabber keeps the frame size and draw position
 * from SetDisplayWindow, stores a frame in Grab, and in Draw converts that DIB with DibToPicture
 * into 32-bit pixels for a platform video surface. So SetDisplayWindow must come before Grab, and
 * Grab before Draw, for anything to be shown.
 */
#include "frame_grabber.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util.h"

namespace brantel {

namespace {
// The size of a BITMAPINFOHEADER; the pixel rows of the detector's bitmaps start after this many
// bytes.
constexpr std::size_t kDibHeaderSize = 40;

// The detector takes names as wide text it does not free.
std::u16string WideName(const char *path) { return Utf8ToWide(path ? path : ""); }
}  // namespace

// Returns false, leaving format untouched, for any other format type or a format block too short
// for its header. With a plain header the aspect is the pixel size with the height made positive:
// 720 by -576 gives 720:576.
bool PictureHeaderOf(const AM_MEDIA_TYPE &mt, VIDEOINFOHEADER *format, PictureAspect *aspect) {
    if (!mt.pbFormat) return false;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        std::memcpy(format, mt.pbFormat, sizeof(VIDEOINFOHEADER));
        if (aspect) *aspect = {format->bmiHeader.biWidth, std::abs(static_cast<std::int64_t>(format->bmiHeader.biHeight))};
        return true;
    }
    if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        // The same picture with its displayed aspect: the fields a plain
        // header has are the same.
        VIDEOINFOHEADER2 v2;
        std::memcpy(&v2, mt.pbFormat, sizeof v2);
        *format = VIDEOINFOHEADER{};
        format->rcSource = v2.rcSource;
        format->rcTarget = v2.rcTarget;
        format->dwBitRate = v2.dwBitRate;
        format->dwBitErrorRate = v2.dwBitErrorRate;
        format->AvgTimePerFrame = v2.AvgTimePerFrame;
        format->bmiHeader = v2.bmiHeader;
        if (aspect) {
            // A zero in either ratio field falls back to the pixel size, as for a plain header.
            if (v2.dwPictAspectRatioX > 0 && v2.dwPictAspectRatioY > 0)
                *aspect = {v2.dwPictAspectRatioX, v2.dwPictAspectRatioY};
            else
                *aspect = {format->bmiHeader.biWidth, std::abs(static_cast<std::int64_t>(format->bmiHeader.biHeight))};
        }
        return true;
    }
    return false;
}

// hasVideoInfo stays false unless the stream's header is understood, and detector is written only
// on the S_OK path. With requireName false, a failing put_Filename does not stop the call; the
// stream listing below then decides.
HRESULT OpenVideoStream(const char *path, DWORD context, bool requireName, ComPtr<IMediaDet> *detector,
                        VIDEOINFOHEADER *format, bool *hasVideoInfo, PictureAspect *aspect) {
    *hasVideoInfo = false;
    if (!path || std::strlen(path) >= kMaxPathBytes) return E_INVALIDARG;
    ComPtr<IMediaDet> det;
    HRESULT hr = CoCreateInstance(CLSID_MediaDet, nullptr, context, IID_IMediaDet, det.PutVoid());
    // A success that still yields no object is reported as E_NOINTERFACE.
    if (FAILED(hr) || !det) return FAILED(hr) ? hr : E_NOINTERFACE;
    std::u16string name = WideName(path);
    hr = det->put_Filename(const_cast<BSTR>(reinterpret_cast<const WCHAR *>(name.c_str())));
    if (FAILED(hr) && requireName) return hr;
    long streams = 0;
    if (FAILED(det->get_OutputStreams(&streams))) return VFW_E_INVALIDMEDIATYPE;
    bool found = false;
    // The loop stops with the first video stream current, which is the one get_StreamMediaType
    // reads below.
    for (long i = 0; i < streams && !found; ++i) {
        GUID type{};
        if (FAILED(det->put_CurrentStream(i)) || FAILED(det->get_StreamType(&type))) return VFW_E_INVALIDMEDIATYPE;
        found = type == MEDIATYPE_Video;
    }
    if (!found) return VFW_E_INVALIDMEDIATYPE;
    AM_MEDIA_TYPE mt{};
    // A failed media-type query still returns S_OK with hasVideoInfo false, so callers test both.
    if (SUCCEEDED(det->get_StreamMediaType(&mt))) {
        *hasVideoInfo = PictureHeaderOf(mt, format, aspect);
        FreeMediaType(mt);
    }
    *detector = det;
    return S_OK;
}

bool WriteFittedFrame(const char *path, double seconds, std::int32_t width, std::int32_t height,
                      const char *bitmapPath) {
    if (!bitmapPath || !*bitmapPath || std::strlen(bitmapPath) >= kMaxPathBytes || width <= 0 || height <= 0)
        return false;
    ComPtr<IMediaDet> det;
    VIDEOINFOHEADER vih{};
    bool hasVideoInfo = false;
    PictureAspect aspect;
    if (FAILED(OpenVideoStream(path, CLSCTX_INPROC_SERVER, true, &det, &vih, &hasVideoInfo, &aspect)) ||
        !hasVideoInfo)
        return false;
    // The largest box of the displayed aspect inside the size.
    std::int32_t fw = width, fh = height;
    if (aspect.x > 0 && aspect.y > 0) {
        // A picture wider than the box fills the width and gets bars above and below. 16:9 into
        // 160x120: 1920 >= 1440, so fh = (1440 + 8) / 16 = 90 and each bar is 15 rows. 4:3 gives
        // 480 >= 480, so fh = 120 and there are no bars. 9:16 takes the other branch: fw = (1080 +
        // 8) / 16 = 68, with 46 columns on the left.
        if (aspect.x * height >= aspect.y * width)
            fh = static_cast<std::int32_t>(std::clamp<std::int64_t>((width * aspect.y + aspect.x / 2) / aspect.x, 1, height));
        else
            fw = static_cast<std::int32_t>(std::clamp<std::int64_t>((height * aspect.x + aspect.y / 2) / aspect.y, 1, width));
    }
    long size = 0;
    // The first call passes no buffer and only asks for the size; anything smaller than a header
    // counts as failure.
    if (FAILED(det->GetBitmapBits(seconds, &size, nullptr, fw, fh)) || size < static_cast<long>(kDibHeaderSize))
        return false;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(size));
    if (FAILED(det->GetBitmapBits(seconds, &size, reinterpret_cast<char *>(picture.data()), fw, fh))) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, picture.data(), sizeof h);
    const std::size_t bpp = h.biBitCount / 8;
    // The detector may hand back another size or depth; only 24- or 32-bit pictures of exactly fw
    // by fh are copied.
    if (h.biWidth != fw || std::abs(h.biHeight) != fh || (bpp != 3 && bpp != 4)) return false;
    // DIB rows are padded to four bytes: 90 pixels at 3 bytes is 270, stored as 272.
    const std::size_t inStride = (static_cast<std::size_t>(fw) * bpp + 3) & ~std::size_t{3};
    const std::size_t outStride = (static_cast<std::size_t>(width) * bpp + 3) & ~std::size_t{3};
    if (picture.size() < h.biSize + inStride * static_cast<std::size_t>(fh)) return false;
    // The zero fill is what makes the bars black.
    std::vector<std::uint8_t> out(kDibHeaderSize + outStride * static_cast<std::size_t>(height), 0);
    BITMAPINFOHEADER o = h;
    o.biSize = kDibHeaderSize;
    o.biWidth = width;
    o.biHeight = height;  // bottom-up
    o.biSizeImage = static_cast<DWORD>(outStride * static_cast<std::size_t>(height));
    o.biClrUsed = o.biClrImportant = 0;
    std::memcpy(out.data(), &o, sizeof o);
    const std::size_t left = static_cast<std::size_t>((width - fw) / 2), top = static_cast<std::size_t>((height - fh) / 2);
    for (std::size_t s = 0; s < static_cast<std::size_t>(fh); ++s) {  // s: row from the top
        // Bottom-up input is read from its last row, so s counts from the top on both sides; the
        // output rows are written bottom-up.
        const std::size_t from = h.biHeight > 0 ? static_cast<std::size_t>(fh) - 1 - s : s;
        const std::size_t to = static_cast<std::size_t>(height) - 1 - (top + s);
        std::memcpy(out.data() + kDibHeaderSize + to * outStride + left * bpp,
                    picture.data() + h.biSize + from * inStride, static_cast<std::size_t>(fw) * bpp);
    }
    return WriteBitmapFile(bitmapPath, out.data(), out.size());
}

void FrameGrabber::SetDisplayWindow(HWND window, std::int32_t grabWidth, std::int32_t grabHeight,
                                    std::int32_t drawLeft, std::int32_t drawTop) {
    displayWindow_ = window;
    grabWidth_ = grabWidth;
    grabHeight_ = grabHeight;
    drawLeft_ = drawLeft;
    drawTop_ = drawTop;
}

// The first detector call, at 0.0 seconds, only measures the buffer. frame_ is replaced only after
// both calls succeed, so a failed Grab leaves the previous frame for Draw. pixels_ points into
// frame_ and is valid until the next successful Grab.
HRESULT FrameGrabber::Grab(const char *path, double seconds) {
    try {
        ComPtr<IMediaDet> det;
        VIDEOINFOHEADER vih{};
        bool hasVideoInfo = false;
        HRESULT hr = OpenVideoStream(path, CLSCTX_ALL, true, &det, &vih, &hasVideoInfo);
        if (FAILED(hr)) return hr;
        if (!hasVideoInfo) return VFW_E_INVALIDMEDIATYPE;
        long size = 0;
        hr = det->GetBitmapBits(0.0, &size, nullptr, grabWidth_, grabHeight_);
        if (FAILED(hr)) return hr;
        if (size < static_cast<long>(kDibHeaderSize)) return E_FAIL;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
        hr = det->GetBitmapBits(seconds, &size, reinterpret_cast<char *>(buffer.data()), grabWidth_, grabHeight_);
        if (FAILED(hr)) return hr;
        frame_ = std::move(buffer);
        pixels_ = frame_.data() + kDibHeaderSize;
        std::memset(&bitmapInfo_, 0, sizeof bitmapInfo_);
        std::memcpy(&bitmapInfo_.bmiHeader, frame_.data(), kDibHeaderSize);
        return hr;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// The output is always top-down, 32 bits per pixel with opaque alpha, and width * 4 bytes per row.
// A 3x2 24-bit bottom-up DIB has rows of (9 + 3) & ~3 = 12 bytes and needs 40 + 24 = 64 bytes.
bool DibToPicture(const std::uint8_t *dib, std::size_t size, platform::VideoPicture *picture) {
    if (!dib || size < kDibHeaderSize) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib, sizeof h);
    if (h.biSize < kDibHeaderSize || h.biSize > size || h.biWidth <= 0 || h.biHeight == 0) return false;
    if (h.biCompression != BI_RGB || (h.biBitCount != 24 && h.biBitCount != 32)) return false;
    const int width = h.biWidth;
    const bool bottomUp = h.biHeight > 0;
    const int height = bottomUp ? h.biHeight : -h.biHeight;
    const std::size_t bytesPerPixel = h.biBitCount / 8;
    const std::size_t stride = (std::size_t(width) * bytesPerPixel + 3) & ~std::size_t(3);
    const std::size_t needed = h.biSize + stride * std::size_t(height);
    if (height <= 0 || needed > size) return false;
    picture->width = width;
    picture->height = height;
    picture->stride = width * 4;
    picture->pixels.assign(std::size_t(picture->stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *src = dib + h.biSize + stride * std::size_t(bottomUp ? height - 1 - y : y);
        std::uint8_t *dst = picture->pixels.data() + std::size_t(picture->stride) * y;
        for (int x = 0; x < width; ++x) {
            dst[4 * x + 0] = src[bytesPerPixel * x + 0];
            dst[4 * x + 1] = src[bytesPerPixel * x + 1];
            dst[4 * x + 2] = src[bytesPerPixel * x + 2];
            dst[4 * x + 3] = 0xFF;
        }
    }
    return true;
}

// Returns without a word when there is no frame, no window, a DIB it cannot read, or no surface.
// The surface is made once and reused, while owner and geometry are set on every call, so a window
// from SetDisplayWindow takes effect at the next Draw.
void FrameGrabber::Draw() {
    if (frame_.empty() || !displayWindow_) return;
    platform::VideoPicture picture;
    if (!DibToPicture(frame_.data(), frame_.size(), &picture)) return;
    if (!surface_) surface_ = platform::CreateVideoSurface();
    if (!surface_) return;
    surface_->SetOwner(displayWindow_);
    surface_->SetGeometry(drawLeft_, drawTop_, picture.width, picture.height);
    surface_->Present(picture);
    surface_->SetVisible(true);
}

}  // namespace brantel
