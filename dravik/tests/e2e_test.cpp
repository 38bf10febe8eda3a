// End to end through real graphs: the framework's file source, splitter and
// decoders feed the encoder, as in a conversion.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "graph.h"
#include "platform/testpoint.h"
#include "probe.h"

using namespace dravik;
using namespace dravik::test;

namespace {

// Sources made once per run with the ffmpeg command.
class Sources {
public:
    static Sources &Get() {
        static Sources s;
        return s;
    }
    // 640x480 29.97 fps, stereo 44.1 kHz tone.
    std::string Standard(double seconds) {
        return Make("std" + std::to_string(static_cast<int>(seconds * 10)) + ".avi",
                    "-f lavfi -i testsrc=size=640x480:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                    "-ac 2 -t " + std::to_string(seconds) + " -c:v mpeg4 -q:v 4 -c:a pcm_s16le");
    }
    // A small clip for many short runs.
    std::string Small() {
        return Make("small.avi",
                    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 -ac 2 -t 2 "
                    "-c:v mpeg4 -q:v 4 -c:a pcm_s16le");
    }
    // 720x576 white picture: the bars are all that is dark.
    std::string White576() {
        return Make("white576.avi",
                    "-f lavfi -i color=c=white:size=720x576:rate=25 -f lavfi -i sine=sample_rate=44100 -ac 2 -t 2 "
                    "-c:v mpeg4 -q:v 2 -c:a pcm_s16le");
    }

    // A PAL capture stored 720x576 and shown at 16:9 (64:45 pixels).
    std::string Anamorphic576() {
        return Make("anamorphic576.mkv",
                    "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=44100 -ac 2 -t 2 "
                    "-vf setsar=64/45 -c:v mpeg4 -q:v 3 -c:a pcm_s16le");
    }
    // Captures with fast motion, 2 s: PAL woven top field first in
    // MPEG-2, NTSC woven bottom field first in H.264, and PAL progressive
    // (testsrc: testsrc2's sharp moving edges look woven to idet even in
    // whole pictures).
    std::string InterlacedPal() {
        return Make("pal_tff.mpg",
                    "-f lavfi -i \"testsrc2=size=720x576:rate=50,tinterlace=mode=interleave_top,setfield=tff\" "
                    "-f lavfi -i sine=sample_rate=44100 -ac 2 -t 2 -c:v mpeg2video -q:v 3 -flags +ildct+ilme -top 1 "
                    "-c:a mp2");
    }
    std::string InterlacedNtsc() {
        return Make("ntsc_bff.mp4",
                    "-f lavfi -i \"testsrc2=size=720x480:rate=60000/1001,tinterlace=mode=interleave_bottom,setfield=bff\" "
                    "-f lavfi -i sine=sample_rate=44100 -ac 2 -t 2 -c:v libx264 -flags +ildct+ilme -x264opts bff=1 "
                    "-c:a aac");
    }
    std::string ProgressivePal() {
        return Make("pal_progressive.mpg",
                    "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=44100 -ac 2 -t 2 "
                    "-c:v mpeg2video -q:v 3 -c:a mp2");
    }
    // Black pictures with a three-picture white flash every 30 pictures
    // from picture 30 on, and a 100 ms 1 kHz beep starting with each flash;
    // 4 s at num/den pictures a second.
    std::string FlashAndBeep(int num, int den) {
        const std::string period = std::to_string(30.0 * den / num);
        return Make("flash" + std::to_string(num) + "_" + std::to_string(den) + ".avi",
                    "-f lavfi -i \"color=c=black:s=320x240:r=" + std::to_string(num) + "/" + std::to_string(den) +
                        ",drawbox=c=white:t=fill:enable='gte(n,30)*lt(mod(n,30),3)'\" -f lavfi -i "
                        "\"aevalsrc='0.5*sin(2*PI*1000*t)*gte(t," + period + ")*lt(mod(t," + period +
                        "),0.1)':s=44100:c=stereo\" -t 4 -c:v mpeg4 -q:v 2 -c:a pcm_s16le");
    }

    // 3 s of pictures at num/den a second and no sound, as an animated
    // picture or a screen capture has.
    std::string Silent(int num, int den) {
        return Make("silent" + std::to_string(num) + "_" + std::to_string(den) + ".avi",
                    "-f lavfi -i testsrc=size=320x240:rate=" + std::to_string(num) + "/" + std::to_string(den) +
                        " -t 3 -c:v mpeg4 -q:v 4");
    }

private:
    std::string Make(const std::string &name, const std::string &args) { return dir_.Make(name, args); }
    testsupport::MediaFolder dir_;
};

struct TypeCase {
    int type;
    const char *ext;
    const char *format;
    const char *video;
    int w, h;
    double fps;
    const char *audio;
    int rate, channels;
};
void PrintTo(const TypeCase &c, std::ostream *os) { *os << "type " << c.type; }

}  // namespace

class GraphTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(GraphTypes, EveryOutputTypePlays) {
    const TypeCase c = GetParam();
    const std::string src = Sources::Get().Standard(3);
    ASSERT_TRUE(std::filesystem::exists(src));
    TempDir out;
    const std::string target = c.type == 2 ? out.Path() : out.File(std::string("movie") + c.ext);
    const bool audioOnly = OutputTypes::IsAudioOnly(c.type);
    ConversionGraph g;
    ASSERT_TRUE(g.Open(src, audioOnly)) << g.why;
    Mpeg2Parameter p = ConversionGraph::Record(c.type, target.c_str());
    if (c.h == 144) {
        p.FrameWidth = 176;
        p.FrameHeight = 144;
    }
    g.Deliver(p);
    ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
    ASSERT_EQ(g.control->Stop(), S_OK);

    const std::string file = c.type == 2 ? out.File("MPEG2_1.vob") : target;
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    ProbeInfo info = Probe(file);
    ASSERT_TRUE(info.ok);
    EXPECT_NE(info.format.find(c.format), std::string::npos) << info.format;
    const StreamInfo *v = info.Find("video");
    if (c.video) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->codec, c.video);
        EXPECT_EQ(v->width, c.w);
        EXPECT_EQ(v->height, c.h);
        EXPECT_NEAR(v->frameRate, c.fps, 0.05);
    } else {
        EXPECT_EQ(v, nullptr);
    }
    const StreamInfo *a = info.Find("audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->codec, c.audio);
    EXPECT_EQ(a->sampleRate, c.rate);
    EXPECT_EQ(a->channels, c.channels);
    EXPECT_NEAR(info.duration, 3.0, 0.3);
    EXPECT_EQ(DecodeErrors(file), "");
}

// Velorin's record sets FrameRateMode 1 at 30000/1001; the DVD type then
// takes PAL, the only DVD rate other than mode 3.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, GraphTypes,
    ::testing::Values(
        TypeCase{1, ".mpg", "mpeg", "mpeg2video", 320, 240, 29.97, "mp2", 44100, 2},
        TypeCase{2, ".vob", "mpeg", "mpeg2video", 720, 576, 25.0, "ac3", 48000, 2},
        TypeCase{3, ".avi", "avi", "mpeg4", 320, 240, 29.97, "mp3", 44100, 2},
        TypeCase{4, ".swf", "swf", "flv1", 320, 240, 29.97, "mp3", 44100, 2},
        TypeCase{5, ".mpg", "mpeg", "mpeg1video", 320, 240, 29.97, "mp2", 44100, 2},
        TypeCase{6, ".mp4", "mp4", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
        TypeCase{7, ".mov", "mov", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
        TypeCase{8, ".mp4", "mp4", "mpeg4", 320, 240, 29.97, "aac", 24000, 2},
        TypeCase{9, ".mp4", "mp4", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
        TypeCase{10, ".3gp", "3gp", "mpeg4", 320, 240, 29.97, "amr_nb", 8000, 1},
        TypeCase{11, ".3gp", "3gp", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
        TypeCase{12, ".3gp", "3gp", "h263", 176, 144, 29.97, "amr_nb", 8000, 1},
        TypeCase{13, ".3gp", "3gp", "h263", 176, 144, 29.97, "aac", 44100, 2},
        TypeCase{14, ".3g2", "3g2", "mpeg4", 320, 240, 29.97, "amr_nb", 8000, 1},
        TypeCase{15, ".3g2", "3g2", "mpeg4", 320, 240, 29.97, "aac", 44100, 2},
        TypeCase{16, ".3g2", "3g2", "h263", 176, 144, 29.97, "amr_nb", 8000, 1},
        TypeCase{17, ".3g2", "3g2", "h263", 176, 144, 29.97, "aac", 44100, 2},
        TypeCase{18, ".wmv", "asf", "wmv2", 320, 240, 29.97, "wmav2", 44100, 2},
        TypeCase{19, ".mp3", "mp3", nullptr, 0, 0, 0, "mp3", 44100, 2},
        TypeCase{20, ".aac", "aac", nullptr, 0, 0, 0, "aac", 44100, 2},
        TypeCase{21, ".ogg", "ogg", nullptr, 0, 0, 0, "vorbis", 44100, 2},
        TypeCase{22, ".wma", "asf", nullptr, 0, 0, 0, "wmav2", 44100, 2}),
    [](const ::testing::TestParamInfo<TypeCase> &i) { return "Type" + std::to_string(i.param.type); });

TEST(Graph, TenSecondsAndATrimmedRange) {
    const std::string src = Sources::Get().Standard(10);
    // The audio-only case seeks through the audio input (no video input).
    struct Case { double from, to, want; int type; } cases[] = {{0, 10, 10, 6}, {2, 7, 5, 6}, {2, 7, 5, 19}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to) + " type " + std::to_string(c.type));
        TempDir out;
        const std::string file = out.File(c.type == 19 ? "song.mp3" : "movie.mp4");
        ConversionGraph g;
        ASSERT_TRUE(g.Open(src, OutputTypes::IsAudioOnly(c.type))) << g.why;
        g.Deliver(ConversionGraph::Record(c.type, file.c_str()));
        ASSERT_TRUE(g.SetRange(c.from, c.to));
        ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
        LONGLONG pos = 0, dur = 0;
        g.info->GetEncodedPosition(&pos);
        g.info->GetSourceDuration(&dur);
        EXPECT_NEAR(pos / 1e7, c.want, 0.2);
        EXPECT_NEAR(dur / 1e7, 10.0, 0.1);
        ASSERT_EQ(g.control->Stop(), S_OK);
        ProbeInfo info = Probe(file);
        EXPECT_NEAR(info.duration, c.want, 0.3);
        EXPECT_EQ(DecodeErrors(file), "");
    }
}

TEST(Graph, LetterboxBarsOnADecodedFrame) {
    TempDir out;
    const std::string file = out.File("bars.avi");
    ConversionGraph g;
    ASSERT_TRUE(g.Open(Sources::Get().White576(), false)) << g.why;
    g.Deliver(ConversionGraph::Record(3, file.c_str()));
    ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
    ASSERT_EQ(g.control->Stop(), S_OK);
    auto gray = DecodeGray(file, 1.0);
    ASSERT_EQ(gray.size(), 320u * 240u);
    // Columns 0..9 and 310..319 black; the 300-pixel picture between white.
    for (int y : {5, 120, 234}) {
        for (int x = 0; x < 9; ++x) {
            EXPECT_LE(gray[y * 320 + x], 24) << x << "," << y;
            EXPECT_LE(gray[y * 320 + 319 - x], 24) << 319 - x << "," << y;
        }
        for (int x = 12; x < 308; x += 8) EXPECT_GE(gray[y * 320 + x], 220) << x << "," << y;
    }
}

TEST(Graph, VolumeScaleDoublesTheLevel) {
    const std::string src = Sources::Get().Standard(3);
    double level[2];
    TempDir out;
    for (int k = 0; k < 2; ++k) {
        const std::string file = out.File("v" + std::to_string(k) + ".mp3");
        ConversionGraph g;
        ASSERT_TRUE(g.Open(src, true)) << g.why;
        Mpeg2Parameter p = ConversionGraph::Record(19, file.c_str());
        p.VolumeScale = k == 0 ? 256 : 512;
        g.Deliver(p);
        ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
        ASSERT_EQ(g.control->Stop(), S_OK);
        level[k] = MeanVolume(file);
    }
    EXPECT_NEAR(level[1] - level[0], 6.02, 0.5);
}

TEST(Graph, StopInTheMiddleAndDvdFolder) {
    const std::string src = Sources::Get().Standard(10);
    TempDir out;
    ConversionGraph g;
    ASSERT_TRUE(g.Open(src, false)) << g.why;
    g.Deliver(ConversionGraph::Record(2, out.Path().c_str()));
    ASSERT_EQ(g.control->Run(), S_OK);
    // Until about three seconds are encoded (slow under sanitizers), then stop.
    LONGLONG pos = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (pos < 30000000 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g.info->GetEncodedPosition(&pos);
    }
    ASSERT_GE(pos, 30000000);
    ASSERT_EQ(g.control->Stop(), S_OK);
    const std::string file = out.File("MPEG2_1.vob");
    ASSERT_TRUE(std::filesystem::exists(file));
    ProbeInfo info = Probe(file);
    ASSERT_TRUE(info.ok);
    EXPECT_GT(info.duration, 2.5);
    EXPECT_LT(info.duration, 9.5);
    EXPECT_EQ(DecodeErrors(file), "");
}

TEST(Graph, ManyRunsStoppedAtRandomMoments) {
    // Real graphs stopped anywhere from before the first sample to after
    // the end: every stop returns, every file is complete, nothing leaks.
    const std::string src = Sources::Get().Small();
    TempDir out;
    std::mt19937 rng(2026);
    const long before = ComLiveObjectCount();
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string file = out.File("r" + std::to_string(run % 3) + (run % 2 ? ".avi" : ".mp4"));
        {
            ConversionGraph g;
            ASSERT_TRUE(g.Open(src, false)) << g.why;
            Mpeg2Parameter p = ConversionGraph::Record(run % 2 ? 3 : 6, file.c_str());
            p.FrameWidth = 160;
            p.FrameHeight = 120;
            g.Deliver(p);
            ASSERT_EQ(g.control->Run(), S_OK);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150000));
            ASSERT_EQ(g.control->Stop(), S_OK);
        }
        if (run % 40 == 0) {
            EXPECT_TRUE(Probe(file).ok);
            EXPECT_EQ(DecodeErrors(file), "");
        }
    }
    EXPECT_EQ(ComLiveObjectCount(), before);
}

// Lip sync at rate changes: each output picture is the source picture
// nearest its time, and the sound is not delayed by the audio encoder's
// priming where the container cannot say so. The flashes and beeps of the
// source coincide; in the output they stay within half an output frame.
TEST(Graph, FlashesAndBeepsStayTogetherAtEveryRate) {
    struct Rate { int num, den; } sources[] = {{30000, 1001}, {30, 1}},
                                  outputs[] = {{15000, 1001}, {24000, 1001}, {25, 1}, {30000, 1001}};
    struct Type { int type; const char *ext; } types[] = {{6, ".mp4"}, {3, ".avi"}, {18, ".wmv"}, {1, ".mpg"}};
    TempDir out;
    for (const auto &src : sources) {
        const std::string file = Sources::Get().FlashAndBeep(src.num, src.den);
        for (const auto &rate : outputs) {
            for (const auto &t : types) {
                const std::string name = std::to_string(src.num / src.den) + "to" + std::to_string(rate.num / rate.den) + t.ext;
                SCOPED_TRACE(name);
                const std::string target = out.File(name);
                ConversionGraph g;
                ASSERT_TRUE(g.Open(file, false)) << g.why;
                Mpeg2Parameter p = ConversionGraph::Record(t.type, target.c_str());
                p.FrameRate = rate.num;
                p.FrameRateBase = rate.den;
                g.Deliver(p);
                ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
                ASSERT_EQ(g.control->Stop(), S_OK);
                const auto flashes = FlashOnsets(target), beeps = BeepOnsets(target);
                int pairs = 0;
                const double offset = MedianOffset(flashes, beeps, &pairs);
                const double frame = static_cast<double>(rate.den) / rate.num;
                std::printf("lip sync %-12s %2zu flashes %2zu beeps: median picture - sound %+6.1f ms (half a frame %.1f ms)\n",
                            name.c_str(), flashes.size(), beeps.size(), offset * 1000, frame * 500);
                EXPECT_EQ(flashes.size(), 3u);
                EXPECT_EQ(beeps.size(), 3u);
                EXPECT_EQ(pairs, 3);
                EXPECT_LE(std::abs(offset), frame / 2 + 0.001) << "median offset " << offset * 1000 << " ms";
                std::filesystem::remove(target);
            }
        }
    }
}

// Without sound to carry the pictures to the end, the last picture still
// lasts to its own end at every rate: a 3 s source gives 3 s of pictures
// (within half a picture), not a picture short.
TEST(Graph, SilentSourceKeepsItsLengthAtEveryRate) {
    struct Rate { int num, den; } sources[] = {{10, 1}, {30000, 1001}},
                                  outputs[] = {{15000, 1001}, {24000, 1001}, {25, 1}, {30000, 1001}};
    TempDir out;
    for (const auto &src : sources) {
        const std::string file = Sources::Get().Silent(src.num, src.den);
        for (const auto &rate : outputs) {
            const std::string target = out.File(std::to_string(src.num) + "to" + std::to_string(rate.num) + ".avi");
            SCOPED_TRACE(target);
            ConversionGraph g;
            ASSERT_TRUE(g.Open(file, false)) << g.why;
            Mpeg2Parameter p = ConversionGraph::Record(OutputTypes::Avi, target.c_str());
            p.FrameRate = rate.num;
            p.FrameRateBase = rate.den;
            g.Deliver(p);
            ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
            ASSERT_EQ(g.control->Stop(), S_OK);
            // The source's pictures are those that start before 3 s.
            const double seconds = std::ceil(3.0 * src.num / src.den - 1e-9) * src.den / src.num;
            EXPECT_EQ(CountFrames(target), static_cast<int>(std::lround(seconds * rate.num / rate.den)));
        }
    }
}

// The display shape travels from the decoder: an "Original Size" MP4 of a
// 16:9 PAL capture keeps 720x576 flagged 64:45, its DVD is a 16:9 DVD, and a
// 4:3 output gets bars above and below.
TEST(Graph, AnamorphicCaptureKeepsItsShape) {
    struct Case { int type; const char *name; int w, h; const char *shape; } cases[] = {
        {6, "orig.mp4", 720, 576, "720,576,64:45,16:9"},
        {2, "", 720, 576, "720,576,64:45,16:9"},
        {3, "box.avi", 320, 240, "320,240,1:1,4:3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        TempDir out;
        const std::string target = c.type == 2 ? out.Path() : out.File(c.name);
        ConversionGraph g;
        ASSERT_TRUE(g.Open(Sources::Get().Anamorphic576(), false)) << g.why;
        Mpeg2Parameter p = ConversionGraph::Record(c.type, target.c_str());
        p.FrameWidth = c.w;
        p.FrameHeight = c.h;
        p.FrameRateMode = 2;
        g.Deliver(p);
        ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
        ASSERT_EQ(g.control->Stop(), S_OK);
        const std::string file = c.type == 2 ? out.File("MPEG2_1.vob") : target;
        const std::string shape = Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                        "stream=width,height,sample_aspect_ratio,display_aspect_ratio -of csv=p=0 " +
                                        Quote(file));
        EXPECT_EQ(shape.substr(0, std::strlen(c.shape)), c.shape) << shape;
        if (c.w == 320) {
            // testsrc is bright at its top edge: the first rows are a bar.
            const auto gray = DecodeGray(file, 0.5);
            ASSERT_EQ(gray.size(), 320u * 240u);
            for (int x : {20, 160, 300}) EXPECT_LE(gray[10 * 320 + x], 24) << "top bar, column " << x;
            int side = 0;
            for (int y = 40; y < 200; ++y) side = std::max<int>(side, gray[y * 320 + 4]);
            EXPECT_GT(side, 60) << "no bar at the side";
        }
    }
}

// An interlaced capture converted to a DVD at its own size and rate stays
// interlaced, flagged and woven in its own field order; converted to an
// MPEG-2 output of another size or rate it gets deinterlaced pictures,
// also when the DVD's graph is stopped, reconfigured and run again (the
// first run's choice does not stay with the decoder: at the same size a
// woven picture would show); a progressive capture stays progressive.
TEST(Graph, InterlacedCapturesKeepTheirFieldsOnlyAtTheirOwnSizeAndRate) {
    const std::string pal = Sources::Get().InterlacedPal(), ntsc = Sources::Get().InterlacedNtsc(),
                      progressive = Sources::Get().ProgressivePal();
    struct Run {
        const char *what;
        const std::string &source;
        bool sameGraph;          // runs again on the previous run's graph
        int type, w, h, rateMode, rateNum, rateDen;
        const char *order;       // ffprobe's field_order
    } runs[] = {
        {"PAL tff to DVD", pal, false, 2, 720, 576, 2, 25, 1, "tt"},
        {"PAL tff again, MPEG-2 352x288", pal, true, 1, 352, 288, 1, 25, 1, "progressive"},
        {"NTSC bff to DVD", ntsc, false, 2, 720, 480, 3, 30000, 1001, "bb"},
        {"NTSC bff again, MPEG-2 at 25 fps", ntsc, true, 1, 720, 480, 1, 25, 1, "progressive"},
        {"NTSC bff again, MPEG-2 352x240", ntsc, true, 1, 352, 240, 1, 30000, 1001, "progressive"},
        {"progressive PAL to DVD", progressive, false, 2, 720, 576, 2, 25, 1, "progressive"},
        {"progressive PAL to MPEG-2 352x288", progressive, false, 1, 352, 288, 1, 25, 1, "progressive"},
    };
    TempDir out;
    std::unique_ptr<ConversionGraph> g;
    int n = 0;
    for (const auto &r : runs) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(std::filesystem::exists(r.source));
        if (!r.sameGraph) {
            g.reset();
            g = std::make_unique<ConversionGraph>();
            ASSERT_TRUE(g->Open(r.source, false)) << g->why;
        }
        const std::string dir = out.File("dvd" + std::to_string(++n));
        std::filesystem::create_directory(dir);
        const std::string target = r.type == 2 ? dir : out.File("out" + std::to_string(n) + ".mpg");
        Mpeg2Parameter p = ConversionGraph::Record(r.type, target.c_str());
        p.FrameRateMode = r.rateMode;
        p.FrameRate = r.rateNum;
        p.FrameRateBase = r.rateDen;
        p.FrameWidth = r.w;
        p.FrameHeight = r.h;
        g->Deliver(p);
        ASSERT_TRUE(g->SetRange(0, 2));
        ASSERT_EQ(g->RunToEnd(), EC_COMPLETE);
        ASSERT_EQ(g->control->Stop(), S_OK);

        const std::string file = r.type == 2 ? dir + "/MPEG2_1.vob" : target;
        const ProbeInfo info = Probe(file);
        ASSERT_NE(info.Find("video"), nullptr);
        EXPECT_EQ(info.Find("video")->width, r.w);
        EXPECT_EQ(info.Find("video")->height, r.h);
        EXPECT_NEAR(info.Find("video")->frameRate, static_cast<double>(r.rateNum) / r.rateDen, 0.01);
        EXPECT_EQ(FieldOrderOf(file), r.order);
        const FieldCounts fields = DetectFields(file);
        std::printf("%-36s field_order %-11s idet TFF %3d BFF %3d progressive %3d undetermined %3d\n", r.what,
                    FieldOrderOf(file).c_str(), fields.tff, fields.bff, fields.progressive, fields.undetermined);
        ASSERT_GE(fields.Total(), 45);
        const std::string order = r.order;
        if (order == "tt") EXPECT_GE(fields.tff * 10, fields.Total() * 9);
        else if (order == "bb") EXPECT_GE(fields.bff * 10, fields.Total() * 9);
        else EXPECT_LE((fields.tff + fields.bff) * 10, fields.Total());
        EXPECT_EQ(DecodeErrors(file), "");
    }
}

// A failed allocation in the encoder (the copy of a sample into the queue on
// a streaming thread, the encoding thread, starting a run) ends that
// conversion with out of memory where the caller looks for it (the run's
// result or the error event), never the process; the next conversion in the
// same process is whole. Named Filter.* so the sanitizer job runs it.
TEST(Filter, AFailedAllocationEndsTheConversionNotTheProcess) {
    const std::string src = Sources::Get().Small();
    struct Case {
        const char *point;
        int nth;
    } cases[] = {{"dravik.queue.copy", 10}, {"dravik.queue.copy", 1}, {"dravik.encode", 12}, {"dravik.run", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.point) + ":" + std::to_string(c.nth));
        TempDir out;
        {
            const std::string file = out.File("failed.mp4");
            ConversionGraph g;
            ASSERT_TRUE(g.Open(src, false)) << g.why;
            g.Deliver(ConversionGraph::Record(6, file.c_str()));
            platform::SetThrowPoint(c.point, c.nth);
            const HRESULT run = g.control->Run();
            if (std::string(c.point) == "dravik.run") {
                EXPECT_EQ(run, E_OUTOFMEMORY);
            } else {
                ASSERT_EQ(run, S_OK);
                long code = 0;
                LONG_PTR p1 = 0, p2 = 0;
                while (SUCCEEDED(g.events->GetEvent(&code, &p1, &p2, 60000))) {
                    g.events->FreeEventParams(code, p1, p2);
                    if (code == EC_ERRORABORT || code == EC_COMPLETE || code == EC_USERABORT) break;
                    code = 0;
                }
                EXPECT_EQ(code, EC_ERRORABORT);
                EXPECT_EQ(static_cast<HRESULT>(p1), E_OUTOFMEMORY);
            }
            platform::SetThrowPoint("");
            g.control->Stop();
        }
        const std::string file = out.File("whole.mp4");
        ConversionGraph g;
        ASSERT_TRUE(g.Open(src, false)) << g.why;
        g.Deliver(ConversionGraph::Record(6, file.c_str()));
        ASSERT_EQ(g.RunToEnd(), EC_COMPLETE);
        ASSERT_EQ(g.control->Stop(), S_OK);
        EXPECT_NEAR(Probe(file).duration, 2.0, 0.2);
        EXPECT_EQ(DecodeErrors(file), "");
    }
}
