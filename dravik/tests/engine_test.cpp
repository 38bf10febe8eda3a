// The engine on its own: synthetic pictures and tones pushed in time order,
// outputs read back with ffprobe and decoded with the ffmpeg command.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "contract/mpeg2parameter.h"
#include "engine.h"
#include "probe.h"

using namespace dravik;
using namespace dravik::test;

namespace {

struct Source {
    int width = 640, height = 480;
    VideoLayout layout = VideoLayout::Rgb32;
    double fps = 30000.0 / 1001.0;
    int rate = 44100;
    double seconds = 3;
    bool video = true, audio = true;
    int audioChunk = 1024;  // samples per audio sample delivered
    bool noise = false;     // hard-to-compress pictures
};

// Velorin's usual record for a job: 320x240 at 29.97, letterboxed.
void VelorinSettings(SettingsBlock &b, int type, const std::string &out) {
    b.With([&](SettingsValues &v) {
        v.OutputType = type;
        CopyText(v.OutputPath, out.c_str());
        v.FrameRateMode = 1;
        v.FrameRate = 30000;
        v.FrameRateBase = 1001;
        v.AspectRatio = 1;
        v.FrameWidth = 320;
        v.FrameHeight = 240;
        v.KeepInputRatio = 1;
        v.MaxFileSize = -1149239296;
        v.AudioBitsPerSec = 128000;
        v.VideoBitsPerSec = 800000;
    });
}

std::vector<std::uint8_t> Picture(const Source &src, int index) {
    if (src.noise) {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(src.width) * src.height * 4);
        std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(index % 8) * 7919u;
        for (auto &b : p) {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5;
            b = static_cast<std::uint8_t>(x);
        }
        return p;
    }
    if (src.layout == VideoLayout::Rgb32) return Bgrx(src.width, src.height, index);
    // Planar 4:2:0: a luma ramp, constant chroma.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(src.width) * src.height * 3 / 2, 128);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) p[static_cast<std::size_t>(y) * src.width + x] = static_cast<std::uint8_t>(16 + (x + index) % 200);
    return p;
}

// Pushes the source in time order; stops early after `stopAfter` seconds.
void Feed(Engine &e, const Source &src, double stopAfter = 1e9) {
    const int frames = static_cast<int>(src.seconds * src.fps + 0.5);
    std::int64_t audioDone = 0;
    const std::int64_t audioTotal = static_cast<std::int64_t>(src.seconds * src.rate);
    for (int i = 0; i <= frames; ++i) {
        const double t = i / src.fps;
        if (t >= stopAfter) break;
        // Audio up to this picture's time.
        while (src.audio && audioDone < audioTotal && audioDone < static_cast<std::int64_t>(t * src.rate) + src.audioChunk) {
            int n = static_cast<int>(std::min<std::int64_t>(src.audioChunk, audioTotal - audioDone));
            auto pcm = Tone(src.rate, 2, audioDone, n);
            e.EncodeAudio(reinterpret_cast<std::uint8_t *>(pcm.data()), pcm.size() * 2);
            audioDone += n;
        }
        if (src.video && i < frames) {
            auto pic = Picture(src, i);
            e.EncodeVideo(pic.data(), pic.size(), static_cast<std::int64_t>(t * 1e7));
        }
    }
}

// Builds, writes and finishes one conversion of `src`.
HRESULT Convert(Engine &e, const Source &src, double stopAfter = 1e9) {
    if (src.video) e.SetVideoInput(VideoInput{src.layout, src.width, src.height});
    if (src.audio) e.SetAudioInput(AudioInput{2, src.rate});
    HRESULT hr = e.BuildEncoders();
    if (FAILED(hr)) {
        e.TearDownEncoders();
        return hr;
    }
    hr = e.OpenOutputFile();
    if (FAILED(hr)) return hr;
    Feed(e, src, stopAfter);
    HRESULT fin = e.FinishOutputFile();
    HRESULT cl = e.CloseOutputFile();
    e.TearDownEncoders();
    return FAILED(fin) ? fin : cl;
}

struct TypeCase {
    int type;
    const char *ext;
    const char *format;  // substring of ffprobe's format_name
    const char *video;   // null: no video stream
    int w, h;
    const char *audio;
    int rate, channels;
};
void PrintTo(const TypeCase &c, std::ostream *os) { *os << "type " << c.type; }

}  // namespace

class OutputTypeTable : public ::testing::TestWithParam<TypeCase> {};

TEST_P(OutputTypeTable, ContainerCodecsSizesAndDuration) {
    const TypeCase c = GetParam();
    TempDir dir;
    SettingsBlock settings;
    std::string out = c.type == 2 ? dir.Path() : dir.File(std::string("movie") + c.ext);
    VelorinSettings(settings, c.type, out);
    if (c.w == 176) settings.With([](SettingsValues &v) { v.FrameWidth = 176; v.FrameHeight = 144; });
    if (c.type == 2) settings.With([](SettingsValues &v) { v.FrameRateMode = 3; });
    Source src;
    src.video = c.video != nullptr;
    Engine e(settings);
    ASSERT_EQ(Convert(e, src), S_OK) << e.LastError();
    const std::string file = c.type == 2 ? dir.File("MPEG2_1.vob") : out;
    ASSERT_TRUE(std::filesystem::exists(file));
    ProbeInfo info = Probe(file);
    ASSERT_TRUE(info.ok);
    EXPECT_NE(info.format.find(c.format), std::string::npos) << info.format;
    const StreamInfo *v = info.Find("video");
    if (c.video) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->codec, c.video);
        EXPECT_EQ(v->width, c.w);
        EXPECT_EQ(v->height, c.h);
        EXPECT_NEAR(v->frameRate, 30000.0 / 1001.0, 0.05);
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

INSTANTIATE_TEST_SUITE_P(
    AllTypes, OutputTypeTable,
    ::testing::Values(
        TypeCase{1, ".mpg", "mpeg", "mpeg2video", 320, 240, "mp2", 44100, 2},
        TypeCase{2, ".vob", "mpeg", "mpeg2video", 720, 480, "ac3", 48000, 2},
        TypeCase{3, ".avi", "avi", "mpeg4", 320, 240, "mp3", 44100, 2},
        TypeCase{4, ".swf", "swf", "flv1", 320, 240, "mp3", 44100, 2},
        TypeCase{5, ".mpg", "mpeg", "mpeg1video", 320, 240, "mp2", 44100, 2},
        TypeCase{6, ".mp4", "mp4", "mpeg4", 320, 240, "aac", 44100, 2},
        TypeCase{7, ".mov", "mov", "mpeg4", 320, 240, "aac", 44100, 2},
        TypeCase{8, ".mp4", "mp4", "mpeg4", 320, 240, "aac", 24000, 2},
        TypeCase{9, ".mp4", "mp4", "mpeg4", 320, 240, "aac", 44100, 2},
        TypeCase{10, ".3gp", "3gp", "mpeg4", 320, 240, "amr_nb", 8000, 1},
        TypeCase{11, ".3gp", "3gp", "mpeg4", 320, 240, "aac", 44100, 2},
        TypeCase{12, ".3gp", "3gp", "h263", 176, 144, "amr_nb", 8000, 1},
        TypeCase{13, ".3gp", "3gp", "h263", 176, 144, "aac", 44100, 2},
        TypeCase{14, ".3g2", "3g2", "mpeg4", 320, 240, "amr_nb", 8000, 1},
        TypeCase{15, ".3g2", "3g2", "mpeg4", 320, 240, "aac", 44100, 2},
        TypeCase{16, ".3g2", "3g2", "h263", 176, 144, "amr_nb", 8000, 1},
        TypeCase{17, ".3g2", "3g2", "h263", 176, 144, "aac", 44100, 2},
        TypeCase{18, ".wmv", "asf", "wmv2", 320, 240, "wmav2", 44100, 2},
        TypeCase{19, ".mp3", "mp3", nullptr, 0, 0, "mp3", 44100, 2},
        TypeCase{20, ".aac", "aac", nullptr, 0, 0, "aac", 44100, 2},
        TypeCase{21, ".ogg", "ogg", nullptr, 0, 0, "vorbis", 44100, 2},
        TypeCase{22, ".wma", "asf", nullptr, 0, 0, "wmav2", 44100, 2}),
    [](const ::testing::TestParamInfo<TypeCase> &i) { return "Type" + std::to_string(i.param.type); });

TEST(Engine, LetterboxBarsAreBlack) {
    // 720x576 into 320x240 keeping the ratio: 300x240 picture, 10-pixel bars.
    TempDir dir;
    SettingsBlock settings;
    VelorinSettings(settings, 3, dir.File("bars.avi"));
    Source src;
    src.width = 720;
    src.height = 576;
    src.layout = VideoLayout::Iyuv;
    src.seconds = 1;
    src.audio = false;
    // A bright picture so the bars stand out.
    Engine e(settings);
    e.SetVideoInput(VideoInput{VideoLayout::Iyuv, 720, 576});
    ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
    EXPECT_EQ(e.Geometry().padLeft, 10);
    EXPECT_EQ(e.Geometry().padTop, 0);
    ASSERT_EQ(e.OpenOutputFile(), S_OK);
    std::vector<std::uint8_t> pic(720 * 576 * 3 / 2, 128);
    std::fill(pic.begin(), pic.begin() + 720 * 576, 200);
    for (int i = 0; i < 25; ++i) e.EncodeVideo(pic.data(), pic.size(), i * 400000LL);
    ASSERT_EQ(e.FinishOutputFile(), S_OK);
    ASSERT_EQ(e.CloseOutputFile(), S_OK);
    e.TearDownEncoders();

    auto gray = DecodeGray(dir.File("bars.avi"));
    ASSERT_EQ(gray.size(), 320u * 240u);
    for (int y : {0, 120, 239}) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_LE(gray[y * 320 + x], 24) << x << "," << y;
            EXPECT_LE(gray[y * 320 + 319 - x], 24) << 319 - x << "," << y;
        }
        for (int x = 14; x < 306; x += 20) EXPECT_GE(gray[y * 320 + x], 180) << x << "," << y;
    }
}

TEST(Engine, BottomUpRgbComesOutUprightAndYuvClearsReversal) {
    TempDir dir;
    struct Case { VideoLayout layout; int bpp; } cases[] = {{VideoLayout::Rgb32, 4}, {VideoLayout::Rgb24, 3}};
    for (const auto &c : cases) {
        SettingsBlock settings;
        const std::string out = dir.File("turn" + std::to_string(c.bpp) + ".avi");
        VelorinSettings(settings, 3, out);
        Engine e(settings);
        e.SetVideoInput(VideoInput{c.layout, 320, 240});
        ASSERT_EQ(e.BuildEncoders(), S_OK);
        ASSERT_EQ(e.OpenOutputFile(), S_OK);
        // Stored bottom row first: the first 120 stored rows (the bottom of
        // the picture) are black, the rest white.
        std::vector<std::uint8_t> pic(320 * 240 * c.bpp, 0);
        std::fill(pic.begin() + 120 * 320 * c.bpp, pic.end(), 255);
        for (int i = 0; i < 10; ++i) e.EncodeVideo(pic.data(), pic.size(), i * 333667LL);
        ASSERT_EQ(e.FinishOutputFile(), S_OK);
        ASSERT_EQ(e.CloseOutputFile(), S_OK);
        e.TearDownEncoders();
        auto gray = DecodeGray(out);
        ASSERT_EQ(gray.size(), 320u * 240u);
        EXPECT_GE(gray[10 * 320 + 160], 200) << "top should be white";
        EXPECT_LE(gray[230 * 320 + 160], 30) << "bottom should be black";
        EXPECT_EQ(settings.Reversal(), 1);
    }
    // A YUV picture is never turned and clears the setting.
    SettingsBlock settings;
    VelorinSettings(settings, 3, dir.File("yuv.avi"));
    Engine e(settings);
    e.SetVideoInput(VideoInput{VideoLayout::Iyuv, 320, 240});
    ASSERT_EQ(e.BuildEncoders(), S_OK);
    ASSERT_EQ(e.OpenOutputFile(), S_OK);
    std::vector<std::uint8_t> pic(320 * 240 * 3 / 2, 128);
    std::fill(pic.begin(), pic.begin() + 120 * 320, 235);  // top half white
    std::fill(pic.begin() + 120 * 320, pic.begin() + 240 * 320, 16);
    for (int i = 0; i < 10; ++i) e.EncodeVideo(pic.data(), pic.size(), i * 333667LL);
    e.FinishOutputFile();
    e.CloseOutputFile();
    e.TearDownEncoders();
    EXPECT_EQ(settings.Reversal(), 0);
    auto gray = DecodeGray(dir.File("yuv.avi"));
    ASSERT_EQ(gray.size(), 320u * 240u);
    EXPECT_GE(gray[10 * 320 + 160], 200);
    EXPECT_LE(gray[230 * 320 + 160], 30);
}

TEST(Engine, Yv12ChromaIsNotSwapped) {
    // The same colour stored as IYUV (Y,U,V) and YV12 (Y,V,U) decodes alike.
    TempDir dir;
    const int w = 64, h = 48;
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
        const VideoLayout layout = k == 0 ? VideoLayout::Iyuv : VideoLayout::Yv12;
        SettingsBlock settings;
        files[k] = dir.File("c" + std::to_string(k) + ".avi");
        VelorinSettings(settings, 3, files[k]);
        settings.With([](SettingsValues &v) { v.FrameWidth = 64; v.FrameHeight = 48; });
        Engine e(settings);
        e.SetVideoInput(VideoInput{layout, w, h});
        ASSERT_EQ(e.BuildEncoders(), S_OK);
        ASSERT_EQ(e.OpenOutputFile(), S_OK);
        std::vector<std::uint8_t> pic(w * h * 3 / 2);
        std::fill(pic.begin(), pic.begin() + w * h, 80);
        auto u = pic.begin() + w * h, v = u + w * h / 4;
        std::fill(u, v, k == 0 ? 90 : 240);        // IYUV: U=90 V=240; YV12 stores V first
        std::fill(v, pic.end(), k == 0 ? 240 : 90);
        for (int i = 0; i < 5; ++i) e.EncodeVideo(pic.data(), pic.size(), i * 333667LL);
        e.FinishOutputFile();
        e.CloseOutputFile();
        e.TearDownEncoders();
    }
    auto px = [&](const std::string &f) {
        return Capture("ffmpeg -nostdin -v error -i " + Quote(f) + " -frames:v 1 -vf crop=2:2:30:20 -f rawvideo -pix_fmt rgb24 - | od -An -tu1 -N3");
    };
    std::string a = px(files[0]), b = px(files[1]);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

TEST(Engine, VolumeScale512DoublesTheLevel) {
    TempDir dir;
    double level[2];
    for (int k = 0; k < 2; ++k) {
        SettingsBlock settings;
        const std::string out = dir.File("v" + std::to_string(k) + ".mp3");
        VelorinSettings(settings, 19, out);
        settings.With([&](SettingsValues &v) { v.VolumeScale = k == 0 ? 256 : 512; });
        Engine e(settings);
        Source src;
        src.video = false;
        src.seconds = 2;
        ASSERT_EQ(Convert(e, src), S_OK);
        level[k] = MeanVolume(out);
    }
    EXPECT_NEAR(level[1] - level[0], 6.02, 0.5);
}

TEST(Engine, AudioConversionAndFraming) {
    // Mono, forced rates and one huge sample that is larger than every
    // buffer: the output keeps the whole duration.
    struct Case { int type; int channelMode; int sampleRate; int chunk; int wantRate, wantCh; } cases[] = {
        {19, 1, 44100, 1024, 44100, 1},
        {2, 2, 44100, 1024, 48000, 2},
        {8, 2, 22050, 1024, 22050, 2},
        {19, 2, 44100, 44100 * 3, 44100, 2},
        {20, 1, 44100, 44100 * 3, 44100, 1},
        {10, 2, 44100, 100, 8000, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " chunk " + std::to_string(c.chunk));
        TempDir dir;
        SettingsBlock settings;
        const bool folder = c.type == 2;
        const std::string out = folder ? dir.Path() : dir.File(c.type == 10 ? "a.3gp" : c.type == 8 ? "a.mp4" : "a.out");
        VelorinSettings(settings, c.type, out);
        settings.With([&](SettingsValues &v) { v.ChannelMode = c.channelMode; v.SampleRate = c.sampleRate; v.FrameRateMode = 2; });
        Engine e(settings);
        Source src;
        src.rate = c.sampleRate;
        src.video = c.type == 2 || c.type == 10 || c.type == 8;
        src.audioChunk = c.chunk;
        ASSERT_EQ(Convert(e, src), S_OK) << e.LastError();
        const std::string file = folder ? dir.File("MPEG2_1.vob") : out;
        ProbeInfo info = Probe(file);
        const StreamInfo *a = info.Find("audio");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->sampleRate, c.wantRate);
        EXPECT_EQ(a->channels, c.wantCh);
        EXPECT_NEAR(info.duration, 3.0, 0.3);
        EXPECT_EQ(DecodeErrors(file), "");
    }
}

TEST(Engine, DrainKeepsEveryPicture) {
    // MPEG-2 with B-frames holds pictures back; finishing drains them.
    TempDir dir;
    SettingsBlock settings;
    VelorinSettings(settings, 1, dir.File("all.mpg"));
    Engine e(settings);
    Source src;
    src.seconds = 2;
    ASSERT_EQ(Convert(e, src), S_OK);
    EXPECT_EQ(CountFrames(dir.File("all.mpg")), 60);
}

TEST(Engine, SplitsAtTheSizeLimitIntoNumberedPlayableFiles) {
    TempDir dir;
    SettingsBlock settings;
    VelorinSettings(settings, 3, dir.File("movie.avi"));
    // Noise pictures at 6 Mbps.
    settings.With([](SettingsValues &v) {
        v.VideoBitsPerSec = 6000000;
        v.MaxFileSize = 3 * 1024 * 1024;
    });
    Engine e(settings);
    Source src;
    src.seconds = 10;
    src.noise = true;
    ASSERT_EQ(Convert(e, src), S_OK) << e.LastError();
    std::vector<std::string> files;
    for (int n = 1;; ++n) {
        std::string f = dir.File(n == 1 ? "movie.avi" : "movie" + std::to_string(n) + ".avi");
        if (!std::filesystem::exists(f)) break;
        files.push_back(f);
    }
    ASSERT_GE(files.size(), 2u);
    double total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        if (i + 1 < files.size()) {
            EXPECT_LE(std::filesystem::file_size(files[i]), 3u * 1024 * 1024);
        }
        ProbeInfo info = Probe(files[i]);
        ASSERT_TRUE(info.ok);
        ASSERT_NE(info.Find("video"), nullptr);
        ASSERT_NE(info.Find("audio"), nullptr);
        EXPECT_EQ(DecodeErrors(files[i]), "");
        // Each file starts at time 0.
        std::string start = Capture("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                                Quote(files[i]) + " | head -1");
        EXPECT_NEAR(std::atof(start.c_str()), 0.0, 0.1);
        total += info.duration;
        std::printf("%s: %ju bytes, %.2f s\n", files[i].c_str(), static_cast<std::uintmax_t>(std::filesystem::file_size(files[i])), info.duration);
    }
    EXPECT_NEAR(total, 10.0, 0.5);
}

TEST(Engine, StopInTheMiddleLeavesACompleteFile) {
    TempDir dir;
    SettingsBlock settings;
    VelorinSettings(settings, 6, dir.File("half.mp4"));
    Engine e(settings);
    Source src;
    ASSERT_EQ(Convert(e, src, 1.5), S_OK);
    ProbeInfo info = Probe(dir.File("half.mp4"));
    ASSERT_TRUE(info.ok);
    EXPECT_NEAR(info.duration, 1.5, 0.3);
    EXPECT_EQ(DecodeErrors(dir.File("half.mp4")), "");
}

TEST(Engine, HeaderAndTrailerWithoutSamples) {
    TempDir dir;
    SettingsBlock settings;
    VelorinSettings(settings, 3, dir.File("empty.avi"));
    Engine e(settings);
    Source src;
    ASSERT_EQ(Convert(e, src, 0.0), S_OK);
    EXPECT_TRUE(Probe(dir.File("empty.avi")).ok);
}

TEST(Engine, BuildAndOpenFailures) {
    TempDir dir;
    struct Case { int type; std::string path; int w, h; HRESULT build; HRESULT open; const char *reason; } cases[] = {
        {12, dir.File("x.3gp"), 320, 240, E_FAIL, S_OK, "H.263"},
        {6, dir.File("noext"), 320, 240, E_FAIL, S_OK, "unusable"},
        {0, dir.File("x.mp4"), 320, 240, E_FAIL, S_OK, "unusable"},
        {33, dir.File("x.mp4"), 320, 240, E_FAIL, S_OK, "unusable"},
        {6, dir.File("missing/dir/x.mp4"), 320, 240, S_OK, E_FAIL, "cannot open"},
        {6, dir.File("odd.mp4"), 0, 0, E_FAIL, S_OK, "frame size"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " type " + std::to_string(c.type));
        SettingsBlock settings;
        VelorinSettings(settings, c.type, c.path);
        settings.With([&](SettingsValues &v) { v.FrameWidth = c.w; v.FrameHeight = c.h; });
        Engine e(settings);
        e.SetVideoInput(VideoInput{VideoLayout::Rgb32, 640, 480});
        e.SetAudioInput(AudioInput{2, 44100});
        HRESULT hr = e.BuildEncoders();
        EXPECT_EQ(hr, c.build);
        if (FAILED(hr)) {
            EXPECT_NE(e.LastError().find(c.reason), std::string::npos) << e.LastError();
            e.TearDownEncoders();
            EXPECT_FALSE(e.EncoderReady());
            continue;
        }
        EXPECT_EQ(e.OpenOutputFile(), c.open);
        EXPECT_NE(e.LastError().find(c.reason), std::string::npos) << e.LastError();
        EXPECT_FALSE(e.FileOpen());
        EXPECT_FALSE(e.EncoderReady());
    }
}

// Encoders of types 23..29 are closed whatever point the conversion
// reached: built and never opened, opened with no picture at all (a stop
// before the first one), or with pictures but no end of stream (a filter
// destroyed mid-run). Each case returns.
TEST(Engine, TodayEncodersCloseAtAnyPoint) {
    for (int type = OutputTypes::H264; type <= OutputTypes::IpodAvc; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        TempDir dir;
        const std::string out = dir.File(type == OutputTypes::WebM ? "x.webm" : "x.mp4");
        for (int stage = 0; stage < 3; ++stage) {
            SCOPED_TRACE("stage " + std::to_string(stage));
            SettingsBlock settings;
            VelorinSettings(settings, type, out);
            Engine e(settings);
            e.SetVideoInput(VideoInput{VideoLayout::Iyuv, 320, 240});
            e.SetAudioInput(AudioInput{2, 44100});
            ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
            if (stage == 0) continue;  // torn down by the destructor, never opened
            ASSERT_EQ(e.OpenOutputFile(), S_OK) << e.LastError();
            if (stage == 2) {
                std::vector<std::uint8_t> pic(320 * 240 * 3 / 2, 100);
                for (int i = 0; i < 3; ++i) EXPECT_EQ(e.EncodeVideo(pic.data(), pic.size(), i * 333667LL), S_OK);
                continue;  // destroyed with the file open
            }
            EXPECT_EQ(e.FinishOutputFile(), S_OK) << e.LastError();
            EXPECT_EQ(e.CloseOutputFile(), S_OK);
            e.TearDownEncoders();
            EXPECT_TRUE(std::filesystem::exists(out));
        }
    }
}

TEST(Engine, ShortVideoSampleIsSkipped) {
    TempDir dir;
    SettingsBlock settings;
    VelorinSettings(settings, 3, dir.File("short.avi"));
    Engine e(settings);
    e.SetVideoInput(VideoInput{VideoLayout::Rgb32, 640, 480});
    ASSERT_EQ(e.BuildEncoders(), S_OK);
    ASSERT_EQ(e.OpenOutputFile(), S_OK);
    std::vector<std::uint8_t> tiny(100, 0);
    EXPECT_EQ(e.EncodeVideo(tiny.data(), tiny.size(), 0), S_OK);
    EXPECT_EQ(e.PicturesEncoded(), 0);
    // The next picture is the nearest one for the skipped picture's slot too.
    auto pic = Bgrx(640, 480, 0);
    EXPECT_EQ(e.EncodeVideo(pic.data(), pic.size(), 333667), S_OK);
    EXPECT_EQ(e.PicturesEncoded(), 2);
    e.FinishOutputFile();
    e.CloseOutputFile();
}

// At a rate change each output picture is the source picture nearest its
// time, and its time stamp is that time: 30 fps pictures (each its own grey)
// into 14.985 fps, some samples without an end time.
TEST(Engine, EachOutputPictureIsTheNearestSourcePictureAtItsTime) {
    TempDir dir;
    SettingsBlock settings;
    const std::string out = dir.File("nearest.avi");
    VelorinSettings(settings, 3, out);
    settings.With([](SettingsValues &v) {
        v.FrameWidth = 64;
        v.FrameHeight = 48;
        v.FrameRate = 15000;
        v.FrameRateBase = 1001;
        v.OutputQuality = 2;
    });
    Engine e(settings);
    e.SetVideoInput(VideoInput{VideoLayout::Iyuv, 64, 48});
    ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
    ASSERT_EQ(e.OpenOutputFile(), S_OK);
    auto grey = [](int i) { return static_cast<std::uint8_t>(30 + 20 * (i % 10)); };
    const int pictures = 90;
    for (int i = 0; i < pictures; ++i) {
        std::vector<std::uint8_t> pic(64 * 48 * 3 / 2, 128);
        std::fill(pic.begin(), pic.begin() + 64 * 48, grey(i));
        const std::int64_t start = i * 10000000LL / 30, end = (i + 1) * 10000000LL / 30;
        ASSERT_EQ(e.EncodeVideo(pic.data(), pic.size(), start, i % 3 ? std::optional<std::int64_t>(end) : std::nullopt), S_OK);
    }
    ASSERT_EQ(e.FinishOutputFile(), S_OK);
    ASSERT_EQ(e.CloseOutputFile(), S_OK);
    e.TearDownEncoders();

    const std::string times = Capture("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + Quote(out));
    const std::string raw = Capture("ffmpeg -nostdin -v error -i " + Quote(out) + " -f rawvideo -pix_fmt yuv420p -");
    const std::size_t frameBytes = 64 * 48 * 3 / 2;
    const std::size_t frames = raw.size() / frameBytes;
    ASSERT_EQ(frames, 45u);  // 3 s at 14.985: slots up to the end of the last picture
    std::size_t pos = 0;
    for (std::size_t n = 0; n < frames; ++n) {
        SCOPED_TRACE("slot " + std::to_string(n));
        const double slot = n * 1001.0 / 15000;
        const int nearest = static_cast<int>(std::lround(slot * 30));
        EXPECT_NEAR(static_cast<std::uint8_t>(raw[n * frameBytes + 24 * 64 + 32]), grey(nearest), 6);
        const std::size_t nl = times.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        EXPECT_NEAR(std::atof(times.c_str() + pos), slot, 0.0005);
        pos = nl + 1;
    }
}

// Pictures that start after the sound, pause and end before it: the first
// picture is held from time 0, a gap is filled by the nearer of the two
// pictures around it, and the last picture is held to the end of the sound.
TEST(Engine, LateGappedAndShortPicturesFollowTheSound) {
    TempDir dir;
    SettingsBlock settings;
    const std::string out = dir.File("gaps.mp4");
    VelorinSettings(settings, 6, out);
    settings.With([](SettingsValues &v) {
        v.FrameWidth = 64;
        v.FrameHeight = 48;
        v.FrameRateMode = 2;  // 25 fps: slot n at n x 0.04 s
        v.OutputQuality = 2;
    });
    Engine e(settings);
    e.SetVideoInput(VideoInput{VideoLayout::Iyuv, 64, 48});
    e.SetAudioInput(AudioInput{2, 44100});
    ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
    ASSERT_EQ(e.OpenOutputFile(), S_OK);
    auto grey = [](int i) { return static_cast<std::uint8_t>(30 + 20 * (i % 10)); };
    std::int64_t audioDone = 0;
    auto soundTo = [&](double seconds) {
        while (audioDone < static_cast<std::int64_t>(seconds * 44100)) {
            auto pcm = Tone(44100, 2, audioDone, 1024);
            e.EncodeAudio(reinterpret_cast<std::uint8_t *>(pcm.data()), pcm.size() * 2, audioDone * 10000000 / 44100);
            audioDone += 1024;
        }
    };
    // 25 fps pictures 25..49 (1.00-2.00 s) and 63..69 (2.52-2.80 s); sound 0-3 s.
    for (int i = 25; i < 70; ++i) {
        if (i >= 50 && i < 63) continue;
        soundTo(i * 0.04);
        std::vector<std::uint8_t> pic(64 * 48 * 3 / 2, 128);
        std::fill(pic.begin(), pic.begin() + 64 * 48, grey(i));
        ASSERT_EQ(e.EncodeVideo(pic.data(), pic.size(), i * 400000LL, (i + 1) * 400000LL), S_OK);
    }
    soundTo(3.0);
    ASSERT_EQ(e.FinishOutputFile(), S_OK);
    ASSERT_EQ(e.CloseOutputFile(), S_OK);
    e.TearDownEncoders();

    auto shown = [](int n) {
        if (n <= 25) return 25;  // the first picture, held from 0
        if (n < 50) return n;
        if (n < 56) return 49;   // the gap up to its middle (2.24 s)
        if (n < 64) return 63;
        if (n < 70) return n;
        return 69;               // held to the end of the sound
    };
    const std::string raw = Capture("ffmpeg -nostdin -v error -i " + Quote(out) + " -vsync passthrough -f rawvideo -pix_fmt yuv420p -");
    const std::size_t frameBytes = 64 * 48 * 3 / 2;
    ASSERT_NEAR(static_cast<double>(raw.size() / frameBytes), 75.0, 1.0);
    for (std::size_t n = 0; n < raw.size() / frameBytes; ++n)
        EXPECT_NEAR(static_cast<std::uint8_t>(raw[n * frameBytes + 24 * 64 + 32]), grey(shown(static_cast<int>(n))), 6) << "slot " << n;
    EXPECT_NEAR(Probe(out).duration, 3.0, 0.1);
}

TEST(Engine, WriteFailuresStopTheConversionWithAnError) {
    // A full disk: every sample after the first failed write is refused
    // with E_FAIL, and the file cannot be finished.
    TempDir dir;
    const std::string full = dir.File("full.avi");
    std::filesystem::create_symlink("/dev/full", full);
    SettingsBlock settings;
    VelorinSettings(settings, 3, full);
    Engine e(settings);
    e.SetVideoInput(VideoInput{VideoLayout::Rgb32, 320, 240});
    ASSERT_EQ(e.BuildEncoders(), S_OK);
    HRESULT hr = e.OpenOutputFile();
    for (int i = 0; i < 300 && SUCCEEDED(hr) && hr == S_OK; ++i) {
        auto pic = Bgrx(320, 240, i);
        hr = e.EncodeVideo(pic.data(), pic.size(), i * 333667LL);
    }
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_NE(e.LastError().find("space"), std::string::npos) << e.LastError();
    e.FinishOutputFile();
    e.CloseOutputFile();

    // The second file of a split cannot be created: E_FAIL from then on.
    SettingsBlock s2;
    VelorinSettings(s2, 3, dir.File("movie.avi"));
    s2.With([](SettingsValues &v) { v.MaxFileSize = 300 * 1024; v.OutputQuality = 2; });
    std::filesystem::create_directory(dir.File("movie2.avi"));
    Engine e2(s2);
    e2.SetVideoInput(VideoInput{VideoLayout::Rgb32, 320, 240});
    ASSERT_EQ(e2.BuildEncoders(), S_OK);
    ASSERT_EQ(e2.OpenOutputFile(), S_OK);
    hr = S_OK;
    int i = 0;
    for (; i < 3000 && hr == S_OK; ++i) {
        auto pic = Bgrx(320, 240, i * 7);
        hr = e2.EncodeVideo(pic.data(), pic.size(), i * 333667LL);
    }
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_FALSE(e2.FileOpen());
    EXPECT_TRUE(e2.OutputFailed());
    EXPECT_TRUE(Probe(dir.File("movie.avi")).ok);
    EXPECT_EQ(DecodeErrors(dir.File("movie.avi")), "");
}

// Pictures of every size the decoders produce, in exactly as many bytes as
// their layout takes (AddressSanitizer sees any read past them): the right
// edge of the source reaches the right edge of the output.
TEST(Engine, OddPictureSizesKeepTheirLastColumn) {
    struct Case { VideoLayout layout; int w, h; } cases[] = {
        {VideoLayout::Iyuv, 321, 241}, {VideoLayout::Yv12, 642, 361}, {VideoLayout::Rgb24, 646, 363},
        {VideoLayout::Rgb32, 648, 360}, {VideoLayout::Yuy2, 854, 480}, {VideoLayout::Iyuv, 1080, 1920},
        {VideoLayout::Rgb565, 644, 362},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " layout " + std::to_string(int(c.layout)));
        const std::string out = dir.File("odd" + std::to_string(c.w) + ".avi");
        SettingsBlock settings;
        VelorinSettings(settings, 3, out);
        settings.With([](SettingsValues &v) { v.KeepInputRatio = 0; });
        // Mid grey with a white band on the right edge.
        const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        std::vector<std::uint8_t> pic;
        auto white = [&](int x) { return x >= c.w - c.w / 16; };
        switch (c.layout) {
        case VideoLayout::Iyuv:
        case VideoLayout::Yv12:
            pic.assign(static_cast<std::size_t>(c.w) * c.h + 2 * static_cast<std::size_t>(cw) * ch, 128);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) pic[static_cast<std::size_t>(y) * c.w + x] = white(x) ? 235 : 110;
            break;
        case VideoLayout::Yuy2:
            pic.assign(static_cast<std::size_t>(cw) * 4 * c.h, 128);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) pic[static_cast<std::size_t>(y) * cw * 4 + x * 2] = white(x) ? 235 : 110;
            break;
        default: {
            const int bpp = c.layout == VideoLayout::Rgb32 ? 4 : c.layout == VideoLayout::Rgb24 ? 3 : 2;
            const int stride = (c.w * bpp + 3) & ~3;
            pic.assign(static_cast<std::size_t>(stride) * c.h, 0);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    std::uint8_t *px = &pic[static_cast<std::size_t>(y) * stride + x * bpp];
                    if (bpp == 2) {
                        const std::uint16_t v = white(x) ? 0xFFFF : (c.layout == VideoLayout::Rgb565 ? 0x6B4D : 0x35AD);
                        px[0] = static_cast<std::uint8_t>(v);
                        px[1] = static_cast<std::uint8_t>(v >> 8);
                    } else {
                        for (int k = 0; k < 3; ++k) px[k] = white(x) ? 255 : 110;
                    }
                }
        }
        }
        Engine e(settings);
        e.SetVideoInput(VideoInput{c.layout, c.w, c.h});
        ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
        ASSERT_EQ(e.OpenOutputFile(), S_OK);
        for (int i = 0; i < 5; ++i) {
            std::vector<std::uint8_t> exact(pic);  // a fresh exact-size buffer each time
            EXPECT_EQ(e.EncodeVideo(exact.data(), exact.size(), i * 333667LL), S_OK);
        }
        ASSERT_EQ(e.FinishOutputFile(), S_OK);
        ASSERT_EQ(e.CloseOutputFile(), S_OK);
        e.TearDownEncoders();
        auto gray = DecodeGray(out);
        ASSERT_EQ(gray.size(), 320u * 240u);
        for (int y : {10, 120, 229}) {
            EXPECT_GE(gray[y * 320 + 319], 200) << "row " << y;
            EXPECT_NEAR(gray[y * 320 + 160], 110, 30) << "row " << y;
        }
    }
}

// Many small packets: the index the container writes at the end and the
// packets the writer still holds count against the limit, so every part
// stays within it.
TEST(Engine, SplitPartsStayWithinTheLimitWithTheirIndex) {
    struct Case { int type; const char *name; } cases[] = {{3, "long.avi"}, {6, "long.mp4"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SettingsBlock settings;
        VelorinSettings(settings, c.type, dir.File(c.name));
        const std::int32_t limit = 1536 * 1024;
        settings.With([&](SettingsValues &v) {
            v.FrameWidth = 160;
            v.FrameHeight = 120;
            v.VideoBitsPerSec = 16000;
            v.AudioBitsPerSec = 32000;
            v.FrameRate = 60;
            v.FrameRateBase = 1;
            v.MaxFileSize = limit;
        });
        Engine e(settings);
        Source src;
        src.width = 160;
        src.height = 120;
        src.fps = 60;
        src.seconds = 300;
        ASSERT_EQ(Convert(e, src), S_OK) << e.LastError();
        const std::string stem = std::string(c.name).substr(0, 4), ext = std::string(c.name).substr(4);
        std::vector<std::string> files;
        for (int n = 1;; ++n) {
            const std::string f = dir.File(n == 1 ? c.name : stem + std::to_string(n) + ext);
            if (!std::filesystem::exists(f)) break;
            files.push_back(f);
        }
        ASSERT_GE(files.size(), 2u);
        double total = 0;
        for (const auto &f : files) {
            EXPECT_LE(std::filesystem::file_size(f), static_cast<std::uintmax_t>(limit)) << f;
            EXPECT_EQ(DecodeErrors(f), "") << f;
            total += Probe(f).duration;
        }
        EXPECT_NEAR(total, 300.0, 1.0);
    }
}

// A limit crossed by the last few samples: the crossing may not leave a
// next piece holding nothing but a header or a sliver of sound. Every piece
// keeps within the limit, carries pictures, and together they hold the whole
// source.
TEST(Engine, SplitNearTheEndLeavesNoAlmostEmptyPiece) {
    Source src;
    src.width = 160;
    src.height = 120;
    src.fps = 30;
    src.seconds = 4;
    src.noise = true;  // some 800 KB in all, so a limit can lie well below it
    auto settingsFor = [&](SettingsBlock &settings, const std::string &out, std::int32_t limit) {
        VelorinSettings(settings, 3, out);
        settings.With([&](SettingsValues &v) {
            v.FrameWidth = 160;
            v.FrameHeight = 120;
            v.FrameRate = 30;
            v.FrameRateBase = 1;
            v.VideoBitsPerSec = 1500000;
            v.MaxFileSize = limit;
        });
    };
    TempDir whole;
    std::uintmax_t size = 0;
    {
        SettingsBlock settings;
        settingsFor(settings, whole.File("whole.avi"), -1);
        Engine e(settings);
        ASSERT_EQ(Convert(e, src), S_OK) << e.LastError();
        size = std::filesystem::file_size(whole.File("whole.avi"));
    }
    // How far before the end of the whole file the split threshold lies:
    // within the margin the whole source fits the limit; beyond it the
    // file must be split, and the second piece is the tail.
    for (std::int64_t before : {0, 1000, 4000, 12000, 40000, 204800 + 1000, 204800 + 30000, 204800 + 120000}) {
        SCOPED_TRACE("threshold " + std::to_string(before) + " bytes before the end");
        TempDir dir;
        const auto limit = static_cast<std::int32_t>(static_cast<std::int64_t>(size) + 204800 - before);
        SettingsBlock settings;
        settingsFor(settings, dir.File("tail.avi"), limit);
        Engine e(settings);
        ASSERT_EQ(Convert(e, src), S_OK) << e.LastError();
        double total = 0;
        int pictures = 0, pieces = 0;
        for (int n = 1;; ++n, ++pieces) {
            const std::string f = dir.File(n == 1 ? "tail.avi" : "tail" + std::to_string(n) + ".avi");
            if (!std::filesystem::exists(f)) break;
            SCOPED_TRACE(f);
            EXPECT_LE(std::filesystem::file_size(f), static_cast<std::uintmax_t>(limit));
            const ProbeInfo info = Probe(f);
            ASSERT_TRUE(info.ok);
            const int frames = CountFrames(f);
            EXPECT_GE(frames, 3) << info.duration << " s";
            EXPECT_GE(info.duration, 0.1);
            EXPECT_EQ(DecodeErrors(f), "");
            std::printf("%s: %ju bytes (limit %d), %d pictures, %.3f s\n", f.c_str(),
                        static_cast<std::uintmax_t>(std::filesystem::file_size(f)), limit, frames, info.duration);
            pictures += frames;
            total += info.duration;
        }
        EXPECT_EQ(pieces, static_cast<std::uintmax_t>(limit) < size ? 2 : 1);
        EXPECT_EQ(pictures, 120);
        EXPECT_NEAR(total, 4.0, 0.1);
    }
}

// The bit rate asked is the bit rate written, for every video codec, at a
// low and an ordinary rate, from pictures with real detail: a moving
// pattern with a little noise.
TEST(Engine, VideoBitRateFollowsTheSetting) {
    struct Case { int type; const char *ext; int w, h, fps; int kbps; } cases[] = {
        {1, ".vob", 352, 288, 25, 800},  {1, ".vob", 352, 288, 25, 1500}, {3, ".avi", 320, 240, 30, 150},
        {3, ".avi", 320, 240, 30, 600},  {4, ".swf", 320, 240, 25, 150},  {4, ".swf", 320, 240, 25, 400},
        {5, ".mpg", 352, 240, 30, 600},  {5, ".mpg", 352, 240, 30, 1150}, {8, ".mp4", 368, 208, 30, 150},
        {8, ".mp4", 368, 208, 30, 700},  {12, ".3gp", 176, 144, 15, 64}, {12, ".3gp", 176, 144, 15, 96},
        {18, ".wmv", 320, 240, 25, 150}, {18, ".wmv", 320, 240, 25, 500}, {2, "", 720, 480, 30, 2100},
    };
    const double seconds = 8;
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " at " + std::to_string(c.kbps) + " kbps");
        TempDir dir;
        // A DVD is written into a folder.
        const std::string out = c.type == 2 ? dir.File("MPEG2_1.vob") : dir.File(std::string("rate") + c.ext);
        SettingsBlock settings;
        VelorinSettings(settings, c.type, c.type == 2 ? dir.Path() : out);
        settings.With([&](SettingsValues &v) {
            v.FrameWidth = c.w;
            v.FrameHeight = c.h;
            v.FrameRate = c.fps;
            v.FrameRateBase = 1;
            v.VideoBitsPerSec = c.kbps * 1000;
            v.OutputQuality = 3;
            v.KeepInputRatio = 0;
        });
        Engine e(settings);
        e.SetVideoInput(VideoInput{VideoLayout::Iyuv, c.w, c.h});
        ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
        ASSERT_EQ(e.OpenOutputFile(), S_OK);
        std::uint32_t x = 2463534242u;
        const int frames = static_cast<int>(seconds * c.fps);
        const std::size_t luma = static_cast<std::size_t>(c.w) * c.h;
        std::vector<std::uint8_t> pic(luma + 2 * ((c.w + 1) / 2) * ((c.h + 1) / 2), 128);
        for (int i = 0; i < frames; ++i) {
            for (int y = 0; y < c.h; ++y)
                for (int px = 0; px < c.w; ++px) {
                    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
                    const int base = 128 + static_cast<int>(60 * std::sin((px + i * 2) / 20.0) * std::cos(y / 15.0)) +
                                     ((px / 32 + y / 32) % 2) * 20;
                    pic[static_cast<std::size_t>(y) * c.w + px] = static_cast<std::uint8_t>(base + static_cast<int>(x % 9) - 4);
                }
            ASSERT_EQ(e.EncodeVideo(pic.data(), pic.size(), static_cast<std::int64_t>(i * 1e7 / c.fps)), S_OK);
        }
        ASSERT_EQ(e.FinishOutputFile(), S_OK);
        ASSERT_EQ(e.CloseOutputFile(), S_OK);
        e.TearDownEncoders();
        const std::string sizes = Capture("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " +
                                        Quote(out) + " | awk '{s+=$1} END {print s}'");
        const double kbps = std::atof(sizes.c_str()) * 8 / seconds / 1000;
        EXPECT_NEAR(kbps, c.kbps, c.kbps * 0.15) << "got " << kbps << " kbps";
    }
}

// Outputs whose pixels are not square: a DVD frame is shown at 4:3, and
// H.263's 176x144 has 12:11 pixels, so a 4:3 picture fills it and a 16:9
// one gets bars of the right height.
TEST(Engine, PixelShapesOfDvdAndH263) {
    struct Dvd { int height; int w, h; const char *rate; const char *sar; } dvds[] = {
        {480, 720, 480, "30000/1001", "8:9"}, {576, 720, 576, "25/1", "16:15"}};
    for (const auto &d : dvds) {
        TempDir dir;
        SettingsBlock settings;
        VelorinSettings(settings, 2, dir.Path());
        settings.With([&](SettingsValues &v) {
            v.FrameWidth = 720;
            v.FrameHeight = d.height;
            v.FrameRate = 25;
            v.FrameRateBase = 1;
            v.AudioBitsPerSec = 256000;
        });
        Engine e(settings);
        Source src;
        src.seconds = 1;
        ASSERT_EQ(Convert(e, src), S_OK) << e.LastError();
        const std::string file = dir.File("MPEG2_1.vob");
        const std::string out = Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                      "stream=width,height,r_frame_rate,sample_aspect_ratio,display_aspect_ratio -of csv=p=0 " +
                                      Quote(file));
        const std::string want = std::to_string(d.w) + "," + std::to_string(d.h) + "," + d.sar + ",4:3," + d.rate;
        EXPECT_EQ(out.substr(0, want.size()), want) << file;
        // The sound at the rate asked (AC-3 is constant rate).
        EXPECT_EQ(Capture("ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 " + Quote(file)),
                  "256000\n");
    }
    struct H263 { int w, h; int barRows; } sources[] = {{320, 240, 0}, {640, 360, 18}};
    for (const auto &c : sources) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TempDir dir;
        SettingsBlock settings;
        VelorinSettings(settings, 12, dir.File("phone.3gp"));
        settings.With([](SettingsValues &v) {
            v.FrameWidth = 176;
            v.FrameHeight = 144;
            v.VideoBitsPerSec = 300000;
        });
        Engine e(settings);
        e.SetVideoInput(VideoInput{VideoLayout::Iyuv, c.w, c.h});
        ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
        EXPECT_EQ(e.Geometry().padLeft, 0);
        EXPECT_EQ(e.Geometry().padTop, c.barRows);
        ASSERT_EQ(e.OpenOutputFile(), S_OK);
        std::vector<std::uint8_t> pic(static_cast<std::size_t>(c.w) * c.h * 3 / 2, 128);
        std::fill(pic.begin(), pic.begin() + c.w * c.h, 200);
        for (int i = 0; i < 15; ++i) e.EncodeVideo(pic.data(), pic.size(), i * 666667LL);
        ASSERT_EQ(e.FinishOutputFile(), S_OK);
        ASSERT_EQ(e.CloseOutputFile(), S_OK);
        e.TearDownEncoders();
        EXPECT_EQ(Capture("ffprobe -v error -select_streams v:0 -show_entries stream=sample_aspect_ratio -of csv=p=0 " +
                        Quote(dir.File("phone.3gp"))),
                  "12:11\n");
        const auto gray = DecodeGray(dir.File("phone.3gp"));
        ASSERT_EQ(gray.size(), 176u * 144u);
        for (int x : {2, 88, 173}) {
            EXPECT_EQ(gray[2 * 176 + x] > 150, c.barRows == 0) << "top, column " << x;
            EXPECT_EQ(gray[141 * 176 + x] > 150, c.barRows == 0) << "bottom, column " << x;
            EXPECT_GT(gray[72 * 176 + x], 150) << "middle, column " << x;
        }
    }
}

// Every output carries the colour description of its own size, and a
// picture crossing the size boundary has its matrix converted: a colour bar
// of an HD (BT.709) picture scaled to SD (BT.601) gets the same values as
// the ffmpeg command gives it.
TEST(Engine, ColourTagsAndMatrixFollowTheOutputSize) {
    struct Case { int type; const char *name; int w, h; const char *tags; } cases[] = {
        {6, "sd.mp4", 320, 240, "tv,smpte170m,smpte170m,smpte170m"},
        {6, "hd.mp4", 1280, 720, "tv,bt709,bt709,bt709"},
        {7, "sd.mov", 640, 480, "tv,smpte170m,smpte170m,smpte170m"},
        {1, "hd.mpg", 1280, 720, "tv,bt709,bt709,bt709"},
        {1, "pal.mpg", 720, 576, "tv,bt470bg,bt470bg,bt470bg"},
        {2, "", 720, 576, "tv,bt470bg,bt470bg,bt470bg"},
        // MPEG-4 Part 2 says it in its own headers: in-band in AVI, in the
        // global header in 3GP.
        {3, "sd.avi", 320, 240, "tv,smpte170m,smpte170m,smpte170m"},
        {3, "hd.avi", 1280, 720, "tv,bt709,bt709,bt709"},
        {11, "sd.3gp", 320, 240, "tv,smpte170m,smpte170m,smpte170m"},
        {23, "hd.mp4", 1280, 720, "tv,bt709,bt709,bt709"},
        {24, "pal.mp4", 720, 576, "tv,bt470bg,bt470bg,bt470bg"},
        {25, "sd.mp4", 320, 240, "tv,smpte170m,smpte170m,smpte170m"},
        {27, "hd.webm", 1280, 720, "tv,bt709,bt709,bt709"},
        {28, "psp.mp4", 480, 272, "tv,smpte170m,smpte170m,smpte170m"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
        TempDir dir;
        const std::string out = c.type == 2 ? dir.File("MPEG2_1.vob") : dir.File(c.name);
        SettingsBlock settings;
        VelorinSettings(settings, c.type, c.type == 2 ? dir.Path() : out);
        settings.With([&](SettingsValues &v) {
            v.FrameWidth = c.w;
            v.FrameHeight = c.h;
            v.FrameRateMode = 2;
        });
        Engine e(settings);
        e.SetVideoInput(VideoInput{VideoLayout::Iyuv, c.w, c.h});
        ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
        ASSERT_EQ(e.OpenOutputFile(), S_OK);
        std::vector<std::uint8_t> pic(static_cast<std::size_t>(c.w) * c.h * 3 / 2, 128);
        for (int i = 0; i < 5; ++i) e.EncodeVideo(pic.data(), pic.size(), i * 400000LL);
        ASSERT_EQ(e.FinishOutputFile(), S_OK);
        ASSERT_EQ(e.CloseOutputFile(), S_OK);
        e.TearDownEncoders();
        const std::string tags = Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                       "stream=color_range,color_space,color_transfer,color_primaries -of csv=p=0 " +
                                       Quote(out));
        // The program stream adds a field of its own after these.
        const std::string line = tags.substr(0, tags.find('\n'));
        EXPECT_EQ(line.substr(0, line.find(',', std::strlen(c.tags) - 1)), c.tags) << tags;
        EXPECT_EQ(DecodeErrors(out), "");
    }

    // A red and a blue bar in a 1280x720 BT.709 picture, scaled to 320x240.
    TempDir dir;
    const std::string hd = dir.File("hd.yuv"), want = dir.File("want.yuv"), out = dir.File("sd.avi");
    Capture("ffmpeg -nostdin -v error -f lavfi -i \"color=c=0xC02020:s=640x720,format=rgb24[a];color=c=0x2040C0:s=640x720,"
          "format=rgb24[b];[a][b]hstack\" -frames:v 1 -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p "
          "-f rawvideo " + Quote(hd));
    Capture("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s 1280x720 -i " + Quote(hd) +
          " -vf scale=320:240:in_color_matrix=bt709:out_color_matrix=bt601:in_range=tv:out_range=tv -f rawvideo " +
          Quote(want));
    std::vector<std::uint8_t> pic;
    if (FILE *f = fopen(hd.c_str(), "rb")) {
        pic.resize(1280 * 720 * 3 / 2);
        pic.resize(fread(pic.data(), 1, pic.size(), f));
        fclose(f);
    }
    ASSERT_EQ(pic.size(), 1280u * 720 * 3 / 2);
    SettingsBlock settings;
    VelorinSettings(settings, 3, out);
    settings.With([](SettingsValues &v) { v.KeepInputRatio = 0; v.OutputQuality = 2; });
    Engine e(settings);
    e.SetVideoInput(VideoInput{VideoLayout::Iyuv, 1280, 720});
    ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
    ASSERT_EQ(e.OpenOutputFile(), S_OK);
    for (int i = 0; i < 5; ++i) e.EncodeVideo(pic.data(), pic.size(), i * 333667LL);
    ASSERT_EQ(e.FinishOutputFile(), S_OK);
    ASSERT_EQ(e.CloseOutputFile(), S_OK);
    e.TearDownEncoders();
    const std::string got = Capture("ffmpeg -nostdin -v error -i " + Quote(out) + " -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
    const std::string expected = Capture("cat " + Quote(want));
    ASSERT_EQ(got.size(), 320u * 240 * 3 / 2);
    ASSERT_EQ(expected.size(), got.size());
    for (int x : {80, 240}) {
        SCOPED_TRACE(x == 80 ? "red bar" : "blue bar");
        const std::size_t luma = 120 * 320 + x, u = 320 * 240 + 60 * 160 + x / 2, v = u + 160 * 120;
        for (std::size_t at : {luma, u, v})
            EXPECT_NEAR(static_cast<std::uint8_t>(got[at]), static_cast<std::uint8_t>(expected[at]), 3) << "plane offset " << at;
    }
    // The two matrices differ for these colours by more than the tolerance.
    EXPECT_GT(std::abs(static_cast<std::uint8_t>(pic[360 * 1280 + 320]) - static_cast<std::uint8_t>(expected[120 * 320 + 80])), 6);

    // And the other way: a BT.601 picture of 640x480 made 1280x720.
    {
        const std::string sd = dir.File("sd.yuv"), wantHd = dir.File("wanthd.yuv"), up = dir.File("up.avi");
        Capture("ffmpeg -nostdin -v error -f lavfi -i \"color=c=0xC02020:s=320x480,format=rgb24[a];color=c=0x2040C0:"
                "s=320x480,format=rgb24[b];[a][b]hstack\" -frames:v 1 -vf scale=out_color_matrix=bt601:out_range=tv,"
                "format=yuv420p -f rawvideo " + Quote(sd));
        Capture("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s 640x480 -i " + Quote(sd) +
                " -vf scale=1280:720:in_color_matrix=bt601:out_color_matrix=bt709:in_range=tv:out_range=tv -f rawvideo " +
                Quote(wantHd));
        const std::string small = Capture("cat " + Quote(sd));
        ASSERT_EQ(small.size(), 640u * 480 * 3 / 2);
        SettingsBlock upSettings;
        VelorinSettings(upSettings, 3, up);
        upSettings.With([](SettingsValues &v) { v.KeepInputRatio = 0; v.OutputQuality = 2; v.FrameWidth = 1280; v.FrameHeight = 720; });
        Engine upEngine(upSettings);
        upEngine.SetVideoInput(VideoInput{VideoLayout::Iyuv, 640, 480});
        ASSERT_EQ(upEngine.BuildEncoders(), S_OK) << upEngine.LastError();
        ASSERT_EQ(upEngine.OpenOutputFile(), S_OK);
        for (int i = 0; i < 5; ++i)
            upEngine.EncodeVideo(reinterpret_cast<const std::uint8_t *>(small.data()), small.size(), i * 333667LL);
        ASSERT_EQ(upEngine.FinishOutputFile(), S_OK);
        ASSERT_EQ(upEngine.CloseOutputFile(), S_OK);
        upEngine.TearDownEncoders();
        const std::string upGot = Capture("ffmpeg -nostdin -v error -i " + Quote(up) + " -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
        const std::string upWant = Capture("cat " + Quote(wantHd));
        ASSERT_EQ(upGot.size(), 1280u * 720 * 3 / 2);
        ASSERT_EQ(upWant.size(), upGot.size());
        for (int x : {320, 960}) {
            SCOPED_TRACE(x == 320 ? "SD to HD, red bar" : "SD to HD, blue bar");
            const std::size_t luma = 360 * 1280 + x, u = 1280 * 720 + 180 * 640 + x / 2, v = u + 640 * 360;
            for (std::size_t at : {luma, u, v})
                EXPECT_NEAR(static_cast<std::uint8_t>(upGot[at]), static_cast<std::uint8_t>(upWant[at]), 3) << "offset " << at;
        }
    }

    // Full-range RGB into an HD output takes the BT.709 matrix.
    const std::string rgbOut = dir.File("hd.avi");
    SettingsBlock hdSettings;
    VelorinSettings(hdSettings, 3, rgbOut);
    hdSettings.With([](SettingsValues &v) { v.KeepInputRatio = 0; v.OutputQuality = 2; v.FrameWidth = 1280; v.FrameHeight = 720; });
    Engine hdEngine(hdSettings);
    hdEngine.SetVideoInput(VideoInput{VideoLayout::Rgb32, 320, 240});
    ASSERT_EQ(hdEngine.BuildEncoders(), S_OK) << hdEngine.LastError();
    ASSERT_EQ(hdEngine.OpenOutputFile(), S_OK);
    std::vector<std::uint8_t> rgb(320 * 240 * 4);
    for (std::size_t i = 0; i < rgb.size(); i += 4) {
        rgb[i] = 0x20;      // B
        rgb[i + 1] = 0x20;  // G
        rgb[i + 2] = 0xC0;  // R
    }
    for (int i = 0; i < 5; ++i) hdEngine.EncodeVideo(rgb.data(), rgb.size(), i * 333667LL);
    ASSERT_EQ(hdEngine.FinishOutputFile(), S_OK);
    ASSERT_EQ(hdEngine.CloseOutputFile(), S_OK);
    hdEngine.TearDownEncoders();
    const std::string hdGot = Capture("ffmpeg -nostdin -v error -i " + Quote(rgbOut) + " -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
    const std::string hdWant = Capture("ffmpeg -nostdin -v error -f lavfi -i color=c=0xC02020:s=1280x720 -frames:v 1 -vf "
                                     "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -f rawvideo -");
    ASSERT_EQ(hdGot.size(), 1280u * 720 * 3 / 2);
    ASSERT_EQ(hdWant.size(), hdGot.size());
    const std::size_t luma = 360 * 1280 + 640, u = 1280 * 720 + 180 * 640 + 320, v = u + 640 * 360;
    for (std::size_t at : {luma, u, v})
        EXPECT_NEAR(static_cast<std::uint8_t>(hdGot[at]), static_cast<std::uint8_t>(hdWant[at]), 3) << "RGB into HD, offset " << at;
}

// A 720x576 PAL frame shown at 16:9 (64:45 pixels): letterboxed by the shape
// it is shown in, kept at its stored size and flagged where the output can
// say so, widened to square pixels where it cannot, and a DVD of it is a
// 16:9 DVD.
TEST(Engine, AnamorphicSourceKeepsItsShownShape) {
    struct Case { int type; const char *name; int w, h; const char *shape; } cases[] = {
        // "Original Size": the stored size, flagged.
        {6, "orig.mp4", 720, 576, "720,576,64:45,16:9"},
        {3, "orig.avi", 720, 576, "720,576,64:45,16:9"},
        {1, "orig.mpg", 720, 576, "720,576,64:45,16:9"},
        {18, "orig.wmv", 720, 576, "720,576,64:45,16:9"},
        {23, "orig264.mp4", 720, 576, "720,576,64:45,16:9"},
        {24, "orig265.mp4", 720, 576, "720,576,64:45,16:9"},
        {25, "origav1.mp4", 720, 576, "720,576,64:45,16:9"},
        {27, "orig.webm", 720, 576, "720,576,64:45,16:9"},
        // Flash video cannot say it: square pixels, shown width.
        {4, "orig.swf", 720, 576, "1024,576,N/A"},
        // A DVD of it: 16:9 frames, no bars.
        {2, "", 720, 576, "720,576,64:45,16:9"},
        // A 4:3 output: bars above and below (checked on the picture).
        {6, "box.mp4", 320, 240, "320,240,1:1,4:3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
        TempDir dir;
        const std::string out = c.type == 2 ? dir.File("MPEG2_1.vob") : dir.File(c.name);
        SettingsBlock settings;
        VelorinSettings(settings, c.type, c.type == 2 ? dir.Path() : out);
        settings.With([&](SettingsValues &v) {
            v.FrameWidth = c.w;
            v.FrameHeight = c.h;
            v.FrameRateMode = 2;
            v.VideoBitsPerSec = 2000000;
        });
        Engine e(settings);
        VideoInput in{VideoLayout::Iyuv, 720, 576};
        in.aspectX = 16;
        in.aspectY = 9;
        e.SetVideoInput(in);
        ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
        EXPECT_EQ(e.Geometry().padLeft, 0);
        EXPECT_EQ(e.Geometry().padTop, c.w == 320 ? 30 : 0);
        ASSERT_EQ(e.OpenOutputFile(), S_OK);
        // A bright picture with a dark frame line one pixel in, so lost or
        // cut columns and rows show.
        std::vector<std::uint8_t> pic(720 * 576 * 3 / 2, 128);
        for (int y = 0; y < 576; ++y)
            for (int x = 0; x < 720; ++x) pic[y * 720 + x] = (x < 8 || x >= 712 || y < 8 || y >= 568) ? 60 : 200;
        for (int i = 0; i < 10; ++i) e.EncodeVideo(pic.data(), pic.size(), i * 400000LL);
        ASSERT_EQ(e.FinishOutputFile(), S_OK);
        ASSERT_EQ(e.CloseOutputFile(), S_OK);
        e.TearDownEncoders();
        const std::string shape = Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                        "stream=width,height,sample_aspect_ratio,display_aspect_ratio -of csv=p=0 " + Quote(out));
        EXPECT_EQ(shape.substr(0, std::strlen(c.shape)), c.shape) << shape;
        EXPECT_EQ(DecodeErrors(out), "");
        if (c.w == 320) {
            const auto gray = DecodeGray(out);
            ASSERT_EQ(gray.size(), 320u * 240u);
            for (int x : {20, 160, 300}) {
                EXPECT_LE(gray[10 * 320 + x], 24) << "top bar, column " << x;
                EXPECT_LE(gray[229 * 320 + x], 24) << "bottom bar, column " << x;
                EXPECT_GE(gray[120 * 320 + x], 180) << "picture, column " << x;
            }
            // The picture reaches the sides: no bars there.
            EXPECT_GE(gray[120 * 320 + 6], 180);
            EXPECT_GE(gray[120 * 320 + 313], 180);
        }
    }
    // Where the pixels' shape can be said: MPEG-2 has only three shown
    // aspects, so a 16:10 picture is widened to square pixels there.
    struct Says { int type, w, h, num, den; bool says; } says[] = {
        {1, 720, 576, 64, 45, true},  {1, 720, 480, 8, 9, true},   {1, 640, 480, 6, 5, false}, {5, 640, 480, 6, 5, true},
        {6, 640, 480, 6, 5, true},    {18, 640, 480, 6, 5, true},  {4, 720, 576, 64, 45, false},
        {12, 176, 144, 12, 11, false}, {3, 720, 576, 64, 45, true},
    };
    for (const auto &c : says)
        EXPECT_EQ(CarriesSampleAspect(c.type, c.w, c.h, c.num, c.den), c.says) << "type " << c.type << " " << c.w << "x" << c.h;

    // NTSC: 720x480 shown at 16:9 onto a 480-line DVD.
    TempDir dir;
    SettingsBlock settings;
    VelorinSettings(settings, 2, dir.Path());
    settings.With([](SettingsValues &v) { v.FrameRateMode = 3; });
    Engine e(settings);
    VideoInput in{VideoLayout::Iyuv, 720, 480};
    in.aspectX = 16;
    in.aspectY = 9;
    e.SetVideoInput(in);
    ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
    EXPECT_EQ(e.Geometry().padTop, 0);
    EXPECT_EQ(e.Geometry().padLeft, 0);
    ASSERT_EQ(e.OpenOutputFile(), S_OK);
    std::vector<std::uint8_t> pic(720 * 480 * 3 / 2, 128);
    for (int i = 0; i < 10; ++i) e.EncodeVideo(pic.data(), pic.size(), i * 333667LL);
    ASSERT_EQ(e.FinishOutputFile(), S_OK);
    ASSERT_EQ(e.CloseOutputFile(), S_OK);
    e.TearDownEncoders();
    EXPECT_EQ(Capture("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,sample_aspect_ratio,"
                    "display_aspect_ratio -of csv=p=0 " + Quote(dir.File("MPEG2_1.vob"))).substr(0, 18),
              "720,480,32:27,16:9");
}

// An interlaced source keeps its fields only where each field can land as
// it was: an MPEG-2 output at the source's own stored size and frame rate.
// Anything else gets deinterlaced pictures, a progressive source always.
TEST(Engine, FieldsAreKeptOnlyForMpeg2AtTheSourceSizeAndRate) {
    const Fields T = Fields::TopFirst, B = Fields::BottomFirst, P = Fields::Progressive;
    struct Case {
        const char *what;
        int type, outW, outH, rateNum, rateDen;
        int inW, inH;
        std::int64_t frameTime;
        Fields fields;
        bool keep;
    } cases[] = {
        {"PAL DVD of a PAL capture", 2, 720, 576, 25, 1, 720, 576, 400000, T, true},
        {"PAL DVD, bottom first", 2, 720, 576, 25, 1, 720, 576, 400000, B, true},
        {"PAL DVD of progressive pictures", 2, 720, 576, 25, 1, 720, 576, 400000, P, false},
        {"NTSC DVD of an NTSC capture", 2, 720, 480, 25, 1, 720, 480, 333667, B, true},
        {"NTSC DVD, frame time rounded down", 2, 720, 480, 25, 1, 720, 480, 333666, T, true},
        {"PAL DVD of an NTSC capture", 2, 720, 576, 25, 1, 720, 480, 333667, B, false},
        {"PAL DVD of 50 pictures a second", 2, 720, 576, 25, 1, 720, 576, 200000, T, false},
        {"PAL DVD of a 704-wide capture", 2, 720, 576, 25, 1, 704, 576, 400000, T, false},
        {"PAL DVD, source rate unknown", 2, 720, 576, 25, 1, 720, 576, 0, T, false},
        {"MPEG-2 at the source size and rate", 1, 720, 576, 25, 1, 720, 576, 400000, T, true},
        {"MPEG-2 scaled down", 1, 352, 288, 25, 1, 720, 576, 400000, T, false},
        {"MPEG-2 at 24 fps", 1, 720, 576, 24, 1, 720, 576, 400000, T, false},
        {"MPEG-2 at 50 fps", 1, 720, 576, 50, 1, 720, 576, 400000, T, false},
        {"MPEG-2 of 486 lines (fields of odd height)", 1, 720, 486, 30000, 1001, 720, 486, 333667, B, false},
        {"MPEG-1 at the source size and rate", 5, 720, 576, 25, 1, 720, 576, 400000, T, false},
        {"MPEG-4 at the source size and rate", 6, 720, 576, 25, 1, 720, 576, 400000, T, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SettingsBlock settings;
        VelorinSettings(settings, c.type, c.type == 2 ? dir.Path() : dir.File(c.type == 6 ? "out.mp4" : "out.mpg"));
        settings.With([&](SettingsValues &v) {
            v.FrameWidth = c.outW;
            v.FrameHeight = c.outH;
            v.FrameRate = c.rateNum;
            v.FrameRateBase = c.rateDen;
        });
        Engine e(settings);
        VideoInput in{VideoLayout::Iyuv, c.inW, c.inH};
        in.frameTime = c.frameTime;
        in.fields = c.fields;
        e.SetVideoInput(in);
        ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
        EXPECT_EQ(e.KeepsSourceFields(), c.keep);
        e.TearDownEncoders();
        EXPECT_FALSE(e.KeepsSourceFields());
    }
}

// Kept fields are converted one field at a time: two fields of different
// flat colours stay apart in the coded picture, chroma included (4:2:2 and
// RGB come down to 4:2:0 within each field, whose chroma rows alternate),
// and every picture is flagged interlaced in the source's order.
TEST(Engine, KeptFieldsAreConvertedFieldByField) {
    constexpr int W = 720, H = 576;
    // Colours of the top field (even rows) and the bottom field (odd rows).
    constexpr int kY[2] = {180, 70}, kU[2] = {80, 170}, kV[2] = {170, 90};
    struct Case { VideoLayout layout; Fields fields; const char *order, *flags; } cases[] = {
        {VideoLayout::Yuy2, Fields::TopFirst, "tt", "1,1"},
        {VideoLayout::Iyuv, Fields::BottomFirst, "bb", "1,0"},
        {VideoLayout::Rgb32, Fields::TopFirst, "tt", "1,1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.order + std::string(c.layout == VideoLayout::Yuy2 ? " yuy2" : c.layout == VideoLayout::Iyuv ? " iyuv" : " rgb32"));
        std::vector<std::uint8_t> pic;
        if (c.layout == VideoLayout::Yuy2) {
            pic.resize(static_cast<std::size_t>(W) * H * 2);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; x += 2) {
                    std::uint8_t *px = &pic[(static_cast<std::size_t>(y) * W + x) * 2];
                    px[0] = px[2] = static_cast<std::uint8_t>(kY[y % 2]);
                    px[1] = static_cast<std::uint8_t>(kU[y % 2]);
                    px[3] = static_cast<std::uint8_t>(kV[y % 2]);
                }
        } else if (c.layout == VideoLayout::Iyuv) {
            pic.resize(static_cast<std::size_t>(W) * H * 3 / 2);
            std::uint8_t *u = pic.data() + W * H, *v = u + W * H / 4;
            for (int y = 0; y < H; ++y) std::memset(&pic[static_cast<std::size_t>(y) * W], kY[y % 2], W);
            for (int y = 0; y < H / 2; ++y) {
                std::memset(u + y * W / 2, kU[y % 2], W / 2);
                std::memset(v + y * W / 2, kV[y % 2], W / 2);
            }
        } else {
            // Bottom-up rows: shown row y is stored row H-1-y. Red on top,
            // blue below.
            pic.resize(static_cast<std::size_t>(W) * H * 4);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    std::uint8_t *px = &pic[(static_cast<std::size_t>(H - 1 - y) * W + x) * 4];
                    const bool top = y % 2 == 0;
                    px[0] = top ? 40 : 220;  // B
                    px[1] = 40;              // G
                    px[2] = top ? 220 : 40;  // R
                    px[3] = 0;
                }
        }
        TempDir dir;
        SettingsBlock settings;
        VelorinSettings(settings, 2, dir.Path());
        settings.With([](SettingsValues &v) {
            v.FrameRateMode = 2;
            v.VideoBitsPerSec = 8000000;
        });
        Engine e(settings);
        VideoInput in{c.layout, W, H};
        in.frameTime = 400000;
        in.fields = c.fields;
        e.SetVideoInput(in);
        ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
        ASSERT_TRUE(e.KeepsSourceFields());
        ASSERT_EQ(e.OpenOutputFile(), S_OK);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(e.EncodeVideo(pic.data(), pic.size(), i * 400000LL), S_OK);
        ASSERT_EQ(e.FinishOutputFile(), S_OK);
        ASSERT_EQ(e.CloseOutputFile(), S_OK);
        e.TearDownEncoders();
        const std::string file = dir.File("MPEG2_1.vob");
        EXPECT_EQ(FieldOrderOf(file), c.order);
        const auto flags = FrameFieldFlags(file);
        EXPECT_EQ(flags.size(), 10u);
        for (std::size_t i = 0; i < flags.size(); ++i) EXPECT_EQ(flags[i], c.flags) << "frame " << i;

        const std::string raw = dir.File("frame.yuv");
        Capture("ffmpeg -nostdin -v error -y -i " + Quote(file) + " -frames:v 1 -f rawvideo -pix_fmt yuv420p " + Quote(raw));
        ASSERT_EQ(std::filesystem::file_size(raw), static_cast<std::uintmax_t>(W) * H * 3 / 2);
        std::vector<std::uint8_t> yuv(static_cast<std::size_t>(W) * H * 3 / 2);
        FILE *f = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(yuv.data(), 1, yuv.size(), f), yuv.size());
        std::fclose(f);
        const std::uint8_t *u = yuv.data() + W * H, *v = u + W * H / 4;
        for (int row : {100, 101, 300, 301}) {
            const int field = row % 2, x = W / 2;
            const int luma = yuv[static_cast<std::size_t>(row) * W + x];
            // The field's chroma row nearest this row.
            const std::size_t chromaRow = static_cast<std::size_t>(row / 4 * 2 + field);
            const int cu = u[chromaRow * (W / 2) + x / 2];
            const int cv = v[chromaRow * (W / 2) + x / 2];
            // RGB in BT.601 limited range: red is 97/101/207, blue 68/207/115.
            const bool rgb = c.layout == VideoLayout::Rgb32;
            EXPECT_NEAR(luma, rgb ? (field ? 68 : 97) : kY[field], 8) << "row " << row;
            EXPECT_NEAR(cu, rgb ? (field ? 207 : 101) : kU[field], 8) << "row " << row;
            EXPECT_NEAR(cv, rgb ? (field ? 115 : 207) : kV[field], 8) << "row " << row;
        }
    }
}

// A full disk under a sound-only output: the first failed write refuses the
// next sample, as with pictures, rather than the whole source being encoded
// and the failure coming only from the trailer.
TEST(Engine, SoundOnlyOutputsStopAtTheFirstFailedWrite) {
    for (const auto &[type, ext] : {std::pair{19, ".mp3"}, {20, ".aac"}, {21, ".ogg"}, {22, ".wma"}, {30, ".m4a"},
                                    {31, ".flac"}, {32, ".opus"}}) {
        SCOPED_TRACE(std::string("type ") + std::to_string(type));
        TempDir dir;
        const std::string full = dir.File(std::string("full") + ext);
        std::filesystem::create_symlink("/dev/full", full);
        SettingsBlock settings;
        VelorinSettings(settings, type, full);
        Engine e(settings);
        e.SetAudioInput(AudioInput{2, 44100});
        ASSERT_EQ(e.BuildEncoders(), S_OK) << e.LastError();
        HRESULT hr = e.OpenOutputFile();
        // Ten minutes of sound in 1024-sample pieces: the failure comes
        // within the first second of it, not when a buffer of many seconds
        // fills or at the trailer.
        const int pieces = 10 * 60 * 44100 / 1024;
        int delivered = 0;
        while (delivered < pieces && hr == S_OK) {
            auto pcm = Tone(44100, 2, delivered * 1024LL, 1024);
            hr = e.EncodeAudio(reinterpret_cast<std::uint8_t *>(pcm.data()), pcm.size() * 2);
            ++delivered;
        }
        EXPECT_EQ(hr, E_FAIL);
        // MP4's header is flushed at once: there the open itself fails.
        EXPECT_TRUE(e.OutputFailed() || delivered == 0);
        EXPECT_LT(delivered, 44100 / 1024) << "pieces taken before the failure";
        EXPECT_NE(e.LastError().find("space"), std::string::npos) << e.LastError();
        e.FinishOutputFile();
        e.CloseOutputFile();
        e.TearDownEncoders();
    }
}
