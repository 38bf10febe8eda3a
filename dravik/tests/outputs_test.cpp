// Output types 23..32 (H.264, HEVC, AV1, VP9 with AAC or Opus; the AVC
// modes of the handheld players; AAC, FLAC and Opus songs) through real
// graphs, read back by ffprobe, the ffmpeg command and, where installed,
// GStreamer's discoverer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "graph.h"
#include "probe.h"

using namespace dravik;
using namespace dravik::test;

namespace {

class Clips {
public:
    static Clips &Get() {
        static Clips c;
        return c;
    }
    // A phone-like clip: fine grain on moving detail, 29.97 fps, H.264 at
    // a phone's generous rate + AAC 48 kHz, 3 s.
    std::string Phone() {
        return Make("phone.mp4",
                    "-f lavfi -i \"testsrc2=size=640x360:rate=30000/1001,noise=alls=8:allf=t,gblur=sigma=0.6\" "
                    "-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 3 -c:v libx264 -b:v 4M -g 60 -c:a aac");
    }
    // PAL: 352x288 at 25 fps, MPEG-4 Part 2 + PCM 44.1 kHz in Matroska, 3 s.
    std::string Pal() {
        return Make("pal.mkv",
                    "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=330:sample_rate=44100 -ac 2 "
                    "-t 3 -c:v mpeg4 -q:v 3 -c:a pcm_s16le");
    }
    // Strong grain everywhere, 6 s: a rate the encoder must hold rather
    // than one it could never reach.
    std::string Grainy() {
        return Make("grainy.mkv",
                    "-f lavfi -i \"testsrc2=size=640x360:rate=30000/1001,noise=alls=12:allf=t\" "
                    "-f lavfi -i sine=sample_rate=48000 -ac 2 -t 6 -c:v mpeg4 -q:v 2 -c:a pcm_s16le");
    }

private:
    std::string Make(const std::string &name, const std::string &args) { return dir_.Make(name, args); }
    testsupport::MediaFolder dir_;
};

using testsupport::ProbeFlat;

std::string Get(const std::map<std::string, std::string> &kv, const std::string &key) {
    auto it = kv.find(key);
    return it == kv.end() ? std::string() : it->second;
}

// Bytes of all packets of the first stream of a kind ("v", "a").
std::int64_t StreamBytes(const std::string &file, const char *kind) {
    const std::string out = Capture(std::string("ffprobe -v error -select_streams ") + kind +
                                  ":0 -show_entries packet=size -of csv=p=0 " + Quote(file) + " 2>/dev/null");
    std::int64_t total = 0;
    std::size_t pos = 0;
    while (pos < out.size()) {
        total += std::atoll(out.c_str() + pos);
        const std::size_t nl = out.find('\n', pos);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return total;
}

// Average PSNR (dB) of the pictures of `file` against those of `source`,
// paired by their order.
double Psnr(const std::string &file, const std::string &source) {
    const std::string out = Capture("ffmpeg -nostdin -i " + Quote(file) + " -i " + Quote(source) +
                                  " -lavfi '[0:v]settb=1/30,setpts=N[a];[1:v]settb=1/30,setpts=N[b];[a][b]psnr' "
                                  "-f null - 2>&1");
    const auto p = out.find("average:");
    return p == std::string::npos ? 0 : std::atof(out.c_str() + p + 8);
}

// GStreamer's view of the file: "" when the discoverer is not installed;
// otherwise its output, with "OK" first when it read the file through.
std::string Discover(const std::string &file) {
    if (Capture("command -v gst-discoverer-1.0 2>/dev/null").empty()) return "";
    int status = 0;
    const std::string out = Capture("gst-discoverer-1.0 " + Quote(file) + " 2>&1", &status);
    return (status == 0 && out.find("Done discovering") != std::string::npos ? "OK\n" : "FAILED\n") + out;
}

Mpeg2Parameter RecordFor(int type, const std::string &target, int w, int h, int rateNum, int rateDen) {
    Mpeg2Parameter p = ConversionGraph::Record(type, target.c_str());
    p.FrameWidth = w;
    p.FrameHeight = h;
    p.FrameRate = rateNum;  // 0: the source's rate
    p.FrameRateBase = rateDen;
    p.VbrType = VbrTypeConstantQuality;
    p.OutputQuality = kQualityLevelDefault;
    p.SampleRate = 44100;
    return p;
}

bool Convert(const std::string &source, const Mpeg2Parameter &p, std::string *why) {
    ConversionGraph g;
    if (!g.Open(source, OutputTypes::IsAudioOnly(p.OutputType))) {
        *why = g.why;
        return false;
    }
    g.Deliver(p);
    const long code = g.RunToEnd();
    g.control->Stop();
    char error[1024] = {};
    g.info->GetLastErrorText(error, sizeof error);
    *why = "run ended with " + std::to_string(code) + ": " + error;
    return code == EC_COMPLETE;
}

struct OutputCase {
    int type;
    const char *ext;
    bool pal;              // source: PAL clip (else the phone clip)
    int w, h;              // asked (and expected) size; 0: audio only
    int rateNum, rateDen;  // asked rate; 0: the source's
    double fps;            // expected
    const char *format;    // ffprobe's format name
    const char *brand;     // MP4 family's major brand, or null
    const char *video, *tag, *profile;
    int level;             // 0: not fixed
    const char *audio;
    int sampleRate;
};
void PrintTo(const OutputCase &c, std::ostream *os) { *os << "type " << c.type; }

constexpr const char *kMp4 = "mov,mp4,m4a,3gp,3g2,mj2";

}  // namespace

class TodayTypes : public ::testing::TestWithParam<OutputCase> {};

TEST_P(TodayTypes, CodecContainerSizeRateAndAFullDecode) {
    const OutputCase c = GetParam();
    const std::string source = c.pal ? Clips::Get().Pal() : Clips::Get().Phone();
    ASSERT_TRUE(std::filesystem::exists(source));
    TempDir out;
    const std::string file = out.File(std::string("out") + c.ext);
    std::string why;
    ASSERT_TRUE(Convert(source, RecordFor(c.type, file, c.w, c.h, c.rateNum, c.rateDen), &why)) << why;

    const ProbeInfo info = Probe(file);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.format, c.format);
    EXPECT_NEAR(info.duration, 3.0, 0.15);
    const auto kv = ProbeFlat("-show_entries format_tags=major_brand:stream=codec_type,codec_tag_string,profile,level,"
                         "color_primaries,color_space", file);
    if (c.brand) {
        EXPECT_EQ(Get(kv, "format.tags.major_brand"), c.brand);
    }
    const StreamInfo *v = info.Find("video");
    if (c.video) {
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(Get(kv, "streams.stream.0.codec_type"), "video");
        EXPECT_EQ(v->codec, c.video);
        EXPECT_EQ(v->width, c.w);
        EXPECT_EQ(v->height, c.h);
        EXPECT_NEAR(v->frameRate, c.fps, 0.01);
        if (c.tag) {
            EXPECT_EQ(Get(kv, "streams.stream.0.codec_tag_string"), c.tag);
        }
        if (c.profile) {
            EXPECT_EQ(Get(kv, "streams.stream.0.profile"), c.profile);
        }
        if (c.level) {
            EXPECT_EQ(Get(kv, "streams.stream.0.level"), std::to_string(c.level));
        }
        // Below 720 lines: BT.601, tagged as NTSC or PAL by the size.
        const std::string primaries = c.h > 480 ? "bt470bg" : "smpte170m";
        EXPECT_EQ(Get(kv, "streams.stream.0.color_primaries"), primaries);
        EXPECT_EQ(Get(kv, "streams.stream.0.color_space"), primaries == "bt470bg" ? "bt470bg" : "smpte170m");
    } else {
        EXPECT_EQ(v, nullptr);
    }
    const StreamInfo *a = info.Find("audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codec, c.audio);
    EXPECT_EQ(a->sampleRate, c.sampleRate);
    EXPECT_EQ(a->channels, 2);
    EXPECT_EQ(DecodeErrors(file), "");
    // GStreamer, where it has the plugins for the file: its own demuxer
    // finds every stream.
    const std::string gst = Discover(file);
    if (!gst.empty() && gst.find("Missing plugins") == std::string::npos) {
        EXPECT_EQ(gst.substr(0, 3), "OK\n") << gst;
        if (c.video) {
            EXPECT_NE(gst.find("video #"), std::string::npos) << gst;
        }
        EXPECT_NE(gst.find("audio #"), std::string::npos) << gst;
    }
}

// The record asks for the source's rate (FrameRate 0) except where a case
// names one; sizes are the job's, letterboxed where the shapes differ.
INSTANTIATE_TEST_SUITE_P(
    Outputs, TodayTypes,
    ::testing::Values(
        OutputCase{OutputTypes::H264, ".mp4", false, 640, 360, 0, 1, 29.97, kMp4, "isom", "h264", "avc1", "High", 0, "aac", 44100},
        OutputCase{OutputTypes::Hevc, ".mp4", true, 352, 288, 0, 1, 25.0, kMp4, "isom", "hevc", "hvc1", nullptr, 0, "aac", 44100},
        OutputCase{OutputTypes::Av1, ".mp4", false, 426, 240, 25, 1, 25.0, kMp4, "isom", "av1", "av01", nullptr, 0, "aac", 44100},
        OutputCase{OutputTypes::Av1Opus, ".mp4", true, 352, 288, 0, 1, 25.0, kMp4, "isom", "av1", "av01", nullptr, 0, "opus", 48000},
        OutputCase{OutputTypes::WebM, ".webm", false, 640, 360, 0, 1, 29.97, "matroska,webm", nullptr, "vp9", nullptr, nullptr, 0, "opus", 48000},
        OutputCase{OutputTypes::PspAvc, ".mp4", false, 480, 272, 0, 1, 29.97, kMp4, "MSNV", "h264", "avc1", "Main", 30, "aac", 24000},
        OutputCase{OutputTypes::IpodAvc, ".m4v", true, 640, 480, 0, 1, 25.0, kMp4, "M4V ", "h264", "avc1", "Constrained Baseline", 30, "aac", 44100},
        OutputCase{OutputTypes::M4a, ".m4a", false, 0, 0, 0, 1, 0, kMp4, "M4A ", nullptr, nullptr, nullptr, 0, "aac", 44100},
        OutputCase{OutputTypes::Flac, ".flac", true, 0, 0, 0, 1, 0, "flac", nullptr, nullptr, nullptr, nullptr, 0, "flac", 44100},
        OutputCase{OutputTypes::Opus, ".opus", false, 0, 0, 0, 1, 0, "ogg", nullptr, nullptr, nullptr, nullptr, 0, "opus", 48000}),
    [](const ::testing::TestParamInfo<OutputCase> &i) { return "Type" + std::to_string(i.param.type); });

// A bit rate is held over the file by the rate-control buffer, also on
// grain that would take far more; the iPod mode never goes above its
// player's peak whatever is asked.
TEST(TodayRates, BitRateHeldWithinFifteenPercent) {
    const std::string source = Clips::Get().Grainy();
    struct Case { int type; const char *ext; int asked; double want; } cases[] = {
        {OutputTypes::H264, ".mp4", 1000000, 1000000},  {OutputTypes::Hevc, ".mp4", 1000000, 1000000},
        {OutputTypes::Av1, ".mp4", 1000000, 1000000},   {OutputTypes::WebM, ".webm", 1000000, 1000000},
        {OutputTypes::IpodAvc, ".m4v", 3000000, 1500000},
    };
    TempDir out;
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        const std::string file = out.File("rate" + std::to_string(c.type) + c.ext);
        Mpeg2Parameter p = RecordFor(c.type, file, 640, 360, 0, 1);
        p.VbrType = 1;
        p.VideoBitsPerSec = c.asked;
        std::string why;
        ASSERT_TRUE(Convert(source, p, &why)) << why;
        const ProbeInfo info = Probe(file);
        ASSERT_NEAR(info.duration, 6.0, 0.15);
        const double bits = StreamBytes(file, "v") * 8.0 / info.duration;
        std::printf("type %d asked %d: video %.0f bit/s (%+.1f %%)\n", c.type, c.asked, bits, (bits / c.want - 1) * 100);
        EXPECT_NEAR(bits, c.want, c.want * 0.15);
        EXPECT_EQ(CountFrames(file), 180);
        EXPECT_EQ(DecodeErrors(file), "");
    }
}

// The default quality level loses nothing visible (40 dB PSNR and up)
// and still makes the file smaller than the phone's.
TEST(TodayRates, DefaultQualityLevelIsCleanAndSmallerThanThePhoneClip) {
    const std::string source = Clips::Get().Phone();
    const std::int64_t sourceBytes = StreamBytes(source, "v");
    ASSERT_GT(sourceBytes, 0);
    TempDir out;
    for (int type : {OutputTypes::H264, OutputTypes::Hevc, OutputTypes::Av1, OutputTypes::WebM}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const std::string file = out.File("q" + std::to_string(type) + (type == OutputTypes::WebM ? ".webm" : ".mp4"));
        Mpeg2Parameter p = RecordFor(type, file, 640, 360, 0, 1);
        p.OutputQuality = 6;  // out of the scale: the default level
        std::string why;
        ASSERT_TRUE(Convert(source, p, &why)) << why;
        const double psnr = Psnr(file, source);
        const std::int64_t bytes = StreamBytes(file, "v");
        std::printf("type %d level 2: PSNR %.2f dB, video %lld bytes (source %lld)\n", type, psnr,
                    static_cast<long long>(bytes), static_cast<long long>(sourceBytes));
        EXPECT_GE(psnr, 40.0);
        EXPECT_LT(bytes, sourceBytes);
        EXPECT_EQ(CountFrames(file), CountFrames(source));
    }
}
