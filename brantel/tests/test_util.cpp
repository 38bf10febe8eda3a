// Pure helpers: time conversion, extensions, the bitmap file header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>

#include "fixtures.h"
#include "util.h"

using namespace brantel;

// SecondsToRefTime works in ten million units per second, so 12.5 s gives 125000000. Fractions of
// a unit are dropped toward zero: -0.5 gives -5000000, and ±0.00000009 s (0.9 of a unit) gives 0
// on both sides. Products such as 0.1 * 3, which land a hair above or below the intended instant,
// must still give that exact instant.
TEST(TimeConversion, TruncatesTowardZero) {
    struct Case { double seconds; std::int64_t units; };
    const Case cases[] = {
        {1.23456789, 12345678}, {-0.5, -5000000}, {-1.23456789, -12345678}, {0.0, 0},
        {12.5, 125000000}, {30.0, 300000000}, {0.00000009, 0}, {-0.00000009, 0},
        // Computed times a hair off the instant meant are that instant.
        {100.0 * (57.0 / 100.0), 570000000}, {25.04 * (8.0 / 25.04), 80000000}, {0.1 * 3, 3000000},
        {-(100.0 * (57.0 / 100.0)), -570000000}, {1.00000000999, 10000000},
    };
    // Streaming the input makes a failing case report which seconds value it came from.
    for (const Case &c : cases) EXPECT_EQ(SecondsToRefTime(c.seconds), c.units) << c.seconds;
}

// A plain cast of a double outside the int64 range is undefined behaviour, so huge values and
// infinity must saturate to the int64 limits and NaN must give 0.
TEST(TimeConversion, OutOfRangeIsClampedNotUndefined) {
    EXPECT_EQ(SecondsToRefTime(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(SecondsToRefTime(-1e300), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(SecondsToRefTime(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(SecondsToRefTime(std::nan("")), 0);
}

// This is the inverse scaling: 125000000 / 10000000 = 12.5.
TEST(TimeConversion, RefTimeToSeconds) {
    EXPECT_DOUBLE_EQ(RefTimeToSeconds(125000000), 12.5);
    EXPECT_DOUBLE_EQ(RefTimeToSeconds(-5000000), -0.5);
    EXPECT_DOUBLE_EQ(RefTimeToSeconds(0), 0.0);
}

// The extension is the text after the last dot anywhere in the path, lower-cased. A dot inside a
// directory name counts ("dir.d/file" gives "d/file"). A trailing dot gives an empty string rather
// than nullopt. A dot at position 0, no dot at all, an empty path and a null path all give
// nullopt. Non-ASCII bytes earlier in the path do not disturb the result.
TEST(Extension, LastDotLowerCased) {
    struct Case { const char *path; std::optional<std::string> ext; };
    const Case cases[] = {
        {"/a/b/clip.MPG", "mpg"}, {"/a/b/clip.mpg", "mpg"}, {"clip.tar.Wmv", "wmv"},
        {"/a/b/noext", std::nullopt}, {".mpg", std::nullopt}, {"/a/dir.d/file", "d/file"}, {"x.", ""},
        {"/home/us\xc3\xa9r/f\xc3\xa9te.RMVB", "rmvb"}, {"", std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(LowerExtension(c.path), c.ext) << c.path;
    EXPECT_EQ(LowerExtension(nullptr), std::nullopt);
}

namespace {
// The result is a zeroed 40-byte info header followed by pixelBytes of zeros. Only the header size
// (byte 0) and the little-endian bit count (bytes 14 and 15) are set, so the width, height and
// colour count stay zero.
std::vector<std::uint8_t> FakeDib(std::uint16_t bitCount, std::size_t pixelBytes) {
    std::vector<std::uint8_t> dib(40 + pixelBytes, 0);
    dib[0] = 40;
    dib[14] = std::uint8_t(bitCount);
    dib[15] = std::uint8_t(bitCount >> 8);
    return dib;
}
}  // namespace

// The pixel offset is the 14-byte file header plus the 40-byte info header (54), plus a 4-byte
// palette entry per colour for depths of 8 bits or less. So 8 bits gives 54 + 256*4 = 1078, 4 bits
// gives 54 + 64 = 118, and 1 bit gives 54 + 8 = 62.
TEST(BitmapHeader, PixelOffsetFollowsBitCount) {
    struct Case { std::uint16_t bits; std::uint32_t offset; };
    const Case cases[] = {{24, 54}, {32, 54}, {16, 54}, {8, 1078}, {4, 118}, {1, 62}};
    for (const Case &c : cases) {
        // 1024 + 300 pixel bytes leave room for even the 1024-byte palette of the 8-bit case.
        auto dib = FakeDib(c.bits, 1024 + 300);
        std::uint8_t h[14];
        ASSERT_TRUE(BuildBitmapFileHeader(dib.data(), dib.size(), h));
        std::vector<std::uint8_t> v(h, h + 14);
        EXPECT_EQ(v[0], 'B');
        EXPECT_EQ(v[1], 'M');
        EXPECT_EQ(brantel_test::LE32(v, 2), dib.size() + 14) << c.bits;
        EXPECT_EQ(brantel_test::LE32(v, 6), 0u);
        EXPECT_EQ(brantel_test::LE32(v, 10), c.offset) << c.bits;
    }
}

// Fifteen bytes whose header claims a size of 40 is too short. A null pointer is also refused,
// even when the size given is 100.
TEST(BitmapHeader, RefusesDataTooShortForAHeader) {
    std::uint8_t h[14];
    std::uint8_t tiny[15] = {40};
    EXPECT_FALSE(BuildBitmapFileHeader(tiny, sizeof tiny, h));
    EXPECT_FALSE(BuildBitmapFileHeader(nullptr, 100, h));
}

// The second, smaller image goes to the same path. A file length of exactly small + 14 shows that
// the old contents were truncated, not just overwritten at the front. The 0xAB byte makes the
// comparison check real pixel data rather than zeros.
TEST(BitmapFile, WritesHeaderThenImageAndReplaces) {
    brantel_test::TempDir dir;
    const std::string path = dir.File("snap.bmp");
    auto big = FakeDib(24, 3000);
    ASSERT_TRUE(WriteBitmapFile(path.c_str(), big.data(), big.size()));
    auto small = FakeDib(32, 16);
    small[40] = 0xAB;
    ASSERT_TRUE(WriteBitmapFile(path.c_str(), small.data(), small.size()));
    auto bytes = brantel_test::ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), small.size() + 14);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 14, small.data(), small.size()));
}

// A missing directory and an empty path both fail at open. /dev/full covers the other case, where
// the open succeeds and the write fails.
TEST(BitmapFile, FailsCleanlyWhereItCannotWrite) {
    brantel_test::TempDir dir;
    auto dib = FakeDib(24, 48);
    EXPECT_FALSE(WriteBitmapFile((dir.Path() + "/missing/folder/x.bmp").c_str(), dib.data(), dib.size()));
    EXPECT_FALSE(WriteBitmapFile("", dib.data(), dib.size()));
    // A full disk: /dev/full accepts the open and fails the write.
    struct stat st;
    if (::stat("/dev/full", &st) == 0) {
        EXPECT_FALSE(WriteBitmapFile("/dev/full", dib.data(), dib.size()));
        // The device still exists after the failed write, so the writer neither removed nor
        // replaced it.
        EXPECT_EQ(::stat("/dev/full", &st), 0);  // the device is left alone
    }
}

// The address is printed as upper-case hex without a prefix. The pid is printed as eight
// lower-case hex digits, so 0x2a becomes 0000002a.
TEST(ObjectTable, ItemNameCarriesAddressAndPid) {
    EXPECT_EQ(ObjectTableItemName(reinterpret_cast<void *>(0x1234ABCD), 0x2a), "FilterGraph 1234ABCD pid 0000002a");
}

// The width becomes height * ax / ay: 576 * 16 / 9 = 1024 and 480 * 4 / 3 = 640. The 853.3 of 480
// at 16:9 comes out as 854. A zero or negative aspect leaves the stored width as it is.
TEST(DisplayedShape, HeightStaysWidthFollowsTheAspect) {
    struct Case { std::int32_t w, h; std::int64_t ax, ay; std::int32_t shown; };
    const Case cases[] = {
        {720, 576, 16, 9, 1024}, {720, 576, 4, 3, 768}, {720, 480, 4, 3, 640}, {720, 480, 16, 9, 854},
        {1440, 1080, 16, 9, 1920}, {320, 240, 4, 3, 320}, {321, 240, 321, 240, 321},  // square: unchanged
        {720, 576, 0, 0, 720}, {720, 576, -16, 9, 720},                                 // no aspect
    };
    for (const Case &c : cases)
        EXPECT_EQ(DisplayedWidth(c.w, c.h, c.ax, c.ay), c.shown) << c.w << "x" << c.h << " at " << c.ax << ":" << c.ay;
}

namespace {
// A packed bitmap of `bits` per pixel whose pixel x of every row is
// (x * 10, x * 10 + 1, x * 10 + 2[, 0]).
std::vector<std::uint8_t> GradientDib(int width, int rows, int bits) {
    // Each row is rounded up to a multiple of 4 bytes. Five 24-bit pixels take 15 bytes and get a
    // stride of 16, while five 32-bit pixels take exactly 20.
    const std::size_t bpp = bits / 8, stride = (width * bpp + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> dib(40, 0);
    dib.resize(40 + stride * rows, 0xEE);  // padding bytes stand out
    // Header size, width and height go to offsets 0, 4 and 8 as native 32-bit integers. Byte 12 is
    // the plane count and byte 14 the bit count.
    const std::int32_t header[] = {40, width, rows};
    std::memcpy(dib.data(), header, sizeof header);
    dib[12] = 1;
    dib[14] = static_cast<std::uint8_t>(bits);
    // Channel c of pixel x holds x * 10 + c, so the first channel reads 0, 10, 20, 30, 40 across a
    // row of five.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x)
            for (std::size_t c = 0; c < bpp; ++c) dib[40 + y * stride + x * bpp + c] = static_cast<std::uint8_t>(x * 10 + c);
    return dib;
}
}  // namespace

// Both 24- and 32-bit inputs are stretched from 5 to 10 pixels. The checks cover the header's
// width, height and image size at offset 20, that the edge pixels are kept, an interpolated middle
// value, and that the first channel never decreases along a row.
TEST(StretchBitmapWidth, ResamplesEachRowKeepingTheRows) {
    for (int bits : {24, 32}) {
        const std::vector<std::uint8_t> dib = GradientDib(5, 3, bits);  // 5 * 3 bytes: rows padded
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(StretchBitmapWidth(dib, 10, &out)) << bits;
        const std::size_t bpp = bits / 8, stride = (10 * bpp + 3) & ~std::size_t{3};
        // The output stride for 10 pixels is 30 bytes rounded up to 32 at 24 bits, and exactly 40
        // at 32 bits.
        ASSERT_EQ(out.size(), 40 + stride * 3);
        std::int32_t width = 0, height = 0;
        std::uint32_t image = 0;
        std::memcpy(&width, out.data() + 4, 4);
        std::memcpy(&height, out.data() + 8, 4);
        std::memcpy(&image, out.data() + 20, 4);
        EXPECT_EQ(width, 10);
        EXPECT_EQ(height, 3);
        EXPECT_EQ(image, stride * 3);
        for (int y = 0; y < 3; ++y) {
            const std::uint8_t *row = out.data() + 40 + y * stride;
            EXPECT_EQ(row[0], 0);             // the edges are the edge pixels
            EXPECT_EQ(row[9 * bpp], 40);
            EXPECT_EQ(row[9 * bpp + 2], 42);
            // Output pixel 3 sits at source 1.25: between 10 and 20.
            EXPECT_NEAR(row[3 * bpp], 12.5, 1);
            for (int x = 1; x < 10; ++x) EXPECT_GE(row[x * bpp], row[(x - 1) * bpp]);  // no overshoot, no reversal
        }
    }
    // Narrower works as well.
    std::vector<std::uint8_t> out;
    // Eight 24-bit pixels shrunk to four take 12 bytes per row, already a multiple of 4, so two
    // rows give 40 + 24 bytes.
    ASSERT_TRUE(StretchBitmapWidth(GradientDib(8, 2, 24), 4, &out));
    EXPECT_EQ(out.size(), 40u + 12u * 2u);
}

TEST(StretchBitmapWidth, RefusesWhatIsNotAWholeRgbBitmap) {
    // The output starts as {1, 2, 3} so the last check can show that every refusal leaves it
    // untouched.
    std::vector<std::uint8_t> out = {1, 2, 3};
    std::vector<std::uint8_t> dib = GradientDib(4, 2, 24);
    EXPECT_FALSE(StretchBitmapWidth(dib, 0, &out));
    // Dropping one byte leaves the last row short of its stride.
    EXPECT_FALSE(StretchBitmapWidth(std::vector<std::uint8_t>(dib.begin(), dib.end() - 1), 8, &out));  // short
    std::vector<std::uint8_t> palette = GradientDib(4, 2, 24);
    palette[14] = 8;
    EXPECT_FALSE(StretchBitmapWidth(palette, 8, &out));
    // Twenty bytes cannot even hold the 40-byte info header.
    EXPECT_FALSE(StretchBitmapWidth(std::vector<std::uint8_t>(20, 0), 8, &out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));  // left alone
}
