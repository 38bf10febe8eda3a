// Pictures leave the decoder progressive and SDR, in the colours of the
// convention: interlaced PAL and NTSC captures, PQ and HLG colour bars and
// BT.709 bars through the real splitter and decoder, checked with the
// ffmpeg command's idet and against the bars' own RGB values; and the
// picture filter alone for what a file cannot easily show (end of stream,
// seeks, a graph that fails).
#include <ostream>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "chain.h"
#include "fixtures.h"
#include "mediaff/codec.h"
#include "mediaff/picturefilter.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

using namespace mediaff;
using namespace mediaff::fixtures;

namespace {

// ---- the pictures a sink keeps -----------------------------------------------------------------

struct Picture {
    REFERENCE_TIME start = 0, end = 0;
    std::vector<std::uint8_t> bytes;
};

SinkFilter::Accept PictureOf(PictureFormat want) {
    return [want](const CMediaType &mt) {
        PictureType t;
        return ParsePictureType(mt, &t) && t.format == want;
    };
}

// A sink for pictures of one format that keeps every one with its times.
ComPtr<SinkFilter> PictureSink(PictureFormat want) {
    ComPtr<SinkFilter> sink(new SinkFilter(PictureOf(want)), false);
    sink->KeepBytes();
    return sink;
}

std::vector<Picture> PicturesOf(SinkFilter *sink) {
    std::vector<Picture> pictures;
    for (Received &s : sink->Samples()) pictures.push_back({s.start, s.end, std::move(s.bytes)});
    return pictures;
}

struct Decoded {
    bool ok = false;
    PictureType type;
    std::vector<Picture> pictures;
};

// source -> splitter -> decoder -> sink for the first video stream, run to
// its end.
// `keepFields`: ask the decoder for interlaced frames as they are.
Decoded Decode(const std::string &path, PictureFormat want, bool keepFields = false) {
    Decoded d;
    auto chain = BuildChain(path, PictureOf(want), IsPcm, 0, /*withAudio=*/false);
    if (!chain->videoDecoder) return d;
    chain->video->KeepBytes();
    bool connected = SUCCEEDED(chain->result);
    if (keepFields) {
        ComPtr<IFieldControl> fields;
        connected = connected && SUCCEEDED(chain->videoDecoder->QueryInterface(IID_IFieldControl, fields.PutVoid())) &&
                    fields->SetKeepFields(TRUE) == S_OK;
    }
    if (connected) {
        chain->Run();
        d.ok = chain->video->WaitForEnd(60000);
        ParsePictureType(chain->video->Type(), &d.type);
        d.pictures = PicturesOf(chain->video.Get());
    }
    return d;
}

// ---- fixtures --------------------------------------------------------------------------------

// Eight 100% bars across the picture, exact in RGB: white, yellow, cyan,
// green, magenta, red, blue, black.
const std::uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                  {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
constexpr int kRed = 5;

std::string BarsGraph(int w, int h, const std::string &rate) {
    std::ostringstream g;
    for (int i = 0; i < 8; ++i) {
        char colour[16];
        std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", kBars[i][0], kBars[i][1], kBars[i][2]);
        g << "color=c=" << colour << ":s=" << w / 8 << "x" << h << ":r=" << rate << ",format=gbrp[c" << i << "];";
    }
    for (int i = 0; i < 8; ++i) g << "[c" << i << "]";
    g << "hstack=inputs=8";
    return g.str();
}

std::string BarsInput(int w, int h, const std::string &rate = "25") { return "-f lavfi -i \"" + BarsGraph(w, h, rate) + "[out0]\""; }

// RGB bars into YUV of the given colour description.
std::string ToYuv(const std::string &trc, const std::string &primaries, const std::string &matrix, const char *pix) {
    return "zscale=tin=709:pin=709:min=gbr:t=" + trc + ":p=" + primaries + ":m=" + matrix + ":r=limited:npl=203,format=" + pix;
}

std::string SdrBars(int w, int h) {
    return FixtureDir::Get().Make("bars709_" + std::to_string(w) + "x" + std::to_string(h) + ".mp4",
                                  "-vf " + ToYuv("709", "709", "709", "yuv420p") +
                                      " -c:v libx264 -preset ultrafast -crf 10 -color_primaries bt709 -color_trc bt709 -colorspace bt709",
                                  0.4, BarsInput(w, h));
}

struct HdrCase {
    const char *name;
    const char *trc;     // zscale's name
    const char *ffTrc;   // the ffmpeg command's name
};
// Test names and failures show the case by its name, not as bytes.
inline void PrintTo(const HdrCase &c, std::ostream *os) { *os << c.name; }

const HdrCase kHdr[] = {{"pq", "smpte2084", "smpte2084"}, {"hlg", "arib-std-b67", "arib-std-b67"}};

std::string HdrBars(const HdrCase &c) {
    return FixtureDir::Get().Make(std::string("bars_") + c.name + ".mkv",
                                  "-vf " + ToYuv(c.trc, "2020", "2020_ncl", "yuv420p10le") +
                                      " -c:v libx265 -preset ultrafast -crf 10 -x265-params log-level=error"
                                      " -color_primaries bt2020 -color_trc " + c.ffTrc + " -colorspace bt2020nc",
                                  0.4, BarsInput(1280, 720));
}

struct InterlacedCase {
    const char *name;
    int width, height;
    const char *fieldRate;
    const char *interleave;  // tinterlace mode
    const char *options;     // encoder
    const char *order;       // what idet calls the source's field order
    double frameSeconds;
};
// Test names and failures show the case by its name, not as bytes.
inline void PrintTo(const InterlacedCase &c, std::ostream *os) { *os << c.name; }

const InterlacedCase kInterlaced[] = {
    {"pal_tff.mpg", 720, 576, "50", "interleave_top,setfield=tff", "-c:v mpeg2video -q:v 3 -flags +ildct+ilme -top 1 -g 12", "TFF",
     0.04},
    {"ntsc_bff.ts", 720, 480, "60000/1001", "interleave_bottom,setfield=bff",
     "-c:v libx264 -preset ultrafast -flags +ildct+ilme -x264opts bff=1 -g 15", "BFF", 1001.0 / 30000},
};

// Fast motion at field rate woven into frames: every frame combs.
std::string MakeInterlaced(const InterlacedCase &c) {
    return FixtureDir::Get().Make(c.name, c.options, 2.0,
                                  std::string("-f lavfi -i \"testsrc2=size=") + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                      ":rate=" + c.fieldRate + ",tinterlace=mode=" + c.interleave + "\"");
}

struct Idet {
    int tff = 0, bff = 0, progressive = 0, undetermined = 0;
    int Interlaced() const { return tff + bff; }
    int Total() const { return tff + bff + progressive + undetermined; }
};

// The ffmpeg command's interlace detection, frame by frame, on raw 4:2:0.
Idet Detect(const std::string &rawPath, int w, int h) {
    Idet r;
    const std::string out = Capture("ffmpeg -nostdin -f rawvideo -pix_fmt yuv420p -s " + std::to_string(w) + "x" + std::to_string(h) +
                                       " -r 25 -i '" + rawPath + "' -vf idet -f null - 2>&1");
    const auto at = out.find("Single frame detection:");
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at, "Single frame detection: TFF: %d BFF: %d Progressive: %d Undetermined: %d", &r.tff, &r.bff,
                    &r.progressive, &r.undetermined);
    return r;
}

std::string WriteRaw(const std::string &name, const std::vector<Picture> &pictures) {
    const std::string path = (FixtureDir::Get().Path() / name).string();
    std::ofstream out(path, std::ios::binary);
    for (const Picture &p : pictures) out.write(reinterpret_cast<const char *>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
    return path;
}

// Start times of the file's video frames in seconds, as ffprobe reads them.
std::vector<double> FrameTimes(const std::string &path) {
    std::vector<double> t;
    std::istringstream in(Capture("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" +
                                     path + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "N/A") t.push_back(std::atof(line.c_str()));
    return t;
}

// Mean RGB over the middle of bar `i` of an RGB32 picture, rows between
// fractions `top` and `bottom` of the height.
struct Rgb {
    double r = 0, g = 0, b = 0;
};
Rgb BarMean(const Picture &p, const PictureType &t, int i, double top = 0.2, double bottom = 0.8) {
    std::uint8_t *data[4];
    int linesize[4];
    PlanesOfPicture(t, const_cast<std::uint8_t *>(p.bytes.data()), data, linesize);
    const int bar = t.width / 8, x0 = i * bar + bar / 4, x1 = (i + 1) * bar - bar / 4;
    const int y0 = static_cast<int>(t.height * top), y1 = static_cast<int>(t.height * bottom);
    Rgb m;
    double n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t *px = data[0] + static_cast<std::ptrdiff_t>(y) * linesize[0] + x * 4;  // B, G, R, X
            m.b += px[0];
            m.g += px[1];
            m.r += px[2];
            ++n;
        }
    m.r /= n;
    m.g /= n;
    m.b /= n;
    return m;
}

// Mean Y, U, V over the middle of bar `i` of an IYUV picture.
Rgb BarMeanYuv(const Picture &p, const PictureType &t, int i, double top = 0.2, double bottom = 0.8) {
    std::uint8_t *data[4];
    int linesize[4];
    PlanesOfPicture(t, const_cast<std::uint8_t *>(p.bytes.data()), data, linesize);
    const int bar = t.width / 8, x0 = (i * bar + bar / 4) / 2, x1 = ((i + 1) * bar - bar / 4) / 2;
    const int y0 = static_cast<int>(t.height * top) / 2, y1 = static_cast<int>(t.height * bottom) / 2;
    Rgb m;
    double n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            m.r += data[0][static_cast<std::ptrdiff_t>(2 * y) * linesize[0] + 2 * x];
            m.g += data[1][static_cast<std::ptrdiff_t>(y) * linesize[1] + x];
            m.b += data[2][static_cast<std::ptrdiff_t>(y) * linesize[2] + x];
            ++n;
        }
    m.r /= n;
    m.g /= n;
    m.b /= n;
    return m;
}

double MaxDiff(const Rgb &a, const Rgb &b) { return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)}); }

std::ostream &operator<<(std::ostream &o, const Rgb &c) { return o << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// The red bar as the ffmpeg command shows the file with no tone mapping.
Rgb FfmpegRed(const std::string &path) {
    const std::string raw = Capture("ffmpeg -nostdin -loglevel error -i '" + path +
                                       "' -frames:v 1 -vf crop=80:360:5*160+40:180,scale=1:1:flags=area -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    Rgb c;
    if (raw.size() == 3) c = {static_cast<double>(static_cast<std::uint8_t>(raw[0])), static_cast<double>(static_cast<std::uint8_t>(raw[1])),
                              static_cast<double>(static_cast<std::uint8_t>(raw[2]))};
    return c;
}

// ---- deinterlacing ---------------------------------------------------------------------------

class Interlaced : public ::testing::TestWithParam<InterlacedCase> {};

TEST_P(Interlaced, EveryPictureComesOutOnceWithItsTimesAndNoCombing) {
    const InterlacedCase &c = GetParam();
    const std::string path = MakeInterlaced(c);
    ASSERT_FALSE(path.empty());
    // The fixture combs: the ffmpeg command's own decode is interlaced in
    // the field order it was made with.
    const std::string source = (FixtureDir::Get().Path() / (std::string(c.name) + ".src.yuv")).string();
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + path + "' -f rawvideo -pix_fmt yuv420p '" + source + "'").c_str()), 0);
    const Idet before = Detect(source, c.width, c.height);
    ASSERT_GT(before.Total(), 0);
    EXPECT_GE(std::string(c.order) == "TFF" ? before.tff : before.bff, before.Total() * 9 / 10) << "fixture field order";

    const std::uint64_t graphs = PictureFilter::GraphsBuilt();
    Decoded d = Decode(path, PictureFormat::IYUV);
    ASSERT_TRUE(d.ok);
    EXPECT_GT(PictureFilter::GraphsBuilt(), graphs);
    ASSERT_EQ(d.type.width, c.width);
    ASSERT_EQ(d.type.height, c.height);

    // One picture per source frame, each at its frame's time and lasting
    // one frame; the last one too, which the deinterlacer held back.
    const std::vector<double> times = FrameTimes(path);
    ASSERT_EQ(d.pictures.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR((d.pictures[i].start - d.pictures[0].start) / 1e7, times[i] - times[0], 0.0005);
        EXPECT_NEAR((d.pictures[i].end - d.pictures[i].start) / 1e7, c.frameSeconds, 0.0005);
    }

    const Idet after = Detect(WriteRaw(std::string(c.name) + ".out.yuv", d.pictures), c.width, c.height);
    ASSERT_EQ(after.Total(), static_cast<int>(times.size()));
    EXPECT_LE(after.Interlaced(), after.Total() / 10) << "TFF " << after.tff << " BFF " << after.bff << " progressive " << after.progressive;
}

// An encoder that writes fields learns the source's order and, when it asks,
// gets the woven frames untouched.
TEST_P(Interlaced, FieldsAreKeptForAnEncoderThatAsks) {
    const InterlacedCase &c = GetParam();
    const std::string path = MakeInterlaced(c);
    ASSERT_FALSE(path.empty());
    ComPtr<IBaseFilter> source = CreateFilter(CLSID_AsyncReader), splitter = CreateFilter(CLSID_FfSplitter),
                        decoder = CreateFilter(CLSID_FfDecoder);
    ComPtr<IFileSourceFilter> fs;
    ASSERT_TRUE(SUCCEEDED(source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid())));
    std::u16string wide = Utf8ToWide(path);
    ASSERT_EQ(fs->Load(wide.c_str(), nullptr), S_OK);
    ASSERT_EQ(Pins(source.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(splitter.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
    ComPtr<IFieldControl> fields;
    ASSERT_TRUE(SUCCEEDED(decoder->QueryInterface(IID_IFieldControl, fields.PutVoid())));
    LONG order = -1;
    ASSERT_EQ(fields->GetFieldOrder(&order), S_OK);
    EXPECT_EQ(order, FieldOrder_Progressive) << "not connected yet";
    for (auto &pin : Pins(splitter.Get(), PINDIR_OUTPUT))
        if (MajorOf(pin.Get()) == MEDIATYPE_Video) ASSERT_EQ(pin->Connect(Pins(decoder.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
    ASSERT_EQ(fields->GetFieldOrder(&order), S_OK);
    EXPECT_EQ(order, std::string(c.order) == "TFF" ? FieldOrder_TopFirst : FieldOrder_BottomFirst);
    for (IBaseFilter *f : {decoder.Get(), splitter.Get(), source.Get()})
        for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
            for (auto &pin : Pins(f, dir)) pin->Disconnect();

    Decoded d = Decode(path, PictureFormat::IYUV, true);
    ASSERT_TRUE(d.ok);
    const Idet kept = Detect(WriteRaw(std::string(c.name) + ".kept.yuv", d.pictures), c.width, c.height);
    ASSERT_GT(kept.Total(), 0);
    EXPECT_GE(std::string(c.order) == "TFF" ? kept.tff : kept.bff, kept.Total() * 9 / 10)
        << "TFF " << kept.tff << " BFF " << kept.bff << " progressive " << kept.progressive;
}

// 4:2:2 fields of different colours, kept for an encoder and delivered as
// 4:2:0: each field keeps its own colour instead of the two being mixed.
TEST(Deinterlacing, KeptFieldsKeepTheirOwnColour) {
    const std::string path = FixtureDir::Get().Make(
        "fields422.mpg", "-c:v mpeg2video -pix_fmt yuv422p -q:v 2 -flags +ildct+ilme -top 1 -an", 1.0,
        "-f lavfi -i \"color=c=gray:s=720x576:r=50,format=yuv422p,geq=lum=128:cb='if(mod(N,2),80,170)':cr='if(mod(N,2),170,90)',"
        "tinterlace=mode=interleave_top,setfield=tff\"");
    ASSERT_FALSE(path.empty());
    Decoded d = Decode(path, PictureFormat::IYUV, true);
    ASSERT_TRUE(d.ok);
    ASSERT_FALSE(d.pictures.empty());
    // Chroma rows of interlaced 4:2:0 alternate between the fields.
    const Picture &p = d.pictures[d.pictures.size() / 2];
    const int cw = 360, ch = 288;
    const std::uint8_t *u = p.bytes.data() + 720 * 576;
    double top = 0, bottom = 0;
    for (int y = 8; y < ch - 8; ++y)
        for (int x = 8; x < cw - 8; ++x) (y % 2 ? bottom : top) += u[y * cw + x];
    const double n = (ch - 16) / 2.0 * (cw - 16);
    EXPECT_NEAR(top / n, 170, 12);
    EXPECT_NEAR(bottom / n, 80, 12);
}

// A colour converter between the decoder and an encoder passes the field
// question on and keeps the fields apart when converting.
TEST(Deinterlacing, AColourConverterPassesKeptFieldsOn) {
    const InterlacedCase &c = kInterlaced[0];
    const std::string path = MakeInterlaced(c);
    ASSERT_FALSE(path.empty());
    ComPtr<IBaseFilter> source = CreateFilter(CLSID_AsyncReader), splitter = CreateFilter(CLSID_FfSplitter),
                        decoder = CreateFilter(CLSID_FfDecoder), colour = CreateFilter(CLSID_Colour);
    ComPtr<SinkFilter> sink = PictureSink(PictureFormat::YV12);
    ComPtr<IFileSourceFilter> fs;
    ASSERT_TRUE(SUCCEEDED(source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid())));
    std::u16string wide = Utf8ToWide(path);
    ASSERT_EQ(fs->Load(wide.c_str(), nullptr), S_OK);
    ASSERT_EQ(Pins(source.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(splitter.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
    for (auto &pin : Pins(splitter.Get(), PINDIR_OUTPUT)) {
        if (MajorOf(pin.Get()) == MEDIATYPE_Video) ASSERT_EQ(pin->Connect(Pins(decoder.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
    }
    ASSERT_EQ(Pins(decoder.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(colour.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
    ASSERT_EQ(Pins(colour.Get(), PINDIR_OUTPUT)[0]->Connect(sink->Pin(), nullptr), S_OK);
    ComPtr<IFieldControl> fields;
    ASSERT_TRUE(SUCCEEDED(colour->QueryInterface(IID_IFieldControl, fields.PutVoid())));
    LONG order = -1;
    ASSERT_EQ(fields->GetFieldOrder(&order), S_OK);
    EXPECT_EQ(order, FieldOrder_TopFirst);
    ASSERT_EQ(fields->SetKeepFields(TRUE), S_OK);
    std::vector<IBaseFilter *> chain = {sink.Get(), colour.Get(), decoder.Get(), splitter.Get(), source.Get()};
    for (IBaseFilter *f : chain) f->Pause();
    for (IBaseFilter *f : chain) f->Run(0);
    ASSERT_TRUE(sink->WaitForEnd(60000));
    const std::vector<Picture> pictures = PicturesOf(sink.Get());
    for (IBaseFilter *f : chain) f->Stop();
    for (IBaseFilter *f : chain)
        for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
            for (auto &pin : Pins(f, dir)) pin->Disconnect();
    const Idet kept = Detect(WriteRaw("colour-kept.yuv", pictures), c.width, c.height);
    ASSERT_GT(kept.Total(), 0);
    EXPECT_GE(kept.tff, kept.Total() * 9 / 10) << "TFF " << kept.tff << " BFF " << kept.bff << " progressive " << kept.progressive;
}

TEST(Deinterlacing, ProgressiveSourcesHaveNoFieldOrder) {
    const std::string path = FixtureDir::Get().Make("progressive-order.mp4", "-c:v libx264 -preset ultrafast -an", 0.5,
                                                    "-f lavfi -i testsrc2=size=720x576:rate=25");
    ASSERT_FALSE(path.empty());
    ComPtr<IBaseFilter> source = CreateFilter(CLSID_AsyncReader), splitter = CreateFilter(CLSID_FfSplitter),
                        decoder = CreateFilter(CLSID_FfDecoder);
    ComPtr<IFileSourceFilter> fs;
    ASSERT_TRUE(SUCCEEDED(source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid())));
    std::u16string wide = Utf8ToWide(path);
    ASSERT_EQ(fs->Load(wide.c_str(), nullptr), S_OK);
    ASSERT_EQ(Pins(source.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(splitter.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
    ASSERT_EQ(Pins(splitter.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(decoder.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
    ComPtr<IFieldControl> fields;
    ASSERT_TRUE(SUCCEEDED(decoder->QueryInterface(IID_IFieldControl, fields.PutVoid())));
    LONG order = -1;
    ASSERT_EQ(fields->GetFieldOrder(&order), S_OK);
    EXPECT_EQ(order, FieldOrder_Progressive);
    for (IBaseFilter *f : {decoder.Get(), splitter.Get(), source.Get()})
        for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT})
            for (auto &pin : Pins(f, dir)) pin->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Captures, Interlaced, ::testing::ValuesIn(kInterlaced), FileCaseName());

// A seek mid-stream while the deinterlacer holds a picture: after it the
// pictures are exactly those of a linear run from the frame showing at the
// position (nothing stale from before the seek, the first one deinterlaced
// against its real predecessor).
TEST(Deinterlacing, SeekMidStreamMatchesALinearRun) {
    const InterlacedCase &c = kInterlaced[0];
    const std::string path = MakeInterlaced(c);
    ASSERT_FALSE(path.empty());
    const std::size_t luma = static_cast<std::size_t>(c.width) * c.height;
    auto linear = BuildChain(path, IsPicture, IsPcm, luma);
    ASSERT_EQ(linear->result, S_OK);
    ASSERT_EQ(linear->Run(), S_OK);
    ASSERT_TRUE(linear->WaitForEnd());
    const std::vector<Received> all = linear->video->Samples();
    ASSERT_EQ(all.size(), FrameTimes(path).size());

    auto chain = BuildChain(path, IsPicture, IsPcm, luma);
    ASSERT_EQ(chain->result, S_OK);
    // Hold the first picture so the seek lands while the decoder is
    // mid-stream, the deinterlacer holding the next one.
    std::atomic<bool> open{false};
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
    chain->video->SetGate([&] {
        {
            std::lock_guard l(mu);
            held = true;
        }
        cv.notify_all();
        return open.load();
    });
    ASSERT_EQ(chain->Run(), S_OK);
    {
        std::unique_lock l(mu);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return held; }));
    }
    LONGLONG pos = 10500000;  // 1.05 s: between frames, not a key frame
    ASSERT_EQ(chain->Seeking()->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    open = true;
    chain->video->Kick();
    ASSERT_TRUE(chain->WaitForEnd());
    const std::vector<Received> got = chain->video->Samples();
    ASSERT_FALSE(got.empty());
    std::size_t at = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].start - all[0].start <= pos) at = i;
    EXPECT_LE(got.front().start, 0);
    EXPECT_GT(got.front().end, 0);
    ASSERT_EQ(got.size(), all.size() - at);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].hash, all[at + i].hash) << "picture " << i << " after the seek";
}

TEST(Deinterlacing, ProgressiveSourcesBuildNoGraph) {
    const std::string clip = FixtureDir::Get().Make("progressive.mp4", "-an -c:v libx264 -preset ultrafast -g 12");
    const std::string bars = SdrBars(1280, 720);
    ASSERT_FALSE(clip.empty());
    ASSERT_FALSE(bars.empty());
    const std::uint64_t graphs = PictureFilter::GraphsBuilt();
    Decoded d = Decode(clip, PictureFormat::IYUV);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pictures.size(), FrameTimes(clip).size());
    ASSERT_TRUE(Decode(bars, PictureFormat::RGB32).ok);
    EXPECT_EQ(PictureFilter::GraphsBuilt(), graphs);
}

// ---- colours ---------------------------------------------------------------------------------

class Hdr : public ::testing::TestWithParam<HdrCase> {};

TEST_P(Hdr, ToneMappedBarsMatchTheirSdrVersion) {
    const std::string hdr = HdrBars(GetParam()), sdr = SdrBars(1280, 720);
    ASSERT_FALSE(hdr.empty());
    ASSERT_FALSE(sdr.empty());
    ASSERT_EQ(Probe(hdr, "v:0", "color_transfer"), GetParam().ffTrc);
    // Shown as they are, the bars are washed out: the fixture needs the
    // tone mapping.
    const Rgb raw = FfmpegRed(hdr);
    EXPECT_GT(MaxDiff(raw, {255, 0, 0}), 60) << "untouched red " << raw;

    const std::uint64_t graphs = PictureFilter::GraphsBuilt();
    Decoded h = Decode(hdr, PictureFormat::RGB32), s = Decode(sdr, PictureFormat::RGB32);
    ASSERT_TRUE(h.ok);
    ASSERT_TRUE(s.ok);
    EXPECT_GT(PictureFilter::GraphsBuilt(), graphs);
    ASSERT_EQ(h.pictures.size(), FrameTimes(hdr).size());
    ASSERT_FALSE(s.pictures.empty());
    // Red within a few steps of SDR; the others looser, as 10-bit PQ or
    // HLG through the BT.2020-to-BT.709 matrix leaves a channel that should
    // be 0 a little above it (green's red reads 12 to 25).
    for (const Picture &p : {h.pictures.front(), h.pictures.back()})
        for (int i = 0; i < 8; ++i) {
            const Rgb got = BarMean(p, h.type, i), want = BarMean(s.pictures.front(), s.type, i);
            EXPECT_LT(MaxDiff(got, want), i == kRed ? 10 : 32) << "bar " << i << ": tone-mapped " << got << ", SDR " << want;
        }
}

INSTANTIATE_TEST_SUITE_P(Bars, Hdr, ::testing::ValuesIn(kHdr), [](const auto &info) { return std::string(info.param.name); });

TEST(Colours, HdBt709BarsComeOutInTheirOwnRgbAndStayBt709InYuv) {
    const std::string bars = SdrBars(1280, 720);
    ASSERT_FALSE(bars.empty());
    Decoded rgb = Decode(bars, PictureFormat::RGB32);
    ASSERT_TRUE(rgb.ok);
    ASSERT_FALSE(rgb.pictures.empty());
    for (int i = 0; i < 8; ++i) {
        const Rgb got = BarMean(rgb.pictures.front(), rgb.type, i);
        EXPECT_LT(MaxDiff(got, {double(kBars[i][0]), double(kBars[i][1]), double(kBars[i][2])}), 6) << "bar " << i << ": " << got;
    }
    // HD YUV between filters is BT.709: the red bar keeps its BT.709 code
    // values (BT.601 would make it Y 81).
    Decoded yuv = Decode(bars, PictureFormat::IYUV);
    ASSERT_TRUE(yuv.ok);
    ASSERT_FALSE(yuv.pictures.empty());
    const Rgb red = BarMeanYuv(yuv.pictures.front(), yuv.type, kRed);
    EXPECT_LT(MaxDiff(red, {63, 102, 240}), 4) << red;
}

TEST(Colours, SdSourceTaggedBt709IsConvertedToTheSdConvention) {
    const std::string bars = SdrBars(640, 360);
    ASSERT_FALSE(bars.empty());
    ASSERT_EQ(Probe(bars, "v:0", "color_space"), "bt709");
    Decoded yuv = Decode(bars, PictureFormat::IYUV);
    ASSERT_TRUE(yuv.ok);
    ASSERT_FALSE(yuv.pictures.empty());
    // BT.601 red in limited range.
    const Rgb red = BarMeanYuv(yuv.pictures.front(), yuv.type, kRed);
    EXPECT_LT(MaxDiff(red, {81, 90, 240}), 4) << red;
    Decoded rgb = Decode(bars, PictureFormat::RGB32);
    ASSERT_TRUE(rgb.ok);
    ASSERT_FALSE(rgb.pictures.empty());
    for (int i = 0; i < 8; ++i) {
        const Rgb got = BarMean(rgb.pictures.front(), rgb.type, i);
        EXPECT_LT(MaxDiff(got, {double(kBars[i][0]), double(kBars[i][1]), double(kBars[i][2])}), 6) << "bar " << i << ": " << got;
    }
}

// An interlaced HLG broadcast: deinterlaced first, then tone-mapped. Bars
// on top, fast motion below.
TEST(Colours, InterlacedHlgIsDeinterlacedAndToneMapped) {
    const std::string path = FixtureDir::Get().Make(
        "hlg_tff.ts",
        "-filter_complex \"[1]format=gbrp[b];[0][b]overlay=0:H-h:format=gbrp," + ToYuv("arib-std-b67", "2020", "2020_ncl", "yuv420p10le") +
            ",tinterlace=mode=interleave_top,setfield=tff\""
            " -c:v libx264 -preset ultrafast -crf 10 -pix_fmt yuv420p10le -flags +ildct+ilme -x264opts tff=1"
            " -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc",
        1.0, BarsInput(720, 576, "50") + " -f lavfi -i testsrc2=size=720x288:rate=50");
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(Probe(path, "v:0", "field_order"), "tt");
    Decoded d = Decode(path, PictureFormat::IYUV);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.pictures.size(), FrameTimes(path).size());
    const Idet after = Detect(WriteRaw("hlg_tff.out.yuv", d.pictures), 720, 576);
    EXPECT_LE(after.Interlaced(), after.Total() / 10) << "TFF " << after.tff << " BFF " << after.bff;
    // SD: BT.601 limited red, near SDR white's level.
    const Rgb red = BarMeanYuv(d.pictures[d.pictures.size() / 2], d.type, kRed, 0.1, 0.4);
    EXPECT_LT(MaxDiff(red, {81, 90, 240}), 8) << red;
}

// ---- the picture filter alone ----------------------------------------------------------------

FramePtr Frame(int format, std::int64_t pts, bool interlaced, int trc = AVCOL_TRC_BT709) {
    FramePtr f = MakeFrame();
    f->format = format;
    f->width = 64;
    f->height = 48;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    // Flat grey whose level changes with the time.
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    const int depth = d->comp[0].depth, luma = static_cast<int>(40 + (pts / 400000) % 150);
    for (int p = 0; p < 3; ++p) {
        const int rows = p ? 48 >> d->log2_chroma_h : 48, cols = p ? 64 >> d->log2_chroma_w : 64;
        const int v = (p ? 128 : luma) << (depth - 8);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                std::uint8_t *at = f->data[p] + y * f->linesize[p];
                if (depth > 8)
                    reinterpret_cast<std::uint16_t *>(at)[x] = static_cast<std::uint16_t>(v);
                else
                    at[x] = static_cast<std::uint8_t>(v);
            }
    }
    f->pts = pts;
    f->pkt_duration = 400000;
    f->interlaced_frame = interlaced;
    f->top_field_first = 1;
    f->color_trc = static_cast<AVColorTransferCharacteristic>(trc);
    f->color_primaries = trc == AVCOL_TRC_BT709 ? AVCOL_PRI_BT709 : AVCOL_PRI_BT2020;
    f->colorspace = trc == AVCOL_TRC_BT709 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT2020_NCL;
    f->color_range = AVCOL_RANGE_MPEG;
    return f;
}

std::vector<FramePtr> PullAll(PictureFilter &filter) {
    std::vector<FramePtr> out;
    for (FramePtr f = MakeFrame(); filter.Pull(f.get()); f = MakeFrame()) out.push_back(std::move(f));
    return out;
}

bool AvFilterMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libavfilter.so") != std::string::npos) return true;
    return false;
}

// Run in a process of its own by the test below: a fresh process has loaded
// nothing yet.
TEST(LibavfilterOnDemand, Child) {
    if (!std::getenv("VELORIN_AVFILTER_CHILD")) GTEST_SKIP() << "run by LibavfilterOnDemand.OpenedByTheFirstPictureThatNeedsIt";
    ASSERT_FALSE(AvFilterMapped()) << "loaded with the media library";
    PictureFilter filter;
    // Progressive SDR pictures, as most conversions and every thumbnail of
    // a phone clip have, need no filtering and no libavfilter.
    for (int i = 0; i < 3; ++i) filter.Push(Frame(AV_PIX_FMT_YUV420P, i * 400000LL, false).get());
    ASSERT_EQ(PullAll(filter).size(), 3u);
    ASSERT_FALSE(AvFilterMapped()) << "opened for pictures that need no filter";
    filter.Push(Frame(AV_PIX_FMT_YUV420P, 3 * 400000LL, true).get());
    filter.Push(Frame(AV_PIX_FMT_YUV420P, 4 * 400000LL, true).get());
    EXPECT_TRUE(filter.Deinterlacing());
    EXPECT_EQ(PullAll(filter).size(), 1u) << "bwdif holds one picture";
    EXPECT_TRUE(AvFilterMapped());
}

TEST(LibavfilterOnDemand, OpenedByTheFirstPictureThatNeedsIt) {
    int status = -1;
    const std::string out = Capture("VELORIN_AVFILTER_CHILD=1 " + testsupport::Quote(std::filesystem::read_symlink("/proc/self/exe").string()) +
                                        " --gtest_filter=LibavfilterOnDemand.Child 2>&1",
                                    &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(PictureFilterAlone, DrainGivesBackTheHeldPictureAndResetDropsIt) {
    PictureFilter filter;
    std::vector<FramePtr> out;
    for (int i = 0; i < 5; ++i) {
        FramePtr f = Frame(AV_PIX_FMT_YUV420P, i * 400000LL, true);
        filter.Push(f.get());
        for (auto &o : PullAll(filter)) out.push_back(std::move(o));
    }
    EXPECT_TRUE(filter.Deinterlacing());
    EXPECT_FALSE(filter.ToneMapping());
    EXPECT_EQ(out.size(), 4u) << "bwdif holds one picture";
    filter.Drain();
    for (auto &o : PullAll(filter)) out.push_back(std::move(o));
    EXPECT_FALSE(filter.HasGraph());
    ASSERT_EQ(out.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[i]->pts, i * 400000LL);
        EXPECT_EQ(out[i]->pkt_duration, 400000);
        EXPECT_FALSE(out[i]->interlaced_frame);
    }

    // A seek: what was held is dropped, and the next picture starts afresh.
    for (int i = 0; i < 3; ++i) filter.Push(Frame(AV_PIX_FMT_YUV420P, i * 400000LL, true).get());
    filter.Reset();
    EXPECT_TRUE(PullAll(filter).empty());
    EXPECT_FALSE(filter.HasGraph());
    filter.Push(Frame(AV_PIX_FMT_YUV420P, 9 * 400000LL, false).get());
    ASSERT_EQ(PullAll(filter).size(), 1u) << "progressive after the seek passes straight through";
    EXPECT_FALSE(filter.HasGraph());
}

TEST(PictureFilterAlone, PrimedPictureIsOnlyANeighbour) {
    PictureFilter filter;
    filter.Prime(Frame(AV_PIX_FMT_YUV420P, -400000, true).get());
    filter.Push(Frame(AV_PIX_FMT_YUV420P, 0, true).get());
    filter.Drain();
    std::vector<FramePtr> out = PullAll(filter);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->pts, -400000) << "the caller drops what ends before the start";
    EXPECT_EQ(out[1]->pts, 0);

    // Tone mapping alone needs no neighbour: a primed picture costs nothing.
    PictureFilter hdr;
    hdr.Prime(Frame(AV_PIX_FMT_YUV420P10LE, -400000, false, AVCOL_TRC_SMPTE2084).get());
    hdr.Push(Frame(AV_PIX_FMT_YUV420P10LE, 0, false, AVCOL_TRC_SMPTE2084).get());
    out = PullAll(hdr);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->pts, 0);
    EXPECT_EQ(out[0]->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(out[0]->color_trc, AVCOL_TRC_BT709);
    EXPECT_EQ(out[0]->colorspace, AVCOL_SPC_BT709);
    EXPECT_EQ(out[0]->color_range, AVCOL_RANGE_MPEG);
}

// HDR R'G'B' (0..1, in the stream's transfer, BT.2020 primaries) as a
// 512x256 10-bit BT.2020 limited-range 4:2:0 picture: a grey ramp, 100% and
// 75% bars, a saturated hue sweep and a half-saturated one darkening down
// the rows.
FramePtr HdrPattern(int trc) {
    constexpr int w = 512, h = 256;
    FramePtr f = MakeFrame();
    f->format = AV_PIX_FMT_YUV420P10LE;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    auto hue = [](double t, double sat, double value) {
        double rgb[3];
        for (int c = 0; c < 3; ++c) {
            const double k = std::fmod(5.0 - 2 * c + t * 6, 6.0);
            rgb[c] = value * (1 - sat * std::clamp(std::min(k, 4 - k), 0.0, 1.0));
        }
        return std::array<double, 3>{rgb[0], rgb[1], rgb[2]};
    };
    auto rgbAt = [&](int x, int y) -> std::array<double, 3> {
        const double t = x / double(w - 1);
        switch (y / 64) {
        case 0: return {t, t, t};
        case 1: {
            const double level = y < 96 ? 1.0 : 0.75;
            const std::uint8_t *bar = kBars[x * 8 / w];
            return {bar[0] / 255.0 * level, bar[1] / 255.0 * level, bar[2] / 255.0 * level};
        }
        case 2: return hue(t, 1.0, 0.75);
        default: return hue(t, 0.5, 1.0 - (y - 192) / 80.0);
        }
    };
    constexpr double kr = 0.2627, kb = 0.0593;
    auto yuv = [&](int x, int y) {
        const auto [r, g, b] = rgbAt(x, y);
        const double luma = kr * r + (1 - kr - kb) * g + kb * b;
        return std::array<double, 3>{luma, (b - luma) / (2 * (1 - kb)), (r - luma) / (2 * (1 - kr))};
    };
    auto code = [](double v) { return static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 1023L)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<std::uint16_t *>(f->data[0] + y * f->linesize[0])[x] = code(64 + 876 * yuv(x, y)[0]);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
            for (int p = 1; p < 3; ++p) {
                double c = 0;
                for (int d = 0; d < 4; ++d) c += yuv(2 * x + d % 2, 2 * y + d / 2)[p] / 4;
                reinterpret_cast<std::uint16_t *>(f->data[p] + y * f->linesize[p])[x] = code(512 + 896 * c);
            }
    f->pts = 0;
    f->pkt_duration = 400000;
    f->color_trc = static_cast<AVColorTransferCharacteristic>(trc);
    f->color_primaries = AVCOL_PRI_BT2020;
    f->colorspace = AVCOL_SPC_BT2020_NCL;
    f->color_range = AVCOL_RANGE_MPEG;
    return f;
}

struct TableCase {
    const char *name;
    int trc;
    unsigned maxCll;  // 0: none stated
};
// Test names and failures show the case by its name, not as bytes.
inline void PrintTo(const TableCase &c, std::ostream *os) { *os << c.name; }

const TableCase kTableCases[] = {{"hlg", AVCOL_TRC_ARIB_STD_B67, 0}, {"pq", AVCOL_TRC_SMPTE2084, 0}, {"pq4000", AVCOL_TRC_SMPTE2084, 4000}};

class ToneMapTable : public ::testing::TestWithParam<TableCase> {};

// The colour table the decoder tone-maps through looks like the full chain
// run on every picture: per plane, on average within 2 of 255, and hardly
// a sample off by more than 8.
TEST_P(ToneMapTable, MatchesTheFullChain) {
    FramePtr in = HdrPattern(GetParam().trc);
    ASSERT_TRUE(in);
    if (GetParam().maxCll) {
        AVContentLightMetadata *cll = av_content_light_metadata_create_side_data(in.get());
        ASSERT_TRUE(cll);
        cll->MaxCLL = GetParam().maxCll;
    }
    struct Exact {
        explicit Exact(bool on) { PictureFilter::SetExactToneMapping(on); }
        ~Exact() { PictureFilter::SetExactToneMapping(false); }
    };
    FramePtr out[2];
    for (int exact = 0; exact < 2; ++exact) {
        Exact mode(exact);
        PictureFilter filter;
        filter.Push(in.get());
        EXPECT_TRUE(filter.ToneMapping());
        EXPECT_EQ(filter.ToneMappingByTable(), !exact);
        std::vector<FramePtr> got = PullAll(filter);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0]->format, AV_PIX_FMT_YUV420P);
        out[exact] = std::move(got[0]);
    }
    for (int p = 0; p < 3; ++p) {
        const int rows = p ? 128 : 256, cols = p ? 256 : 512;
        double sum = 0;
        int off = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {
                const int d = std::abs(out[0]->data[p][y * out[0]->linesize[p] + x] - out[1]->data[p][y * out[1]->linesize[p] + x]);
                sum += d;
                off += d > 8;
            }
        EXPECT_LE(sum / (rows * cols), 2.0) << "plane " << p;
        // A few samples may stray further: the most saturated BT.2020
        // highlights, mostly where 4:2:0 chroma straddles a hard edge.
        EXPECT_LE(off, rows * cols / 200) << "plane " << p << ": samples off by more than 8";
    }
}

// Pictures without a time, progressive or interlaced, are tone-mapped all
// the same (the table's filter would let them by untouched) and keep
// having no time.
TEST(ToneMapTableAlone, PicturesWithoutATimeAreToneMapped) {
    for (bool interlaced : {false, true}) {
        FramePtr want;
        for (bool exact : {true, false}) {
            PictureFilter::SetExactToneMapping(exact);
            PictureFilter filter;
            std::vector<FramePtr> out;
            for (int i = 0; i < 3; ++i) {
                FramePtr f = HdrPattern(AVCOL_TRC_ARIB_STD_B67);
                f->pts = AV_NOPTS_VALUE;
                f->interlaced_frame = interlaced;
                filter.Push(f.get());
                for (auto &o : PullAll(filter)) out.push_back(std::move(o));
            }
            filter.Drain();
            for (auto &o : PullAll(filter)) out.push_back(std::move(o));
            PictureFilter::SetExactToneMapping(false);
            ASSERT_EQ(out.size(), 3u) << "interlaced " << interlaced;
            for (const FramePtr &o : out) {
                EXPECT_EQ(o->pts, AV_NOPTS_VALUE);
                ASSERT_EQ(o->format, AV_PIX_FMT_YUV420P);
            }
            if (exact) {
                want = std::move(out.back());
                continue;
            }
            // The red bar.
            const int at = 100 * out.back()->linesize[0] + 5 * 64 + 32, was = want->data[0][100 * want->linesize[0] + 5 * 64 + 32];
            EXPECT_NEAR(out.back()->data[0][at], was, 4) << "interlaced " << interlaced;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ToneMapTable, ::testing::ValuesIn(kTableCases), [](const auto &info) { return std::string(info.param.name); });

std::mutex logMu;
int filterWarnings = 0;

void CountWarnings(void *, int level, const char *fmt, va_list) {
    std::lock_guard l(logMu);
    if (level <= AV_LOG_WARNING && std::strstr(fmt, "picture filter")) ++filterWarnings;
}

TEST(PictureFilterAlone, AFailingGraphPassesPicturesThroughAndSaysSoOnce) {
    // A PQ stream whose matrix is a reserved value: zimg finds no path.
    filterWarnings = 0;
    av_log_set_callback(CountWarnings);
    PictureFilter filter;
    std::vector<FramePtr> out;
    for (int i = 0; i < 4; ++i) {
        FramePtr f = Frame(AV_PIX_FMT_YUV420P10LE, i * 400000LL, false, AVCOL_TRC_SMPTE2084);
        f->colorspace = AVCOL_SPC_RESERVED;
        filter.Push(f.get());
        for (auto &o : PullAll(filter)) out.push_back(std::move(o));
    }
    filter.Drain();
    for (auto &o : PullAll(filter)) out.push_back(std::move(o));
    av_log_set_callback(av_log_default_callback);
    ASSERT_EQ(out.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i]->pts, i * 400000LL);
        EXPECT_EQ(out[i]->format, AV_PIX_FMT_YUV420P10LE) << "unchanged";
    }
    EXPECT_EQ(filterWarnings, 1);
}

}  // namespace
