/*
 * Translates between the demuxer's stream descriptions and DirectShow media types, in both
 * directions. A compressed stream gets a subtype carrying its codec id in a fixed GUID pattern.
 * Its format block is a VIDEOINFOHEADER or WAVEFORMATEX followed by the serialized codec
 * parameters, and ParseCompressedType reverses this, checking that the pieces agree. Uncompressed
 * pictures and PCM audio are built from a format, size and rate, using VIDEOINFOHEADER2 or
 * WAVEFORMATEXTENSIBLE only when an aspect or speaker layout needs stating. They are parsed back
 * into PictureType and PcmType within fixed bounds. Builders return an empty CMediaType when they
 * cannot describe or allocate the type.
 */
#include "mediaff/mediatypes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "mediaff/codecblob.h"

namespace mediaff {

namespace {
constexpr std::uint8_t kCodecGuidTail[8] = {0x8E, 0x2C, 'V', 'E', 'R', 'L', 'I', 'N'};
}

// Packs the codec id into Data1, while Data2, Data3 and Data4 are fixed. CodecIdOfSubtype can then
// tell these subtypes from any other GUID and recover the id.
GUID CodecSubtype(AVCodecID id) {
    GUID g{static_cast<std::uint32_t>(id), 0x4646, 0x6D66, {}};
    std::memcpy(g.Data4, kCodecGuidTail, 8);
    return g;
}

// Any GUID whose fixed parts differ gives AV_CODEC_ID_NONE.
AVCodecID CodecIdOfSubtype(const GUID &subtype) {
    if (subtype.Data2 != 0x4646 || subtype.Data3 != 0x6D66 || std::memcmp(subtype.Data4, kCodecGuidTail, 8) != 0)
        return AV_CODEC_ID_NONE;
    return static_cast<AVCodecID>(subtype.Data1);
}

// The format block is the usual header followed directly by the serialized codec parameters, which
// ParseCompressedType finds by skipping the header's size. Any allocation failure yields an empty
// type.
CMediaType MakeCompressedType(const DemuxStream &s) {
    CMediaType mt;
    const AVCodecParameters *par = s.codecpar;
    // Rotation is serialized only for video; audio always carries 0.
    std::vector<std::uint8_t> blob = SerializeCodecParameters(par, s.type == AVMEDIA_TYPE_VIDEO ? s.rotation : 0);
    const GUID subtype = CodecSubtype(par->codec_id);
    mt.SetSubtype(&subtype);
    // Compressed samples vary in size, so no fixed sample size is set.
    mt.SetVariableSize();
    if (s.type == AVMEDIA_TYPE_VIDEO) {
        mt.SetType(&MEDIATYPE_Video);
        mt.SetFormatType(&FORMAT_VideoInfo);
        mt.SetTemporalCompression(TRUE);
        BYTE *f = mt.AllocFormatBuffer(static_cast<ULONG>(sizeof(VIDEOINFOHEADER) + blob.size()));
        if (!f) return CMediaType();
        VIDEOINFOHEADER vih{};
        vih.rcSource = {0, 0, par->width, par->height};
        vih.rcTarget = vih.rcSource;
        // Bit rates that are unknown or do not fit a DWORD are written as 0.
        vih.dwBitRate = static_cast<DWORD>(par->bit_rate > 0 && par->bit_rate < 0xFFFFFFFFll ? par->bit_rate : 0);
        if (s.frameRate.num > 0 && s.frameRate.den > 0)
            vih.AvgTimePerFrame = av_rescale(UNITS, s.frameRate.den, s.frameRate.num);
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biWidth = par->width;
        vih.bmiHeader.biHeight = par->height;
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = static_cast<WORD>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24);
        // The container's tag when there is one, otherwise the codec id itself.
        vih.bmiHeader.biCompression = par->codec_tag ? par->codec_tag : static_cast<DWORD>(par->codec_id);
        std::memcpy(f, &vih, sizeof vih);
        std::memcpy(f + sizeof vih, blob.data(), blob.size());
    } else {
        mt.SetType(&MEDIATYPE_Audio);
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        // cbSize is 16 bits, so a blob over 65,535 bytes cannot be described and the type comes
        // back empty.
        if (blob.size() > 0xFFFF) return CMediaType();
        BYTE *f = mt.AllocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + blob.size()));
        if (!f) return CMediaType();
        WAVEFORMATEX wfx{};
        // The tag of the container when it has a 16-bit one; never PCM, so
        // no PCM consumer takes the compressed stream for raw samples.
        wfx.wFormatTag = static_cast<WORD>(par->codec_tag && par->codec_tag <= 0xFFFF && par->codec_tag != WAVE_FORMAT_PCM &&
                                                   par->codec_tag != WAVE_FORMAT_IEEE_FLOAT
                                               ? par->codec_tag
                                               : 0xFFFF);
        wfx.nChannels = static_cast<WORD>(par->ch_layout.nb_channels);
        wfx.nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
        // Bits per second divided by 8; an unknown rate gives 0.
        wfx.nAvgBytesPerSec = static_cast<DWORD>(par->bit_rate > 0 ? par->bit_rate / 8 : 0);
        wfx.nBlockAlign = static_cast<WORD>(par->block_align > 0 ? par->block_align : 1);
        wfx.wBitsPerSample = static_cast<WORD>(par->bits_per_coded_sample);
        wfx.cbSize = static_cast<WORD>(blob.size());
        std::memcpy(f, &wfx, sizeof wfx);
        std::memcpy(f + sizeof wfx, blob.data(), blob.size());
    }
    return mt;
}

bool ParseCompressedType(const AM_MEDIA_TYPE &mt, AVCodecParameters *out, int *rotation) {
    // The subtype must be one that CodecSubtype makes, and a format block must be present.
    if (CodecIdOfSubtype(mt.subtype) == AV_CODEC_ID_NONE || !mt.pbFormat) return false;
    std::size_t header = 0;
    if (mt.majortype == MEDIATYPE_Video && mt.formattype == FORMAT_VideoInfo)
        header = sizeof(VIDEOINFOHEADER);
    else if (mt.majortype == MEDIATYPE_Audio && mt.formattype == FORMAT_WaveFormatEx)
        header = sizeof(WAVEFORMATEX);
    else
        return false;
    // A block shorter than its header is rejected before the blob length is taken, so the
    // subtraction cannot wrap.
    if (mt.cbFormat < header) return false;
    int turn = 0;
    if (!ParseCodecParameters(mt.pbFormat + header, mt.cbFormat - header, out, &turn)) return false;
    // The blob must agree with the subtype, the major type with the codec's media type, and a
    // decoder must exist. rotation is written only after every check passes.
    if (out->codec_id != CodecIdOfSubtype(mt.subtype)) return false;
    const bool video = mt.majortype == MEDIATYPE_Video;
    if (video != (out->codec_type == AVMEDIA_TYPE_VIDEO)) return false;
    if (!avcodec_find_decoder(out->codec_id)) return false;
    if (rotation) *rotation = turn;
    return true;
}

// None, and any value outside the listed cases, gives GUID_NULL.
GUID SubtypeOf(PictureFormat f) {
    switch (f) {
    case PictureFormat::IYUV: return MEDIASUBTYPE_IYUV;
    case PictureFormat::YV12: return MEDIASUBTYPE_YV12;
    case PictureFormat::NV12: return MEDIASUBTYPE_NV12;
    case PictureFormat::YUY2: return MEDIASUBTYPE_YUY2;
    case PictureFormat::UYVY: return MEDIASUBTYPE_UYVY;
    case PictureFormat::YVYU: return MEDIASUBTYPE_YVYU;
    case PictureFormat::RGB32: return MEDIASUBTYPE_RGB32;
    case PictureFormat::RGB24: return MEDIASUBTYPE_RGB24;
    case PictureFormat::RGB565: return MEDIASUBTYPE_RGB565;
    case PictureFormat::RGB555: return MEDIASUBTYPE_RGB555;
    case PictureFormat::None: break;
    }
    return GUID_NULL;
}

// Aliases map to one format (I420 to IYUV, YUYV to YUY2, ARGB32 to RGB32). SubtypeOf of the result
// therefore gives the first name, not the alias.
PictureFormat PictureFormatOf(const GUID &s) {
    if (s == MEDIASUBTYPE_IYUV || s == MEDIASUBTYPE_I420) return PictureFormat::IYUV;
    if (s == MEDIASUBTYPE_YV12) return PictureFormat::YV12;
    if (s == MEDIASUBTYPE_NV12) return PictureFormat::NV12;
    if (s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_YUYV) return PictureFormat::YUY2;
    if (s == MEDIASUBTYPE_UYVY) return PictureFormat::UYVY;
    if (s == MEDIASUBTYPE_YVYU) return PictureFormat::YVYU;
    if (s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_ARGB32) return PictureFormat::RGB32;
    if (s == MEDIASUBTYPE_RGB24) return PictureFormat::RGB24;
    if (s == MEDIASUBTYPE_RGB565) return PictureFormat::RGB565;
    if (s == MEDIASUBTYPE_RGB555) return PictureFormat::RGB555;
    return PictureFormat::None;
}

CMediaType MakePictureType(PictureFormat f, int width, int height, REFERENCE_TIME avgTimePerFrame) {
    CMediaType mt;
    PictureLayout l = LayoutOf(f, width, height);
    // A zero image size from LayoutOf means the format or size has no layout, and the type stays
    // empty.
    if (!l.imageSize) return mt;
    mt.SetType(&MEDIATYPE_Video);
    GUID sub = SubtypeOf(f);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetTemporalCompression(FALSE);
    // Uncompressed pictures have a fixed sample size: one whole image.
    mt.SetSampleSize(static_cast<ULONG>(l.imageSize));
    BYTE *fb = mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    if (!fb) return CMediaType();
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<WORD>(l.bitCount);
    vih.bmiHeader.biCompression = l.compression;
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(l.imageSize);
    // Bits per second from one image per frame: a 921,600-byte image at 400,000 units per frame
    // gives 921,600 × 8 × 25 = 184,320,000. The 4e9 cap keeps the value within a DWORD.
    if (avgTimePerFrame > 0)
        vih.dwBitRate = static_cast<DWORD>(std::min<double>(4e9, static_cast<double>(l.imageSize) * 8.0 * UNITS / static_cast<double>(avgTimePerFrame)));
    std::memcpy(fb, &vih, sizeof vih);
    return mt;
}

CMediaType MakePictureType2(PictureFormat f, int width, int height, REFERENCE_TIME avgTimePerFrame, int aspectX, int aspectY) {
    CMediaType plain = MakePictureType(f, width, height, avgTimePerFrame);
    // Built from the plain type so size, sample size and bit rate stay the same. A failed plain
    // type, or an aspect part of zero or less, gives an empty type.
    if (!plain.Format() || aspectX <= 0 || aspectY <= 0) return CMediaType();
    const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(plain.Format());
    VIDEOINFOHEADER2 v2{};
    v2.rcSource = vih->rcSource;
    v2.rcTarget = vih->rcTarget;
    v2.dwBitRate = vih->dwBitRate;
    v2.AvgTimePerFrame = vih->AvgTimePerFrame;
    v2.dwPictAspectRatioX = static_cast<DWORD>(aspectX);
    v2.dwPictAspectRatioY = static_cast<DWORD>(aspectY);
    v2.bmiHeader = vih->bmiHeader;
    CMediaType mt = plain;
    // The format type and block are replaced, turning the VIDEOINFOHEADER into a VIDEOINFOHEADER2
    // that carries the picture aspect.
    mt.SetFormatType(&FORMAT_VideoInfo2);
    BYTE *fb = mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2));
    if (!fb) return CMediaType();
    std::memcpy(fb, &v2, sizeof v2);
    return mt;
}

// Returns false when no aspect needs stating: bad sizes, square pixels, implausible shapes, or a
// displayed ratio equal to the stored one. Example: 720 by 576 with 16:15 pixels gives 4:3 against
// a stored 5:4, so the result is true with 4 and 3.
bool DisplayAspect(int width, int height, AVRational sar, int *aspectX, int *aspectY) {
    if (width <= 0 || height <= 0 || sar.num <= 0 || sar.den <= 0 || sar.num == sar.den) return false;
    // Beyond 1:4 or 4:1 a pixel shape is a broken header, not a picture.
    if (sar.num > 4 * static_cast<std::int64_t>(sar.den) || sar.den > 4 * static_cast<std::int64_t>(sar.num)) return false;
    // Reduced within a bound; an inexact reduction is still close enough to show.
    int x = 0, y = 0;
    // The bound of 1 << 20 matches the largest aspect part ParsePictureType accepts, so a built
    // aspect always parses back.
    av_reduce(&x, &y, static_cast<std::int64_t>(width) * sar.num, static_cast<std::int64_t>(height) * sar.den, 1 << 20);
    if (x <= 0 || y <= 0) return false;
    int sx = 0, sy = 0;
    av_reduce(&sx, &sy, width, height, 1 << 20);
    // With non-square pixels the two ratios differ exactly, so they can only meet when the bounded
    // reduction rounds both to the same pair. Then nothing needs stating.
    if (sx == x && sy == y) return false;
    *aspectX = x;
    *aspectY = y;
    return true;
}

void DisplayedShape(const PictureType &t, int *width, int *height) {
    *width = t.width;
    *height = t.height;
    if (t.aspectX <= 0 || t.aspectY <= 0 || t.height <= 0) return;
    // The height stays and the width follows the aspect. Height 480 at 16:9 gives 853.33, rounded
    // to 853, then made even as 854. Height 576 at 4:3 gives 768, already even. The result is
    // clamped to 2..16384.
    const std::int64_t w = av_rescale_rnd(t.height, t.aspectX, t.aspectY, AV_ROUND_NEAR_INF);
    *width = static_cast<int>(std::clamp<std::int64_t>((w + 1) & ~std::int64_t{1}, 2, 16384));
}

bool ParsePictureType(const AM_MEDIA_TYPE &mt, PictureType *out) {
    if (mt.majortype != MEDIATYPE_Video || !mt.pbFormat) return false;
    PictureFormat f = PictureFormatOf(mt.subtype);
    if (f == PictureFormat::None) return false;
    const BITMAPINFOHEADER *bih = nullptr;
    REFERENCE_TIME avg = 0;
    int aspectX = 0, aspectY = 0;
    // Each header is accepted only when the block holds all of it. The aspect is read only from
    // VIDEOINFOHEADER2, and only when both parts lie in 1 to 2^20; otherwise it stays 0.
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto *v = reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat);
        bih = &v->bmiHeader;
        avg = v->AvgTimePerFrame;
    } else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto *v = reinterpret_cast<const VIDEOINFOHEADER2 *>(mt.pbFormat);
        bih = &v->bmiHeader;
        avg = v->AvgTimePerFrame;
        if (v->dwPictAspectRatioX > 0 && v->dwPictAspectRatioY > 0 && v->dwPictAspectRatioX <= (1u << 20) &&
            v->dwPictAspectRatioY <= (1u << 20)) {
            aspectX = static_cast<int>(v->dwPictAspectRatioX);
            aspectY = static_cast<int>(v->dwPictAspectRatioY);
        }
    } else {
        return false;
    }
    // Reject sizes that would overflow buffer arithmetic.
    if (bih->biWidth <= 0 || bih->biWidth > 16384 || bih->biHeight == 0 || bih->biHeight < -16384 || bih->biHeight > 16384)
        return false;
    PictureLayout l = LayoutOf(f, bih->biWidth, bih->biHeight < 0 ? -bih->biHeight : bih->biHeight);
    // A negative biHeight means rows run from the top. It is accepted only for layouts LayoutOf
    // marks as bottom-up.
    if (bih->biHeight < 0 && !l.bottomUp) return false;  // top-down YUV has no meaning
    // The bit count must match the layout, so a subtype and header that disagree are rejected.
    if (bih->biBitCount != l.bitCount) return false;
    out->format = f;
    out->width = bih->biWidth;
    out->height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    out->topDown = bih->biHeight < 0;
    out->avgTimePerFrame = avg;
    out->aspectX = aspectX;
    out->aspectY = aspectY;
    return true;
}

void PlanesOfPicture(const PictureType &t, std::uint8_t *buffer, std::uint8_t *data[4], int linesize[4]) {
    PlanesOf(t.format, t.width, t.height, buffer, data, linesize);
    // When a top-down picture's first plane came with a negative stride, it is turned to start at
    // the buffer's first byte with the stride made positive. Only plane 0 changes.
    if (t.topDown && linesize[0] < 0) {
        linesize[0] = -linesize[0];
        data[0] = buffer;
    }
}

namespace {
// WAVEFORMATEXTENSIBLE after its WAVEFORMATEX: valid bits, channel mask,
// sub-format GUID (the format tag in the first 32 bits, then the fixed tail).
constexpr std::size_t kExtensibleBytes = 22;
constexpr BYTE kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}  // namespace

CMediaType MakePcmMediaType(int channels, int sampleRate, int bitsPerSample, std::uint32_t channelMask) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetTemporalCompression(FALSE);
    // Block size in bytes: 6 channels of 16 bits give 12, so 48,000 Hz makes 576,000 bytes per
    // second.
    const int block = channels * bitsPerSample / 8;
    mt.SetSampleSize(static_cast<ULONG>(block));
    // Mono and stereo need no speakers named, and stay plain for consumers
    // that take nothing else.
    const bool extensible = channels > 2 && channelMask != 0 && std::popcount(channelMask) == channels;
    // Six channels with mask 0x3F name six speakers, so the 22 extra bytes follow. A mask naming
    // only five would keep the plain format.
    BYTE *f = mt.AllocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + (extensible ? kExtensibleBytes : 0)));
    if (!f) return CMediaType();
    WAVEFORMATEX w{};
    w.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    w.nChannels = static_cast<WORD>(channels);
    w.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    w.nBlockAlign = static_cast<WORD>(block);
    w.nAvgBytesPerSec = static_cast<DWORD>(block * sampleRate);
    w.wBitsPerSample = static_cast<WORD>(bitsPerSample);
    w.cbSize = extensible ? static_cast<WORD>(kExtensibleBytes) : 0;
    std::memcpy(f, &w, sizeof w);
    if (extensible) {
        // Offsets within the extension: 0 holds valid bits, 2 the mask, 6 the sub-format GUID,
        // whose last 12 bytes are the fixed tail.
        BYTE *x = f + sizeof(WAVEFORMATEX);
        const WORD valid = static_cast<WORD>(bitsPerSample);
        const std::uint32_t tag = WAVE_FORMAT_PCM;
        std::memcpy(x, &valid, 2);
        std::memcpy(x + 2, &channelMask, 4);
        std::memcpy(x + 6, &tag, 4);
        std::memcpy(x + 10, kSubFormatTail, sizeof kSubFormatTail);
    }
    return mt;
}

bool ParsePcmType(const AM_MEDIA_TYPE &mt, PcmType *out) {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX))
        return false;
    // Either subtype is accepted; the tag, not the subtype, decides between integer and float.
    if (mt.subtype != MEDIASUBTYPE_PCM && mt.subtype != MEDIASUBTYPE_IEEE_FLOAT) return false;
    WAVEFORMATEX w;
    std::memcpy(&w, mt.pbFormat, sizeof w);
    WORD tag = w.wFormatTag;
    std::uint32_t mask = 0;
    // An extensible tag whose block is too short for the extension stays WAVE_FORMAT_EXTENSIBLE
    // and is rejected below.
    if (tag == WAVE_FORMAT_EXTENSIBLE && mt.cbFormat >= sizeof(WAVEFORMATEX) + kExtensibleBytes) {
        std::memcpy(&mask, mt.pbFormat + sizeof(WAVEFORMATEX) + 2, 4);
        // The sub-format GUID's first 32 bits are the real tag.
        std::uint32_t sub;
        std::memcpy(&sub, mt.pbFormat + sizeof(WAVEFORMATEX) + 6, 4);
        tag = static_cast<WORD>(sub);
    }
    const bool isFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
    if (tag != WAVE_FORMAT_PCM && !isFloat) return false;
    // Accepted range: 1 to 8 channels and 1,000 to 384,000 Hz. Float is accepted only at 32 bits,
    // integer at 8, 16 or 32.
    if (w.nChannels < 1 || w.nChannels > 8 || w.nSamplesPerSec < 1000 || w.nSamplesPerSec > 384000) return false;
    if (isFloat ? w.wBitsPerSample != 32 : (w.wBitsPerSample != 8 && w.wBitsPerSample != 16 && w.wBitsPerSample != 32))
        return false;
    // Block align must be exact: stereo 16-bit needs 4.
    if (w.nBlockAlign != w.nChannels * w.wBitsPerSample / 8) return false;
    out->channels = w.nChannels;
    out->sampleRate = static_cast<int>(w.nSamplesPerSec);
    out->bitsPerSample = w.wBitsPerSample;
    out->isFloat = isFloat;
    // A mask that does not name one speaker per channel says nothing usable.
    out->channelMask = std::popcount(mask) == w.nChannels ? mask : 0;
    return true;
}

std::uint32_t ChannelMaskOf(const AVChannelLayout &layout) {
    // Only native-order layouts whose mask fits 32 bits and names one speaker per channel give a
    // mask. Anything else gives 0, which the PCM builder treats as no layout.
    if (layout.order != AV_CHANNEL_ORDER_NATIVE || layout.u.mask == 0 || layout.u.mask > 0xFFFFFFFFu) return 0;
    const auto mask = static_cast<std::uint32_t>(layout.u.mask);
    return std::popcount(mask) == layout.nb_channels ? mask : 0;
}

void ChannelLayoutOf(const PcmType &t, AVChannelLayout *out) {
    *out = AVChannelLayout{};
    // A usable mask becomes the layout. If there is none, or the conversion fails, the default
    // layout for the channel count is used.
    if (t.channelMask != 0 && std::popcount(t.channelMask) == t.channels &&
        av_channel_layout_from_mask(out, t.channelMask) == 0)
        return;
    av_channel_layout_default(out, t.channels);
}

AVSampleFormat SampleFormatOf(const PcmType &t) {
    // The float flag alone picks FLT. 8-bit integer samples are unsigned, and sizes other than 8,
    // 16 or 32 give AV_SAMPLE_FMT_NONE.
    if (t.isFloat) return AV_SAMPLE_FMT_FLT;
    switch (t.bitsPerSample) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

}  // namespace mediaff
