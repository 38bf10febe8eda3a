// Pictures of real-world sizes and orientations through every picture path:
// the converter at exact-size buffers, the rotator on every kind of layout,
// and files made by the ffmpeg command rendered, paused and grabbed, compared
// with what the ffmpeg command itself decodes (auto-rotation included).
#include <ostream>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "chain.h"
#include "fixtures.h"
#include "mediaff/codec.h"

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace mediaff;
using namespace mediaff::fixtures;

namespace {

std::vector<std::uint8_t> ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first picture as the ffmpeg command shows it: top-down BGR, tight.
std::vector<std::uint8_t> FfmpegFirstPicture(const std::string &path) {
    std::string raw = (FixtureDir::Get().Path() / "first.bgr").string();
    std::string cmd = "ffmpeg -nostdin -loglevel error -y -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt bgr24 '" + raw + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return ReadAll(raw);
}

struct Difference {
    double lastColumn = 1e9;  // mean absolute difference over the right-most column
    double whole = 1e9;       // over the whole picture
};

// Compares a packed bitmap (header, then bottom-up 24- or 32-bit rows) with a
// top-down BGR reference of the same size.
Difference Compare(const std::uint8_t *dib, const std::vector<std::uint8_t> &ref, int w, int h) {
    Difference d;
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, dib, sizeof bih);
    if (bih.biWidth != w || bih.biHeight != h || (bih.biBitCount != 24 && bih.biBitCount != 32)) return d;
    if (ref.size() != static_cast<std::size_t>(w) * h * 3) return d;
    const int bpp = bih.biBitCount / 8;
    const std::size_t stride = ((static_cast<std::size_t>(w) * bih.biBitCount + 31) / 32) * 4;
    const std::uint8_t *rows = dib + bih.biSize;
    double column = 0, whole = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t *ours = rows + static_cast<std::size_t>(h - 1 - y) * stride;
        const std::uint8_t *theirs = ref.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int diff = std::abs(static_cast<int>(ours[x * bpp + c]) - static_cast<int>(theirs[x * 3 + c]));
                whole += diff;
                if (x == w - 1) column += diff;
            }
    }
    d.lastColumn = column / (h * 3.0);
    d.whole = whole / (static_cast<double>(w) * h * 3.0);
    return d;
}

struct Graph : testsupport::Graph {
    ComPtr<IBasicVideo> video;
    Graph() {
        if (builder) builder->QueryInterface(IID_IBasicVideo, video.PutVoid());
    }
};

// Renders the file, pauses on its first picture and returns the renderer's
// current image; the size GetVideoSize reports goes to *w, *h.
std::vector<std::uint8_t> PausedImage(const std::string &path, long *w, long *h) {
    Graph g;
    if (!g.builder || !g.video) return {};
    std::u16string wide = Utf8ToWide(path);
    if (g.builder->RenderFile(wide.c_str(), nullptr) != S_OK) return {};
    if (FAILED(g.control->Pause())) return {};
    // Returns once the renderer holds the picture.
    OAFilterState state = State_Stopped;
    if (g.control->GetState(60000, &state) != S_OK || state != State_Paused) return {};
    if (g.video->GetVideoSize(w, h) != S_OK) return {};
    long size = 0;
    if (g.video->GetCurrentImage(&size, nullptr) != S_OK || size <= 0) return {};
    std::vector<long> dib((static_cast<std::size_t>(size) + sizeof(long) - 1) / sizeof(long));
    if (g.video->GetCurrentImage(&size, dib.data()) != S_OK) return {};
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(dib.data());
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

ComPtr<IMediaDet> OpenDetector(const std::string &path) {
    ComPtr<IMediaDet> det;
    CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaDet, det.PutVoid());
    std::u16string wide = Utf8ToWide(path);
    if (det && det->put_Filename(const_cast<BSTR>(wide.c_str())) != S_OK) det = nullptr;
    return det;
}

// The size of the detector's stream media type.
bool DetectorSize(IMediaDet *det, long *w, long *h) {
    AM_MEDIA_TYPE mt{};
    if (det->get_StreamMediaType(&mt) != S_OK) return false;
    // Plain, or VideoInfo2 where the pixels are not square (scaled
    // fixtures keep their 4:3 picture through a pixel shape).
    PictureType t;
    bool ok = ParsePictureType(mt, &t);
    if (ok) {
        *w = t.width;
        *h = t.height;
    }
    FreeMediaType(mt);
    return ok;
}

std::vector<std::uint8_t> Grab(IMediaDet *det, long w, long h) {
    long size = 0;
    if (det->GetBitmapBits(0.0, &size, nullptr, w, h) != S_OK) return {};
    std::vector<char> dib(static_cast<std::size_t>(size));
    if (det->GetBitmapBits(0.0, &size, dib.data(), w, h) != S_OK) return {};
    return std::vector<std::uint8_t>(dib.begin(), dib.end());
}

// ---- the converter at every size -------------------------------------------------------------

const int kWidths[] = {1, 7, 321, 642, 644, 646, 648, 656, 854, 1080};
const PictureFormat kFormats[] = {PictureFormat::IYUV, PictureFormat::YV12,  PictureFormat::NV12,  PictureFormat::YUY2,
                                  PictureFormat::UYVY, PictureFormat::YVYU,  PictureFormat::RGB32, PictureFormat::RGB24,
                                  PictureFormat::RGB565, PictureFormat::RGB555};

// Buffers of exactly the layout's size: AddressSanitizer sees any write or
// read past them, and the right-most column must survive every layout.
TEST(PictureSizes, EveryLayoutKeepsTheLastColumnInExactBuffers) {
    for (int w : kWidths) {
        const int h = w % 2 ? 5 : 6;
        FramePtr src = MakeFrame();
        src->format = AV_PIX_FMT_YUV420P;
        src->width = w;
        src->height = h;
        ASSERT_EQ(av_frame_get_buffer(src.get(), 0), 0);
        // Black with a white right-most column, grey chroma.
        for (int y = 0; y < h; ++y) {
            std::memset(src->data[0] + y * src->linesize[0], 16, static_cast<std::size_t>(w));
            src->data[0][y * src->linesize[0] + w - 1] = 235;
        }
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < (h + 1) / 2; ++y) std::memset(src->data[p] + y * src->linesize[p], 128, static_cast<std::size_t>(w + 1) / 2);
        PictureConverter conv;
        for (PictureFormat f : kFormats) {
            SCOPED_TRACE(testing::Message() << "width " << w << " format " << static_cast<int>(f));
            std::vector<std::uint8_t> buf(LayoutOf(f, w, h).imageSize);
            ASSERT_TRUE(conv.Convert(src.get(), f, w, h, buf.data()));
            std::vector<std::uint8_t> rgb(LayoutOf(PictureFormat::RGB24, w, h).imageSize);
            ASSERT_TRUE(conv.ConvertPacked(buf.data(), f, w, h, PictureFormat::RGB24, w, h, rgb.data()));
            const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
            for (int y = 0; y < h; ++y) {
                const std::uint8_t *row = rgb.data() + y * stride;
                EXPECT_GT(row[(w - 1) * 3 + 1], 200) << "row " << y;
                if (w > 2) EXPECT_LT(row[(w - 3) * 3 + 1], 60) << "row " << y;
            }
        }
    }
}

// ---- the rotator on every kind of layout -----------------------------------------------------

// A smooth picture (so chroma subsampling barely shows) in `pix`.
FramePtr GradientFrame(AVPixelFormat pix, int w, int h) {
    FramePtr rgb = MakeFrame(), out = MakeFrame();
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = w;
    rgb->height = h;
    out->format = pix;
    out->width = w;
    out->height = h;
    if (av_frame_get_buffer(rgb.get(), 0) < 0 || av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t *p = rgb->data[0] + y * rgb->linesize[0] + x * 3;
            p[0] = static_cast<std::uint8_t>(40 + 180 * x / w);
            p[1] = static_cast<std::uint8_t>(40 + 180 * y / h);
            p[2] = 120;
        }
    SwsPtr sws(sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, pix, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws || sws_scale(sws.get(), rgb->data, rgb->linesize, 0, h, out->data, out->linesize) != h) return nullptr;
    return out;
}

TEST(PictureRotation, QuarterTurnsMoveEveryPixelWhereItBelongs) {
    const int w = 37, h = 21;
    for (AVPixelFormat pix : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12, AV_PIX_FMT_BGR24, AV_PIX_FMT_BGRA,
                              AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P10LE}) {
        FramePtr src = GradientFrame(pix, w, h);
        ASSERT_TRUE(src) << av_get_pix_fmt_name(pix);
        PictureConverter conv;
        std::vector<std::uint8_t> before(LayoutOf(PictureFormat::RGB24, w, h).imageSize);
        ASSERT_TRUE(conv.Convert(src.get(), PictureFormat::RGB24, w, h, before.data()));
        const std::size_t strideBefore = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
        for (int degrees : {90, 180, 270}) {
            SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(pix) << " turned " << degrees);
            PictureRotator rotator;
            const AVFrame *turned = rotator.Rotate(src.get(), degrees);
            ASSERT_NE(turned, nullptr);
            const int tw = degrees == 180 ? w : h, th = degrees == 180 ? h : w;
            ASSERT_EQ(turned->width, tw);
            ASSERT_EQ(turned->height, th);
            std::vector<std::uint8_t> after(LayoutOf(PictureFormat::RGB24, tw, th).imageSize);
            ASSERT_TRUE(conv.Convert(turned, PictureFormat::RGB24, tw, th, after.data()));
            const std::size_t strideAfter = (static_cast<std::size_t>(tw) * 3 + 3) & ~std::size_t{3};
            double sum = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Where a clockwise turn puts source pixel (x, y).
                    int tx = x, ty = y;
                    if (degrees == 90) tx = h - 1 - y, ty = x;
                    if (degrees == 180) tx = w - 1 - x, ty = h - 1 - y;
                    if (degrees == 270) tx = y, ty = w - 1 - x;
                    // Both buffers are bottom-up.
                    const std::uint8_t *a = before.data() + static_cast<std::size_t>(h - 1 - y) * strideBefore + x * 3;
                    const std::uint8_t *b = after.data() + static_cast<std::size_t>(th - 1 - ty) * strideAfter + tx * 3;
                    for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<int>(a[c]) - static_cast<int>(b[c]));
                }
            // Odd sides shift the 4:2:0 chroma grid by a pixel; a wrong
            // turn is off by tens.
            EXPECT_LT(sum / (w * h * 3), 6.0);
        }
        PictureRotator rotator;
        EXPECT_EQ(rotator.Rotate(src.get(), 0), src.get());
        EXPECT_EQ(rotator.Rotate(src.get(), 45), nullptr);
    }
}

// ---- files of real-world sizes ---------------------------------------------------------------

struct SizeCase {
    const char *name;
    int width, height;
    const char *options;  // ffmpeg output options
};
// Test names and failures show the case by its name, not as bytes.
inline void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }


const SizeCase kSizes[] = {
    {"odd_321x241.mkv", 321, 241, "-c:v ffv1 -pix_fmt yuv420p"},
    {"camera_642x361.avi", 642, 361, "-c:v mjpeg -q:v 3"},
    {"w644x362.avi", 644, 362, "-c:v mpeg4 -q:v 3"},
    {"w646x364.mp4", 646, 364, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
    {"w648x360.mp4", 648, 360, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
    {"w656x368.avi", 656, 368, "-c:v mpeg4 -q:v 3"},
    {"fwvga_854x480.mp4", 854, 480, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
    // The test pattern is drawn with BT.601 coefficients: an HD picture
    // that does not say so would be read as BT.709.
    {"portrait_1080x1920.mp4", 1080, 1920, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -colorspace smpte170m"},
};

// A second of test pattern at the exact size, its four right-most columns
// yellow so a lost column shows.
std::string MakeSized(const SizeCase &c) {
    const std::string even = std::to_string(c.width + c.width % 2) + "x" + std::to_string(c.height + c.height % 2);
    const std::string size = std::to_string(c.width) + ":" + std::to_string(c.height);
    return FixtureDir::Get().Make(c.name,
                                  "-vf scale=" + size + ",drawbox=x=iw-4:y=0:w=4:h=ih:color=yellow:t=fill " + c.options, 1.0,
                                  "-f lavfi -i testsrc2=size=" + even + ":rate=10");
}

class Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, PreviewAndGrabMatchTheFfmpegDecodeToTheLastColumn) {
    const SizeCase &c = GetParam();
    const std::string path = MakeSized(c);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(Probe(path, "v:0", "width"), std::to_string(c.width));
    ASSERT_EQ(Probe(path, "v:0", "height"), std::to_string(c.height));
    const std::vector<std::uint8_t> ref = FfmpegFirstPicture(path);
    ASSERT_EQ(ref.size(), static_cast<std::size_t>(c.width) * c.height * 3);
    ASSERT_GT(ref[(static_cast<std::size_t>(c.width) - 1) * 3 + 1], 200) << "the yellow edge is in the source";

    long w = 0, h = 0;
    std::vector<std::uint8_t> shown = PausedImage(path, &w, &h);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    Difference d = Compare(shown.data(), ref, c.width, c.height);
    EXPECT_LT(d.lastColumn, 16) << "preview";
    EXPECT_LT(d.whole, 8) << "preview";

    ComPtr<IMediaDet> det = OpenDetector(path);
    ASSERT_TRUE(det);
    ASSERT_TRUE(DetectorSize(det.Get(), &w, &h));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    std::vector<std::uint8_t> grab = Grab(det.Get(), c.width, c.height);
    ASSERT_FALSE(grab.empty());
    d = Compare(grab.data(), ref, c.width, c.height);
    EXPECT_LT(d.lastColumn, 16) << "grab";
    EXPECT_LT(d.whole, 8) << "grab";
}

INSTANTIATE_TEST_SUITE_P(Files, Sizes, ::testing::ValuesIn(kSizes), FileCaseName());

// ---- rotated phone files ---------------------------------------------------------------------

// A landscape 320x180 clip whose display matrix turns it by `tag` degrees,
// written the way the ffmpeg command does it (a stream copy with the
// rotate tag).
std::string MakeRotated(int tag) {
    const std::string base = FixtureDir::Get().Make(
        "landscape.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", 1.0, "-f lavfi -i testsrc2=size=320x180:rate=10");
    if (base.empty()) return base;
    return FixtureDir::Get().Make("rotate" + std::to_string(tag) + ".mp4", "-c copy -metadata:s:v:0 rotate=" + std::to_string(tag),
                                  1.0, "-i '" + base + "'");
}

class Rotations : public ::testing::TestWithParam<int> {};

TEST_P(Rotations, EveryPathSeesTheUprightPictureAtItsDisplayedSize) {
    const std::string path = MakeRotated(GetParam());
    ASSERT_FALSE(path.empty());
    const std::string sideData = Capture("ffprobe -v error -show_streams '" + path + "' 2>&1");
    ASSERT_NE(sideData.find("Display Matrix"), std::string::npos) << "the fixture carries a display matrix";
    const bool sideways = GetParam() % 180 != 0;
    const int w = sideways ? 180 : 320, h = sideways ? 320 : 180;
    const std::vector<std::uint8_t> ref = FfmpegFirstPicture(path);
    ASSERT_EQ(ref.size(), static_cast<std::size_t>(w) * h * 3) << "ffmpeg shows it at the displayed size";

    long gw = 0, gh = 0;
    std::vector<std::uint8_t> shown = PausedImage(path, &gw, &gh);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    EXPECT_LT(Compare(shown.data(), ref, w, h).whole, 6) << "preview";

    ComPtr<IMediaDet> det = OpenDetector(path);
    ASSERT_TRUE(det);
    ASSERT_TRUE(DetectorSize(det.Get(), &gw, &gh));
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    std::vector<std::uint8_t> grab = Grab(det.Get(), w, h);
    ASSERT_FALSE(grab.empty());
    EXPECT_LT(Compare(grab.data(), ref, w, h).whole, 6) << "grab";

    // What a conversion's encoder is offered: the upright size.
    auto chain = BuildChain(path);
    ASSERT_EQ(chain->result, S_OK);
    PictureType t;
    ASSERT_TRUE(ParsePictureType(chain->video->Type(), &t));
    EXPECT_EQ(t.width, w);
    EXPECT_EQ(t.height, h);
}

INSTANTIATE_TEST_SUITE_P(Files, Rotations, ::testing::Values(90, 180, 270),
                         [](const auto &info) { return "rotate" + std::to_string(info.param); });

}  // namespace
