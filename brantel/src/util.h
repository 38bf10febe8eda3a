// Small pure helpers of the graph library: time conversion, extensions,
// the bitmap file header, the object-table item name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brantel {

// Seconds to 100-ns units, truncated toward zero (-0.5 s gives -5,000,000);
// a value within float noise (a thousandth of a unit) of a whole unit is
// that unit, so 100 x (57 / 100) s is 570,000,000, not one unit less.
// Values beyond the 64-bit range (and NaN) are clamped rather than left to
// the undefined float-to-integer conversion.
std::int64_t SecondsToRefTime(double seconds);
double RefTimeToSeconds(std::int64_t refTime);

// The lower-cased text after the last '.' of the path (possibly empty);
// nothing when the path has no dot or its last dot is its first character.
// UTF-8 safe: '.' never occurs inside a multi-byte sequence.
std::optional<std::string> LowerExtension(const char *path);

// Longest path the source loader takes (the platform's own limit).
constexpr std::size_t kMaxPathBytes = 4096;

// The 14-byte bitmap file header for a packed device-independent bitmap
// (header, colour table, pixels) of `size` bytes. False when the data is too
// short to hold a bitmap header or its sizes do not fit the file format.
bool BuildBitmapFileHeader(const std::uint8_t *image, std::size_t size, std::uint8_t out[14]);

// Writes the header and the image to `path` (replaced). False when the file
// cannot be created or fully written; a partly written file is removed.
bool WriteBitmapFile(const char *path, const std::uint8_t *image, std::size_t size);

// The displayed width of a picture `height` rows high whose whole picture
// is shown at aspectX:aspectY: the height stays, the width follows the
// aspect (rounded to even, as the decoder's consumers do). `width` itself
// when no aspect is given.
std::int32_t DisplayedWidth(std::int32_t width, std::int32_t height, std::int64_t aspectX, std::int64_t aspectY);

// A packed 24- or 32-bit bitmap (40-byte header, then rows) resampled to
// `width` pixels per row, the rows kept (linear interpolation between the
// nearest source pixels). False for anything else, the input left alone.
bool StretchBitmapWidth(const std::vector<std::uint8_t> &dib, std::int32_t width, std::vector<std::uint8_t> *out);

// A sound track as the track menu shows it: "2: deu, AC-3 stereo (default)";
// an untagged language is left out ("1: AAC mono"), an empty layout too.
std::string AudioTrackText(long track, const std::string &language, const std::string &codec,
                           const std::string &layout, bool isDefault);

// A subtitle track as the subtitle menu shows it: "2: deu, German (forced)
// (default)"; the codec stands in for a missing title ("1: eng, SubRip"),
// an untagged language is left out; one that cannot be drawn ends in
// " - cannot be drawn".
std::string SubtitleTrackText(long track, const std::string &language, const std::string &title,
                              const std::string &codec, bool isDefault, bool isForced, bool drawable);
// A subtitle file beside the source: its name.
std::string SubtitleFileText(const std::string &name, bool drawable);
// Copies `text` into a caller's buffer of `size` bytes (> 0) with its
// terminator, cut short where it must be, never inside a UTF-8 sequence.
void CopyMenuText(const std::string &text, char *buffer, std::int32_t size);

// "FilterGraph %08p pid %08x" for the running object table.
std::string ObjectTableItemName(const void *graph, std::uint32_t pid);

}  // namespace brantel
