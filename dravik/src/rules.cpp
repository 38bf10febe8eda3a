/*
 * Computes, apart from any encoder object, the values a conversion derives from its settings and
 * its source: output file names, even frame sizes, letterbox padding, pixel shape, frame period,
 * quality factors, whether fields are kept, the colour class, an MPEG-4 header patch, how many
 * output slots a picture fills, scaled samples and painted bars. Every function works only on its
 * arguments and returns through its result or out-pointers, so none depends on another having been
 * called first. Times are in 100 ns units and frame periods in num/den seconds; av_reduce and
 * av_rescale_rnd do the exact rational reduction and rounding.
 */
#include "rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "contract/mpeg2parameter.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

namespace dravik {

namespace {
// 100 ns units in a second: the unit of frame times and picture times here.
constexpr std::int64_t kUnitsPerSecond = 10000000;
}

bool ComputeNameParts(const std::string &outputPath, std::int32_t outputType, NameParts *parts) {
    if (!OutputTypes::IsValid(outputType)) return false;
    if (outputType == OutputTypes::DvdVob) {
        parts->extension = ".vob";
        parts->prefix = outputPath;
        // The '/' is added only when missing, so "out" and "out/" both give "out/MPEG2_".
        if (parts->prefix.empty() || parts->prefix.back() != '/') parts->prefix += '/';
        parts->prefix += "MPEG2_";
        return true;
    }
    std::size_t dot = outputPath.rfind('.');
    // A dot at index 0 leaves no name before the extension (".avi"), so it fails like a path
    // without a dot.
    if (dot == std::string::npos || dot == 0) return false;
    parts->prefix = outputPath.substr(0, dot);
    parts->extension = outputPath.substr(dot);
    return true;
}

std::string ComposeOutputName(const NameParts &parts, std::int32_t outputType, std::int32_t fileNumber) {
    // With prefix "clip" and ".avi", file 1 is "clip.avi" and file 2 "clip2.avi"; the DVD folder's
    // file 1 is "out/MPEG2_1.vob".
    if (outputType != OutputTypes::DvdVob && fileNumber == 1) return parts.prefix + parts.extension;
    return parts.prefix + std::to_string(fileNumber) + parts.extension;
}

// For an integer x, y - f is only 0 or 0.5, so r stays floor(x / 2) and odd values drop by one: 7
// gives 6, 8 gives 8, -3 gives -4.
std::int32_t EvenDown(std::int32_t x) {
    float y = static_cast<float>(x) * 0.5f;
    float f = std::floor(y);
    float r = (y - f > 0.5f) ? f + 1.0f : f;
    return static_cast<std::int32_t>(2.0f * r);
}

bool FrameSizeByAspect(std::int32_t aspect, std::int32_t w, std::int32_t h, std::int32_t *outW, std::int32_t *outH) {
    std::int32_t width = EvenDown(w);
    switch (aspect) {
    case AspectRatios::AsGiven: *outW = width; *outH = EvenDown(h); return true;
    // Integer division truncates before evening: width 722 gives 722 * 3 / 4 = 541, then 540.
    case AspectRatios::FourThree: *outW = width; *outH = EvenDown(width * 3 / 4); return true;
    case AspectRatios::SixteenNine: *outW = width; *outH = EvenDown(width * 9 / 16); return true;
    case AspectRatios::Square: *outW = width; *outH = width; return true;
    default: return false;
    }
}

Letterbox ComputeLetterbox(bool keepInputRatio, std::int32_t outW, std::int32_t outH, std::int32_t inW, std::int32_t inH,
                           int parNum, int parDen, int inParNum, int inParDen) {
    Letterbox lb;
    // Without ratio keeping the picture is stretched to the frame, so there are never pads; only a
    // size change asks for a resize.
    if (!keepInputRatio) {
        lb.resize = outW != inW || outH != inH;
        return lb;
    }
    if (outW == inW && outH == inH) return lb;
    lb.resize = true;
    // A nonpositive input size still asks for a resize but gets no pads, which also keeps shownW
    // and inH out of the divisions below.
    if (inW <= 0 || inH <= 0) return lb;
    const double par = parNum > 0 && parDen > 0 ? static_cast<double>(parNum) / parDen : 1.0;
    const double inPar = inParNum > 0 && inParDen > 0 ? static_cast<double>(inParNum) / inParDen : 1.0;
    // The input's width as shown.
    const double shownW = inW * inPar;
    double rW = static_cast<double>(outW) * par / shownW;
    double rH = static_cast<double>(outH) / inH;
    // The smaller factor fits both sides. A white 720x576 into 320x240 at square pixels: rW = 320
    // / 720, rH = 240 / 576, so s = rH, the shown width comes to about 300 and each side gets 2 *
    // trunc(20 / 4) = 10 columns; the height fills, so no rows.
    double s = rW > rH ? rH : rW;
    // Dividing by par turns the shown width back into output pixels.
    auto sw = static_cast<std::int32_t>(2 * std::trunc(shownW * s / par * 0.5));
    auto sh = static_cast<std::int32_t>(2 * std::trunc(inH * s * 0.5));
    // Half the gap per side, truncated to an even count, so each pad stays even and the two never
    // exceed the gap.
    lb.padLeft = lb.padRight = static_cast<std::int32_t>(2 * std::trunc(std::abs(outW - sw) * 0.25));
    lb.padTop = lb.padBottom = static_cast<std::int32_t>(2 * std::trunc(std::abs(outH - sh) * 0.25));
    return lb;
}

void PixelAspect(std::int32_t w, std::int32_t h, std::int32_t aspectX, std::int32_t aspectY, int *num, int *den) {
    *num = *den = 1;
    w = std::abs(w);
    h = std::abs(h);
    if (w <= 0 || h <= 0 || aspectX <= 0 || aspectY <= 0) return;
    // pixel shape = (aspectX / aspectY) / (w / h)
    AVRational r;
    // A 720x576 picture shown at 16:9 gives 16 * 576 : 9 * 720, reduced to 64:45.
    av_reduce(&r.num, &r.den, static_cast<std::int64_t>(aspectX) * h, static_cast<std::int64_t>(aspectY) * w, 1 << 16);
    // Pixels more than ten times wider than high (or the reverse) are a
    // broken header, not a picture shape.
    if (r.num <= 0 || r.den <= 0 || r.num > 10 * static_cast<std::int64_t>(r.den) || r.den > 10 * static_cast<std::int64_t>(r.num)) return;
    *num = r.num;
    *den = r.den;
}

void SourceFramePeriod(std::int64_t frameTime, int *num, int *den) {
    *num = 1;
    *den = 25;
    // 1 to 240 pictures a second.
    if (frameTime < kUnitsPerSecond / 240 || frameTime > kUnitsPerSecond) return;
    const double fps = static_cast<double>(kUnitsPerSecond) / static_cast<double>(frameTime);
    // Well inside the 0.1 % between 24 and 24000/1001 fps, well outside
    // the rounding of a period to 100 ns.
    constexpr double kRateSlack = 0.0004;
    for (int whole : {24, 30, 48, 60, 120}) {
        const double ntsc = whole * 1000.0 / 1001.0;
        // A container's 333667 gives about 29.97003 fps, within the slack of 30000/1001, so the
        // period is 1001/30000.
        if (std::abs(fps - ntsc) <= kRateSlack * ntsc) {
            *num = 1001;
            *den = whole * 1000;
            return;
        }
    }
    const double rounded = std::round(fps);
    // 400000 matches no NTSC rate but is exactly 25 fps, giving 1/25.
    if (std::abs(fps - rounded) <= kRateSlack * fps) {
        *den = static_cast<int>(rounded);
        return;
    }
    AVRational r;
    // Any other period is kept as the nearest fraction of frameTime / 1e7 with terms up to 65535.
    av_reduce(&r.num, &r.den, frameTime, kUnitsPerSecond, 65535);
    if (r.num > 0 && r.den > 0) {
        *num = r.num;
        *den = r.den;
    }
}

std::int32_t QualityLevel(std::int32_t outputQuality) {
    return outputQuality >= kQualityLevelBest && outputQuality <= kQualityLevelWorst ? outputQuality
                                                                                     : kQualityLevelDefault;
}

int ConstantRateFactor(std::int32_t outputType, std::int32_t level) {
    // Level 2, the default, keeps a phone clip free of visible loss
    // (about 40 dB PSNR and up) while staying below the source's size.
    static const int h264[] = {18, 20, 23, 26, 29}, hevc[] = {20, 22, 25, 28, 31}, av1[] = {24, 28, 32, 38, 44},
                     vp9[] = {24, 28, 32, 36, 40};
    // QualityLevel always yields 1 to 5, so i indexes the five entries: the default level 2 gives
    // H.264 factor 20.
    const int i = QualityLevel(level) - 1;
    switch (outputType) {
    case OutputTypes::H264: case OutputTypes::PspAvc: case OutputTypes::IpodAvc: return h264[i];
    case OutputTypes::Hevc: return hevc[i];
    case OutputTypes::Av1: case OutputTypes::Av1Opus: return av1[i];
    case OutputTypes::WebM: return vp9[i];
    default: return -1;
    }
}

bool KeepsFields(Fields order, bool codesFields, std::int32_t inW, std::int32_t inH, std::int32_t outW, std::int32_t outH,
                 std::int64_t inFrameTime, int tbNum, int tbDen) {
    if (order == Fields::Progressive || !codesFields) return false;
    inW = std::abs(inW);
    inH = std::abs(inH);
    // The stored size must not change, as scaling or bars would mix the two fields' lines.
    if (inW <= 0 || inH <= 0 || inW != outW || inH != outH || inH % 4 != 0) return false;
    if (inFrameTime <= 0 || tbNum <= 0 || tbDen <= 0) return false;
    // The output frame in 100 ns: a 1/25 time base gives 400000, matching a PAL source; 30000/1001
    // would give about 333667 and fail the 0.1 % check.
    const double outFrame = 1e7 * tbNum / tbDen;
    return std::abs(static_cast<double>(inFrameTime) - outFrame) <= 0.001 * outFrame;
}

ColourClass ColourClassOf(std::int32_t width, std::int32_t height) {
    width = std::abs(width);
    height = std::abs(height);
    // 1280x720 is Hd709, 720x576 Pal601, 720x480 Ntsc601.
    if (height >= 720 || width >= 1280) return ColourClass::Hd709;
    return height > 480 ? ColourClass::Pal601 : ColourClass::Ntsc601;
}

std::ptrdiff_t FindMpeg4SignalType(const std::uint8_t *data, std::size_t size) {
    // 00 00 01 B5, then an identifier byte (flag set, version, priority)
    // and 0001 0 011: video object, no signal type, stuffing to the byte.
    const std::size_t limit = std::min<std::size_t>(size, 64);
    // i + 5 < limit keeps data[i + 5] inside the first 64 bytes; only the first B5 start code is
    // judged, and a mismatch there ends the search with -1.
    for (std::size_t i = 0; i + 5 < limit; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB5)
            return (data[i + 4] & 0x80) && data[i + 5] == 0x13 ? static_cast<std::ptrdiff_t>(i + 5) : -1;
    }
    return -1;
}

void WriteMpeg4SignalType(std::uint8_t *out, int primaries, int transfer, int matrix) {
    // 0001 (video object) 1 (signal type) 101 (format unspecified), 0
    // (limited range) 1 (colour description), the three 8-bit code points,
    // then stuffing: a 0 and 1s to the byte.
    const auto p = static_cast<std::uint8_t>(primaries), t = static_cast<std::uint8_t>(transfer),
               m = static_cast<std::uint8_t>(matrix);
    // 34 header bits plus a 0 and five 1s fill exactly kMpeg4SignalTypeBytes bytes; each code
    // point straddles two bytes, its top 6 bits in one and its low 2 in the next.
    out[0] = 0x1D;
    out[1] = static_cast<std::uint8_t>(0x40 | (p >> 2));
    out[2] = static_cast<std::uint8_t>((p << 6) | (t >> 2));
    out[3] = static_cast<std::uint8_t>((t << 6) | (m >> 2));
    out[4] = static_cast<std::uint8_t>((m << 6) | 0x1F);
}

std::int64_t SlotsBefore(std::int64_t twiceTime, int tbNum, int tbDen) {
    if (tbNum <= 0 || tbDen <= 0 || twiceTime <= 0) return 0;
    // n x num/den s < t/2  <=>  n < t x den / (2 x num x 10^7): the count is
    // that quotient rounded up, in exact integers so no rate drifts.
    return av_rescale_rnd(twiceTime, tbDen, 2 * static_cast<std::int64_t>(tbNum) * 10000000, AV_ROUND_UP);
}

PicturePlan PlanPicture(std::int64_t start, std::int64_t end, const std::int64_t *heldStart, std::int64_t encoded,
                        int tbNum, int tbDen) {
    start = std::clamp(start, -kFarTime, kFarTime);
    end = std::clamp(end, -kFarTime, kFarTime);
    PicturePlan plan;
    if (heldStart) {
        const std::int64_t held = std::clamp(*heldStart, -kFarTime, kFarTime);
        // held + start is twice the midpoint between the two pictures. At 1/25 with the held
        // picture at 0, one slot encoded and a new picture from 1200000 to 1600000: 1.5 rounds to
        // 2 slots, so 1 held copy; then 3.5 rounds to 4, minus 2 encoded, gives 2 copies.
        plan.held = std::clamp<std::int64_t>(SlotsBefore(held + start, tbNum, tbDen) - encoded, 0, kMaxPictureCopies);
        encoded += plan.held;
    }
    // A reversed end is read as a picture of no length, its slots ending at its start.
    if (end < start) end = start;
    plan.copies = std::clamp<std::int64_t>(SlotsBefore(start + end, tbNum, tbDen) - encoded, 0, kMaxPictureCopies);
    return plan;
}

namespace {
template <class Sample>
void ScaleSamples(Sample *samples, std::size_t count, std::int32_t v) {
    if (v == 256) return;
    constexpr std::int64_t lo = std::numeric_limits<Sample>::min(), hi = std::numeric_limits<Sample>::max();
    for (std::size_t i = 0; i < count; ++i) {
        // Adding 128 before the shift rounds to nearest; v = 512 doubles a 16-bit 20000 to 40000,
        // which clamps to 32767.
        const std::int64_t s = (static_cast<std::int64_t>(samples[i]) * v + 128) >> 8;
        samples[i] = static_cast<Sample>(std::clamp<std::int64_t>(s, lo, hi));
    }
}
}  // namespace

void ApplyVolume(std::int16_t *samples, std::size_t count, std::int32_t v) { ScaleSamples(samples, count, v); }
void ApplyVolume(std::int32_t *samples, std::size_t count, std::int32_t v) { ScaleSamples(samples, count, v); }

void FillBands(std::uint8_t *plane, int L, int width, int height, int top, int left, std::uint8_t c) {
    // Clamping to half the plane stops the top and bottom bands, or the left and right ones, from
    // crossing; larger values fill the whole plane.
    top = std::clamp(top, 0, height / 2);
    left = std::clamp(left, 0, width / 2);
    for (int y = 0; y < height; ++y) {
        // L is the byte stride between rows, so padding past width is never written.
        std::uint8_t *row = plane + static_cast<std::ptrdiff_t>(L) * y;
        if (y < top || y >= height - top) {
            std::memset(row, c, static_cast<std::size_t>(width));
        } else if (left) {
            std::memset(row, c, static_cast<std::size_t>(left));
            std::memset(row + width - left, c, static_cast<std::size_t>(left));
        }
    }
}

}  // namespace dravik
