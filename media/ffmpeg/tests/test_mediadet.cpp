// The media detector: stream listing, types, lengths, frame rate, and
// single frames compared with frames the ffmpeg command extracts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>

#include "chain.h"
#include "fixtures.h"

using namespace mediaff;
using namespace mediaff::fixtures;

namespace {

// Returns null if CoCreateInstance fails, which is why callers assert on the result before using
// it.
ComPtr<IMediaDet> NewDetector() {
    ComPtr<IMediaDet> det;
    CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaDet, det.PutVoid());
    return det;
}

// Converts the path to UTF-16 and returns put_Filename's result unchanged, so tests can expect
// either success or failure from it.
HRESULT Open(IMediaDet *det, const std::string &path) {
    std::u16string wide = Utf8ToWide(path);
    return det->put_Filename(const_cast<BSTR>(wide.c_str()));
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Mean absolute difference between our grab (bottom-up BGR rows, padded) and
// ffmpeg's frame at the same time and size (top-down BGR, tight).
// `filters` go before the scaling.
double GrabDifference(const std::string &path, double seconds, int w, int h, const std::vector<char> &dib,
                      const std::string &filters = "") {
    // The reference frame goes to one fixed file that each call overwrites.
    std::string raw = (FixtureDir::Get().Path() / "ref.bgr").string();
    // -ss comes before -i, so the input is seeked before decoding. filters is pasted directly
    // ahead of scale=, so a non-empty value must end with a comma.
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -ss " + std::to_string(seconds) + " -i '" + path +
                      "' -frames:v 1 -vf " + filters + "scale=" + std::to_string(w) + ":" + std::to_string(h) + " -f rawvideo -pix_fmt bgr24 '" + raw + "'";
    // 1e9 stands for both command failure and a wrong output size, so any small threshold the
    // caller uses fails in either case.
    if (std::system(cmd.c_str()) != 0) return 1e9;
    auto ref = ReadAll(raw);
    if (ref.size() != static_cast<std::size_t>(w * h * 3)) return 1e9;
    // DIB rows are padded to a multiple of four bytes; width 161 gives 483 bytes, rounded up to
    // 484.
    const int stride = (w * 3 + 3) & ~3;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) {
            // Skips the 40-byte BITMAPINFOHEADER and reads row h-1-y, because the DIB stores rows
            // bottom-up while the reference stores them top-down.
            auto ours = static_cast<std::uint8_t>(dib[40 + static_cast<std::size_t>(h - 1 - y) * stride + x]);
            sum += std::abs(static_cast<int>(ours) - static_cast<int>(ref[static_cast<std::size_t>(y) * w * 3 + x]));
        }
    // The sum is divided by the total byte count, giving the mean difference per colour byte.
    return sum / (w * h * 3);
}

TEST(MediaDet, ListsStreamsWithTypesLengthsAndRate) {
    std::string path = FixtureDir::Get().Make(kContainers[0].name, kContainers[0].options);
    auto det = NewDetector();
    ASSERT_TRUE(det);
    long n = -1;
    // Asking for the stream count before any file is opened must fail.
    EXPECT_TRUE(FAILED(det->get_OutputStreams(&n))) << "no file yet";
    ASSERT_EQ(Open(det.Get(), path), S_OK);
    ASSERT_EQ(det->get_OutputStreams(&n), S_OK);
    ASSERT_EQ(n, 2);
    bool sawVideo = false, sawAudio = false;
    for (long i = 0; i < n; ++i) {
        ASSERT_EQ(det->put_CurrentStream(i), S_OK);
        GUID type;
        ASSERT_EQ(det->get_StreamType(&type), S_OK);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(det->get_StreamMediaType(&mt), S_OK);
        double length = 0, rate = 0;
        ASSERT_EQ(det->get_StreamLength(&length), S_OK);
        EXPECT_NEAR(length, 2.0, 0.1);
        ASSERT_EQ(det->get_FrameRate(&rate), S_OK);
        if (type == MEDIATYPE_Video) {
            sawVideo = true;
            // What the graph library reads: a whole VIDEOINFOHEADER.
            EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
            // 88 bytes is the size of a VIDEOINFOHEADER, so reading bmiHeader through the cast
            // stays within the format block.
            ASSERT_GE(mt.cbFormat, 88u);
            auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(mt.pbFormat);
            EXPECT_EQ(vih->bmiHeader.biWidth, 320);
            EXPECT_EQ(vih->bmiHeader.biHeight, 240);
            EXPECT_NEAR(rate, 25.0, 0.01);
        } else {
            sawAudio = true;
            EXPECT_EQ(type, MEDIATYPE_Audio);
            EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
            // An audio stream reports a frame rate of zero.
            EXPECT_EQ(rate, 0.0);
        }
        // Releases the format block that get_StreamMediaType allocated, once per stream.
        FreeMediaType(mt);
    }
    EXPECT_TRUE(sawVideo && sawAudio);
    // Valid stream indices run from 0 to n-1; anything outside that range is rejected.
    EXPECT_EQ(det->put_CurrentStream(2), E_INVALIDARG);
    EXPECT_EQ(det->put_CurrentStream(-1), E_INVALIDARG);
}

// An anamorphic capture is described at its stored size with the aspect it
// is seen at, so a grabber can shape its stills.
TEST(MediaDet, TellsTheDisplayedAspectOfNonSquarePixels) {
    // A 320x240 test pattern is scaled to 720x576 and stored with a 16:9 display aspect, so its
    // pixels are not square.
    std::string path = FixtureDir::Get().Make("pal169.mpg", "-vf scale=720:576 -c:v mpeg2video -aspect 16:9 -c:a mp2", 1.0,
                                              "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100");
    ASSERT_FALSE(path.empty());
    auto det = NewDetector();
    ASSERT_EQ(Open(det.Get(), path), S_OK);
    AM_MEDIA_TYPE mt{};
    // No put_CurrentStream call is made, so the stream the detector starts on must be the video
    // one.
    ASSERT_EQ(det->get_StreamMediaType(&mt), S_OK);
    PictureType t;
    ASSERT_TRUE(ParsePictureType(mt, &t));
    // VIDEOINFOHEADER2 is expected because it carries aspect-ratio fields that VIDEOINFOHEADER
    // lacks.
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
    EXPECT_EQ(t.width, 720);
    EXPECT_EQ(t.height, 576);
    EXPECT_EQ(t.aspectX, 16);
    EXPECT_EQ(t.aspectY, 9);
    FreeMediaType(mt);
}

TEST(MediaDet, GrabsTheFrameAtATimeScaled) {
    std::string path = FixtureDir::Get().Make(kContainers[2].name, kContainers[2].options);  // h264, B-frames
    auto det = NewDetector();
    ASSERT_EQ(Open(det.Get(), path), S_OK);
    struct Case {
        double t;
        int w, h;
    } cases[] = {{0.0, 320, 240}, {1.0, 160, 120}, {1.52, 161, 99}, {5.0, 80, 60}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        long size = 0;
        // A null buffer asks only for the required size.
        ASSERT_EQ(det->GetBitmapBits(c.t, &size, nullptr, c.w, c.h), S_OK);
        const long stride = (c.w * 3 + 3) & ~3;
        // For 320x240 the stride is 960, so size is 40 + 230,400 bytes.
        ASSERT_EQ(size, 40 + stride * c.h);
        std::vector<char> dib(static_cast<std::size_t>(size));
        ASSERT_EQ(det->GetBitmapBits(c.t, &size, dib.data(), c.w, c.h), S_OK);
        auto *bih = reinterpret_cast<const BITMAPINFOHEADER *>(dib.data());
        EXPECT_EQ(bih->biSize, 40u);
        EXPECT_EQ(bih->biWidth, c.w);
        EXPECT_EQ(bih->biHeight, c.h);
        EXPECT_EQ(bih->biBitCount, 24);
        // Past the end the last frame is given; ffmpeg gives none there.
        if (c.t < 2.0) {
            EXPECT_LT(GrabDifference(path, c.t, c.w, c.h, dib), 8.0);
        }
    }
    // A buffer said to be too small is not written past.
    long small = 100;
    std::vector<char> tiny(100);
    EXPECT_TRUE(FAILED(det->GetBitmapBits(1.0, &small, tiny.data(), 320, 240)));
    long dummy = 0;
    // A zero width is rejected outright.
    EXPECT_EQ(det->GetBitmapBits(1.0, &dummy, nullptr, 0, 240), E_INVALIDARG);
}

// Grab uses the size-then-fill pair of calls and returns empty on any failure, so callers' size
// asserts catch errors.
std::vector<char> Grab(IMediaDet *det, double t, int w, int h) {
    long size = 0;
    if (det->GetBitmapBits(t, &size, nullptr, w, h) != S_OK) return {};
    std::vector<char> dib(static_cast<std::size_t>(size));
    if (det->GetBitmapBits(t, &size, dib.data(), w, h) != S_OK) return {};
    return dib;
}

// Stills are made like played pictures: an interlaced capture deinterlaced,
// HDR tone-mapped to what the same picture in SDR looks like.
TEST(MediaDet, StillsOfInterlacedAndHdrClipsAreShownAsPlayed) {
    std::string interlaced = FixtureDir::Get().Make(
        "tff.mpg", "-vf tinterlace=interleave_top,fieldorder=tff -c:v mpeg2video -b:v 6M -flags +ildct+ilme -top 1 -an", 2.0,
        "-f lavfi -i testsrc2=size=720x576:rate=50");
    ASSERT_FALSE(interlaced.empty());
    auto det = NewDetector();
    ASSERT_EQ(Open(det.Get(), interlaced), S_OK);
    auto dib = Grab(det.Get(), 1.0, 720, 576);
    // 720 × 3 = 2160 is already a multiple of four, so the DIB rows carry no padding and 720 * 3
    // serves as the stride for both images.
    ASSERT_EQ(dib.size(), 40u + 720 * 3 * 576);
    // Combing: how far each row of the green channel lies from the mean of
    // its neighbours. Woven fields of a moving picture make it large.
    auto comb = [](const std::uint8_t *rows, std::ptrdiff_t stride) {
        double sum = 0;
        for (int y = 1; y < 575; ++y)
            for (int x = 0; x < 720; ++x) {
                // Offset +1 selects the green byte of each BGR pixel.
                const int c = rows[y * stride + x * 3 + 1], up = rows[(y - 1) * stride + x * 3 + 1], down = rows[(y + 1) * stride + x * 3 + 1];
                sum += std::abs(2 * c - up - down) / 2.0;
            }
        return sum / (574.0 * 720);
    };
    std::string raw = (FixtureDir::Get().Path() / "woven.bgr").string();
    // Without a deinterlace filter, ffmpeg gives the stored woven frame, which is the baseline the
    // still must beat.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -ss 1 -i '" + interlaced + "' -frames:v 1 -f rawvideo -pix_fmt bgr24 '" +
                           raw + "'").c_str()),
              0);
    auto woven = ReadAll(raw);
    ASSERT_EQ(woven.size(), 720u * 576 * 3);
    // The DIB is bottom-up, but the comb measure does not depend on row order, so the flip does
    // not matter.
    const double ours = comb(reinterpret_cast<const std::uint8_t *>(dib.data()) + 40, 720 * 3);
    const double stored = comb(woven.data(), 720 * 3);
    EXPECT_LT(ours, stored / 2) << "combing of the still " << ours << ", of the stored frame " << stored;

    // The SDR bars are converted into PQ and HLG 10-bit BT.2020 with a nominal peak of 203.
    // Tone-mapping them back should then match the SDR grab.
    const char *toPq = "zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=smpte2084:p=bt2020:m=bt2020nc:r=tv:npl=203,format=yuv420p10le";
    const char *toHlg = "zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=arib-std-b67:p=bt2020:m=bt2020nc:r=tv:npl=203,format=yuv420p10le";
    const std::string x265 = " -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le -color_primaries bt2020 -colorspace bt2020nc -an";
    const std::string bars = "-f lavfi -i smptehdbars=size=1280x720:rate=25";
    std::string sdr = FixtureDir::Get().Make("bars-sdr.mp4", "-c:v libx264 -preset ultrafast -an", 0.5, bars);
    std::string pq = FixtureDir::Get().Make("bars-pq.mp4", std::string("-vf ") + toPq + x265 + " -color_trc smpte2084", 0.5, bars);
    std::string hlg = FixtureDir::Get().Make("bars-hlg.mp4", std::string("-vf ") + toHlg + x265 + " -color_trc arib-std-b67", 0.5, bars);
    ASSERT_FALSE(sdr.empty() || pq.empty() || hlg.empty());
    // Mean BGR of the middle of the sixth bar (red) of the top row.
    auto red = [](const std::vector<char> &d, int w, int h) {
        const int stride = (w * 3 + 3) & ~3;
        double sum[3] = {};
        int n = 0;
        // For 640x360 this covers rows 90 to 119 and columns 440 to 479, averaging n = 1200
        // pixels.
        for (int y = h / 4; y < h / 3; ++y)
            for (int x = w * 11 / 16; x < w * 12 / 16; ++x, ++n)
                for (int c = 0; c < 3; ++c)
                    sum[c] += static_cast<std::uint8_t>(d[40 + static_cast<std::size_t>(h - 1 - y) * stride + x * 3 + c]);
        return std::array<double, 3>{sum[0] / n, sum[1] / n, sum[2] / n};
    };
    ASSERT_EQ(Open(det.Get(), sdr), S_OK);
    auto want = red(Grab(det.Get(), 0.2, 640, 360), 640, 360);
    // Index 2 is the red byte in BGR order.
    EXPECT_GT(want[2], 150);  // the bar is red
    for (const std::string &path : {pq, hlg}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(Open(det.Get(), path), S_OK);
        auto got = Grab(det.Get(), 0.2, 640, 360);
        ASSERT_FALSE(got.empty());
        auto bgr = red(got, 640, 360);
        // Each channel must land within 30 of the SDR value.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(bgr[c], want[c], 30) << "channel " << c;
    }
}

TEST(MediaDet, WritesABitmapFileAnIndependentReaderOpens) {
    std::string path = FixtureDir::Get().Make(kContainers[0].name, kContainers[0].options);
    auto det = NewDetector();
    ASSERT_EQ(Open(det.Get(), path), S_OK);
    std::string bmp = (FixtureDir::Get().Path() / "grab.bmp").string();
    std::u16string wide = Utf8ToWide(bmp);
    ASSERT_EQ(det->WriteBitmapBits(1.0, 160, 120, const_cast<BSTR>(wide.c_str())), S_OK);
    // Probe asks a separate reader to decode the file, so the header and size are checked
    // independently of the detector.
    EXPECT_EQ(Probe(bmp, "v:0", "codec_name"), "bmp");
    EXPECT_EQ(Probe(bmp, "v:0", "width"), "160");
    EXPECT_EQ(Probe(bmp, "v:0", "height"), "120");
    auto bytes = ReadAll(bmp);
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // Pixel data starts at offset 54, which is the 14-byte file header plus the 40-byte info
    // header. Bytes 2 to 4 hold the file size, little-endian; 160x120 gives 54 + 480 × 120 =
    // 57,654.
    EXPECT_EQ(bytes[10], 54);
    EXPECT_EQ(bytes[2] | (bytes[3] << 8) | (bytes[4] << 16), static_cast<int>(bytes.size()));
    // An unwritable place is an error, not a crash.
    std::u16string bad = u"/nonexistent-folder/x.bmp";
    EXPECT_TRUE(FAILED(det->WriteBitmapBits(1.0, 160, 120, const_cast<BSTR>(bad.c_str()))));
}

TEST(MediaDet, AudioOnlyAndBadFilesAreRefused) {
    auto &dir = FixtureDir::Get();
    std::string audioOnly = dir.Make("tone.mp3", "-vn -c:a libmp3lame", 2.0);
    ASSERT_FALSE(audioOnly.empty());
    auto det = NewDetector();
    ASSERT_EQ(Open(det.Get(), audioOnly), S_OK);
    long n = 0, size = 0;
    ASSERT_EQ(det->get_OutputStreams(&n), S_OK);
    EXPECT_EQ(n, 1);
    // With no video stream there is nothing to grab, so the call reports an invalid media type.
    EXPECT_EQ(det->GetBitmapBits(0.5, &size, nullptr, 160, 120), VFW_E_INVALIDMEDIATYPE);
    // Each bad input gets a fresh detector, and both opening it and the stream count that follows
    // must fail.
    for (const std::string &bad : {dir.WriteBytes("nil.avi", ""), dir.RandomFile("junk.mpg", 100000, 5),
                                   (dir.Path() / "missing.mp4").string(), dir.Fifo("det-pipe.avi")}) {
        SCOPED_TRACE(bad);
        auto d = NewDetector();
        EXPECT_TRUE(FAILED(Open(d.Get(), bad)));
        EXPECT_TRUE(FAILED(d->get_OutputStreams(&n)));
    }
}

}  // namespace
