// The categories of today's formats: output kinds, the record of the modern
// categories (quality levels, bit rates, the source's size and rate), the
// sharing profiles' fit to a size limit and their refusal of sources that
// cannot fit.
#include <gtest/gtest.h>

#include <string>

#include "convcore/EncoderSettings.h"
#include "convcore/OutputSetup.h"
#include "core/ConfigSetting.h"
#include "core/SysConfigure.h"

using namespace velorin::conv;

namespace {

struct Assembly {
    OutputControls controls;
    JobValues job{"clip", "Clip", 1920, 1080};
    std::string folder = "/out/";
    std::string source = "/media/clip.mp4";
    RunningNumbers numbers;
    AssembledTexts texts;
    Mpeg2Parameter record{};
    bool ok = false;

    explicit Assembly(Category category) { controls.category = category; }
    Assembly &Go() {
        ok = AssembleSettings(controls, job, folder, source, numbers, texts, record);
        return *this;
    }
};

}  // namespace

TEST(NewKinds, CodesAndExtensions) {
    struct Row {
        Category category;
        int codec;
        int code;
        const char *extension;
    } rows[] = {
        {Category::H264, 0, OutputTypes::H264, ".mp4"},     {Category::HEVC, 0, OutputTypes::Hevc, ".mp4"},
        {Category::AV1, 0, OutputTypes::Av1, ".mp4"},       {Category::AV1, 1, OutputTypes::Av1Opus, ".mp4"},
        {Category::WebM, 0, OutputTypes::WebM, ".webm"},    {Category::Share, 0, OutputTypes::H264, ".mp4"},
        {Category::PSP, 1, OutputTypes::PspAvc, ".mp4"},    {Category::iPod, 1, OutputTypes::IpodAvc, ".mp4"},
        {Category::iPhone, 1, OutputTypes::Ipod, ".mp4"},   {Category::Music, 2, OutputTypes::M4a, ".m4a"},
        {Category::Music, 3, OutputTypes::Flac, ".flac"},   {Category::Music, 4, OutputTypes::Opus, ".opus"},
        {Category::Music, 5, 0, ""},
    };
    for (const Row &row : rows) {
        const OutputKind kind = OutputKindFor(row.category, row.codec, 0);
        EXPECT_EQ(kind.outputType, row.code) << CategoryName(row.category) << " " << row.codec;
        EXPECT_EQ(kind.extension, row.extension) << CategoryName(row.category) << " " << row.codec;
    }
    for (const char *name : {"H264", "HEVC", "AV1", "WebM", "Share", "h264", "webm"})
        EXPECT_TRUE(CategoryFromButtonName(name).has_value()) << name;
    EXPECT_EQ(DefaultOutputFolderName(Category::WebM), "WebM");
    EXPECT_EQ(DefaultOutputFolderName(Category::Share), "Share");
}

// Levels 1..5 are constant quality; "0" (or anything else) takes the bit
// rate of the Kbps box. "Original" size and rate are the source's.
TEST(ModernRecord, LevelsBitRatesAndTheSourcesSizeAndRate) {
    struct Case {
        const char *quality, *kbps;
        int vbrType, level, bits;
    } cases[] = {
        {"1", "2500", VbrTypeConstantQuality, 1, 2500000},
        {"2", "2500", VbrTypeConstantQuality, 2, 2500000},
        {"5", "0", VbrTypeConstantQuality, 5, 0},
        {"0", "1800", 1, 0, 1800000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quality);
        Assembly run(Category::HEVC);
        run.controls.resolutionIndex = 0;
        run.controls.frameRateText = "Original";
        run.controls.qualityText = c.quality;
        run.controls.videoBitText = c.kbps;
        run.controls.audioBitText = "160";
        // Stored 1920x1080, seen at 1440x1080 (pixels narrower than wide).
        run.job.displayWidth = 1440;
        run.job.displayHeight = 1080;
        ASSERT_TRUE(run.Go().ok) << run.texts.refusal;
        EXPECT_EQ(run.record.OutputType, OutputTypes::Hevc);
        EXPECT_EQ(run.record.VbrType, c.vbrType);
        if (c.level) {
            EXPECT_EQ(run.record.OutputQuality, c.level);
        }
        EXPECT_EQ(run.record.VideoBitsPerSec, c.bits);
        EXPECT_EQ(run.record.AudioBitsPerSec, 160000);
        EXPECT_EQ(run.record.FrameWidth, 1440);
        EXPECT_EQ(run.record.FrameHeight, 1080);
        EXPECT_EQ(run.record.FrameRateMode, FrameRateModes::FromFields);
        EXPECT_LE(run.record.FrameRate, 0);
    }
    // A size of one's own and a named rate.
    Assembly sized(Category::WebM);
    sized.controls.resolutionIndex = 1;
    sized.controls.width = 853;
    sized.controls.height = 480;
    sized.controls.frameRateText = "59.94";
    sized.controls.qualityText = "2";
    ASSERT_TRUE(sized.Go().ok);
    EXPECT_EQ(sized.record.FrameWidth, 853);
    EXPECT_EQ(sized.record.FrameHeight, 480);
    EXPECT_EQ(sized.record.FrameRate, 60000);
    EXPECT_EQ(sized.record.FrameRateBase, 1001);
    EXPECT_EQ(sized.texts.currentOutput.substr(sized.texts.currentOutput.size() - 5), ".webm");
    // A bit rate of nothing is refused with a reason.
    Assembly zero(Category::H264);
    zero.controls.qualityText = "0";
    zero.controls.videoBitText = "0";
    zero.controls.resolutionIndex = 0;
    EXPECT_FALSE(zero.Go().ok);
    EXPECT_NE(zero.texts.refusal.find("bit rate"), std::string::npos) << zero.texts.refusal;
}

// The sharing profiles: the bit rate left by the limit, the length, the
// sound and the container; the picture size that bit rate allows; a cap
// for short sources; the refusal of sources that cannot fit.
TEST(SharePlan, FitsTheLimitWithTheLargestSizeTheRateAllows) {
    struct Case {
        int mb;
        double seconds;
        int sourceWidth, sourceHeight;
        int width, height, audio;
        bool capped;
    } cases[] = {
        {10, 60, 1920, 1080, 854, 480, 128000, false},   // about 1.06 Mbps: 480 lines
        {25, 60, 1920, 1080, 1280, 720, 128000, false},  // about 2.9 Mbps: 720 lines
        {10, 20, 1080, 1920, 720, 1280, 128000, false},  // a standing phone clip stays standing
        {50, 10, 1920, 1080, 1280, 720, 128000, true},   // room for far more than 720 lines need
        {10, 200, 1920, 1080, 640, 360, 64000, false},   // the sound gives way first
        {10, 60, 640, 360, 640, 360, 128000, false},     // never enlarged
        {10, 60, 1918, 1078, 854, 480, 128000, false},   // odd sizes come out even
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mb) + " MB, " + std::to_string(c.seconds) + " s");
        Assembly run(Category::Share);
        run.controls.videoBitText = std::to_string(c.mb);
        run.controls.audioBitText = "128";
        run.controls.frameRateText = "Original";
        run.job.videoWidth = c.sourceWidth;
        run.job.videoHeight = c.sourceHeight;
        run.job.duration = c.seconds;
        ASSERT_TRUE(run.Go().ok) << run.texts.refusal;
        const Mpeg2Parameter &r = run.record;
        EXPECT_EQ(r.OutputType, OutputTypes::H264);
        EXPECT_EQ(r.FrameWidth, c.width);
        EXPECT_EQ(r.FrameHeight, c.height);
        EXPECT_EQ(r.AudioBitsPerSec, c.audio);
        EXPECT_NE(r.VbrType, VbrTypeConstantQuality);
        EXPECT_LE(r.FrameRate, 0);  // the source's rate
        // What the streams carry, with the container's share, lands in the
        // upper part of the limit unless the cap holds it back.
        const double limit = c.mb * 1e6;
        const double payload = (double(r.VideoBitsPerSec) + r.AudioBitsPerSec) / 8 * c.seconds + 1000 * c.seconds + 48000;
        EXPECT_LE(payload, 0.92 * limit);
        if (c.capped)
            EXPECT_EQ(r.VideoBitsPerSec, 5000000);
        else
            EXPECT_GE(payload, 0.85 * limit);
    }
}

TEST(SharePlan, TooLongOrUnknownLengthIsRefusedSayingWhatFits) {
    Assembly run(Category::Share);
    run.controls.videoBitText = "10";
    run.controls.audioBitText = "128";
    run.job.duration = 600;  // ten minutes
    EXPECT_FALSE(run.Go().ok);
    // 10 MB at the lowest quality (640x360, 200 + 64 kbps) holds 4:23.
    EXPECT_NE(run.texts.refusal.find("00:10:00"), std::string::npos) << run.texts.refusal;
    EXPECT_NE(run.texts.refusal.find("10 MB fits at most 00:04:23"), std::string::npos) << run.texts.refusal;
    EXPECT_NE(run.texts.refusal.find(run.source), std::string::npos);

    // The longest length named fits; a little longer does not.
    const SharePlan longest = PlanShare(10000000, 263, 128, 1920, 1080);
    EXPECT_TRUE(longest.fits);
    EXPECT_EQ(longest.width, 640);
    EXPECT_FALSE(PlanShare(10000000, 265, 128, 1920, 1080).fits);

    Assembly unknown(Category::Share);
    unknown.controls.videoBitText = "10";
    unknown.job.duration = 0;
    EXPECT_FALSE(unknown.Go().ok);
    EXPECT_NE(unknown.texts.refusal.find("not known"), std::string::npos) << unknown.texts.refusal;

    Assembly none(Category::Share);
    none.controls.videoBitText = "0";
    none.job.duration = 30;
    EXPECT_FALSE(none.Go().ok);
    EXPECT_NE(none.texts.refusal.find("at least 1 MB"), std::string::npos) << none.texts.refusal;
}

// The controls velorin-cli starts from: the modern categories' own
// remembered settings (or their defaults), Share's and the new sound and
// device profiles by their lists.
TEST(CategoryControls, ModernMemoryAndNewProfiles) {
    velorin::TConfigSetting store{std::string()};
    velorin::TSysConfigure system{std::string()};
    OutputControls h264 = ControlsForCategory(store, system, Category::H264, -1);
    EXPECT_EQ(h264.resolutionIndex, 0);
    EXPECT_EQ(h264.frameRateText, "Original");
    EXPECT_EQ(h264.qualityText, "2");
    EXPECT_EQ(h264.audioBitText, "128");

    velorin::CategoryMemory &av1 = store.Remembered[std::size_t(velorin::OutputCategory::AV1)];
    av1.Set = true;
    av1.ResolutionIndex = 5;  // "1280 X 720"
    av1.FrameRateIndex = 3;   // "25"
    av1.QualityIndex = 7;     // "2500 Kbps"
    av1.CodecIndex = 1;       // AV1+Opus
    OutputControls a = ControlsForCategory(store, system, Category::AV1, -1);
    EXPECT_EQ(a.width, 1280);
    EXPECT_EQ(a.height, 720);
    EXPECT_EQ(a.frameRateText, "25");
    EXPECT_EQ(a.qualityText, "0");
    EXPECT_EQ(a.videoBitText, "2500");
    EXPECT_EQ(OutputKindFor(Category::AV1, a.videoCodeIndex, a.outputTypeIndex).outputType, OutputTypes::Av1Opus);

    const auto share = FindProfile(store, Category::Share, "25 MB");
    ASSERT_TRUE(share.has_value());
    EXPECT_EQ(ControlsForCategory(store, system, Category::Share, *share).videoBitText, "25");
    const auto psp = FindProfile(store, Category::PSP, "AVC 480x272");
    ASSERT_TRUE(psp.has_value());
    const OutputControls p = ControlsForCategory(store, system, Category::PSP, *psp);
    EXPECT_EQ(OutputKindFor(Category::PSP, p.videoCodeIndex, p.outputTypeIndex).outputType, OutputTypes::PspAvc);
    EXPECT_EQ(p.width, 480);
    EXPECT_EQ(p.height, 272);
    for (const char *name : {"AAC-Advanced Audio Coding", "FLAC-Free Lossless Audio Codec", "Opus-Opus Audio Codec"}) {
        const auto music = FindProfile(store, Category::Music, name);
        ASSERT_TRUE(music.has_value()) << name;
        const OutputControls m = ControlsForCategory(store, system, Category::Music, *music);
        EXPECT_TRUE(OutputTypes::IsAudioOnly(OutputKindFor(Category::Music, m.videoCodeIndex, m.outputTypeIndex).outputType))
            << name;
    }
}
