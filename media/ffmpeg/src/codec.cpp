/*
 * Wraps FFmpeg decoding, picture conversion, rotation and audio resampling behind small stateful
 * objects. Decoder owns a codec context, and every frame it returns goes through SanitizeColours
 * so later colour lookups see only defined enum values. PictureConverter maps the bitmap-style
 * PictureFormat to FFmpeg layouts (PlanesOf for the caller's single buffers) and runs Scale. Scale
 * either copies planes directly or converts through swscale, using scratch buffers and a context
 * that is rebuilt only when its setup changes. PictureRotator turns frames by quarter turns plane
 * by plane, converting to 4:4:4 first when needed. AudioConverter wraps swresample and appends
 * interleaved output to a caller's vector.
 */
#include "mediaff/codec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/opt.h>
}

namespace mediaff {

namespace {
// Thread count handed to every decoder that opens. It is clamped to zero or more, and 0 is
// FFmpeg's request for an automatic count.
std::atomic<int> g_decoderThreads{0};

// Reads the enum's raw bits through memcpy, so a value outside the enum is compared as an integer
// and never used as an enum. Anything below 0 or at or above count becomes the unspecified value,
// so -1 turns into unspecified.
template <class E>
void Unspecified(E &field, int count, E unspecified) {
    std::underlying_type_t<E> raw;
    std::memcpy(&raw, &field, sizeof raw);
    if (static_cast<long long>(raw) < 0 || static_cast<long long>(raw) >= count) field = unspecified;
}
}  // namespace

// Receive applies this to every frame it returns, so code downstream sees only colour tags the
// enums define.
void SanitizeColours(AVFrame *frame) {
    if (!frame) return;
    Unspecified(frame->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    Unspecified(frame->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    Unspecified(frame->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    Unspecified(frame->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    Unspecified(frame->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}

// A negative request becomes 0 (automatic). The change affects only decoders opened afterwards.
void SetDecoderThreads(int threads) { g_decoderThreads = std::max(threads, 0); }
int DecoderThreads() { return g_decoderThreads.load(); }

// Resets first and stores the context only after avcodec_open2 succeeds, so any failure leaves a
// closed decoder. Returns 0 or a negative AVERROR.
int Decoder::Open(const AVCodecParameters *par, AVRational timeBase, bool frameThreads) {
    ctx_.reset();
    if (!par) return AVERROR(EINVAL);
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return AVERROR_DECODER_NOT_FOUND;
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return AVERROR(ENOMEM);
    int err = avcodec_parameters_to_context(ctx.get(), par);
    if (err < 0) return err;
    // Tells the decoder which time base the packet timestamps are in.
    ctx->pkt_timebase = timeBase;
    // Decode on as many threads as the codec can use (unless the process
    // was given fewer): the graph must not be what a conversion waits for.
    ctx->thread_count = DecoderThreads();
    // Frame threading holds several frames in flight before output starts. Without frameThreads,
    // only slice threading is allowed.
    ctx->thread_type = frameThreads ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
    err = avcodec_open2(ctx.get(), codec, nullptr);
    if (err < 0) return err;
    ctx_ = std::move(ctx);
    return 0;
}

int Decoder::Send(const AVPacket *pkt) {
    // A closed decoder gives EINVAL. Otherwise FFmpeg's result, including EAGAIN, is passed
    // through unchanged.
    return ctx_ ? avcodec_send_packet(ctx_.get(), pkt) : AVERROR(EINVAL);
}

int Decoder::Receive(AVFrame *frame) {
    if (!ctx_) return AVERROR(EINVAL);
    const int err = avcodec_receive_frame(ctx_.get(), frame);
    // Only a delivered frame is sanitized. EAGAIN, EOF and errors return untouched.
    if (err == 0) SanitizeColours(frame);
    return err;
}

void Decoder::Flush() {
    // Drops frames and packets buffered in the decoder. A closed decoder is a no-op.
    if (ctx_) avcodec_flush_buffers(ctx_.get());
}

AVPixelFormat ToPixelFormat(PictureFormat f) {
    switch (f) {
    // IYUV and YV12 share one FFmpeg layout. They differ only in plane order, which PlanesOf sets
    // by swapping data[1] and data[2].
    case PictureFormat::IYUV:
    case PictureFormat::YV12: return AV_PIX_FMT_YUV420P;
    case PictureFormat::NV12: return AV_PIX_FMT_NV12;
    case PictureFormat::YUY2: return AV_PIX_FMT_YUYV422;
    case PictureFormat::UYVY: return AV_PIX_FMT_UYVY422;
    case PictureFormat::YVYU: return AV_PIX_FMT_YVYU422;
    // The RGB names map to blue-first, little-endian layouts, the byte order of bitmap memory.
    case PictureFormat::RGB32: return AV_PIX_FMT_BGRA;
    case PictureFormat::RGB24: return AV_PIX_FMT_BGR24;
    case PictureFormat::RGB565: return AV_PIX_FMT_RGB565LE;
    case PictureFormat::RGB555: return AV_PIX_FMT_RGB555LE;
    case PictureFormat::None: break;
    }
    return AV_PIX_FMT_NONE;
}

// Not an exact inverse of ToPixelFormat: YUVJ420P folds into IYUV (its range is lost) and BGR0
// into RGB32. Anything else is None.
PictureFormat FromPixelFormat(AVPixelFormat pix) {
    switch (pix) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return PictureFormat::IYUV;
    case AV_PIX_FMT_NV12: return PictureFormat::NV12;
    case AV_PIX_FMT_YUYV422: return PictureFormat::YUY2;
    case AV_PIX_FMT_UYVY422: return PictureFormat::UYVY;
    case AV_PIX_FMT_YVYU422: return PictureFormat::YVYU;
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0: return PictureFormat::RGB32;
    case AV_PIX_FMT_BGR24: return PictureFormat::RGB24;
    case AV_PIX_FMT_RGB565LE: return PictureFormat::RGB565;
    case AV_PIX_FMT_RGB555LE: return PictureFormat::RGB555;
    default: return PictureFormat::None;
    }
}

namespace {

// First character in bits 0-7, last in bits 24-31.
constexpr std::uint32_t Fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

// Row bytes rounded up to a multiple of 4. Width 5 at 3 bytes: 15 + 3 = 18, masked to 16.
int RgbStride(int width, int bytesPerPixel) { return (width * bytesPerPixel + 3) & ~3; }
// Chroma size rounded up, so 5 gives 3.
int Half(int v) { return (v + 1) / 2; }

}  // namespace

// Buffer size per format for a width and height. A non-positive size returns the default layout.
// 4:2:0 at 5x3: 15 + 2 * 3 * 2 = 27 bytes. Packed 4:2:2 at width 5 uses 4 * 3 = 12 bytes per row.
// The last field is true only for the RGB formats, which PlanesOf lays out bottom row first.
PictureLayout LayoutOf(PictureFormat f, int width, int height) {
    PictureLayout l;
    if (width <= 0 || height <= 0) return l;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t cw = static_cast<std::size_t>(Half(width)), ch = static_cast<std::size_t>(Half(height));
    switch (f) {
    case PictureFormat::IYUV: l = {12, Fourcc('I', 'Y', 'U', 'V'), w * h + 2 * cw * ch, false}; break;
    case PictureFormat::YV12: l = {12, Fourcc('Y', 'V', '1', '2'), w * h + 2 * cw * ch, false}; break;
    case PictureFormat::NV12: l = {12, Fourcc('N', 'V', '1', '2'), w * h + 2 * cw * ch, false}; break;
    case PictureFormat::YUY2: l = {16, Fourcc('Y', 'U', 'Y', '2'), 4 * cw * h, false}; break;
    case PictureFormat::UYVY: l = {16, Fourcc('U', 'Y', 'V', 'Y'), 4 * cw * h, false}; break;
    case PictureFormat::YVYU: l = {16, Fourcc('Y', 'V', 'Y', 'U'), 4 * cw * h, false}; break;
    case PictureFormat::RGB32: l = {32, 0, static_cast<std::size_t>(RgbStride(width, 4)) * h, true}; break;
    case PictureFormat::RGB24: l = {24, 0, static_cast<std::size_t>(RgbStride(width, 3)) * h, true}; break;
    case PictureFormat::RGB565: l = {16, 3, static_cast<std::size_t>(RgbStride(width, 2)) * h, true}; break;
    case PictureFormat::RGB555: l = {16, 0, static_cast<std::size_t>(RgbStride(width, 2)) * h, true}; break;
    case PictureFormat::None: break;
    }
    return l;
}

// Points data and linesize into one caller buffer, using the same sizes as LayoutOf, so planes fit
// a buffer of that size exactly. Planes a format lacks stay null with linesize 0.
void PlanesOf(PictureFormat f, int width, int height, std::uint8_t *buffer, std::uint8_t *data[4], int linesize[4]) {
    for (int i = 0; i < 4; ++i) {
        data[i] = nullptr;
        linesize[i] = 0;
    }
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const int cw = Half(width), ch = Half(height);
    auto rgb = [&](int bpp) {
        int stride = RgbStride(width, bpp);
        // Bitmaps store the bottom row first.
        data[0] = buffer + static_cast<std::size_t>(stride) * (h - 1);
        linesize[0] = -stride;
    };
    switch (f) {
    case PictureFormat::IYUV:
        data[0] = buffer; linesize[0] = width;
        data[1] = buffer + w * h; linesize[1] = cw;
        data[2] = data[1] + static_cast<std::size_t>(cw) * ch; linesize[2] = cw;
        break;
    case PictureFormat::YV12:
        data[0] = buffer; linesize[0] = width;
        // YV12 stores V before U, so plane 2 comes first in the buffer.
        data[2] = buffer + w * h; linesize[2] = cw;
        data[1] = data[2] + static_cast<std::size_t>(cw) * ch; linesize[1] = cw;
        break;
    case PictureFormat::NV12:
        data[0] = buffer; linesize[0] = width;
        // NV12's second plane interleaves U and V, two bytes per chroma sample.
        data[1] = buffer + w * h; linesize[1] = 2 * cw;
        break;
    case PictureFormat::YUY2:
    case PictureFormat::UYVY:
    case PictureFormat::YVYU:
        // Every pixel pair takes 4 bytes, so an odd width still fills a whole pair.
        data[0] = buffer; linesize[0] = 4 * cw;
        break;
    case PictureFormat::RGB32: rgb(4); break;
    case PictureFormat::RGB24: rgb(3); break;
    case PictureFormat::RGB565:
    case PictureFormat::RGB555: rgb(2); break;
    case PictureFormat::None: break;
    }
}

// Keeps the buffer when the format and size match. Otherwise it frees it first, so a failed
// allocation leaves no buffer and pix_ as NONE, and the next call tries again. Sizes outside
// 1..32768 fail.
bool ScratchPicture::Ensure(AVPixelFormat pix, int width, int height) {
    if (buffer_ && pix == pix_ && width == width_ && height == height_) return true;
    buffer_.reset();
    pix_ = AV_PIX_FMT_NONE;
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return false;
    // A whole 64-pixel block past the last pixel of every row, rows aligned
    // for any SIMD width, and spare rows for writes past the last one.
    std::uint8_t *d[4];
    int l[4];
    // Width 100 allocates rows of FFALIGN(100, 64) + 64 = 192 pixels. width_ keeps 100, the size
    // callers asked for.
    if (av_image_alloc(d, l, FFALIGN(width, 64) + 64, height + 4, pix, 64) < 0) return false;
    // The planes share one allocation that starts at d[0], so owning d[0] frees all of them.
    buffer_.reset(d[0]);
    for (int i = 0; i < 4; ++i) {
        data[i] = d[i];
        linesize[i] = l[i];
    }
    pix_ = pix;
    width_ = width;
    height_ = height;
    return true;
}

namespace {

// True for formats whose chroma is stored at reduced width, such as 4:2:0 and 4:2:2.
bool HalvesColumns(AVPixelFormat pix) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(pix);
    return d && d->log2_chroma_w > 0;
}

// Fills the column after the last `width` pixels of every plane with a copy
// of the last one, where the plane has a separate column for it.
void RepeatLastColumn(ScratchPicture &p, AVPixelFormat pix, int width, int height) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(pix);
    if (!d) return;
    for (int i = 0; i < 4 && p.data[i]; ++i) {
        // step is the bytes one more pixel adds to this plane's row. In YUV420P at width 5, luma
        // has 5 and step 1, while chroma stays at 3 for widths 5 and 6, so step 0 and the plane is
        // skipped.
        const int have = av_image_get_linesize(pix, width, i), wide = av_image_get_linesize(pix, width + 1, i);
        const int step = wide - have;
        if (have <= 0 || step <= 0 || step > have) continue;
        // Chroma planes have fewer rows: height 5 at 4:2:0 gives 3.
        const int rows = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(height, d->log2_chroma_h) : height;
        for (int y = 0; y < rows; ++y) {
            std::uint8_t *row = p.data[i] + static_cast<std::ptrdiff_t>(y) * p.linesize[i];
            std::memcpy(row + have, row + have - step, static_cast<std::size_t>(step));
        }
    }
}

}  // namespace

namespace {

enum class Family { Rgb, Yuv, Other };

// Paletted, hardware and bitstream layouts count as Other. The RGB flag gives Rgb, and three or
// more components without it give Yuv.
Family FamilyOf(AVPixelFormat pix) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(pix);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return Family::Other;
    if (d->flags & AV_PIX_FMT_FLAG_RGB) return Family::Rgb;
    return d->nb_components >= 3 ? Family::Yuv : Family::Other;  // grey keeps swscale's own handling
}

// The "J" layouts, whose range is full by definition.
bool IsFullRangeFormat(AVPixelFormat pix) {
    switch (pix) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return false;
    }
}

// The limited-range twin of a full-range ("J") layout: swscale wants the
// range stated, not implied by the layout.
AVPixelFormat Unjpeg(AVPixelFormat pix) {
    switch (pix) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return pix;
    }
}

// swscale's coefficients of the matrices it knows; nullptr for the rest.
const int *Coefficients(int matrix) {
    // Only these matrices get a table. Any other value returns nullptr, and the callers then fall
    // back to ConventionMatrix.
    switch (matrix) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return sws_getCoefficients(matrix);
    default: return nullptr;
    }
}

}  // namespace

// Either dimension is enough: 1280x536 gives BT709, while 720x576 gives SMPTE170M.
AVColorSpace ConventionMatrix(int width, int height) {
    return height >= 720 || width >= 1280 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

// Validates, then takes the plane copy when PlainCopy allows. Otherwise it stages the source in
// scratch if needed, scales into dstScratch_, and copies only dstW x dstH into the caller's
// planes, so those planes need no slack. Returns false on bad sizes or a failed allocation or
// scale.
bool PictureConverter::Scale(const std::uint8_t *const srcData[4], const int srcLinesize[4], AVPixelFormat srcPix, int srcW,
                             int srcH, bool srcPadded, SourceColour srcColour, AVPixelFormat dstPix, int dstW, int dstH,
                             std::uint8_t *const dstData[4], const int dstLinesize[4]) {
    if (dstPix == AV_PIX_FMT_NONE || srcPix == AV_PIX_FMT_NONE || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return false;
    // YUV is read by what it says it is (by its size when it says
    // nothing) and written by the size convention in limited range; RGB is
    // always full range.
    const Family srcFamily = FamilyOf(srcPix), dstFamily = FamilyOf(dstPix);
    const int *srcTable = Coefficients(srcColour.matrix);
    // An untagged 1920x1080 source is read as BT709, and an untagged 640x480 one as SMPTE170M.
    if (!srcTable) srcTable = Coefficients(ConventionMatrix(srcW, srcH));
    const bool srcFull = IsFullRangeFormat(srcPix) || srcColour.range == AVCOL_RANGE_JPEG;
    const int *dstTable = Coefficients(ConventionMatrix(dstW, dstH));
    // Output YUV is full range only in a J layout. Every other YUV output is limited range.
    const bool dstFull = IsFullRangeFormat(dstPix);
    std::uint8_t *d[4] = {dstData[0], dstData[1], dstData[2], dstData[3]};
    int dl[4] = {dstLinesize[0], dstLinesize[1], dstLinesize[2], dstLinesize[3]};
    if (PlainCopy(srcPix, srcW, srcH, srcColour, dstPix, dstW, dstH)) {
        // Same layout: a plane copy is all it takes.
        av_image_copy(d, dl, const_cast<const std::uint8_t **>(srcData), srcLinesize, dstPix, dstW, dstH);
        return true;
    }
    const bool sameSize = srcW == dstW && srcH == dstH;
    // swscale's unscaled packers (planar to YUYV or UYVY) work on pixel
    // pairs and leave an odd last column out: such pictures are converted
    // one column wider, the last column repeated, and cut on the way out.
    const bool widen = sameSize && (srcW & 1) && (HalvesColumns(srcPix) || HalvesColumns(dstPix));
    const int convW = widen ? srcW + 1 : srcW;
    const std::uint8_t *const *in = srcData;
    const int *inLinesize = srcLinesize;
    // Unpadded sources (the buffers ConvertPacked lays out) are copied into scratch for its slack.
    // Widened ones need the extra column filled.
    if (!srcPadded || widen) {
        if (!srcScratch_.Ensure(srcPix, convW, srcH)) return false;
        av_image_copy(srcScratch_.data, srcScratch_.linesize, const_cast<const std::uint8_t **>(srcData), srcLinesize, srcPix, srcW, srcH);
        if (widen) RepeatLastColumn(srcScratch_, srcPix, srcW, srcH);
        in = srcScratch_.data;
        inLinesize = srcScratch_.linesize;
    }
    // At equal sizes, the scratch output takes the widened width. The final copy reads only dstW
    // columns, which drops the extra one.
    if (!dstScratch_.Ensure(dstPix, sameSize ? convW : dstW, dstH)) return false;
    SwsSetup want;
    want.srcW = convW;
    want.srcH = srcH;
    // J layouts become their limited twins, and the range goes through srcFull and dstFull
    // instead.
    want.srcPix = Unjpeg(srcPix);
    want.dstW = sameSize ? convW : dstW;
    want.dstH = dstH;
    want.dstPix = Unjpeg(dstPix);
    // At equal sizes only the format changes, so point sampling is enough. Bicubic is used only
    // for resizing.
    want.flags = sameSize ? SWS_POINT : SWS_BICUBIC;
    // Only a side that is YUV has a matrix and a range to state; swscale's
    // defaults stand for grey and palettes.
    if (srcFamily == Family::Yuv && dstFamily != Family::Other) {
        want.srcTable = srcTable;
        want.srcFull = srcFull;
    }
    if (dstFamily == Family::Yuv && srcFamily != Family::Other) {
        want.dstTable = dstTable;
        want.dstFull = dstFull;
    }
    // The context is rebuilt only when some parameter differs. Tables are compared by pointer.
    if (!sws_ || !(want == setup_)) {
        sws_.reset(sws_getContext(want.srcW, want.srcH, want.srcPix, want.dstW, want.dstH, want.dstPix, want.flags, nullptr, nullptr,
                                  nullptr));
        if (!sws_) return false;
        if (want.srcTable || want.dstTable) {
            // When only one side has a table, that table serves both arguments. Brightness 0,
            // contrast 1 << 16 and saturation 1 << 16 are swscale's neutral 16.16 values.
            const int *inv = want.srcTable ? want.srcTable : want.dstTable;
            const int *fwd = want.dstTable ? want.dstTable : want.srcTable;
            sws_setColorspaceDetails(sws_.get(), inv, want.srcFull, fwd, want.dstFull, 0, 1 << 16, 1 << 16);
        }
        setup_ = want;
    }
    // sws_scale returns the rows written, so 0 or less means failure.
    if (sws_scale(sws_.get(), in, inLinesize, 0, srcH, dstScratch_.data, dstScratch_.linesize) <= 0) return false;
    av_image_copy(d, dl, const_cast<const std::uint8_t **>(dstScratch_.data), dstScratch_.linesize, dstPix, dstW, dstH);
    return true;
}

// True when the format and size match and no matrix or range change is needed. Non-YUV layouts
// always qualify. YUV qualifies only when the source matrix (after the size fallback) has the same
// first four coefficients as the destination's convention, and the ranges agree. A 1920x1080 frame
// tagged BT709 at limited range qualifies, but one tagged SMPTE170M does not.
bool PictureConverter::PlainCopy(AVPixelFormat srcPix, int srcW, int srcH, SourceColour srcColour, AVPixelFormat dstPix, int dstW,
                                 int dstH) {
    if (srcPix != dstPix || srcPix == AV_PIX_FMT_NONE || srcW != dstW || srcH != dstH || srcW <= 0 || srcH <= 0) return false;
    if (FamilyOf(srcPix) != Family::Yuv) return true;
    // The same YUV layout still changes when its matrix or range differs
    // from what pictures between filters use.
    const int *srcTable = Coefficients(srcColour.matrix);
    if (!srcTable) srcTable = Coefficients(ConventionMatrix(srcW, srcH));
    const int *dstTable = Coefficients(ConventionMatrix(dstW, dstH));
    const bool srcFull = IsFullRangeFormat(srcPix) || srcColour.range == AVCOL_RANGE_JPEG;
    // Both tables are non-null here, because both convention matrices are in Coefficients' list.
    return std::memcmp(srcTable, dstTable, 4 * sizeof(int)) == 0 && srcFull == IsFullRangeFormat(dstPix);
}

// Says in advance whether Convert would be a plain copy, using the frame's own tags.
bool PictureConverter::CopiesOnly(const AVFrame *src, PictureFormat dst, int dstWidth, int dstHeight) {
    return src && PlainCopy(static_cast<AVPixelFormat>(src->format), src->width, src->height, {src->colorspace, src->color_range},
                            ToPixelFormat(dst), dstWidth, dstHeight);
}

bool PictureConverter::SwsSetup::operator==(const SwsSetup &o) const {
    return srcW == o.srcW && srcH == o.srcH && srcPix == o.srcPix && dstW == o.dstW && dstH == o.dstH && dstPix == o.dstPix &&
           flags == o.flags && srcTable == o.srcTable && srcFull == o.srcFull && dstTable == o.dstTable && dstFull == o.dstFull;
}

// Frames are passed as padded, so their planes are read in place unless widening needs the extra
// column.
bool PictureConverter::ConvertToPlanes(const AVFrame *src, PictureFormat dst, int dstWidth, int dstHeight, std::uint8_t *const dstData[4],
                                       const int dstLinesize[4]) {
    if (!src) return false;
    // Frame buffers carry the slack swscale needs (av_frame_get_buffer and
    // the codecs' own allocators pad every plane).
    return Scale(src->data, src->linesize, static_cast<AVPixelFormat>(src->format), src->width, src->height, true,
                 {src->colorspace, src->color_range}, ToPixelFormat(dst), dstWidth, dstHeight, dstData, dstLinesize);
}

// The caller's buffer must hold at least LayoutOf(dst, dstWidth, dstHeight) bytes, since PlanesOf
// carves the planes out of it.
bool PictureConverter::Convert(const AVFrame *src, PictureFormat dst, int dstWidth, int dstHeight, std::uint8_t *buffer) {
    if (!src || !buffer) return false;
    std::uint8_t *d[4];
    int dl[4];
    PlanesOf(dst, dstWidth, dstHeight, buffer, d, dl);
    return ConvertToPlanes(src, dst, dstWidth, dstHeight, d, dl);
}

bool PictureConverter::ConvertPackedToPlanes(const std::uint8_t *const srcData[4], const int srcLinesize[4], PictureFormat srcFormat,
                                             int srcWidth, int srcHeight, PictureFormat dst, int dstWidth, int dstHeight,
                                             std::uint8_t *const dstData[4], const int dstLinesize[4]) {
    // Pictures between filters follow the convention: nothing to read but
    // their size.
    return Scale(srcData, srcLinesize, ToPixelFormat(srcFormat), srcWidth, srcHeight, false, {}, ToPixelFormat(dst), dstWidth,
                 dstHeight, dstData, dstLinesize);
}

// PlanesOf needs a writable pointer, but Scale only reads the source planes.
bool PictureConverter::ConvertPacked(const std::uint8_t *src, PictureFormat srcFormat, int srcWidth, int srcHeight,
                                     PictureFormat dst, int dstWidth, int dstHeight, std::uint8_t *buffer) {
    if (!src || !buffer) return false;
    std::uint8_t *s[4];
    int sl[4];
    PlanesOf(srcFormat, srcWidth, srcHeight, const_cast<std::uint8_t *>(src), s, sl);
    std::uint8_t *d[4];
    int dl[4];
    PlanesOf(dst, dstWidth, dstHeight, buffer, d, dl);
    return ConvertPackedToPlanes(s, sl, srcFormat, srcWidth, srcHeight, dst, dstWidth, dstHeight, d, dl);
}

namespace {

// Pixel size in bytes and chroma shift of each plane of a layout that can be
// turned plane by plane; false for any other layout.
struct PlaneShapes {
    // Number of planes, then bytes per pixel and chroma shift for each.
    int count = 0;
    int bytes[4] = {};
    int shift[4] = {};
};

// Accepts only layouts a quarter turn can handle plane by plane. Horizontal and vertical
// subsampling must match because the turn swaps the axes, so 4:2:0 passes and 4:2:2 fails. Each
// plane needs one pixel size from 1 to 8 bytes. NV12 passes, with its UV plane turned as 2-byte
// pixels, which keeps each pair together.
bool ShapesOf(AVPixelFormat pix, PlaneShapes *out) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(pix);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL))) return false;
    // Turning 4:2:2 by a quarter would need 4:4:0.
    if (d->log2_chroma_w != d->log2_chroma_h) return false;
    PlaneShapes s;
    s.count = av_pix_fmt_count_planes(pix);
    if (s.count <= 0 || s.count > 4) return false;
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor &comp = d->comp[c];
        // Components of one plane must share the pixel (YUYV's do not).
        if (comp.step < 1 || comp.step > 8 || (s.bytes[comp.plane] && s.bytes[comp.plane] != comp.step)) return false;
        s.bytes[comp.plane] = comp.step;
    }
    for (int p = 0; p < s.count; ++p) {
        if (!s.bytes[p]) return false;
        // Only planes 1 and 2 are subsampled. Plane 0 and an alpha plane 3 keep full size.
        s.shift[p] = (p == 1 || p == 2) ? d->log2_chroma_w : 0;
    }
    *out = s;
    return true;
}

// Blocks keep both the rows read and the columns written in cache.
constexpr int kTurnBlock = 32;

// Moves N-byte pixels with memcpy. dst must be h wide and w tall for 90 and 270 degrees. At 90
// degrees with w = 4, h = 2, source (0,0) goes to row 0, column 1, and (3,1) goes to row 3, column
// 0.
template <int N>
void TurnPlane(const std::uint8_t *src, int srcLinesize, int w, int h, std::uint8_t *dst, int dstLinesize, int degrees) {
    const std::ptrdiff_t sl = srcLinesize, dl = dstLinesize;
    if (degrees == 180) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t *s = src + y * sl;
            // 180: source (x, y) lands on row h-1-y, column w-1-x.
            std::uint8_t *d = dst + (h - 1 - y) * dl + static_cast<std::ptrdiff_t>(w - 1) * N;
            for (int x = 0; x < w; ++x) std::memcpy(d - static_cast<std::ptrdiff_t>(x) * N, s + static_cast<std::ptrdiff_t>(x) * N, N);
        }
        return;
    }
    // 90: source (x, y) lands on row x, column h-1-y; 270: row w-1-x, column y.
    for (int by = 0; by < h; by += kTurnBlock) {
        const int ey = std::min(by + kTurnBlock, h);
        for (int bx = 0; bx < w; bx += kTurnBlock) {
            const int ex = std::min(bx + kTurnBlock, w);
            for (int y = by; y < ey; ++y) {
                const std::uint8_t *s = src + y * sl;
                if (degrees == 90) {
                    std::uint8_t *d = dst + static_cast<std::ptrdiff_t>(h - 1 - y) * N;
                    for (int x = bx; x < ex; ++x) std::memcpy(d + x * dl, s + static_cast<std::ptrdiff_t>(x) * N, N);
                } else {
                    std::uint8_t *d = dst + static_cast<std::ptrdiff_t>(y) * N + (w - 1) * dl;
                    for (int x = bx; x < ex; ++x) std::memcpy(d - x * dl, s + static_cast<std::ptrdiff_t>(x) * N, N);
                }
            }
        }
    }
}

// Only these pixel sizes are instantiated. Any other size returns false, and Rotate then fails.
bool TurnPlaneOf(int bytes, const std::uint8_t *src, int srcLinesize, int w, int h, std::uint8_t *dst, int dstLinesize, int degrees) {
    switch (bytes) {
    case 1: TurnPlane<1>(src, srcLinesize, w, h, dst, dstLinesize, degrees); return true;
    case 2: TurnPlane<2>(src, srcLinesize, w, h, dst, dstLinesize, degrees); return true;
    case 3: TurnPlane<3>(src, srcLinesize, w, h, dst, dstLinesize, degrees); return true;
    case 4: TurnPlane<4>(src, srcLinesize, w, h, dst, dstLinesize, degrees); return true;
    case 6: TurnPlane<6>(src, srcLinesize, w, h, dst, dstLinesize, degrees); return true;
    case 8: TurnPlane<8>(src, srcLinesize, w, h, dst, dstLinesize, degrees); return true;
    default: return false;
    }
}

}  // namespace

// Returns src itself for 0 degrees and nullptr for a non-quarter angle or failure. Otherwise it
// returns turned_, a frame the rotator owns and reuses, overwritten by the next call. Its format
// can differ from the source's when a conversion to 4:4:4 was needed.
const AVFrame *PictureRotator::Rotate(const AVFrame *src, int degrees) {
    if (!src || src->width <= 0 || src->height <= 0) return nullptr;
    if (degrees == 0) return src;
    if (degrees != 90 && degrees != 180 && degrees != 270) return nullptr;
    const int w = src->width, h = src->height;
    auto pix = static_cast<AVPixelFormat>(src->format);
    const std::uint8_t *planes[4] = {src->data[0], src->data[1], src->data[2], src->data[3]};
    int linesizes[4] = {src->linesize[0], src->linesize[1], src->linesize[2], src->linesize[3]};
    PlaneShapes shapes;
    if (!ShapesOf(pix, &shapes)) {
        // Full-range pictures stay full range: the frame's tags go with it.
        pix = IsFullRangeFormat(pix) ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_YUV444P;
        if (!ShapesOf(pix, &shapes) || !planar_.Ensure(pix, w, h)) return nullptr;
        sws_.reset(sws_getCachedContext(sws_.release(), w, h, static_cast<AVPixelFormat>(src->format), w, h, pix, SWS_POINT, nullptr,
                                        nullptr, nullptr));
        if (!sws_ || sws_scale(sws_.get(), src->data, src->linesize, 0, h, planar_.data, planar_.linesize) <= 0) return nullptr;
        for (int i = 0; i < 4; ++i) {
            planes[i] = planar_.data[i];
            linesizes[i] = planar_.linesize[i];
        }
    }
    // Quarter turns swap the sides: 1920x1080 at 90 degrees becomes 1080x1920.
    const int tw = degrees == 180 ? w : h, th = degrees == 180 ? h : w;
    // Reallocated only when the format or size changes, so a steady stream reuses one frame.
    if (!turned_ || turned_->format != pix || turned_->width != tw || turned_->height != th) {
        FramePtr f = MakeFrame();
        if (!f) return nullptr;
        f->format = pix;
        f->width = tw;
        f->height = th;
        if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
        turned_ = std::move(f);
    }
    for (int p = 0; p < shapes.count; ++p) {
        // Sizes round up: a 1921-wide 4:2:0 picture has 961-wide chroma.
        const int pw = AV_CEIL_RSHIFT(w, shapes.shift[p]), ph = AV_CEIL_RSHIFT(h, shapes.shift[p]);
        if (!TurnPlaneOf(shapes.bytes[p], planes[p], linesizes[p], pw, ph, turned_->data[p], turned_->linesize[p], degrees))
            return nullptr;
    }
    // What a later conversion reads besides the pixels.
    turned_->color_range = src->color_range;
    turned_->colorspace = src->colorspace;
    turned_->color_primaries = src->color_primaries;
    turned_->color_trc = src->color_trc;
    turned_->pts = src->pts;
    turned_->best_effort_timestamp = src->best_effort_timestamp;
    turned_->pkt_duration = src->pkt_duration;
    return turned_.get();
}

// Returns 0, 90, 180 or 270 clockwise. A null matrix, a non-finite angle, or an angle more than a
// degree from every quarter turn gives 0.
int RotationOfDisplayMatrix(const std::int32_t matrix[9]) {
    if (!matrix) return 0;
    // av_display_rotation_get is counter-clockwise; the picture is turned
    // clockwise by its negation.
    const double angle = av_display_rotation_get(matrix);
    if (!std::isfinite(angle)) return 0;
    // Rounding to whole degrees first means a counter-clockwise 90 becomes -90, which the next
    // line maps to 270.
    double theta = -std::round(angle);
    // Maps theta into [-0.9, 359.1), so -1 becomes 359, which then matches 360 and returns 0.
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    for (int q : {0, 90, 180, 270, 360})
        if (std::fabs(theta - q) < 1.0) return q % 360;
    return 0;  // not a quarter turn: shown as stored
}

// Accepts only S16 or S32 output. Resets first, and changes the stored state only after swr_init
// succeeds, so a failed Open leaves no converter. An unspecified-order input layout becomes the
// default layout for its channel count.
int AudioConverter::Open(AVSampleFormat inFormat, const AVChannelLayout &inLayout, int inRate, int outChannels, int outRate,
                         AVSampleFormat outFormat) {
    swr_.reset();
    if (inRate <= 0 || outRate <= 0 || outChannels <= 0 || inLayout.nb_channels <= 0) return AVERROR(EINVAL);
    if (outFormat != AV_SAMPLE_FMT_S16 && outFormat != AV_SAMPLE_FMT_S32) return AVERROR(EINVAL);
    AVChannelLayout in{};
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, inLayout.nb_channels);
    else if (int err = av_channel_layout_copy(&in, &inLayout); err < 0)
        return err;
    AVChannelLayout out{};
    // An equal channel count keeps the input layout. Otherwise the output gets the default layout
    // for outChannels.
    if (outChannels == in.nb_channels)
        av_channel_layout_copy(&out, &in);
    else
        av_channel_layout_default(&out, outChannels);
    SwrContext *raw = nullptr;
    int err = swr_alloc_set_opts2(&raw, &out, outFormat, outRate, &in, inFormat, inRate, 0, nullptr);
    SwrPtr swr(raw);
    // out is released on every path. in is released on failure, and on success it is kept as
    // inLayout_, which owns it from then on.
    av_channel_layout_uninit(&out);
    if (err >= 0) err = swr_init(swr.get());
    if (err < 0) {
        av_channel_layout_uninit(&in);
        return err;
    }
    swr_ = std::move(swr);
    av_channel_layout_uninit(&inLayout_);
    inLayout_ = in;
    inFormat_ = inFormat;
    inRate_ = inRate;
    outChannels_ = outChannels;
    outRate_ = outRate;
    // 2 for S16 and 4 for S32. Both are interleaved, so one output pointer is enough.
    outBytes_ = av_get_bytes_per_sample(outFormat);
    return 0;
}

// Appends interleaved output to out and returns the samples written or a negative error. A null in
// flushes the resampler's buffered samples. The vector first grows to the upper bound from
// swr_get_out_samples, then shrinks to what was written. For stereo S16 each sample takes 4 bytes.
// On error out is restored to its old size.
int AudioConverter::Convert(const std::uint8_t *const *in, int inSamples, std::vector<std::uint8_t> &out) {
    if (!swr_) return AVERROR(EINVAL);
    int capacity = swr_get_out_samples(swr_.get(), in ? inSamples : 0);
    if (capacity < 0) return capacity;
    if (capacity == 0) return 0;
    const std::size_t bytesPerSample = static_cast<std::size_t>(outBytes_) * static_cast<std::size_t>(outChannels_);
    const std::size_t old = out.size();
    out.resize(old + bytesPerSample * static_cast<std::size_t>(capacity));
    std::uint8_t *dst = out.data() + old;
    int n = swr_convert(swr_.get(), &dst, capacity, const_cast<const std::uint8_t **>(in), in ? inSamples : 0);
    out.resize(old + bytesPerSample * static_cast<std::size_t>(n > 0 ? n : 0));
    return n;
}

std::int64_t AudioConverter::Delay() const {
    // Delay in output-rate samples.
    return swr_ ? swr_get_delay(swr_.get(), outRate_) : 0;
}

void AudioConverter::Reset() {
    if (!swr_) return;
    // Re-initialising drops the resampler's history after a seek.
    swr_init(swr_.get());
}

}  // namespace mediaff
