// Decoding and format conversion on libavcodec, libswscale and
// libswresample, independent of any filter.
//
// A Decoder turns packets of one stream into frames (the codec's own threads,
// thread_count 0). PictureFormat describes the uncompressed picture layouts
// the filters exchange, packed into one buffer the way bitmaps are: RGB
// bottom-up with rows padded to 4 bytes, YUV top-down with tightly packed
// planes. PictureConverter writes a decoded frame into such a buffer, copying
// when the layouts match and scaling/converting otherwise. AudioConverter
// turns decoded audio into interleaved 16-bit PCM.
//
// swscale's SIMD code reads and writes whole blocks past a row's last pixel
// and past the last row, and its packed-RGB paths skip the last columns when
// the destination stride has no room for a rounded-up width. So it never sees
// a caller's buffer: it converts from and into padded, aligned scratch
// pictures, and only the exact rectangle is copied in and out. Pictures of
// any width and height, odd ones included, come out whole.
//
// Colours: uncompressed YUV pictures between filters use the BT.709 matrix
// when they are HD (height 720 or more, or width 1280 or more) and BT.601
// below, in limited range; RGB is full range. PictureConverter reads a
// decoded frame by its own colour tags (by the convention for its size when
// it has none), reads packed pictures by the convention, and writes by the
// convention for the destination size, so a matrix or range that differs is
// converted and an unchanged one is copied.
//
// PictureRotator turns a decoded frame upright (the stream's display matrix
// as quarter turns) by transposing its planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaff/owners.h"

namespace mediaff {

// Worker threads of every decoder opened from now on in this process: 0
// lets each codec take what it can use; 1 when the process is one of as
// many conversions as there are cores, where more threads only switch.
// Decoded pictures do not depend on it.
void SetDecoderThreads(int threads);
int DecoderThreads();

// Colour fields a container filled in as stored may hold numbers outside
// their enums (a file's colour atom is copied as it is); such a value says
// nothing, so it becomes "unspecified". Reads each field's storage, never
// an out-of-range enum value.
void SanitizeColours(AVFrame *frame);

class Decoder {
public:
    // Opens the decoder for a stream; 0 or a negative AVERROR.
    // `timeBase` is the time base of the packets' timestamps.
    // `frameThreads` false: slice threads only, for a single picture
    // wanted at once (frame threads hold back one picture per thread, so
    // a grab would wait for and decode pictures it never uses).
    int Open(const AVCodecParameters *par, AVRational timeBase, bool frameThreads = true);
    bool IsOpen() const { return ctx_ != nullptr; }
    // avcodec_send_packet; nullptr starts draining.
    int Send(const AVPacket *pkt);
    // avcodec_receive_frame: 0, AVERROR(EAGAIN), AVERROR_EOF or an error.
    // A frame received has its colour fields sanitized, whoever reads it
    // (the decoder filter, the frame grabs of the media detector).
    int Receive(AVFrame *frame);
    // Drops buffered data (after a seek); the decoder stays open.
    void Flush();
    AVCodecContext *Context() const { return ctx_.get(); }
private:
    CodecContextPtr ctx_;
};

enum class PictureFormat {
    None, IYUV, YV12, NV12, YUY2, UYVY, YVYU, RGB32, RGB24, RGB565, RGB555,
};

struct PictureLayout {
    int bitCount = 0;          // bits per pixel as a bitmap header states it
    std::uint32_t compression = 0;  // fourcc, or 0 (BI_RGB) / 3 (BI_BITFIELDS)
    std::size_t imageSize = 0;
    bool bottomUp = false;
};

AVPixelFormat ToPixelFormat(PictureFormat f);
// The PictureFormat holding `pix` without conversion, None if there is none.
PictureFormat FromPixelFormat(AVPixelFormat pix);
PictureLayout LayoutOf(PictureFormat f, int width, int height);
// Plane pointers and strides of a packed picture in `buffer`.
void PlanesOf(PictureFormat f, int width, int height, std::uint8_t *buffer, std::uint8_t *data[4], int linesize[4]);

// A picture buffer swscale may overrun harmlessly: rows padded well past the
// width, every plane aligned, spare rows below. Reallocated only when the
// format or size changes.
struct ScratchPicture {
    bool Ensure(AVPixelFormat pix, int width, int height);
    std::uint8_t *data[4] = {};
    int linesize[4] = {};
private:
    std::unique_ptr<std::uint8_t, AvMemDeleter> buffer_;
    AVPixelFormat pix_ = AV_PIX_FMT_NONE;
    int width_ = 0, height_ = 0;
};

// The YUV matrix of the convention for a picture of this size.
AVColorSpace ConventionMatrix(int width, int height);

class PictureConverter {
public:
    // Writes `src` as `dst` format at dstWidth × dstHeight into `buffer`
    // (LayoutOf(...).imageSize bytes). false when the conversion is not
    // possible.
    bool Convert(const AVFrame *src, PictureFormat dst, int dstWidth, int dstHeight, std::uint8_t *buffer);
    // Same, from a packed picture buffer of the given format.
    bool ConvertPacked(const std::uint8_t *src, PictureFormat srcFormat, int srcWidth, int srcHeight,
                       PictureFormat dst, int dstWidth, int dstHeight, std::uint8_t *buffer);
    // Same, into planes the caller laid out (top-down RGB and the like).
    bool ConvertToPlanes(const AVFrame *src, PictureFormat dst, int dstWidth, int dstHeight, std::uint8_t *const dstData[4],
                         const int dstLinesize[4]);
    bool ConvertPackedToPlanes(const std::uint8_t *const srcData[4], const int srcLinesize[4], PictureFormat srcFormat, int srcWidth,
                               int srcHeight, PictureFormat dst, int dstWidth, int dstHeight, std::uint8_t *const dstData[4],
                               const int dstLinesize[4]);
    // Whether converting `src` to that format and size copies its planes
    // and nothing else (same layout, size and colours): then the frame
    // itself may be handed on.
    static bool CopiesOnly(const AVFrame *src, PictureFormat dst, int dstWidth, int dstHeight);
private:
    // What a source says of its colours; unspecified means the convention.
    struct SourceColour {
        int matrix = AVCOL_SPC_UNSPECIFIED;
        int range = AVCOL_RANGE_UNSPECIFIED;
    };
    static bool PlainCopy(AVPixelFormat srcPix, int srcW, int srcH, SourceColour srcColour, AVPixelFormat dstPix, int dstW, int dstH);
    // What sws_ was made for.
    struct SwsSetup {
        int srcW = 0, srcH = 0, dstW = 0, dstH = 0, flags = 0;
        AVPixelFormat srcPix = AV_PIX_FMT_NONE, dstPix = AV_PIX_FMT_NONE;
        const int *srcTable = nullptr, *dstTable = nullptr;  // nullptr: swscale's default
        bool srcFull = false, dstFull = false;
        bool operator==(const SwsSetup &o) const;
    };
    // `srcPadded`: the source planes have the slack of an AVFrame buffer,
    // so swscale may read them in place.
    bool Scale(const std::uint8_t *const srcData[4], const int srcLinesize[4], AVPixelFormat srcPix, int srcW, int srcH,
               bool srcPadded, SourceColour srcColour, AVPixelFormat dstPix, int dstW, int dstH, std::uint8_t *const dstData[4],
               const int dstLinesize[4]);
    SwsPtr sws_;
    SwsSetup setup_;
    ScratchPicture srcScratch_, dstScratch_;
};

// Turns frames by 90, 180 or 270 degrees clockwise. Layouts whose planes hold
// whole-byte pixels (planar YUV with equal subsampling both ways, NV12, packed
// RGB) are transposed as they are; anything else goes through 4:4:4 first.
// One rotator per streaming thread.
class PictureRotator {
public:
    // The turned picture, owned by the rotator and valid until the next call
    // or destruction; `src` itself for 0 degrees; nullptr on failure or an
    // angle that is not a quarter turn.
    const AVFrame *Rotate(const AVFrame *src, int degrees);
private:
    FramePtr turned_;
    SwsPtr sws_;
    ScratchPicture planar_;
};

// The clockwise quarter turn (0, 90, 180, 270) that shows a picture upright
// under a display matrix, as the ffmpeg command's autorotation reads it.
int RotationOfDisplayMatrix(const std::int32_t matrix[9]);

class AudioConverter {
public:
    AudioConverter() = default;
    ~AudioConverter() { av_channel_layout_uninit(&inLayout_); }
    AudioConverter(const AudioConverter &) = delete;
    AudioConverter &operator=(const AudioConverter &) = delete;
    // Sets up the conversion from (inFormat, inLayout, inRate) to interleaved
    // PCM of outFormat (S16 or S32) with outChannels channels at outRate.
    // 0 or negative AVERROR.
    int Open(AVSampleFormat inFormat, const AVChannelLayout &inLayout, int inRate, int outChannels, int outRate,
             AVSampleFormat outFormat = AV_SAMPLE_FMT_S16);
    bool IsOpen() const { return swr_ != nullptr; }
    // Converts `inSamples` samples (planes as in AVFrame::extended_data, or
    // nullptr to drain) and appends the result to `out`. Returns the number
    // of output samples or a negative AVERROR.
    int Convert(const std::uint8_t *const *in, int inSamples, std::vector<std::uint8_t> &out);
    // Matches the output format after Open.
    int OutChannels() const { return outChannels_; }
    int OutRate() const { return outRate_; }
    // Samples still buffered inside the resampler (for timing).
    std::int64_t Delay() const;
    void Reset();
private:
    SwrPtr swr_;
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout inLayout_{};
    int inRate_ = 0;
    int outChannels_ = 0;
    int outRate_ = 0;
    int outBytes_ = 2;
};

}  // namespace mediaff
