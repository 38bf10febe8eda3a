/*
 * Converts between seconds and reference-time units of 100 ns, takes a path's lower-case
 * extension, writes a packed bitmap with its 14-byte file header in front, and widens a bitmap to
 * the shape it is shown at. It also forms the texts for the object-table item name and for the
 * track menus. The functions share no state and can be called in any order. DisplayedWidth yields
 * an even width from 2 to 16384, which StretchBitmapWidth accepts as its target width.
 */
#include "util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace brantel {

// NaN gives 0 and values out of range saturate at the int64 limits. Otherwise a value within a
// thousandth of a unit of a whole unit snaps to it, and any other value truncates toward zero:
// 1.23456789 s is 12345678.9 units and gives 12345678.
std::int64_t SecondsToRefTime(double seconds) {
    const double units = seconds * 10000000.0;
    if (std::isnan(units)) return 0;
    // 2^63 is exactly representable; anything at or beyond it overflows.
    constexpr double kLimit = 9223372036854775808.0;
    if (units >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (units <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    // A time computed by the caller (a fraction of the duration times the
    // duration) may come out a hair below the instant meant: 7 s as
    // 6.999999999999999. Truncating that would land on the picture before;
    // what lies within float noise of a whole unit is that unit.
    const double nearest = std::nearbyint(units);
    if (std::abs(units - nearest) < 1e-3) return static_cast<std::int64_t>(nearest);
    return static_cast<std::int64_t>(units);  // truncates toward zero
}

// Inverse scale of SecondsToRefTime: 15000000 units is 1.5 s.
double RefTimeToSeconds(std::int64_t refTime) { return static_cast<double>(refTime) * 1e-7; }

// Takes the text after the last dot in the whole string, so "a." gives an empty extension; a
// leading dot or no dot gives none. Only ASCII capitals are lowered: "clip.MKV" gives "mkv".
std::optional<std::string> LowerExtension(const char *path) {
    if (!path) return std::nullopt;
    const char *dot = std::strrchr(path, '.');
    if (!dot || dot == path) return std::nullopt;
    std::string ext(dot + 1);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

namespace {
// Little-endian, the byte order of the bitmap headers.
std::uint32_t ReadU32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void PutU32(std::uint8_t *p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
}  // namespace

// `image` starts with the bitmap header, then any colour table, then the pixels. Only headers of
// at most 8 bits count a table of 2^bits four-byte entries before the pixels. For a 40-byte header
// the pixels start at 14+40+4*256 = 1078 with 8 bits, and at 54 with 24 bits. Both the file size
// and that offset must fit 32 bits.
bool BuildBitmapFileHeader(const std::uint8_t *image, std::size_t size, std::uint8_t out[14]) {
    // The bit count sits at offset 14 of the bitmap header.
    if (!image || size < 16) return false;
    const std::uint64_t fileSize = std::uint64_t(size) + 14;
    if (fileSize > 0xFFFFFFFFull) return false;
    const std::uint32_t headerSize = ReadU32(image);
    const std::uint16_t bitCount = std::uint16_t(image[14] | image[15] << 8);
    const std::uint64_t colours = bitCount <= 8 ? (std::uint64_t(1) << bitCount) : 0;
    const std::uint64_t offset = 14 + std::uint64_t(headerSize) + 4 * colours;
    if (offset > 0xFFFFFFFFull) return false;
    out[0] = 'B';
    out[1] = 'M';
    PutU32(out + 2, std::uint32_t(fileSize));
    std::memset(out + 6, 0, 4);
    PutU32(out + 10, std::uint32_t(offset));
    return true;
}

bool WriteBitmapFile(const char *path, const std::uint8_t *image, std::size_t size) {
    std::uint8_t header[14];
    if (!path || !*path || !BuildBitmapFileHeader(image, size, header)) return false;
    // "w+b" truncates an existing file, so a shorter picture leaves no old bytes at the end.
    std::FILE *f = std::fopen(path, "w+b");
    if (!f) return false;
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
              std::fwrite(image, 1, size, f) == size;
    // A full disk often shows only when the buffers are flushed.
    ok = (std::fflush(f) == 0) && ok;
    // The file is closed even after a failed write, and a failed close also counts as a failure.
    ok = (std::fclose(f) == 0) && ok;
    // Leave no half-written picture behind; never touch anything but a
    // regular file (the path may name a device).
    struct stat st;
    if (!ok && ::stat(path, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path);
    return ok;
}

// Returns `width` unchanged for non-positive inputs or when the stored shape already matches.
// Otherwise the result is the height times the aspect, rounded, with an odd result raised to even
// and clamped to 2..16384. For 720x576 at 16:9 that is 576*16/9 = 1024; a rounded 767 becomes 768.
std::int32_t DisplayedWidth(std::int32_t width, std::int32_t height, std::int64_t aspectX, std::int64_t aspectY) {
    if (aspectX <= 0 || aspectY <= 0 || height <= 0 || width <= 0) return width;
    // Nothing to change when the stored shape is the displayed one.
    if (static_cast<std::int64_t>(width) * aspectY == static_cast<std::int64_t>(height) * aspectX) return width;
    const long double exact = static_cast<long double>(height) * aspectX / aspectY;
    const std::int64_t even = (std::llround(exact) + 1) & ~std::int64_t{1};
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(even, 2, 16384));
}

// Accepts only uncompressed 24- or 32-bit pictures with a 40-byte header, no more than 16384 rows
// and enough pixel bytes. Each row is scaled on its own, so bottom-up and top-down (negative
// height) pictures both keep their row order.
bool StretchBitmapWidth(const std::vector<std::uint8_t> &dib, std::int32_t width, std::vector<std::uint8_t> *out) {
    constexpr std::size_t kHeader = 40;
    if (!out || width <= 0 || width > 16384 || dib.size() < kHeader) return false;
    auto get32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(dib[at] | dib[at + 1] << 8 | dib[at + 2] << 16 |
                                         static_cast<std::uint32_t>(dib[at + 3]) << 24);
    };
    const std::int32_t headerSize = get32(0), srcWidth = get32(4), rawHeight = get32(8);
    const int bits = dib[14] | dib[15] << 8;
    const std::uint32_t compression = static_cast<std::uint32_t>(get32(16));
    if (headerSize != static_cast<std::int32_t>(kHeader) || srcWidth <= 0 || srcWidth > 16384 || rawHeight == 0 ||
        (bits != 24 && bits != 32) || compression != 0)
        return false;
    const std::int64_t rows = rawHeight < 0 ? -static_cast<std::int64_t>(rawHeight) : rawHeight;
    const std::size_t bpp = static_cast<std::size_t>(bits / 8);
    const std::size_t srcStride = (static_cast<std::size_t>(srcWidth) * bpp + 3) & ~std::size_t{3};
    const std::size_t dstStride = (static_cast<std::size_t>(width) * bpp + 3) & ~std::size_t{3};
    if (rows > 16384 || dib.size() < kHeader + srcStride * static_cast<std::size_t>(rows)) return false;

    // For each output pixel: the two source pixels around its centre and
    // the weight of the right one (in 1/256).
    std::vector<std::int32_t> left(static_cast<std::size_t>(width));
    std::vector<std::int32_t> weight(static_cast<std::size_t>(width));
    // Output pixel centres are mapped onto source pixel centres. With 720 source pixels and 1024
    // output pixels, x=1 lands at 1.5*0.703125-0.5 = 0.555, which gives left 0 and weight 142. x=0
    // lands at -0.148, which is clamped to pixel 0 with weight 0.
    const double scale = static_cast<double>(srcWidth) / width;
    for (std::int32_t x = 0; x < width; ++x) {
        double at = (x + 0.5) * scale - 0.5;
        at = std::clamp(at, 0.0, static_cast<double>(srcWidth - 1));
        const auto l = static_cast<std::int32_t>(at);
        left[static_cast<std::size_t>(x)] = l;
        weight[static_cast<std::size_t>(x)] = static_cast<std::int32_t>(std::lround((at - l) * 256));
    }
    // Zero fill leaves each row's padding up to the 4-byte stride at zero.
    std::vector<std::uint8_t> result(kHeader + dstStride * static_cast<std::size_t>(rows), 0);
    std::memcpy(result.data(), dib.data(), kHeader);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) result[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(4, static_cast<std::uint32_t>(width));
    // Offset 20 holds the image size, and it must match the new stride.
    put32(20, static_cast<std::uint32_t>(dstStride * static_cast<std::size_t>(rows)));
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::uint8_t *src = dib.data() + kHeader + srcStride * static_cast<std::size_t>(y);
        std::uint8_t *dst = result.data() + kHeader + dstStride * static_cast<std::size_t>(y);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t l = static_cast<std::size_t>(left[static_cast<std::size_t>(x)]);
            // At the right edge the position is clamped to the last pixel, so its right neighbour
            // is itself.
            const std::size_t r = std::min<std::size_t>(l + 1, static_cast<std::size_t>(srcWidth - 1));
            const std::int32_t w = weight[static_cast<std::size_t>(x)];
            for (std::size_t c = 0; c < bpp; ++c) {
                const std::int32_t a = src[l * bpp + c], b = src[r * bpp + c];
                // Adding 128 before the shift rounds to nearest. Even a weight of 256 keeps the
                // sum at 255 at most.
                dst[static_cast<std::size_t>(x) * bpp + c] = static_cast<std::uint8_t>((a * (256 - w) + b * w + 128) >> 8);
            }
        }
    }
    *out = std::move(result);
    return true;
}

std::string ObjectTableItemName(const void *graph, std::uint32_t pid) {
    char text[96];
    // The graph address in hex and the process id, so each graph of each process gets its own
    // name.
    std::snprintf(text, sizeof text, "FilterGraph %08llX pid %08x",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(graph)), pid);
    return text;
}

// An unknown language is left out and a missing codec reads "unknown". Track 3 with "und", no
// codec and no layout gives "3: unknown".
std::string AudioTrackText(long track, const std::string &language, const std::string &codec,
                           const std::string &layout, bool isDefault) {
    std::string text = std::to_string(track) + ": ";
    // "und" is the tag for an unknown language: nothing worth showing.
    if (!language.empty() && language != "und") text += language + ", ";
    text += codec.empty() ? std::string("unknown") : codec;
    if (!layout.empty()) text += " " + layout;
    if (isDefault) text += " (default)";
    return text;
}

// A title is shown in place of the codec. For example: "1: eng, Signs (forced) (default) - cannot
// be drawn".
std::string SubtitleTrackText(long track, const std::string &language, const std::string &title,
                              const std::string &codec, bool isDefault, bool isForced, bool drawable) {
    std::string text = std::to_string(track) + ": ";
    if (!language.empty() && language != "und") text += language + ", ";
    text += !title.empty() ? title : codec.empty() ? std::string("unknown") : codec;
    if (isForced) text += " (forced)";
    if (isDefault) text += " (default)";
    if (!drawable) text += " - cannot be drawn";
    return text;
}

std::string SubtitleFileText(const std::string &name, bool drawable) {
    return drawable ? name : name + " - cannot be drawn";
}

// `size` must be at least 1 and the buffer must hold that many bytes. The cut backs off over UTF-8
// continuation bytes so no character is split. For "ä" (two bytes) with size 2, n goes from 1 to 0
// and the buffer gets an empty string.
void CopyMenuText(const std::string &text, char *buffer, std::int32_t size) {
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

}  // namespace brantel
