#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "rules.h"
#include "settings.h"

using namespace dravik;

TEST(Naming, SplitsAndNumbersByType) {
    struct Case {
        const char *path;
        int type;
        bool ok;
        const char *first, *second;
    } cases[] = {
        {"/out/movie.avi", 3, true, "/out/movie.avi", "/out/movie2.avi"},
        {"/out/dvd", 2, true, "/out/dvd/MPEG2_1.vob", "/out/dvd/MPEG2_2.vob"},
        {"/out/dvd/", 2, true, "/out/dvd/MPEG2_1.vob", "/out/dvd/MPEG2_2.vob"},
        // The dot of a folder splits the path when the file has none.
        {"/my.folder/clip", 6, true, "/my.folder/clip", "/my2.folder/clip"},
        {"/out/noext", 6, false, "", ""},
        {".hidden", 6, false, "", ""},
        {"/out/a.mp4", 0, false, "", ""},
        {"/out/a.mp4", 33, false, "", ""},
        {"/out/a.mp4", -1, false, "", ""},
        {"/out/a.mp4", 23, true, "/out/a.mp4", "/out/a2.mp4"},
        {"/out/song.opus", 32, true, "/out/song.opus", "/out/song2.opus"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " type " + std::to_string(c.type));
        NameParts parts;
        ASSERT_EQ(ComputeNameParts(c.path, c.type, &parts), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(ComposeOutputName(parts, c.type, 1), c.first);
        EXPECT_EQ(ComposeOutputName(parts, c.type, 2), c.second);
    }
}

TEST(FrameSize, ByAspectRule) {
    struct Case { int aspect, w, h; bool ok; int outW, outH; } cases[] = {
        {1, 321, 241, true, 320, 240}, {2, 351, 0, true, 350, 262}, {3, 640, 0, true, 640, 360},
        {4, 175, 9, true, 174, 174},   {0, 320, 240, false, 0, 0},   {5, 320, 240, false, 0, 0},
    };
    for (const auto &c : cases) {
        int w = 0, h = 0;
        ASSERT_EQ(FrameSizeByAspect(c.aspect, c.w, c.h, &w, &h), c.ok) << c.aspect;
        if (c.ok) {
            EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.outW, c.outH)) << c.aspect;
        }
    }
}

TEST(Letterbox, GeometryTable) {
    struct Case { bool keep; int outW, outH, inW, inH; int padL, padT; bool resize; int inParNum = 1, inParDen = 1; } cases[] = {
        {true, 320, 240, 720, 576, 10, 0, true},
        {true, 320, 180, 640, 480, 40, 0, true},
        {true, 320, 240, 320, 240, 0, 0, false},
        {false, 320, 240, 720, 576, 0, 0, true},
        {false, 640, 480, 640, 480, 0, 0, false},
        // Taller input: bars top and bottom.
        {true, 320, 240, 480, 640, 70, 0, true},
        {true, 640, 480, 640, 360, 0, 60, true},
        // Pixels that are not square fit by the shape they are shown in: a
        // PAL frame shown at 16:9 gets bars above and below in 4:3, PAL and
        // NTSC frames shown at 4:3 none.
        {true, 320, 240, 720, 576, 0, 30, true, 64, 45},
        {true, 320, 240, 720, 480, 0, 0, true, 8, 9},
        {true, 640, 360, 720, 576, 0, 0, true, 64, 45},
        {true, 320, 240, 720, 576, 0, 0, true, 16, 15},
        // The stored size itself is kept (the output says the shape).
        {true, 720, 576, 720, 576, 0, 0, false, 64, 45},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.inW) + "x" + std::to_string(c.inH) + " -> " + std::to_string(c.outW) + "x" +
                     std::to_string(c.outH));
        Letterbox lb = ComputeLetterbox(c.keep, c.outW, c.outH, c.inW, c.inH, 1, 1, c.inParNum, c.inParDen);
        EXPECT_EQ(lb.resize, c.resize);
        EXPECT_EQ(lb.padLeft, lb.padRight);
        EXPECT_EQ(lb.padTop, lb.padBottom);
        EXPECT_EQ(lb.padLeft, c.padL);
        EXPECT_EQ(lb.padTop, c.padT);
    }
}

namespace {

struct Fps { std::int64_t num, den; };  // pictures per second = num / den

// Runs pictures (starts and ends, 100 ns) through PlanPicture the way the
// engine does; returns the picture shown in each slot (-1: none).
std::vector<int> Slots(const std::vector<std::int64_t> &starts, const std::vector<std::int64_t> &ends, Fps out) {
    std::vector<int> shown;
    int held = -1;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int64_t heldStart = held >= 0 ? starts[held] : 0;
        const PicturePlan p = PlanPicture(starts[i], ends[i], held >= 0 ? &heldStart : nullptr,
                                          static_cast<std::int64_t>(shown.size()), static_cast<int>(out.den),
                                          static_cast<int>(out.num));
        shown.insert(shown.end(), p.held, held);
        shown.insert(shown.end(), p.copies, static_cast<int>(i));
        if (p.copies > 0) held = static_cast<int>(i);
    }
    return shown;
}

// Picture i of a constant-rate source, stamped to 100 ns as a decoder does.
std::int64_t Stamp(std::int64_t i, Fps in) { return (i * in.den * 20000000 / in.num + 1) / 2; }

// Distance from picture start s to slot n, scaled by the output's num so
// it stays an exact integer: |s x num - n x den x 10^7|.
std::int64_t Distance(std::int64_t s, std::int64_t n, Fps out) {
    return std::abs(s * out.num - n * out.den * 10000000);
}

}  // namespace

// Every slot shows the source picture whose start is nearest to the slot's
// time, over an hour of pictures (no drift), for rate changes both ways,
// equal rates and jittered (variable-rate-like) stamps.
TEST(Pacing, EverySlotShowsTheNearestPictureWithoutDrift) {
    struct Case { const char *name; Fps in, out; std::int64_t jitter; } cases[] = {
        {"29.97 -> 14.985", {30000, 1001}, {15000, 1001}, 0},
        {"30 -> 14.985", {30, 1}, {15000, 1001}, 0},
        {"25 -> 23.976", {25, 1}, {24000, 1001}, 0},
        {"29.97 -> 29.97", {30000, 1001}, {30000, 1001}, 0},
        {"23.976 -> 25", {24000, 1001}, {25, 1}, 0},
        {"50 -> 25", {50, 1}, {25, 1}, 0},
        {"30 -> 15", {30, 1}, {15, 1}, 0},
        {"25 -> 25", {25, 1}, {25, 1}, 0},
        {"30 +-4 ms -> 25", {30, 1}, {25, 1}, 40000},
        {"29.97 +-12 ms -> 29.97", {30000, 1001}, {30000, 1001}, 120000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t count = 3600 * c.in.num / c.in.den;  // one hour
        std::vector<std::int64_t> starts(count), ends(count);
        std::uint32_t x = 12345;
        for (std::int64_t i = 0; i < count; ++i) {
            x = x * 1664525u + 1013904223u;
            const std::int64_t jitter = c.jitter ? static_cast<std::int64_t>(x >> 8) % (2 * c.jitter + 1) - c.jitter : 0;
            starts[i] = std::max<std::int64_t>(0, Stamp(i, c.in) + jitter);
        }
        for (std::int64_t i = 0; i + 1 < count; ++i) ends[i] = starts[i + 1];
        ends[count - 1] = Stamp(count, c.in);
        const auto shown = Slots(starts, ends, c.out);
        // The slots cover the hour: as many as start before its end.
        const std::int64_t want = (Stamp(count, c.in) - 1) * c.out.num / (c.out.den * 10000000) + 1;
        EXPECT_NEAR(static_cast<double>(shown.size()), static_cast<double>(want), 1.0);
        int wrong = 0;
        for (std::size_t n = 0; n < shown.size(); ++n) {
            const int p = shown[n];
            ASSERT_GE(p, 0) << "slot " << n;
            // Starts are in order, so the neighbours are the only rivals.
            const std::int64_t d = Distance(starts[p], static_cast<std::int64_t>(n), c.out);
            if ((p > 0 && Distance(starts[p - 1], n, c.out) < d) ||
                (p + 1 < count && Distance(starts[p + 1], n, c.out) < d)) {
                if (++wrong < 5) ADD_FAILURE() << "slot " << n << " shows picture " << p << ", not the nearest";
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // Whole ratios pick exactly the matching pictures.
    struct Whole { Fps in, out; int step; } wholes[] = {
        {{30, 1}, {15, 1}, 2}, {{25, 1}, {25, 1}, 1}, {{30000, 1001}, {30000, 1001}, 1}, {{30000, 1001}, {15000, 1001}, 2},
        {{50, 1}, {25, 1}, 2}};
    for (const auto &w : wholes) {
        std::vector<std::int64_t> starts, ends;
        for (int i = 0; i < 5000; ++i) {
            starts.push_back(Stamp(i, w.in));
            ends.push_back(Stamp(i + 1, w.in));
        }
        const auto shown = Slots(starts, ends, w.out);
        ASSERT_EQ(shown.size(), 5000u / w.step);
        for (std::size_t n = 0; n < shown.size(); ++n) ASSERT_EQ(shown[n], static_cast<int>(n) * w.step) << n;
    }
}

TEST(Pacing, LateStartGapsAndBrokenStamps) {
    // Slots every 0.04 s (400000).
    // A first picture at 0.5 s fills the slots from time 0.
    PicturePlan p = PlanPicture(5000000, 5400000, nullptr, 0, 1, 25);
    EXPECT_EQ(p.held, 0);
    EXPECT_EQ(p.copies, 13);  // slots 0..12 start before 0.52 s
    // A gap: picture A at 1.0 s (ends 1.04), the next B at 2.0 s. A fills
    // up to 1.02; B first holds A up to 1.5 s, then fills up to 2.02.
    const std::int64_t a = 10000000;
    p = PlanPicture(a, a + 400000, nullptr, 25, 1, 25);
    EXPECT_EQ(p.copies, 1);
    p = PlanPicture(20000000, 20400000, &a, 26, 1, 25);
    EXPECT_EQ(p.held, 12);    // slots 26..37 (1.04 .. 1.48 s)
    EXPECT_EQ(p.copies, 13);  // slots 38..50 (1.52 .. 2.0 s)
    // Pictures before time 0 and pictures whose slots are taken are dropped.
    EXPECT_EQ(PlanPicture(-800000, -400000, nullptr, 0, 1, 25).copies, 0);
    EXPECT_EQ(PlanPicture(400000, 800000, nullptr, 3, 1, 25).copies, 0);
    // A stamp hours ahead is bounded, and stamps near the limits of the
    // type do not overflow.
    EXPECT_EQ(PlanPicture(36000000000LL, 36000400000LL, nullptr, 0, 1, 25).copies, kMaxPictureCopies);
    EXPECT_EQ(PlanPicture(INT64_MAX - 1, INT64_MAX, &a, 0, 1, 25).copies, kMaxPictureCopies);
    EXPECT_EQ(PlanPicture(INT64_MIN, INT64_MIN + 1, nullptr, 0, 1, 25).copies, 0);
    // Exact boundaries: the midpoint itself belongs to the next picture.
    EXPECT_EQ(SlotsBefore(2 * 400000, 1, 25), 1);      // slot 0 only: slot 1 is at the midpoint
    EXPECT_EQ(SlotsBefore(2 * 400000 + 1, 1, 25), 2);
    EXPECT_EQ(SlotsBefore(0, 1, 25), 0);
}

TEST(FrameRate, SourceRateFromThePictureDuration) {
    struct Case { std::int64_t frameTime; int num, den; } cases[] = {
        {333667, 1001, 30000}, {333666, 1001, 30000}, {333333, 1, 30},  {400000, 1, 25},   {417083, 1001, 24000},
        {416667, 1, 24},       {166833, 1001, 60000}, {200000, 1, 50},  {666667, 1, 15},   {800000, 2, 25},
        {0, 1, 25},            {-400000, 1, 25},      {20000, 1, 25},   {50000000, 1, 25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frameTime);
        int num = 0, den = 0;
        SourceFramePeriod(c.frameTime, &num, &den);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
    }
    // An odd rate keeps its own period, exactly where the fraction allows.
    int num = 0, den = 0;
    SourceFramePeriod(712345, &num, &den);
    EXPECT_NEAR(1e7 * num / den, 712345, 1);
}

TEST(Quality, LevelsAndTheirRateFactors) {
    EXPECT_EQ(QualityLevel(1), 1);
    EXPECT_EQ(QualityLevel(5), 5);
    for (int q : {0, 6, 31, -1}) EXPECT_EQ(QualityLevel(q), kQualityLevelDefault) << q;
    // Every type with a quality scale gets better with a lower level; the
    // others have none.
    for (int t = OutputTypes::First; t <= OutputTypes::Last; ++t) {
        SCOPED_TRACE(t);
        if (t < OutputTypes::H264 || t > OutputTypes::IpodAvc) {
            EXPECT_EQ(ConstantRateFactor(t, 2), -1);
            continue;
        }
        for (int level = 1; level < 5; ++level) EXPECT_LT(ConstantRateFactor(t, level), ConstantRateFactor(t, level + 1));
        EXPECT_EQ(ConstantRateFactor(t, 9), ConstantRateFactor(t, 2));
    }
}

TEST(Letterbox, PixelAspectFromTheShownAspect) {
    struct Case { int w, h, ax, ay; int num, den; } cases[] = {
        {720, 576, 16, 9, 64, 45},   {720, 480, 16, 9, 32, 27}, {720, 576, 4, 3, 16, 15}, {720, 480, 4, 3, 8, 9},
        {640, 480, 4, 3, 1, 1},      {1920, 1080, 16, 9, 1, 1}, {1440, 1080, 16, 9, 4, 3}, {720, -576, 16, 9, 64, 45},
        {720, 576, 0, 0, 1, 1},      {720, 576, 16, 0, 1, 1},   {720, 576, 100, 1, 1, 1},  {0, 576, 16, 9, 1, 1},
    };
    for (const auto &c : cases) {
        int num = 0, den = 0;
        PixelAspect(c.w, c.h, c.ax, c.ay, &num, &den);
        EXPECT_EQ(std::make_pair(num, den), std::make_pair(c.num, c.den)) << c.w << "x" << c.h << " at " << c.ax << ":" << c.ay;
    }
}

TEST(Colours, ClassBySize) {
    struct Case { int w, h; ColourClass want; } cases[] = {
        {320, 240, ColourClass::Ntsc601}, {720, 480, ColourClass::Ntsc601}, {176, 144, ColourClass::Ntsc601},
        {720, 576, ColourClass::Pal601},  {704, 576, ColourClass::Pal601},  {1024, 600, ColourClass::Pal601},
        {1280, 720, ColourClass::Hd709},  {960, 720, ColourClass::Hd709},   {1280, 544, ColourClass::Hd709},
        {1920, 1080, ColourClass::Hd709}, {1080, 1920, ColourClass::Hd709}, {640, -480, ColourClass::Ntsc601},
    };
    for (const auto &c : cases) EXPECT_EQ(ColourClassOf(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(Colours, Mpeg4SignalTypeBits) {
    // The visual object header as the encoder writes it, then a VOL.
    const std::uint8_t header[] = {0x00, 0x00, 0x01, 0xB0, 0xF5, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00, 0x01, 0x20};
    EXPECT_EQ(FindMpeg4SignalType(header, sizeof header), 10);
    EXPECT_EQ(FindMpeg4SignalType(header, 10), -1);
    std::uint8_t other[sizeof header];
    std::memcpy(other, header, sizeof header);
    other[10] = 0x1D;  // already has a signal type
    EXPECT_EQ(FindMpeg4SignalType(other, sizeof other), -1);
    std::uint8_t bits[kMpeg4SignalTypeBytes];
    WriteMpeg4SignalType(bits, 1, 1, 1);
    // 0001 1 101 | 0 1 000000 | 01 000000 | 01 000000 | 01 0 11111
    EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + 5), (std::vector<std::uint8_t>{0x1D, 0x40, 0x40, 0x40, 0x5F}));
    WriteMpeg4SignalType(bits, 6, 6, 6);
    EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + 5), (std::vector<std::uint8_t>{0x1D, 0x41, 0x81, 0x81, 0x9F}));
}

TEST(Volume, ScalesRoundsAndClamps) {
    struct Case { int v; std::int16_t in, out; } cases[] = {
        {512, 16384, 32767}, {512, 20000, 32767}, {512, -16384, -32768}, {512, -30000, -32768},
        {512, 1000, 2000},   {128, 3, 2},         {128, -3, -1},         {0, 12345, 0},
        {256, -32768, -32768},
    };
    for (const auto &c : cases) {
        std::int16_t s = c.in;
        ApplyVolume(&s, 1, c.v);
        EXPECT_EQ(s, c.out) << "v=" << c.v << " in=" << c.in;
        // The same on 32-bit samples, 16 bits higher, clamped at their own
        // limits.
        std::int32_t wide = std::int32_t(c.in) * 65536;
        ApplyVolume(&wide, 1, c.v);
        const std::int64_t expected = std::clamp<std::int64_t>((std::int64_t(c.in) * 65536 * c.v + 128) >> 8, INT32_MIN, INT32_MAX);
        EXPECT_EQ(wide, expected) << "v=" << c.v << " in=" << c.in;
    }
}

TEST(Bands, FillsOnlyTheBarsWithPaddedRows) {
    // 12x6 plane in rows of 16 bytes: 2 rows top and bottom, 3 columns each side.
    const int L = 16, W = 12, H = 6;
    std::vector<std::uint8_t> plane(L * H, 0xAA);
    FillBands(plane.data(), L, W, H, 2, 3, 16);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < L; ++x) {
            std::uint8_t want = 0xAA;
            if (x < W && (y < 2 || y >= 4 || x < 3 || x >= W - 3)) want = 16;
            EXPECT_EQ(plane[y * L + x], want) << x << "," << y;
        }
}

TEST(Settings, DefaultsAndTextLimits) {
    SettingsValues v;
    EXPECT_STREQ(v.OutputPath.data(), "./output.mpg");
    EXPECT_EQ(v.MaxFileSize, 1062207488);
    EXPECT_EQ(v.ThreeGpSize, 3);
    EXPECT_EQ(v.OutputType, 1);
    EXPECT_EQ(v.FrameRate, 25);
    EXPECT_EQ(v.FrameRateBase, 1);
    EXPECT_EQ(v.FrameRateMode, 2);
    EXPECT_EQ(v.VolumeScale, 256);
    EXPECT_EQ(v.Reversal, 1);
    EXPECT_EQ(v.OutputQuality, 6);
    EXPECT_EQ(v.Title[0], '\0');

    std::string exact(1023, 'x'), longer(1500, 'y');
    CopyText(v.Title, exact.c_str());
    EXPECT_EQ(std::string(v.Title.data()), exact);
    CopyText(v.Title, longer.c_str());
    EXPECT_EQ(std::string(v.Title.data()), longer.substr(0, 1023));
    CopyText(v.Title, nullptr);
    EXPECT_EQ(v.Title[0], '\0');
}
