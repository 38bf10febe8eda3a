// The encoder's pure rules, kept apart from the FFmpeg objects so they can
// be checked on their own: output naming, frame size, letterbox geometry,
// picture pacing, volume and the band fill of the black bars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dravik {

// ---- output naming ------------------------------------------------------
struct NameParts {
    std::string prefix;
    std::string extension;
};
// Splits OutputPath for OutputType. Type 2 treats the path as a folder and
// writes MPEG2_<n>.vob into it. Other types split at the last '.'; false when
// there is none, when it is the first character, or when the type is
// not one of OutputTypes.
bool ComputeNameParts(const std::string &outputPath, std::int32_t outputType, NameParts *parts);
// The name of file number n (1-based): type 2 is always numbered; the others
// carry the number from the second file on (clip.avi, clip2.avi, ...).
std::string ComposeOutputName(const NameParts &parts, std::int32_t outputType, std::int32_t fileNumber);

// ---- frame size ---------------------------------------------------------
// 2 * r(x * 0.5) in single precision, r rounding half down.
std::int32_t EvenDown(std::int32_t x);
// Encoded frame size by AspectRatio; false for an unlisted rule (the size is
// then left as the encoder context holds it).
bool FrameSizeByAspect(std::int32_t aspect, std::int32_t w, std::int32_t h, std::int32_t *outW, std::int32_t *outH);

struct Letterbox {
    std::int32_t padLeft = 0, padRight = 0, padTop = 0, padBottom = 0;
    bool resize = false;
};
// The input picture fitted into the output frame, both by the shape they
// are shown in: the input's pixels are inParNum:inParDen wide (1:1 for
// square pixels, 64:45 for a PAL frame shown at 16:9), the output's
// parNum:parDen (H.263's 12:11, a DVD's 4:3 or 16:9 frame).
Letterbox ComputeLetterbox(bool keepInputRatio, std::int32_t outW, std::int32_t outH, std::int32_t inW, std::int32_t inH,
                           int parNum = 1, int parDen = 1, int inParNum = 1, int inParDen = 1);

// The pixel shape of a stored w x h picture shown at aspectX:aspectY
// (reduced; 1:1 when the aspect is not given or out of all reason).
void PixelAspect(std::int32_t w, std::int32_t h, std::int32_t aspectX, std::int32_t aspectY, int *num, int *den);

// ---- frame rate and quality -------------------------------------------------
// The frame period (num/den s) that keeps a source's rate, from the
// duration of its pictures (100 ns): the NTSC-family rates and whole rates
// when within 0.04 % of them (a container's rounded 333667 is 30000/1001),
// the nearest fraction otherwise, 1/25 when unknown or beyond reason.
void SourceFramePeriod(std::int64_t frameTime, int *num, int *den);

// The constant-quality level an OutputQuality stands for: 1 (best) to 5;
// anything else is the default level 2.
std::int32_t QualityLevel(std::int32_t outputQuality);
// The encoder's constant rate factor for a level of an output type with a
// quality scale (23..29); -1 for the other types.
int ConstantRateFactor(std::int32_t outputType, std::int32_t level);

// ---- fields ---------------------------------------------------------------
// How the source's pictures are made: whole pictures, or two fields woven
// line by line and shown one after the other (the top lines first or the
// bottom lines first).
enum class Fields { Progressive, TopFirst, BottomFirst };

// Whether an output keeps the source's fields instead of receiving
// deinterlaced pictures: only a codec that codes fields (MPEG-2), only for
// an interlaced source, and only when every field lands where it was, at
// its own time: the stored size unchanged (no scaling, no bars; a height
// in multiples of 4 so each field's 4:2:0 chroma has whole rows) and the
// output frame (tbNum/tbDen s) within 0.1 % of the source's (inFrameTime,
// 100 ns; 0 when unknown).
bool KeepsFields(Fields order, bool codesFields, std::int32_t inW, std::int32_t inH, std::int32_t outW, std::int32_t outH,
                 std::int64_t inFrameTime, int tbNum, int tbDen);

// ---- colours ------------------------------------------------------------------
// The colour convention of uncompressed YUV pictures, by their size: BT.709
// from 720 lines or 1280 columns up, BT.601 below (tagged as PAL below that
// from 481 lines up, as NTSC from 480 down; the matrix is the same).
// Limited range; RGB is full range.
enum class ColourClass { Ntsc601, Pal601, Hd709 };
ColourClass ColourClassOf(std::int32_t width, std::int32_t height);

// MPEG-4 Part 2: the encoder writes its visual object header (in the
// global header, or before each key frame) saying nothing of the colours.
// The offset of that header's last byte (object type, no signal type,
// stuffing) within the first bytes of `data`, or -1.
std::ptrdiff_t FindMpeg4SignalType(const std::uint8_t *data, std::size_t size);
// The five bytes that replace it: the same object type with a video signal
// type of limited range and the given colour code points.
constexpr std::size_t kMpeg4SignalTypeBytes = 5;
void WriteMpeg4SignalType(std::uint8_t *out, int primaries, int transfer, int matrix);

// ---- picture pacing ----------------------------------------------------------
// The output time line has a slot every num/den seconds: slot n at
// n x num/den. Each slot shows the source picture whose start is nearest
// to it, and the slot's time is its time stamp. A picture that starts at
// `start` and ends at `end` (100 ns, relative to the file's time 0; the end
// is where the next picture starts) is the nearest for the slots before the
// midpoint of the two, so the choice is made when the picture arrives,
// without waiting for the next one. The held picture (the last one
// encoded, starting at *heldStart) is the nearest for the slots before the
// midpoint between it and this picture: after a gap in the pictures it
// fills the slots up to there. Slots already encoded stay as they are, so a
// first picture that starts late fills the slots from 0.
struct PicturePlan {
    std::int64_t held = 0;    // copies of the held picture first
    std::int64_t copies = 0;  // then copies of this picture (0 drops it)
};
// Copies per picture are bounded: a broken time stamp hours ahead must not
// turn into millions of pictures.
constexpr std::int64_t kMaxPictureCopies = 3600;
// Times beyond any real clip (broken stamps) are clamped to this, so sums
// of two of them cannot overflow.
constexpr std::int64_t kFarTime = INT64_MAX / 4;
// The number of slots that start before time `twiceTime` / 2 (100 ns).
std::int64_t SlotsBefore(std::int64_t twiceTime, int tbNum, int tbDen);
PicturePlan PlanPicture(std::int64_t start, std::int64_t end, const std::int64_t *heldStart, std::int64_t encoded,
                        int tbNum, int tbDen);

// ---- audio volume ---------------------------------------------------------
// Scales interleaved signed 16- or 32-bit samples in place by v/256 with rounding
// and clamping; 256 leaves the buffer untouched.
void ApplyVolume(std::int16_t *samples, std::size_t count, std::int32_t v);
void ApplyVolume(std::int32_t *samples, std::size_t count, std::int32_t v);

// ---- black bars -----------------------------------------------------------
// Fills the bars of one plane (width x height in the plane's own samples,
// rows lineSize bytes apart) around its inner rectangle: `top` rows above
// and below it, `left` columns left and right of it. Works with any line
// size (rows padded for alignment keep their padding untouched).
void FillBands(std::uint8_t *plane, int lineSize, int width, int height, int top, int left, std::uint8_t colour);

}  // namespace dravik
