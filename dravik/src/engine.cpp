#include "engine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "contract/mpeg2parameter.h"

namespace dravik {

namespace {

constexpr std::size_t kAudioSampleBufferSize = 262144;
constexpr std::size_t kAudioFifoSize = 262144;
constexpr int kRateControlBuffer = 1835008;
constexpr std::int64_t kSplitMargin = 204800;
constexpr int kGopSize = 12;
constexpr int kMaxBFrames = 0;
constexpr int kAmrFrameSamples = 160;
constexpr int kAmrFrameBytes = 32;
// Sound whose time stamps stray less than this from the samples already
// placed is taken as continuous: containers round their times, and a
// correction would be an audible click.
constexpr std::int64_t kAudioSlack = 40 * 10000;
// A jump larger than this is a broken time stamp, not a pause in the sound:
// hours of silence would only bloat the file.
constexpr std::int64_t kMaxAudioGap = 3600LL * 10000000;
constexpr std::int64_t kUnits = 10000000;

std::string AvError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

bool IsAmrType(std::int32_t t) {
    return t == OutputTypes::ThreeGpMpeg4Amr || t == OutputTypes::ThreeGpH263Amr ||
           t == OutputTypes::ThreeG2Mpeg4Amr || t == OutputTypes::ThreeG2H263Amr;
}

// Types 23..29: today's codecs, with quality levels and a rate-control
// buffer instead of the fixed quantiser and short GOP of the older types.
bool HasQualityScale(std::int32_t t) { return t >= OutputTypes::H264 && t <= OutputTypes::IpodAvc; }

AVCodecID VideoCodecOf(std::int32_t t) {
    switch (t) {
    case OutputTypes::H264: case OutputTypes::PspAvc: case OutputTypes::IpodAvc: return AV_CODEC_ID_H264;
    case OutputTypes::Hevc: return AV_CODEC_ID_HEVC;
    case OutputTypes::Av1: case OutputTypes::Av1Opus: return AV_CODEC_ID_AV1;
    case OutputTypes::WebM: return AV_CODEC_ID_VP9;
    case 1: case 2: return AV_CODEC_ID_MPEG2VIDEO;
    case 4: return AV_CODEC_ID_FLV1;
    case 5: return AV_CODEC_ID_MPEG1VIDEO;
    case 12: case 13: case 16: case 17: return AV_CODEC_ID_H263;
    case 18: return AV_CODEC_ID_WMV2;
    case 3: case 6: case 7: case 8: case 9: case 10: case 11: case 14: case 15: return AV_CODEC_ID_MPEG4;
    default: return AV_CODEC_ID_NONE;
    }
}

// The encoder library of each codec of types 23..29 (the distribution has
// several encoders for some of these ids, and decoders-only for others).
const char *VideoEncoderName(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_H264: return "libx264";
    case AV_CODEC_ID_HEVC: return "libx265";
    case AV_CODEC_ID_AV1: return "libsvtav1";
    case AV_CODEC_ID_VP9: return "libvpx-vp9";
    default: return nullptr;
    }
}

const AVCodec *VideoEncoderOf(std::int32_t t) {
    const AVCodecID id = VideoCodecOf(t);
    if (id == AV_CODEC_ID_NONE) return nullptr;
    if (HasQualityScale(t)) return avcodec_find_encoder_by_name(VideoEncoderName(id));
    return avcodec_find_encoder(id);
}

// Encoder by name where the distribution has several for one id.
const AVCodec *AudioEncoderOf(std::int32_t t) {
    switch (t) {
    case OutputTypes::H264: case OutputTypes::Hevc: case OutputTypes::Av1: case OutputTypes::PspAvc:
    case OutputTypes::IpodAvc: case OutputTypes::M4a:
        return avcodec_find_encoder_by_name("aac");
    case OutputTypes::Av1Opus: case OutputTypes::WebM: case OutputTypes::Opus:
        return avcodec_find_encoder_by_name("libopus");
    case OutputTypes::Flac: return avcodec_find_encoder_by_name("flac");
    case 1: case 5: return avcodec_find_encoder(AV_CODEC_ID_MP2);
    case 2: return avcodec_find_encoder(AV_CODEC_ID_AC3);
    case 3: case 4: case 19: return avcodec_find_encoder_by_name("libmp3lame");
    case 6: case 7: case 8: case 9: case 11: case 13: case 15: case 17: case 20:
        return avcodec_find_encoder_by_name("aac");
    case 18: case 22: return avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    case 21: return avcodec_find_encoder_by_name("libvorbis");
    default: return nullptr;
    }
}

AVPixelFormat PixelFormatOf(VideoLayout l) {
    switch (l) {
    case VideoLayout::Rgb32: return AV_PIX_FMT_BGR0;
    case VideoLayout::Rgb24: return AV_PIX_FMT_BGR24;
    case VideoLayout::Rgb565: return AV_PIX_FMT_RGB565LE;
    case VideoLayout::Rgb555: return AV_PIX_FMT_RGB555LE;
    case VideoLayout::Yv12:
    case VideoLayout::Iyuv: return AV_PIX_FMT_YUV420P;
    case VideoLayout::Yuy2: return AV_PIX_FMT_YUYV422;
    }
    return AV_PIX_FMT_NONE;
}

int BytesPerPixel(VideoLayout l) {
    switch (l) {
    case VideoLayout::Rgb32: return 4;
    case VideoLayout::Rgb24: return 3;
    case VideoLayout::Rgb565:
    case VideoLayout::Rgb555:
    case VideoLayout::Yuy2: return 2;
    default: return 1;
    }
}

bool IsRgb(VideoLayout l) {
    return l == VideoLayout::Rgb32 || l == VideoLayout::Rgb24 || l == VideoLayout::Rgb565 || l == VideoLayout::Rgb555;
}

// 32-bit to 16-bit, rounded to the nearest step.
std::int16_t Narrow(std::int32_t s) {
    return static_cast<std::int16_t>(std::min<std::int64_t>((static_cast<std::int64_t>(s) + 0x8000) >> 16, 32767));
}

// Interleaved s16 or s32 into one frame of the encoder's sample format.
template <class Sample>
void ConvertSamples(const Sample *in, int samples, int channels, AVFrame *f) {
    constexpr bool wide = sizeof(Sample) == 4;
    constexpr double full = wide ? 2147483648.0 : 32768.0;
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    for (int c = 0; c < channels; ++c) {
        std::uint8_t *plane = f->extended_data[planar ? c : 0];
        for (int i = 0; i < samples; ++i) {
            const Sample s = in[i * channels + c];
            const int idx = planar ? i : i * channels + c;
            switch (av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_S16:
                reinterpret_cast<std::int16_t *>(plane)[idx] = wide ? Narrow(s) : static_cast<std::int16_t>(s);
                break;
            case AV_SAMPLE_FMT_S32:
                reinterpret_cast<std::int32_t *>(plane)[idx] = wide ? static_cast<std::int32_t>(s) : static_cast<std::int32_t>(s) * 65536;
                break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float *>(plane)[idx] = static_cast<float>(s / full); break;
            case AV_SAMPLE_FMT_DBL: reinterpret_cast<double *>(plane)[idx] = s / full; break;
            default: break;
            }
        }
    }
}

// A lossless encoder that takes 32-bit samples keeps a deep source's depth.
bool KeepsDepth(const AVCodec *c) {
    const AVCodecDescriptor *d = avcodec_descriptor_get(c->id);
    if (!d || !(d->props & AV_CODEC_PROP_LOSSLESS) || (d->props & AV_CODEC_PROP_LOSSY) || !c->sample_fmts) return false;
    for (const AVSampleFormat *p = c->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
        if (av_get_packed_sample_fmt(*p) == AV_SAMPLE_FMT_S32) return true;
    return false;
}

AVSampleFormat PickSampleFormat(const AVCodec *c, bool deep) {
    if (!c->sample_fmts) return AV_SAMPLE_FMT_S16;
    if (deep)
        for (const AVSampleFormat *p = c->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
            if (av_get_packed_sample_fmt(*p) == AV_SAMPLE_FMT_S32) return *p;
    for (const AVSampleFormat *p = c->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
        if (*p == AV_SAMPLE_FMT_S16) return *p;
    for (const AVSampleFormat *p = c->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p) {
        AVSampleFormat packed = av_get_packed_sample_fmt(*p);
        if (packed == AV_SAMPLE_FMT_S16 || packed == AV_SAMPLE_FMT_S32 || packed == AV_SAMPLE_FMT_FLT ||
            packed == AV_SAMPLE_FMT_DBL)
            return *p;
    }
    return c->sample_fmts[0];
}

// The stored size of a JPEG or PNG picture from its headers (the muxer
// wants it for a picture stream); false when not found.
bool PictureSize(const std::vector<std::uint8_t> &d, int *w, int *h) {
    auto be16 = [&](std::size_t i) { return (d[i] << 8) | d[i + 1]; };
    if (d.size() >= 24 && std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(d.data() + 12, "IHDR", 4) == 0) {
        *w = (be16(16) << 16) | be16(18);
        *h = (be16(20) << 16) | be16(22);
        return *w > 0 && *h > 0;
    }
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
    std::size_t i = 2;
    while (i + 4 <= d.size()) {
        if (d[i] != 0xFF) return false;
        const std::uint8_t m = d[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // no length
            i += 2;
            continue;
        }
        const std::size_t len = static_cast<std::size_t>(be16(i + 2));
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame) {
            if (i + 9 > d.size()) return false;
            *h = be16(i + 5);
            *w = be16(i + 7);
            return *w > 0 && *h > 0;
        }
        if (m == 0xD9 || m == 0xDA || len < 2) return false;  // end or scan before any frame header
        i += 2 + len;
    }
    return false;
}

// Music outputs whose muxer writes a cover from a picture stream.
bool TakesCoverStream(std::int32_t t) { return t == OutputTypes::Mp3 || t == OutputTypes::M4a || t == OutputTypes::Flac; }

// A front cover as a Vorbis comment's METADATA_BLOCK_PICTURE value: FLAC's
// picture block (big-endian fields) in base64; "" for a picture that is
// not a readable JPEG or PNG.
std::string PictureComment(const std::vector<std::uint8_t> &c) {
    const bool png = c.size() >= 8 && std::memcmp(c.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    const bool jpeg = c.size() >= 3 && c[0] == 0xFF && c[1] == 0xD8 && c[2] == 0xFF;
    int w = 0, h = 0;
    // base64 of more than INT_MAX bytes cannot be produced.
    if ((!png && !jpeg) || !PictureSize(c, &w, &h) || c.size() > (INT_MAX / 4) * 3 - 1024) return {};
    const std::string mime = png ? "image/png" : "image/jpeg";
    std::vector<std::uint8_t> block;
    auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    be32(3);  // front cover
    be32(static_cast<std::uint32_t>(mime.size()));
    block.insert(block.end(), mime.begin(), mime.end());
    be32(0);  // no description
    be32(static_cast<std::uint32_t>(w));
    be32(static_cast<std::uint32_t>(h));
    be32(24);  // colour depth
    be32(0);   // not indexed
    be32(static_cast<std::uint32_t>(c.size()));
    block.insert(block.end(), c.begin(), c.end());
    std::string text(AV_BASE64_SIZE(block.size()), '\0');
    if (!av_base64_encode(text.data(), static_cast<int>(text.size()), block.data(), static_cast<int>(block.size())))
        return {};
    text.resize(std::strlen(text.c_str()));
    return text;
}

int EncoderThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(n, 1u, 8u));
}

}  // namespace

std::array<int, 6> MatrixFixOf(bool from709, bool to709) {
    struct K {
        double r, b;
    };
    const K a = from709 ? K{0.2126, 0.0722} : K{0.299, 0.114};
    const K z = to709 ? K{0.2126, 0.0722} : K{0.299, 0.114};
    // Y'PbPr of the first matrix to R'G'B' and on to the second's.
    auto convert = [&](double y, double pb, double pr, double out[3]) {
        const double r = y + 2 * (1 - a.r) * pr, b = y + 2 * (1 - a.b) * pb;
        const double g = (y - a.r * r - a.b * b) / (1 - a.r - a.b);
        const double y2 = z.r * r + (1 - z.r - z.b) * g + z.b * b;
        out[0] = y2;
        out[1] = (b - y2) / (2 * (1 - z.b));
        out[2] = (r - y2) / (2 * (1 - z.r));
    };
    double pb[3], pr[3];
    convert(0, 1, 0, pb);
    convert(0, 0, 1, pr);
    // Luma steps are 219 codes, colour-difference steps 224.
    auto fixed = [](double v) { return static_cast<int>(std::lround(v * (1 << 14))); };
    return {fixed(pb[0] * 219 / 224), fixed(pr[0] * 219 / 224), fixed(pb[1]), fixed(pr[1]), fixed(pb[2]), fixed(pr[2])};
}

void RemixMatrix(const std::array<int, 6> &m, AVFrame *f) {
    const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5];
    constexpr int kHalf = 1 << 13;
    auto clip = [](int v) { return static_cast<std::uint8_t>(std::min(std::max(v, 0), 255)); };
    // One chroma sample remixed in place; gives the change of the luma it
    // covers.
    auto remix = [&](std::uint8_t &u, std::uint8_t &v) {
        const int cb = u - 128, cr = v - 128;
        u = clip(128 + ((m2 * cb + m3 * cr + kHalf) >> 14));
        v = clip(128 + ((m4 * cb + m5 * cr + kHalf) >> 14));
        return (m0 * cb + m1 * cr + kHalf) >> 14;
    };
    // One chroma sample and the luma it covers in each of a row pair;
    // whole pairs of an even width go without a test per sample.
    for (int cy = 0; cy < ch; ++cy) {
        std::uint8_t *u = f->data[1] + static_cast<std::ptrdiff_t>(cy) * f->linesize[1];
        std::uint8_t *v = f->data[2] + static_cast<std::ptrdiff_t>(cy) * f->linesize[2];
        std::uint8_t *y0 = f->data[0] + static_cast<std::ptrdiff_t>(2 * cy) * f->linesize[0];
        // An odd last row has no partner: it is remixed as its own pair.
        std::uint8_t *y1 = 2 * cy + 1 < h ? y0 + f->linesize[0] : nullptr;
        if (y1 && w % 2 == 0) {
            for (int cx = 0; cx < cw; ++cx) {
                const int dy = remix(u[cx], v[cx]);
                const int x = 2 * cx;
                y0[x] = clip(y0[x] + dy);
                y0[x + 1] = clip(y0[x + 1] + dy);
                y1[x] = clip(y1[x] + dy);
                y1[x + 1] = clip(y1[x + 1] + dy);
            }
            continue;
        }
        for (int cx = 0; cx < cw; ++cx) {
            const int dy = remix(u[cx], v[cx]);
            const int x = 2 * cx;
            y0[x] = clip(y0[x] + dy);
            if (y1) y1[x] = clip(y1[x] + dy);
            if (x + 1 < w) {
                y0[x + 1] = clip(y0[x + 1] + dy);
                if (y1) y1[x + 1] = clip(y1[x + 1] + dy);
            }
        }
    }
}

void LogLine(const std::string &line) { std::fprintf(stderr, "Dravik: %s\n", line.c_str()); }

const char *ContainerName(std::int32_t t) {
    switch (t) {
    case 1: case 2: return "vob";
    case 3: return "avi";
    case 4: return "swf";
    case 5: return "mpeg";
    case 6: case 9: return "mp4";
    case 7: return "mov";
    case 8: return "psp";
    case 10: case 11: case 12: case 13: return "3gp";
    case 14: case 15: case 16: case 17: return "3g2";
    case 18: case 22: return "asf";
    case 19: return "mp3";
    case 20: return "adts";
    case 21: return "ogg";
    case OutputTypes::H264: case OutputTypes::Hevc: case OutputTypes::Av1: case OutputTypes::Av1Opus: return "mp4";
    case OutputTypes::WebM: return "webm";
    case OutputTypes::PspAvc: return "psp";
    case OutputTypes::IpodAvc: case OutputTypes::M4a: return "ipod";
    case OutputTypes::Flac: return "flac";
    case OutputTypes::Opus: return "opus";
    default: return nullptr;
    }
}

bool CarriesEncoderDelay(std::int32_t t) {
    const char *name = ContainerName(t);
    if (!name) return true;
    const std::string n = name;
    return !(n == "avi" || n == "vob" || n == "mpeg" || n == "swf" || n == "asf");
}

bool CarriesSampleAspect(std::int32_t t, std::int32_t w, std::int32_t h, int parNum, int parDen) {
    // H.263 has its fixed 12:11 and Flash video nothing; MPEG-1 and MPEG-4
    // Part 2 carry the shape in their headers, ASF in its own. MPEG-2 says
    // only the shown aspect, and only 4:3, 16:9 or 2.21:1.
    const AVCodecID id = VideoCodecOf(t);
    if (id == AV_CODEC_ID_MPEG2VIDEO) {
        if (w <= 0 || h <= 0 || parNum <= 0 || parDen <= 0) return false;
        const double shown = static_cast<double>(w) * parNum / (static_cast<double>(h) * parDen);
        for (double a : {4.0 / 3.0, 16.0 / 9.0, 2.21})
            if (std::abs(shown / a - 1.0) < 0.01) return true;
        return false;
    }
    // H.264 and HEVC say it in their own headers; MP4 and WebM say it for
    // AV1 and VP9.
    return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_WMV2 || id == AV_CODEC_ID_H264 ||
           id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AV1 || id == AV_CODEC_ID_VP9;
}

bool IsH263Size(std::int32_t w, std::int32_t h) {
    static const int sizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    for (const auto &s : sizes)
        if (s[0] == w && s[1] == h) return true;
    return false;
}

Engine::Engine(SettingsBlock &settings) : settings_(settings) {}

Engine::~Engine() { TearDownEncoders(); }

HRESULT Engine::Fail(HRESULT hr, const std::string &why) {
    {
        // The first failure is the cause; what fails after it (closing a
        // file that could not be written) only follows from it.
        std::lock_guard<std::mutex> lock(errorLock_);
        if (lastError_.empty()) lastError_ = why;
    }
    LogLine(why);
    return hr;
}

HRESULT Engine::BuildEncoders() {
    const SettingsValues s = settings_.Snapshot();
    outputType_ = s.OutputType;
    drained_ = false;
    if (!ComputeNameParts(s.OutputPath.data(), s.OutputType, &nameParts_))
        return Fail(E_FAIL, "output type " + std::to_string(s.OutputType) + " or output path \"" +
                                std::string(s.OutputPath.data()) + "\" unusable");
    currentName_ = ComposeOutputName(nameParts_, s.OutputType, fileNumber_);

    const char *shortName = ContainerName(s.OutputType);
    const AVOutputFormat *fmt = shortName ? av_guess_format(shortName, nullptr, nullptr) : nullptr;
    if (!fmt) return Fail(E_FAIL, "no output format for type " + std::to_string(s.OutputType));

    AVFormatContext *raw = avformat_alloc_context();
    if (!raw) return Fail(E_OUTOFMEMORY, "format context allocation failed");
    ctx_.reset(raw);
    raw->oformat = fmt;
    raw->url = av_strdup(currentName_.c_str());
    if (!raw->url) return Fail(E_OUTOFMEMORY, "out of memory");
    if (HRESULT hr = ApplyMetadata(s); FAILED(hr)) return hr;

    // Devices expect a sound track in a video file: a source without sound
    // gets one of silence, in the output type's own audio format, as long
    // as the pictures.
    if (videoIn_ && !audioIn_ && (AudioEncoderOf(s.OutputType) || IsAmrType(s.OutputType))) {
        audioIn_ = AudioInput{2, s.SampleRate > 0 ? s.SampleRate : 44100};
        silentAudio_ = true;
    }
    if (videoIn_) {
        int num = 1, den = 1;
        PixelAspect(videoIn_->width, videoIn_->height, videoIn_->aspectX, videoIn_->aspectY, &num, &den);
        inPar_ = AVRational{num, den};
        if (HRESULT hr = ConfigureVideoStream(s); FAILED(hr)) return hr;
    }
    if (audioIn_) {
        if (HRESULT hr = ConfigureAudioStream(s); FAILED(hr)) return hr;
    }
    if (source_.cover.size() > 0 && TakesCoverStream(s.OutputType) && audioStream_ && !videoStream_) {
        // ID3's picture frame, MP4's cover atom, FLAC's picture block: the
        // muxer takes it from a picture stream whose single packet is the
        // image as stored.
        const std::vector<std::uint8_t> &c = source_.cover;
        const bool png = c.size() >= 8 && std::memcmp(c.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
        const bool jpeg = c.size() >= 3 && c[0] == 0xFF && c[1] == 0xD8 && c[2] == 0xFF;
        int w = 0, h = 0;
        if ((png || jpeg) && PictureSize(c, &w, &h)) {
            coverStream_ = avformat_new_stream(raw, nullptr);
            if (!coverStream_) return Fail(E_OUTOFMEMORY, "cover stream allocation failed");
            coverStream_->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
            coverStream_->codecpar->codec_id = png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
            coverStream_->codecpar->width = w;
            coverStream_->codecpar->height = h;
            coverStream_->disposition = AV_DISPOSITION_ATTACHED_PIC;
            coverStream_->time_base = AVRational{1, 90000};
            av_dict_set(&coverStream_->metadata, "title", "Album cover", 0);
            av_dict_set(&coverStream_->metadata, "comment", "Cover (front)", 0);
        } else {
            LogLine("the source's cover is not a readable JPEG or PNG picture: left out");
        }
    }
    if (s.OutputType == OutputTypes::DvdVob) {
        raw->packet_size = 2048;
        raw->max_delay = 700000;
        av_dict_set(&muxOptions_, "muxrate", "10080000", 0);
        av_dict_set(&muxOptions_, "preload", "500000", 0);
    }

    if (videoIn_) {
        letterbox_ = ComputeLetterbox(s.KeepInputRatio != 0, outW_, outH_, videoIn_->width, std::abs(videoIn_->height),
                                      par_.num, par_.den, inPar_.num, inPar_.den);
        if (HRESULT hr = CreateVideoScaler(); FAILED(hr)) return hr;
    }
    if (audioIn_) {
        resampleAudio_ = audioIn_->channels != audioChannels_ || audioIn_->sampleRate != audioRate_;
        if (resampleAudio_) {
            if (HRESULT hr = CreateAudioResampler(); FAILED(hr)) return hr;
        }
    }

    if (videoIn_) {
        if (HRESULT hr = OpenVideoEncoder(); FAILED(hr)) return hr;
    }
    if (audioIn_) {
        if (HRESULT hr = OpenAudioEncoder(); FAILED(hr)) return hr;
    }
    ready_ = true;
    return S_OK;
}

HRESULT Engine::ConfigureVideoStream(const SettingsValues &s) {
    videoStream_ = avformat_new_stream(ctx_.get(), nullptr);
    if (!videoStream_) return Fail(E_FAIL, "video stream creation failed");
    videoStream_->id = 0;
    const AVCodecID id = VideoCodecOf(s.OutputType);
    const bool qualityScale = HasQualityScale(s.OutputType);
    videoCodec_ = VideoEncoderOf(s.OutputType);
    if (!videoCodec_) {
        const char *wanted = qualityScale ? VideoEncoderName(id) : nullptr;
        return Fail(E_FAIL, "no video encoder for output type " + std::to_string(s.OutputType) +
                                (wanted ? std::string(" (this FFmpeg has no ") + wanted + ")" : std::string()));
    }
    videoCtx_.reset(avcodec_alloc_context3(videoCodec_));
    if (!videoCtx_) return Fail(E_OUTOFMEMORY, "video encoder context allocation failed");
    AVCodecContext *c = videoCtx_.get();
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    if (!qualityScale) {
        c->max_b_frames = kMaxBFrames;
        // The quality setting is the best quality the rate control may spend
        // bits on; the bit rate decides, up to the codec's own coarsest step.
        if (s.OutputQuality >= 1) c->qmin = std::min(s.OutputQuality, c->qmax);
    }
    switch (s.FrameRateMode) {
    case FrameRateModes::FromFields:
        if (s.FrameRate > 0) {
            c->time_base = AVRational{s.FrameRateBase, s.FrameRate};
        } else {
            // The source's own rate.
            SourceFramePeriod(videoIn_ ? videoIn_->frameTime : 0, &c->time_base.num, &c->time_base.den);
        }
        break;
    case FrameRateModes::Pal: c->time_base = AVRational{1, 25}; break;
    case FrameRateModes::Ntsc: c->time_base = AVRational{1001, 30000}; break;
    default: break;
    }

    const std::int32_t t = s.OutputType;
    int w = c->width, h = c->height;
    bool globalHeader = false;
    par_ = AVRational{1, 1};
    if (t == OutputTypes::DvdVob) {
        // NTSC when asked by rate mode, or by the 480-line frame the
        // settings carry.
        const bool ntsc = s.FrameRateMode == FrameRateModes::Ntsc ||
                          (s.FrameRateMode == FrameRateModes::FromFields && s.FrameHeight == 480);
        // The rate asked, within what a DVD player takes (6 Mbps when none
        // is given).
        const std::int32_t asked = s.VideoBitsPerSec > 0 && s.VideoBitsPerSec <= 9000000 ? s.VideoBitsPerSec : 6000000;
        c->bit_rate = asked;
        c->bit_rate_tolerance = asked;
        c->rc_max_rate = 9000000;
        c->rc_min_rate = 0;
        c->rc_buffer_size = kRateControlBuffer;
        w = 720;
        h = ntsc ? 480 : 576;
        c->gop_size = ntsc ? 18 : 15;
        c->time_base = ntsc ? AVRational{1001, 30000} : AVRational{1, 25};
        // A DVD frame is shown at 4:3, or at 16:9 for a wide source.
        const bool wide = videoIn_ && static_cast<double>(videoIn_->width) * inPar_.num / inPar_.den >
                                          1.55 * std::abs(videoIn_->height);
        if (wide) par_ = ntsc ? AVRational{32, 27} : AVRational{64, 45};
        else par_ = ntsc ? AVRational{8, 9} : AVRational{16, 15};
    } else if (qualityScale) {
        if (HRESULT hr = ConfigureQualityScale(s); FAILED(hr)) return hr;
        FrameSizeByAspect(s.AspectRatio, s.FrameWidth, s.FrameHeight, &w, &h);
        globalHeader = true;
    } else {
        c->bit_rate = s.VideoBitsPerSec;
        // One second's worth of slack: the one-pass rate control then
        // steers back to the asked average within the clip (the library's
        // default lets low rates overshoot several times over).
        c->bit_rate_tolerance = std::max(s.VideoBitsPerSec, 1);
        if (s.VbrType == VbrTypeConstant) {
            c->rc_min_rate = c->rc_max_rate = s.VideoBitsPerSec;
            c->rc_buffer_size = kRateControlBuffer;
        } else if (t >= 10 && t <= 17) {
            // Phones decode with small buffers: peaks are bounded.
            c->rc_min_rate = 0;
            c->rc_max_rate = static_cast<std::int64_t>(s.VideoBitsPerSec) * 2;
            c->rc_buffer_size = std::max(s.VideoBitsPerSec, 1);
        } else {
            c->rc_min_rate = c->rc_max_rate = 0;
        }
        c->gop_size = kGopSize;
        if (t >= 10 && t <= 17) {
            w = s.FrameWidth;
            h = s.FrameHeight;
            globalHeader = true;
        } else {
            FrameSizeByAspect(s.AspectRatio, s.FrameWidth, s.FrameHeight, &w, &h);
            globalHeader = t >= 6 && t <= 9;
        }
        if (t == OutputTypes::Vob) c->max_b_frames = 2;
    }
    // H.263's frames have 12:11 pixels.
    if (id == AV_CODEC_ID_H263) par_ = AVRational{12, 11};
    // An output at the stored size of a source whose pixels are not square
    // ("Original Size") keeps that size and says the pixels' shape where
    // the output can; where it cannot, the picture is widened to square
    // pixels (shown width by stored height).
    const bool anamorphic = inPar_.num != inPar_.den;
    if (anamorphic && t != OutputTypes::DvdVob && id != AV_CODEC_ID_H263 && videoIn_ && w == EvenDown(videoIn_->width) &&
        h == EvenDown(std::abs(videoIn_->height))) {
        if (CarriesSampleAspect(t, w, h, inPar_.num, inPar_.den)) {
            par_ = inPar_;
        } else {
            w = EvenDown(static_cast<std::int32_t>(av_rescale(w, inPar_.num, inPar_.den)));
        }
    }
    c->width = w;
    c->height = h;
    // The colour description of the output's own size, which the scaler
    // converts to (CreateVideoScaler).
    switch (ColourClassOf(w, h)) {
    case ColourClass::Hd709:
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        break;
    case ColourClass::Pal601:
        c->color_primaries = AVCOL_PRI_BT470BG;
        c->color_trc = AVCOL_TRC_GAMMA28;
        c->colorspace = AVCOL_SPC_BT470BG;
        break;
    case ColourClass::Ntsc601:
        c->color_primaries = AVCOL_PRI_SMPTE170M;
        c->color_trc = AVCOL_TRC_SMPTE170M;
        c->colorspace = AVCOL_SPC_SMPTE170M;
        break;
    }
    c->color_range = AVCOL_RANGE_MPEG;
    c->sample_aspect_ratio = par_;
    videoStream_->sample_aspect_ratio = par_;
    outW_ = w;
    outH_ = h;
    if (c->time_base.num > 0 && c->time_base.den > 0) c->framerate = av_inv_q(c->time_base);
    // An interlaced source at its own size and rate keeps its fields where
    // the codec can code them: deinterlacing would halve the motion and
    // blur what a television shows as fields anyway.
    keepFields_ = videoIn_ && KeepsFields(videoIn_->fields, id == AV_CODEC_ID_MPEG2VIDEO, videoIn_->width,
                                          videoIn_->height, w, h, videoIn_->frameTime, c->time_base.num, c->time_base.den);
    if (keepFields_) {
        c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        c->field_order = videoIn_->fields == Fields::TopFirst ? AV_FIELD_TT : AV_FIELD_BB;
    }
    if (globalHeader || (ctx_->oformat->flags & AVFMT_GLOBALHEADER)) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = EncoderThreads();
    // The libraries behind types 23..29 thread by frames (or rows) on their
    // own; slices would only cost them compression.
    if (!qualityScale) {
        c->thread_type = FF_THREAD_SLICE;
        // A picture smaller than SD is coded in less time than its slices
        // take to hand between threads.
        if (w * h < 720 * 480) c->thread_count = 1;
    }
    videoStream_->time_base = c->time_base;

    if (id == AV_CODEC_ID_H263 && !IsH263Size(w, h))
        return Fail(E_FAIL, "H.263 cannot code " + std::to_string(w) + "x" + std::to_string(h) +
                                " (only 128x96, 176x144, 352x288, 704x576, 1408x1152)");
    return S_OK;
}

HRESULT Engine::ConfigureQualityScale(const SettingsValues &s) {
    AVCodecContext *c = videoCtx_.get();
    const std::int32_t t = s.OutputType;
    void *priv = c->priv_data;
    bool ok = true;
    auto set = [&](const char *key, const std::string &value) {
        if (av_opt_set(priv, key, value.c_str(), 0) < 0) {
            ok = false;
            LogLine(std::string("encoder ") + videoCodec_->name + " refused option " + key + "=" + value);
        }
    };
    // Without a bit rate there is nothing to hold the file to: the
    // default quality level then.
    const bool constantQuality = s.VbrType == VbrTypeConstantQuality || s.VideoBitsPerSec <= 0;
    const int crf = ConstantRateFactor(t, s.VbrType == VbrTypeConstantQuality ? s.OutputQuality : kQualityLevelDefault);
    const std::int64_t rate = s.VideoBitsPerSec;
    c->bit_rate = 0;
    c->rc_min_rate = c->rc_max_rate = 0;
    c->rc_buffer_size = 0;
    if (!constantQuality) {
        // A buffer of two seconds with peaks at one and a half times the
        // rate: the whole file lands near rate x duration, which a
        // size-bounded output counts on.
        c->bit_rate = rate;
        c->rc_max_rate = rate * 3 / 2;
        c->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(rate * 2, INT_MAX));
        if (c->codec_id == AV_CODEC_ID_VP9) {
            // libvpx's one-pass VBR drifts far above the rate on grainy
            // pictures; its CBR with a one-second buffer holds it.
            c->rc_min_rate = c->rc_max_rate = rate;
            c->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(rate, INT_MAX));
        }
    }
    switch (c->codec_id) {
    case AV_CODEC_ID_H264:
        if (constantQuality) set("crf", std::to_string(crf));
        if (t == OutputTypes::PspAvc) {
            set("profile", "main");
            set("level", "3.0");
            // No B-pictures: the plainest Main-profile stream, which every
            // firmware that plays AVC takes.
            c->max_b_frames = 0;
        } else if (t == OutputTypes::IpodAvc) {
            set("profile", "baseline");
            set("level", "3.0");
            // The player's peak: 1.5 Mbit/s through a one-second buffer,
            // whatever the rate or quality asked.
            constexpr std::int64_t kIpodPeak = 1500000;
            if (c->bit_rate > kIpodPeak) c->bit_rate = kIpodPeak;
            c->rc_max_rate = kIpodPeak;
            c->rc_buffer_size = static_cast<int>(kIpodPeak);
        } else {
            set("profile", "high");
        }
        break;
    case AV_CODEC_ID_HEVC:
        if (constantQuality) set("crf", std::to_string(crf));
        set("preset", "fast");
        set("x265-params", "log-level=error");
        break;
    case AV_CODEC_ID_AV1:
        if (constantQuality) set("crf", std::to_string(crf));
        set("preset", "8");
        break;
    case AV_CODEC_ID_VP9:
        if (constantQuality) set("crf", std::to_string(crf));
        set("deadline", "good");
        set("cpu-used", "4");
        set("row-mt", "1");
        break;
    default: break;
    }
    if (!ok) return Fail(E_FAIL, std::string("video encoder ") + videoCodec_->name + " refused its settings");
    return S_OK;
}

HRESULT Engine::ConfigureAudioStream(const SettingsValues &s) {
    audioStream_ = avformat_new_stream(ctx_.get(), nullptr);
    if (!audioStream_) return Fail(E_FAIL, "audio stream creation failed");
    audioStream_->id = 1;
    sampleBytes_ = 2;
    const std::int32_t t = s.OutputType;
    const int ch = s.ChannelMode == ChannelModeMono ? 1 : 2;
    int bitRate = s.AudioBitsPerSec, rate = s.SampleRate, channels = ch;
    if (t == OutputTypes::DvdVob) {
        // AC-3 at the rate asked where a DVD allows it, else the usual 192k.
        bitRate = s.AudioBitsPerSec >= 64000 && s.AudioBitsPerSec <= 448000 ? s.AudioBitsPerSec : 192000;
        rate = 48000;
        channels = 2;
    } else if (IsAmrType(t)) {
        bitRate = 12200;
        rate = 8000;
        channels = 1;
    } else if ((t == OutputTypes::Psp || t == OutputTypes::PspAvc) && rate >= 24000) {
        rate = 24000;
    } else if (t == OutputTypes::Av1Opus || t == OutputTypes::WebM || t == OutputTypes::Opus) {
        rate = 48000;  // Opus codes 48 kHz whatever the source's rate
    } else if (t == OutputTypes::Flac) {
        bitRate = 0;  // lossless: the size follows the sound
    }
    audioChannels_ = channels;
    audioRate_ = rate;
    if (IsAmrType(t)) {
        AVCodecParameters *p = audioStream_->codecpar;
        p->codec_type = AVMEDIA_TYPE_AUDIO;
        p->codec_id = AV_CODEC_ID_AMR_NB;
        p->sample_rate = 8000;
        av_channel_layout_default(&p->ch_layout, 1);
        p->frame_size = kAmrFrameSamples;
        p->bit_rate = 12200;
        audioStream_->time_base = AVRational{1, 8000};
        return S_OK;
    }
    audioCodec_ = AudioEncoderOf(t);
    if (!audioCodec_) return Fail(E_FAIL, "no audio encoder for output type " + std::to_string(t));
    audioCtx_.reset(avcodec_alloc_context3(audioCodec_));
    if (!audioCtx_) return Fail(E_OUTOFMEMORY, "audio encoder context allocation failed");
    AVCodecContext *c = audioCtx_.get();
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    c->bit_rate = bitRate;
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    // A deep source keeps its depth in a lossless output: FLAC codes 32-bit
    // samples as 24-bit, the most a source here carries.
    sampleBytes_ = audioIn_ && audioIn_->bitsPerSample == 32 && !silentAudio_ && KeepsDepth(audioCodec_) ? 4 : 2;
    c->sample_fmt = PickSampleFormat(audioCodec_, sampleBytes_ == 4);
    if (sampleBytes_ == 4) c->bits_per_raw_sample = 24;
    c->time_base = AVRational{1, rate > 0 ? rate : 1};
    const bool globalHeader = t == 6 || t == 7 || t == 8 || t == 9 || HasQualityScale(t) || t == OutputTypes::M4a;
    if (globalHeader || (ctx_->oformat->flags & AVFMT_GLOBALHEADER)) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    audioStream_->time_base = c->time_base;
    return S_OK;
}

HRESULT Engine::CreateVideoScaler() {
    const VideoLayout layout = videoIn_->layout;
    srcFormat_ = PixelFormatOf(layout);
    const int inW = videoIn_->width, inH = std::abs(videoIn_->height);
    const int innerW = outW_ - 2 * letterbox_.padLeft, innerH = outH_ - 2 * letterbox_.padTop;
    if (inW <= 0 || inH <= 0 || innerW <= 0 || innerH <= 0)
        return Fail(E_FAIL, "unusable frame size " + std::to_string(outW_) + "x" + std::to_string(outH_) +
                                " for input " + std::to_string(inW) + "x" + std::to_string(inH));
    // One pass from the input layout to the encoder's picture: colour
    // conversion and scaling together, no intermediate RGB picture. Kept
    // fields go through one field at a time (same size, nothing scaled).
    const int rows = keepFields_ ? 2 : 1;
    scaler_.reset(sws_getContext(inW, inH / rows, srcFormat_, innerW, innerH / rows, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                 nullptr, nullptr, nullptr));
    if (!scaler_) return Fail(E_OUTOFMEMORY, "picture scaler creation failed");
    // YUV comes in the matrix of its size class and leaves in the one of
    // the output's; RGB is full range. The tables are always given: the
    // scaler's default would be BT.601 for an HD output too. Between two
    // YUV matrices the scaler would go through a 16-bit RGB picture in a
    // second pass (most of the scaling's time for an HD source made SD):
    // it scales in the source's matrix and the scaled picture is remixed.
    const bool hdIn = ColourClassOf(inW, inH) == ColourClass::Hd709;
    const bool hdOut = ColourClassOf(outW_, outH_) == ColourClass::Hd709;
    auto table = [](bool hd) { return sws_getCoefficients(hd ? SWS_CS_ITU709 : SWS_CS_ITU601); };
    const bool rgb = IsRgb(layout);
    matrixFix_.reset();
    if (!rgb && hdIn != hdOut) matrixFix_ = MatrixFixOf(hdIn, hdOut);
    if (sws_setColorspaceDetails(scaler_.get(), table(rgb ? hdOut : hdIn), rgb ? 1 : 0, table(rgb ? hdOut : hdIn), 0, 0,
                                 1 << 16, 1 << 16) < 0)
        return Fail(E_FAIL, "picture scaler refused the colour conversion");
    return S_OK;
}

HRESULT Engine::CreateAudioResampler() {
    AVChannelLayout outLayout, inLayout;
    av_channel_layout_default(&outLayout, audioChannels_);
    av_channel_layout_default(&inLayout, audioIn_->channels);
    SwrContext *raw = nullptr;
    const AVSampleFormat format = sampleBytes_ == 4 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    int err = swr_alloc_set_opts2(&raw, &outLayout, format, audioRate_, &inLayout, format, audioIn_->sampleRate, 0, nullptr);
    resampler_.reset(raw);
    if (err < 0 || !raw || swr_init(raw) < 0) return Fail(E_OUTOFMEMORY, "audio resampler creation failed");
    return S_OK;
}

HRESULT Engine::OpenVideoEncoder() {
    AVDictionary *opts = nullptr;
    int err = avcodec_open2(videoCtx_.get(), videoCodec_, &opts);
    av_dict_free(&opts);
    if (err < 0)
        return Fail(E_FAIL, std::string("video encoder ") + videoCodec_->name + " refused " + std::to_string(outW_) +
                                "x" + std::to_string(outH_) + ": " + AvError(err));
    videoCodecOpen_ = true;
    if (avcodec_parameters_from_context(videoStream_->codecpar, videoCtx_.get()) < 0)
        return Fail(E_OUTOFMEMORY, "video stream parameters failed");
    // Apple's players and most phones take HEVC in MP4 only under the tag
    // whose parameter sets sit in the header (hvc1, not hev1).
    if (videoCtx_->codec_id == AV_CODEC_ID_HEVC) videoStream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    if (HRESULT hr = AddSignalTypeToHeader(); FAILED(hr)) return hr;
    // The rate-control buffer the encoder reports reaches the muxer (the
    // program stream writes it into its headers).
    for (int i = 0; i < videoCtx_->nb_coded_side_data; ++i) {
        const AVPacketSideData &sd = videoCtx_->coded_side_data[i];
        std::uint8_t *dst = av_stream_new_side_data(videoStream_, sd.type, sd.size);
        if (dst) std::memcpy(dst, sd.data, sd.size);
    }
    pictureSize_ = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, FFALIGN(outW_, 32), outH_, 32);
    if (pictureSize_ <= 0) return Fail(E_OUTOFMEMORY, "picture allocation failed");
    picturePool_.reset(av_buffer_pool_init(static_cast<std::size_t>(pictureSize_) + 64, av_buffer_alloc));
    if (!picturePool_) return Fail(E_OUTOFMEMORY, "picture allocation failed");
    picturesSent_ = 0;
    return S_OK;
}

HRESULT Engine::OpenAudioEncoder() {
    sampleBuffer_.reset(static_cast<std::uint8_t *>(av_malloc(kAudioSampleBufferSize)));
    convertBuffer_.reset(static_cast<std::uint8_t *>(av_malloc(kAudioSampleBufferSize)));
    if (!sampleBuffer_ || !convertBuffer_) return Fail(E_OUTOFMEMORY, "audio buffer allocation failed");
    if (IsAmrType(outputType_)) {
        amrState_ = Encoder_Interface_init(0);
        if (!amrState_) return Fail(E_FAIL, "AMR narrow-band encoder failed to start");
        audioCodecOpen_ = true;
        audioFrameSize_ = kAmrFrameSamples;
    } else {
        AVDictionary *opts = nullptr;
        int err = avcodec_open2(audioCtx_.get(), audioCodec_, &opts);
        av_dict_free(&opts);
        if (err < 0)
            return Fail(E_FAIL, std::string("audio encoder ") + audioCodec_->name + " refused " +
                                    std::to_string(audioRate_) + " Hz, " + std::to_string(audioChannels_) +
                                    " channels: " + AvError(err));
        audioCodecOpen_ = true;
        if (avcodec_parameters_from_context(audioStream_->codecpar, audioCtx_.get()) < 0)
            return Fail(E_OUTOFMEMORY, "audio stream parameters failed");
        audioFrameSize_ = audioCtx_->frame_size;
        if (audioFrameSize_ > 1) {
            audioFrame_.reset(av_frame_alloc());
            if (!audioFrame_) return Fail(E_OUTOFMEMORY, "audio frame allocation failed");
            audioFrame_->format = audioCtx_->sample_fmt;
            audioFrame_->nb_samples = audioFrameSize_;
            audioFrame_->sample_rate = audioRate_;
            av_channel_layout_copy(&audioFrame_->ch_layout, &audioCtx_->ch_layout);
            if (av_frame_get_buffer(audioFrame_.get(), 0) < 0) return Fail(E_OUTOFMEMORY, "audio frame allocation failed");
        }
        // A frame bigger than the sample buffer cannot be staged.
        if (static_cast<std::size_t>(audioFrameSize_) * audioChannels_ * sampleBytes_ > kAudioSampleBufferSize)
            return Fail(E_FAIL, "audio encoder frame too large");
    }
    fifo_.reset(av_fifo_alloc2(kAudioFifoSize, 1, 0));
    if (!fifo_) return Fail(E_FAIL, "audio FIFO initialisation failed");
    samplesSent_ = 0;
    // The encoder's priming samples come first in its output. Containers
    // with edit lists skip them on playback; in the others they would delay
    // the sound, so as many samples are taken off the start of the time
    // line instead and the packets count from 0.
    audioLead_ = audioCtx_ && !CarriesEncoderDelay(outputType_) ? std::max(0, audioCtx_->initial_padding) : 0;
    leadToSkip_ = audioLead_;
    return S_OK;
}

void Engine::TearDownEncoders() {
    sampleBuffer_.reset();
    convertBuffer_.reset();
    fifo_.reset();
    audioFrame_.reset();
    lastPicture_.reset();
    picturePool_.reset();
    // SVT-AV1 waits forever in its close for an end of stream it was never
    // sent (a build that failed after the video encoder opened, a stop
    // before the first picture, a filter destroyed mid-run), and for one
    // sent before any picture: it gets a picture and the end, and what it
    // still holds is dropped with the file.
    if (videoCodecOpen_ && videoCtx_ && videoCtx_->codec_id == AV_CODEC_ID_AV1 && (!drained_ || picturesSent_ == 0)) {
        AVCodecContext *c = videoCtx_.get();
        if (picturesSent_ == 0) {
            FramePtr blank(av_frame_alloc());
            if (blank) {
                blank->format = c->pix_fmt;
                blank->width = c->width;
                blank->height = c->height;
                if (av_frame_get_buffer(blank.get(), 0) >= 0) {
                    for (int p = 0; p < 3; ++p)
                        std::memset(blank->data[p], p ? 128 : 16,
                                    static_cast<std::size_t>(blank->linesize[p]) * (p ? (c->height + 1) / 2 : c->height));
                    blank->pts = 0;
                    avcodec_send_frame(c, blank.get());
                }
            }
        }
        if (avcodec_send_frame(c, nullptr) >= 0) {
            PacketPtr pkt(av_packet_alloc());
            while (pkt && avcodec_receive_packet(c, pkt.get()) >= 0) av_packet_unref(pkt.get());
        }
    }
    videoCtx_.reset();
    videoCodecOpen_ = false;
    if (amrState_) {
        Encoder_Interface_exit(amrState_);
        amrState_ = nullptr;
    }
    audioCtx_.reset();
    audioCodecOpen_ = false;
    scaler_.reset();
    resampler_.reset();
    av_dict_free(&muxOptions_);
    if (ctx_) {
        // Only reached with a file still open when the filter goes away
        // without a stop: the owner closes the writer, no trailer.
        if (ctx_->pb) fileOpen_ = false;
        ctx_.reset();
    }
    videoStream_ = audioStream_ = coverStream_ = nullptr;
    videoCodec_ = audioCodec_ = nullptr;
    audioFrameSize_ = 0;
    keepFields_ = false;
    ready_ = false;
}

HRESULT Engine::ApplyMetadata(const SettingsValues &s) {
    AVDictionary **meta = &ctx_->metadata;
    const std::int32_t t = s.OutputType;
    const bool music = t == OutputTypes::Mp3 || t == OutputTypes::Wma || t == OutputTypes::M4a ||
                       t == OutputTypes::Flac || t == OutputTypes::Opus;
    const bool asf = t == OutputTypes::Wma || t == OutputTypes::Wmv;
    auto put = [&](const char *key, const std::string &value) {
        if (!value.empty() && av_dict_set(meta, key, value.c_str(), 0) < 0) return false;
        return true;
    };
    std::string title = s.Title[0] ? std::string(s.Title.data(), strnlen(s.Title.data(), 511)) : std::string();
    // A song's own title names it better than its file name; a video's title
    // is the one the user gave the job (shown on the device), so there the
    // source's title only fills in for none.
    if (const std::string *own = source_.Find("title"); own && (music || title.empty())) title = *own;
    bool ok = put("title", title);
    for (const auto &[key, value] : source_.tags) {
        if (key == "title") continue;
        if (key == "date") {
            // ASF readers look for the year under its own attribute name.
            if (asf) {
                std::string year = value.substr(0, 4);
                ok = ok && (year.size() < 4 || !std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; }) || put("WM/Year", year));
            } else {
                ok = ok && put("date", value);
            }
        } else if (music) {
            ok = ok && put(key.c_str(), value);
        }
    }
    // Ogg carries a cover only as a comment: the picture block FLAC uses,
    // in base64.
    if (t == OutputTypes::Opus && !source_.cover.empty()) {
        const std::string block = PictureComment(source_.cover);
        if (block.empty()) LogLine("the source's cover is not a readable JPEG or PNG picture: left out");
        else ok = ok && put("METADATA_BLOCK_PICTURE", block);
    }
    if (!ok) return Fail(E_OUTOFMEMORY, "out of memory");
    // Version 2.3: the tag version most players and devices read.
    if (t == OutputTypes::Mp3) av_dict_set(&muxOptions_, "id3v2_version", "3", 0);
    return S_OK;
}

HRESULT Engine::WriteCover() {
    if (!coverStream_) return S_OK;
    PacketPtr pkt(av_packet_alloc());
    if (!pkt || av_new_packet(pkt.get(), static_cast<int>(source_.cover.size())) < 0)
        return Fail(E_OUTOFMEMORY, "out of memory");
    std::memcpy(pkt->data, source_.cover.data(), source_.cover.size());
    pkt->stream_index = coverStream_->index;
    pkt->pts = pkt->dts = 0;
    pkt->flags |= AV_PKT_FLAG_KEY;
    const int err = av_interleaved_write_frame(ctx_.get(), pkt.get());
    if (err < 0) return Fail(E_FAIL, "cannot write the cover into \"" + currentName_ + "\": " + AvError(err));
    return S_OK;
}

HRESULT Engine::OpenOutputFile() {
    if (!headerPending_) return S_OK;
    if (!ctx_) return Fail(E_FAIL, "no encoders built");
    if (!(ctx_->oformat->flags & AVFMT_NOFILE)) {
        int err = avio_open(&ctx_->pb, currentName_.c_str(), AVIO_FLAG_WRITE);
        if (err < 0) {
            TearDownEncoders();
            return Fail(E_FAIL, "cannot open \"" + currentName_ + "\" for writing: " + AvError(err));
        }
    }
    fileOpen_ = true;
    AVDictionary *opts = nullptr;
    av_dict_copy(&opts, muxOptions_, 0);
    int err = avformat_write_header(ctx_.get(), &opts);
    for (const AVDictionaryEntry *e = nullptr; (e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX));)
        LogLine(std::string("container option not used: ") + e->key);
    av_dict_free(&opts);
    if (err < 0) return Fail(E_FAIL, "cannot write the header of \"" + currentName_ + "\": " + AvError(err));
    if (HRESULT hr = WriteCover(); FAILED(hr)) return hr;
    // Sound alone fills the writer's buffer (256 KiB, some 16 s at 128 kbps)
    // so slowly that a full disk would show only late, or at the trailer of
    // a short song: each packet goes to the file as it is written, so its
    // write reports the failure the way a picture's does.
    if (!videoStream_) ctx_->flush_packets = 1;
    fileSize_ = 0;
    packetsInFile_ = 0;
    headerBytes_ = ctx_->pb ? avio_tell(ctx_->pb) : 0;
    bytesHanded_ = 0;
    outputFailed_ = false;
    splitPending_ = false;
    headerPending_ = false;
    return S_OK;
}

HRESULT Engine::FinishOutputFile() {
    splitPending_ = false;
    if (headerPending_) return S_OK;
    PadStreamsToEnd();
    DrainEncoders();
    headerPending_ = true;
    int err = av_write_trailer(ctx_.get());
    if (ctx_->pb) fileSize_ = avio_tell(ctx_->pb);
    if (err < 0) return Fail(E_FAIL, "cannot write the trailer of \"" + currentName_ + "\": " + AvError(err));
    return S_OK;
}

HRESULT Engine::CloseOutputFile() {
    if (ctx_ && !(ctx_->oformat->flags & AVFMT_NOFILE) && fileOpen_) {
        int err = avio_closep(&ctx_->pb);
        fileOpen_ = false;
        if (err < 0) return Fail(E_FAIL, "closing \"" + currentName_ + "\" failed: " + AvError(err));
        return S_OK;
    }
    return E_FAIL;
}

HRESULT Engine::AddSignalTypeToHeader() {
    AVCodecParameters *par = videoStream_->codecpar;
    if (par->codec_id != AV_CODEC_ID_MPEG4 || !par->extradata) return S_OK;
    const std::ptrdiff_t at = FindMpeg4SignalType(par->extradata, static_cast<std::size_t>(par->extradata_size));
    if (at < 0) return S_OK;
    const int size = par->extradata_size + static_cast<int>(kMpeg4SignalTypeBytes) - 1;
    auto *grown = static_cast<std::uint8_t *>(av_mallocz(static_cast<std::size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!grown) return Fail(E_OUTOFMEMORY, "video stream parameters failed");
    std::memcpy(grown, par->extradata, static_cast<std::size_t>(at));
    WriteMpeg4SignalType(grown + at, par->color_primaries, par->color_trc, par->color_space);
    std::memcpy(grown + at + kMpeg4SignalTypeBytes, par->extradata + at + 1,
                static_cast<std::size_t>(par->extradata_size - at - 1));
    av_free(par->extradata);
    par->extradata = grown;
    par->extradata_size = size;
    return S_OK;
}

void Engine::AddSignalTypeToPacket(AVPacket *pkt) {
    const std::ptrdiff_t at = FindMpeg4SignalType(pkt->data, static_cast<std::size_t>(pkt->size));
    if (at < 0) return;
    const int tail = pkt->size - static_cast<int>(at) - 1;
    if (av_grow_packet(pkt, static_cast<int>(kMpeg4SignalTypeBytes) - 1) < 0) return;
    std::memmove(pkt->data + at + kMpeg4SignalTypeBytes, pkt->data + at + 1, static_cast<std::size_t>(tail));
    WriteMpeg4SignalType(pkt->data + at, videoCtx_->color_primaries, videoCtx_->color_trc, videoCtx_->colorspace);
}

int Engine::WritePacket(AVPacket *pkt, AVStream *st, AVRational from) {
    av_packet_rescale_ts(pkt, from, st->time_base);
    pkt->stream_index = st->index;
    // The interleaving writer: the paths already deliver in near time
    // order (turn taking), so it holds back only a packet or two, and it
    // lets muxers such as asf shift the encoders' negative start times
    // (the direct writer aborts inside the asf muxer on them).
    const int size = pkt->size;
    int err = av_interleaved_write_frame(ctx_.get(), pkt);
    if (err >= 0) {
        ++packetsInFile_;
        bytesHanded_ += size;
    } else if (!outputFailed_) {
        outputFailed_ = true;
        Fail(E_FAIL, "writing to \"" + currentName_ + "\" failed: " + AvError(err));
    }
    return err;
}

bool Engine::SendVideo(AVFrame *frame) {
    if (!videoCodecOpen_ || drained_) return true;
    // SVT-AV1 never answers an end of stream that comes before any picture
    // (TearDownEncoders closes it); there is nothing to drain anyway.
    if (!frame && picturesSent_ == 0 && videoCtx_->codec_id == AV_CODEC_ID_AV1) return true;
    if (avcodec_send_frame(videoCtx_.get(), frame) < 0) return true;
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return false;
    bool ok = true;
    while (avcodec_receive_packet(videoCtx_.get(), pkt.get()) >= 0) {
        // Each coded picture lasts one frame; muxers that derive the rate
        // from the durations need it.
        if (pkt->duration <= 0) pkt->duration = 1;
        // Key frames repeat the headers in-band where there is no global
        // header; they get the colour description too (a packet that cannot
        // grow goes out without it).
        if (videoCtx_->codec_id == AV_CODEC_ID_MPEG4 && (pkt->flags & AV_PKT_FLAG_KEY)) AddSignalTypeToPacket(pkt.get());
        if (WritePacket(pkt.get(), videoStream_, videoCtx_->time_base) < 0) ok = false;
        av_packet_unref(pkt.get());
        if (!ok) break;
    }
    return ok;
}

HRESULT Engine::PreparePicture(const std::uint8_t *data, std::size_t len, FramePtr *out, const PicturePlanes *planes) {
    const VideoLayout layout = videoIn_->layout;
    const int w = videoIn_->width, h = std::abs(videoIn_->height);
    const std::uint8_t *src[4] = {};
    int stride[4] = {};
    if (IsRgb(layout)) {
        const int tight = w * BytesPerPixel(layout);
        const int dib = (tight + 3) & ~3;
        int rowBytes;
        if (len >= static_cast<std::size_t>(dib) * h) rowBytes = dib;
        else if (len >= static_cast<std::size_t>(tight) * h) rowBytes = tight;
        else rowBytes = 0;
        if (!rowBytes) return S_FALSE;
        src[0] = data;
        stride[0] = rowBytes;
        // Bottom-up rows are read from the last row up through a negative
        // stride: the same picture as turning it, without touching the
        // sample's buffer.
        if (settings_.Reversal() && videoIn_->height > 0) {
            src[0] = data + static_cast<std::ptrdiff_t>(rowBytes) * (h - 1);
            stride[0] = -rowBytes;
        }
    } else if (layout == VideoLayout::Yuy2) {
        if (len < static_cast<std::size_t>(w) * 2 * h) return S_FALSE;
        src[0] = data;
        stride[0] = w * 2;
        settings_.ClearReversal();
    } else if (planes) {
        for (int p = 0; p < 3; ++p) {
            src[p] = planes->plane[p];
            stride[p] = planes->stride[p];
        }
        if (layout == VideoLayout::Yv12) {
            std::swap(src[1], src[2]);
            std::swap(stride[1], stride[2]);
        }
        settings_.ClearReversal();
    } else {
        const int cw = (w + 1) / 2, chh = (h + 1) / 2;
        if (len < static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(cw) * chh) return S_FALSE;
        src[0] = data;
        src[1] = data + static_cast<std::size_t>(w) * h;
        src[2] = src[1] + static_cast<std::size_t>(cw) * chh;
        if (layout == VideoLayout::Yv12) std::swap(src[1], src[2]);
        stride[0] = w;
        stride[1] = stride[2] = cw;
        settings_.ClearReversal();
    }

    FramePtr f(av_frame_alloc());
    if (!f) return E_OUTOFMEMORY;
    // A picture already as the encoder wants it (planar 4:2:0 at the
    // output's size, nothing to pad, remix or weave) goes on by reference:
    // the encoder copies it into its own frames anyway.
    const bool asItIs = planes && planes->held && w == outW_ && h == outH_ && !letterbox_.padLeft &&
                        !letterbox_.padTop && !matrixFix_ && !keepFields_ && stride[0] > 0 && stride[1] > 0 &&
                        stride[2] > 0;
    if (asItIs) {
        auto *keep = new (std::nothrow) std::shared_ptr<void>(planes->held);
        if (!keep) return E_OUTOFMEMORY;
        f->buf[0] = av_buffer_create(
            const_cast<std::uint8_t *>(src[0]), static_cast<std::size_t>(stride[0]) * h,
            [](void *opaque, std::uint8_t *) { delete static_cast<std::shared_ptr<void> *>(opaque); }, keep,
            AV_BUFFER_FLAG_READONLY);
        if (!f->buf[0]) {
            delete keep;
            return E_OUTOFMEMORY;
        }
        for (int p = 0; p < 3; ++p) {
            f->data[p] = const_cast<std::uint8_t *>(src[p]);
            f->linesize[p] = stride[p];
        }
        f->format = AV_PIX_FMT_YUV420P;
        f->width = outW_;
        f->height = outH_;
        *out = std::move(f);
        return S_OK;
    }
    f->buf[0] = av_buffer_pool_get(picturePool_.get());
    if (!f->buf[0]) return E_OUTOFMEMORY;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = outW_;
    f->height = outH_;
    std::uint8_t *base = reinterpret_cast<std::uint8_t *>(FFALIGN(reinterpret_cast<std::uintptr_t>(f->buf[0]->data), 64));
    if (av_image_fill_arrays(f->data, f->linesize, base, AV_PIX_FMT_YUV420P, FFALIGN(outW_, 32), outH_, 32) < 0)
        return E_FAIL;

    const int pl = letterbox_.padLeft, pt = letterbox_.padTop;
    std::uint8_t *dst[4] = {f->data[0] + static_cast<std::ptrdiff_t>(pt) * f->linesize[0] + pl,
                            f->data[1] + static_cast<std::ptrdiff_t>(pt / 2) * f->linesize[1] + pl / 2,
                            f->data[2] + static_cast<std::ptrdiff_t>(pt / 2) * f->linesize[2] + pl / 2, nullptr};
    if (keepFields_) {
        // Each field on its own: every other row of each plane (4:2:0
        // chroma rows alternate between the fields too), woven back into
        // the frame's rows of the same parity.
        for (int field = 0; field < 2; ++field) {
            const std::uint8_t *fieldSrc[4] = {};
            int fieldStride[4] = {};
            std::uint8_t *fieldDst[4] = {};
            int fieldLines[4] = {};
            for (int p = 0; p < 4; ++p) {
                if (src[p]) fieldSrc[p] = src[p] + static_cast<std::ptrdiff_t>(field) * stride[p];
                fieldStride[p] = 2 * stride[p];
                if (dst[p]) fieldDst[p] = dst[p] + static_cast<std::ptrdiff_t>(field) * f->linesize[p];
                fieldLines[p] = 2 * f->linesize[p];
            }
            if (sws_scale(scaler_.get(), fieldSrc, fieldStride, 0, h / 2, fieldDst, fieldLines) <= 0) return E_FAIL;
        }
        f->interlaced_frame = 1;
        f->top_field_first = videoIn_->fields == Fields::TopFirst ? 1 : 0;
    } else {
        int got = sws_scale(scaler_.get(), src, stride, 0, h, dst, f->linesize);
        if (got <= 0) return E_FAIL;
    }
    // Kept fields are never scaled, so never change matrix.
    if (matrixFix_) RemixMatrix(*matrixFix_, f.get());
    if (pl || pt) {
        FillBands(f->data[0], f->linesize[0], outW_, outH_, pt, pl, 16);
        FillBands(f->data[1], f->linesize[1], outW_ / 2, outH_ / 2, pt / 2, pl / 2, 128);
        FillBands(f->data[2], f->linesize[2], outW_ / 2, outH_ / 2, pt / 2, pl / 2, 128);
    }
    *out = std::move(f);
    return S_OK;
}

bool Engine::SendPictureCopies(AVFrame *picture, int copies) {
    for (int i = 0; i < copies; ++i) {
        picture->pts = picturesSent_++;
        if (!SendVideo(picture)) return false;
    }
    return true;
}

void Engine::ResetTimeline() {
    fileBase_ = 0;
    audioInPos_ = 0;
    audioShift_ = 0;
    audioSeen_ = false;
    lastPicture_.reset();
    lastDuration_ = 0;
    picturesEnd_.reset();
}

HRESULT Engine::EncodeVideo(const std::uint8_t *data, std::size_t len, std::int64_t start,
                            std::optional<std::int64_t> end, const PicturePlanes *planes) {
    SplitIfPending(end && *end > start ? *end - start : lastDuration_);
    if (outputFailed_) return E_FAIL;
    if (!videoCodecOpen_ || !ctx_) return S_FALSE;
    // Slots are counted on the common time line, not from the first
    // picture: a picture stream that starts after the sound starts after it
    // in the output too (its first picture held from time 0).
    const AVRational tb = videoCtx_->time_base;
    std::int64_t duration;
    if (end && *end > start) {
        duration = *end - start;
        lastDuration_ = duration;
    } else {
        duration = lastDuration_ > 0 ? lastDuration_ : av_rescale(tb.num, kUnits, tb.den);
    }
    picturesEnd_ = std::max(picturesEnd_.value_or(-kFarTime),
                            std::clamp(start, -kFarTime, kFarTime) + std::clamp<std::int64_t>(duration, 0, kFarTime));
    const std::int64_t at = start - fileBase_;
    const std::int64_t heldAt = lastPictureStart_ - fileBase_;
    const PicturePlan plan =
        PlanPicture(at, at + duration, lastPicture_ ? &heldAt : nullptr, picturesSent_, tb.num, tb.den);
    // After a gap the held picture is nearer to the slots up to the middle.
    if (plan.held > 0 && !SendPictureCopies(lastPicture_.get(), static_cast<int>(plan.held))) return E_FAIL;
    if (plan.copies > 0) {
        FramePtr picture;
        HRESULT hr = PreparePicture(data, len, &picture, planes);
        if (hr == S_FALSE) {
            if (!warnedShortSample_) LogLine("video sample shorter than its picture; skipped");
            warnedShortSample_ = true;
        } else if (FAILED(hr)) {
            return hr;
        } else {
            if (!SendPictureCopies(picture.get(), static_cast<int>(plan.copies))) return E_FAIL;
            lastPicture_ = std::move(picture);
            lastPictureStart_ = start;
        }
    }
    if (silentAudio_ && picturesSent_ > 0) PadAudioTo(*VideoEnd());
    CheckFileSize();
    return outputFailed_ ? E_FAIL : S_OK;
}

std::optional<std::int64_t> Engine::VideoEnd() const {
    if (!videoCodecOpen_ || picturesSent_ == 0) return std::nullopt;
    const AVRational tb = videoCtx_->time_base;
    return fileBase_ + av_rescale(picturesSent_, static_cast<std::int64_t>(tb.num) * kUnits, tb.den);
}

std::optional<std::int64_t> Engine::AudioEnd() const {
    if (!audioCodecOpen_) return std::nullopt;
    return fileBase_ + audioShift_ + av_rescale(audioInPos_, kUnits, audioIn_->sampleRate);
}

void Engine::PadVideoTo(std::int64_t time) {
    if (!videoCodecOpen_ || !lastPicture_ || outputFailed_) return;
    const AVRational tb = videoCtx_->time_base;
    const std::int64_t want = av_rescale_rnd(time - fileBase_, tb.den, static_cast<std::int64_t>(tb.num) * kUnits, AV_ROUND_NEAR_INF);
    if (want > picturesSent_) SendPictureCopies(lastPicture_.get(), static_cast<int>(std::min<std::int64_t>(want - picturesSent_, INT32_MAX)));
}

void Engine::PadAudioTo(std::int64_t time) {
    if (!audioCodecOpen_ || outputFailed_) return;
    const std::int64_t want = av_rescale_rnd(time - fileBase_ - audioShift_, audioIn_->sampleRate, kUnits, AV_ROUND_NEAR_INF);
    if (want > audioInPos_) FeedAudio(nullptr, want - audioInPos_);
}

void Engine::PadStreamsToEnd() {
    // The last picture is shown to its own end: at a rate change it only
    // gets the slots nearest to it, which can stop a slot short of its end.
    // No more copies than one picture may get (broken stamps).
    if (const auto video = VideoEnd(); video && picturesEnd_) {
        const AVRational tb = videoCtx_->time_base;
        PadVideoTo(std::min(*picturesEnd_, *video + kMaxPictureCopies * av_rescale(tb.num, kUnits, tb.den)));
    }
    // A file plays its whole length on a device only when both streams do:
    // the shorter one is carried to the end of the longer one.
    const auto video = VideoEnd();
    const auto audio = AudioEnd();
    if (!video || !audio) return;
    if (*audio < *video) PadAudioTo(*video);
    else PadVideoTo(*audio);
}

void Engine::SendAudio(AVFrame *frame) {
    if (!audioCtx_ || !audioCodecOpen_ || drained_) return;
    if (avcodec_send_frame(audioCtx_.get(), frame) < 0) return;
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return;
    while (avcodec_receive_packet(audioCtx_.get(), pkt.get()) >= 0) {
        pkt->flags |= AV_PKT_FLAG_KEY;
        WritePacket(pkt.get(), audioStream_, audioCtx_->time_base);
        av_packet_unref(pkt.get());
    }
}

void Engine::EncodeAudioFrame(const std::uint8_t *pcm, int samples) {
    if (amrState_) {
        std::int16_t speech[kAmrFrameSamples] = {};
        std::memcpy(speech, pcm, static_cast<std::size_t>(std::min(samples, kAmrFrameSamples)) * 2);
        PacketPtr pkt(av_packet_alloc());
        if (!pkt || av_new_packet(pkt.get(), kAmrFrameBytes) < 0) return;
        int n = Encoder_Interface_Encode(amrState_, MR122, speech, pkt->data, 0);
        if (n <= 0) return;
        pkt->size = n;
        pkt->pts = pkt->dts = samplesSent_;
        pkt->duration = kAmrFrameSamples;
        pkt->flags |= AV_PKT_FLAG_KEY;
        samplesSent_ += kAmrFrameSamples;
        WritePacket(pkt.get(), audioStream_, AVRational{1, 8000});
        return;
    }
    if (!audioFrame_) return;
    if (av_frame_make_writable(audioFrame_.get()) < 0) return;
    audioFrame_->nb_samples = samples;
    if (sampleBytes_ == 4)
        ConvertSamples(reinterpret_cast<const std::int32_t *>(pcm), samples, audioChannels_, audioFrame_.get());
    else
        ConvertSamples(reinterpret_cast<const std::int16_t *>(pcm), samples, audioChannels_, audioFrame_.get());
    audioFrame_->pts = samplesSent_ + audioLead_;
    samplesSent_ += samples;
    SendAudio(audioFrame_.get());
    audioFrame_->nb_samples = audioFrameSize_;
}

void Engine::PushAudio(const std::uint8_t *pcm, std::size_t bytes) {
    if (audioFrameSize_ <= 1 || !fifo_) return;
    if (leadToSkip_ > 0) {
        const std::size_t sampleBytes = static_cast<std::size_t>(audioChannels_) * sampleBytes_;
        const std::size_t skip = std::min<std::size_t>(static_cast<std::size_t>(leadToSkip_), bytes / sampleBytes);
        pcm += skip * sampleBytes;
        bytes -= skip * sampleBytes;
        leadToSkip_ -= static_cast<std::int64_t>(skip);
    }
    const std::size_t frameBytes = static_cast<std::size_t>(audioChannels_) * audioFrameSize_ * sampleBytes_;
    while (bytes > 0) {
        // The FIFO holds less than one frame between calls, so a piece of
        // this size always fits its free space.
        const std::size_t piece = std::min(bytes, av_fifo_can_write(fifo_.get()));
        if (piece == 0) break;
        av_fifo_write(fifo_.get(), pcm, piece);
        pcm += piece;
        bytes -= piece;
        while (av_fifo_can_read(fifo_.get()) >= frameBytes) {
            av_fifo_read(fifo_.get(), sampleBuffer_.get(), frameBytes);
            EncodeAudioFrame(sampleBuffer_.get(), audioFrameSize_);
        }
    }
}

void Engine::FeedAudio(const std::uint8_t *pcm, std::int64_t frames) {
    const std::size_t inFrameBytes = static_cast<std::size_t>(audioIn_->channels) * sampleBytes_;
    audioInPos_ += frames;
    // Silence goes through the same path as sound, a zeroed piece at a time.
    static const std::vector<std::uint8_t> silence(16384);
    const std::int64_t silencePiece = static_cast<std::int64_t>(silence.size() / inFrameBytes);
    if (resampleAudio_) {
        const int outFrameBytes = audioChannels_ * sampleBytes_;
        const int maxOut = static_cast<int>(kAudioSampleBufferSize) / outFrameBytes;
        // Half the buffer's worth of input per piece leaves room for the
        // resampler's own delay.
        std::int64_t perPiece =
            std::max<std::int64_t>(1, static_cast<std::int64_t>(maxOut / 2) * audioIn_->sampleRate / audioRate_);
        if (!pcm) perPiece = std::min(perPiece, silencePiece);
        const std::uint8_t *in = pcm;
        while (frames > 0 && !outputFailed_) {
            const int n = static_cast<int>(std::min<std::int64_t>(perPiece, frames));
            const std::uint8_t *src = pcm ? in : silence.data();
            // The sample buffer stages FIFO frames, so the converted piece
            // goes to a buffer of its own first.
            std::uint8_t *outPtr = convertBuffer_.get();
            int got = swr_convert(resampler_.get(), &outPtr, maxOut, &src, n);
            if (got > 0) PushAudio(convertBuffer_.get(), static_cast<std::size_t>(got) * outFrameBytes);
            if (pcm) in += static_cast<std::size_t>(n) * inFrameBytes;
            frames -= n;
        }
    } else if (pcm) {
        PushAudio(pcm, static_cast<std::size_t>(frames) * inFrameBytes);
    } else {
        while (frames > 0 && !outputFailed_) {
            const std::int64_t n = std::min(frames, silencePiece);
            PushAudio(silence.data(), static_cast<std::size_t>(n) * inFrameBytes);
            frames -= n;
        }
    }
}

HRESULT Engine::EncodeAudio(std::uint8_t *data, std::size_t len, std::optional<std::int64_t> start) {
    const std::size_t pinBytes = audioIn_ && audioIn_->bitsPerSample == 32 ? 4 : 2;
    if (splitPending_ && audioIn_ && audioIn_->channels > 0 && audioIn_->sampleRate > 0)
        SplitIfPending(av_rescale(static_cast<std::int64_t>(len / (static_cast<std::size_t>(audioIn_->channels) * pinBytes)),
                                  kUnits, audioIn_->sampleRate));
    if (outputFailed_) return E_FAIL;
    if (!audioCodecOpen_ || !ctx_) return S_FALSE;
    if (pinBytes == 4 && sampleBytes_ == 2) {
        // Deep sound for an output that codes 16 bits.
        const std::size_t count = len / 4;
        narrowed_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::int32_t v;
            std::memcpy(&v, data + i * 4, 4);
            narrowed_[i] = Narrow(v);
        }
        data = reinterpret_cast<std::uint8_t *>(narrowed_.data());
        len = count * 2;
    }
    if (sampleBytes_ == 4)
        ApplyVolume(reinterpret_cast<std::int32_t *>(data), len / 4, settings_.VolumeScale());
    else
        ApplyVolume(reinterpret_cast<std::int16_t *>(data), len / 2, settings_.VolumeScale());
    const std::size_t inFrameBytes = static_cast<std::size_t>(audioIn_->channels) * sampleBytes_;
    std::int64_t frames = static_cast<std::int64_t>(len / inFrameBytes);
    if (start) {
        const int rate = audioIn_->sampleRate;
        std::int64_t at = *start - fileBase_ - audioShift_;
        std::int64_t gap = av_rescale_rnd(at, rate, kUnits, AV_ROUND_NEAR_INF) - audioInPos_;
        const std::int64_t gapTime = av_rescale(gap, kUnits, rate);
        if (gapTime > kMaxAudioGap || gapTime < -kMaxAudioGap) {
            audioShift_ += gapTime;
            gap = 0;
        }
        // The first sound is placed exactly; later ones only when they
        // stray further than container rounding does.
        const std::int64_t slack = audioSeen_ ? av_rescale(kAudioSlack, rate, kUnits) : 0;
        if (gap > slack) {
            FeedAudio(nullptr, gap);
        } else if (gap < -slack) {
            const std::int64_t drop = std::min(-gap, frames);
            data += static_cast<std::size_t>(drop) * inFrameBytes;
            frames -= drop;
        }
    }
    audioSeen_ = true;
    if (frames > 0) FeedAudio(data, frames);
    CheckFileSize();
    return outputFailed_ ? E_FAIL : S_OK;
}

void Engine::DrainEncoders() {
    if (drained_) return;
    if (audioCodecOpen_ && fifo_) {
        const int outFrameBytes = audioChannels_ * sampleBytes_;
        if (resampler_) {
            std::uint8_t *outPtr = convertBuffer_.get();
            int got = swr_convert(resampler_.get(), &outPtr, static_cast<int>(kAudioSampleBufferSize) / outFrameBytes,
                                  nullptr, 0);
            if (got > 0) PushAudio(convertBuffer_.get(), static_cast<std::size_t>(got) * outFrameBytes);
        }
        const std::size_t rest = av_fifo_can_read(fifo_.get());
        const int restSamples = static_cast<int>(rest / outFrameBytes);
        if (restSamples > 0 && audioFrameSize_ > 1) {
            av_fifo_read(fifo_.get(), sampleBuffer_.get(), static_cast<std::size_t>(restSamples) * outFrameBytes);
            EncodeAudioFrame(sampleBuffer_.get(), restSamples);
        }
        av_fifo_reset2(fifo_.get());
        SendAudio(nullptr);
    }
    SendVideo(nullptr);
    drained_ = true;
}

std::int64_t Engine::ExpectedFileSize() const {
    // What the file will weigh once finished: the writer holds packets back
    // to interleave them, and the index comes at the end, one entry (with
    // its chunk header in AVI) per packet.
    const char *name = ContainerName(outputType_);
    const std::string format = name ? name : "";
    const std::int64_t perPacket = format == "avi" ? 33 : (format == "mp4" || format == "mov" || format == "psp" || format == "ipod" ||
                                                           format == "3gp" || format == "3g2")
                                                              ? 12
                                                              : 0;
    const std::int64_t written = ctx_ && ctx_->pb ? avio_tell(ctx_->pb) : 0;
    return std::max(written, headerBytes_ + bytesHanded_ + packetsInFile_ * perPacket);
}

void Engine::CheckFileSize() {
    if (!ctx_ || !ctx_->pb) return;
    fileSize_ = avio_tell(ctx_->pb);
    const std::int32_t max = settings_.MaxFileSize();
    // A file always gets at least one packet, so a limit below the margin
    // cannot turn every sample into a new file of its own header.
    if (max > 0 && ExpectedFileSize() > static_cast<std::int64_t>(max) - kSplitMargin && packetsInFile_ > 0)
        splitPending_ = true;
}

std::int64_t Engine::MostBytesFor(std::int64_t duration) const {
    // Uncompressed sizes bound what the encoders can make of this much time
    // (for both streams: finishing pads the other one to the same end), plus
    // the container's per-packet headers and index entries and the trailer.
    constexpr std::int64_t kPerPacket = 64;
    std::int64_t bytes = 16 * 1024;
    if (videoCodecOpen_ && videoCtx_) {
        const AVRational tb = videoCtx_->time_base;
        const std::int64_t period = std::max<std::int64_t>(1, av_rescale(tb.num, kUnits, tb.den));
        const std::int64_t pictures = duration / period + 2;
        bytes += pictures * (static_cast<std::int64_t>(outW_) * outH_ * 3 / 2 + kPerPacket);
    }
    if (audioCodecOpen_ && audioRate_ > 0) {
        const std::int64_t frame = std::max(audioFrameSize_, 1);
        const std::int64_t samples = av_rescale(duration, audioRate_, kUnits) + 2 * frame;
        bytes += samples * std::max(audioChannels_, 1) * sampleBytes_ + (samples / frame + 2) * kPerPacket;
    }
    return bytes;
}

void Engine::SplitIfPending(std::int64_t duration) {
    // The next file is opened only once a sample comes for it that this one
    // cannot take: a source whose end fits the room still left under the
    // limit ends in this file, instead of in a piece holding a header and a
    // sliver of sound.
    if (!splitPending_) return;
    const std::int32_t max = settings_.MaxFileSize();
    if (max > 0 && ExpectedFileSize() + MostBytesFor(std::max<std::int64_t>(duration, 0)) <= max) return;
    splitPending_ = false;
    if (!ctx_ || !ctx_->pb) return;
    FinishOutputFile();
    // The next file starts where this one ended (both streams end
    // together once padded).
    const auto video = VideoEnd();
    const auto audio = AudioEnd();
    const std::int64_t nextBase = std::max(video.value_or(fileBase_), audio.value_or(fileBase_));
    CloseOutputFile();
    TearDownEncoders();
    ++fileNumber_;
    HRESULT hr = BuildEncoders();
    if (SUCCEEDED(hr)) hr = OpenOutputFile();
    else TearDownEncoders();
    fileBase_ = nextBase;
    audioInPos_ = 0;
    audioShift_ = 0;
    // Without a next file the conversion cannot go on; say so rather
    // than refusing samples quietly (the graph would never finish).
    if (FAILED(hr)) outputFailed_ = true;
}

}  // namespace dravik
