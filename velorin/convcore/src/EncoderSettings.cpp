/*
 * Implements the settings rules as plain functions over four tables: categories, codes per
 * category and codec, frame rates, and Share tiers. AssembleSettings joins them in order. It
 * spends a running number and builds the output path, then zero-fills the record and sets
 * defaults. It then overlays the fields of every output type, followed by either the audio fields
 * (returning early) or the video fields. Last come the adjustments for the modern categories and
 * Share. The record's texts point into caller strings and kEmpty, so the record is valid only
 * while those live.
 */
#include "convcore/EncoderSettings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/ConfigSetting.h"
#include "platform/paths.h"

namespace velorin::conv {

namespace {

struct CategoryRow {
    Category category;
    const char *name;
    const char *folder;
};

// One row per Category in enum order; only ThreeGP's folder differs from its name.
constexpr std::array<CategoryRow, kCategoryCount> kCategories{{
    {Category::PSP, "PSP", "PSP"},
    {Category::iPod, "iPod", "iPod"},
    {Category::iPhone, "iPhone", "iPhone"},
    {Category::ThreeGP, "ThreeGP", "3GP"},
    {Category::Zune, "Zune", "Zune"},
    {Category::PDA, "PDA", "PDA"},
    {Category::Music, "Music", "Music"},
    {Category::AVI, "AVI", "AVI"},
    {Category::MPEG4, "MPEG4", "MPEG4"},
    {Category::MPEG2, "MPEG2", "MPEG2"},
    {Category::VOB, "VOB", "VOB"},
    {Category::WMV, "WMV", "WMV"},
    {Category::SWF, "SWF", "SWF"},
    {Category::MOV, "MOV", "MOV"},
    {Category::H264, "H264", "H264"},
    {Category::HEVC, "HEVC", "HEVC"},
    {Category::AV1, "AV1", "AV1"},
    {Category::WebM, "WebM", "WebM"},
    {Category::Share, "Share", "Share"},
}};

const CategoryRow &RowOf(Category category) {
    for (const auto &row : kCategories)
        if (row.category == category) return row;
    return kCategories[0];
}

// The record's text fields are plain pointers; the encoder copies the text.
template <class Field>
void SetText(Field &field, const std::string &text) {
    // The field then points into the string's buffer, so the string must stay unchanged until the
    // encoder has taken the record. const_cast fits the field's non-const type.
    field = const_cast<Field>(text.c_str());
}
template <class Field>
void SetText(Field &field, const char *text) {
    field = const_cast<Field>(text);
}

bool IsModern(Category c) {
    return c == Category::H264 || c == Category::HEVC || c == Category::AV1 || c == Category::WebM;
}

// The plain formats plus the modern ones: the categories where resolution index 0 means the
// source's own size. VOB, Share and the device categories are not among them.
bool IsPlainFormatCategory(Category c) {
    return c == Category::AVI || c == Category::MPEG4 || c == Category::SWF ||
           c == Category::MPEG2 || c == Category::WMV || c == Category::MOV || IsModern(c);
}

// Zero, negative and NaN all give "00:00:00"; 5400.7 gives "01:30:00".
std::string ClockText(double seconds) {
    const long total = seconds > 0 ? long(seconds) : 0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return buffer;
}

// Converts kbps to bits per second. The product is formed in 64 bits, so an entry above 2147483
// kbps is refused instead of wrapping; "900" gives 900000.
std::optional<std::int32_t> Kbps(const std::string &text) {
    auto value = ParseInt32(text);
    if (!value) return std::nullopt;
    const std::int64_t bits = std::int64_t(*value) * 1000;
    if (bits > std::numeric_limits<std::int32_t>::max() ||
        bits < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return std::int32_t(bits);
}

// Static storage for the text fields that have no value, so none is left null.
const char kEmpty[] = "";

}  // namespace

const char *CategoryName(Category category) { return RowOf(category).name; }

// Exact, case-sensitive match against the table names: "ThreeGP" is found, "3GP" and "psp" are
// not.
std::optional<Category> CategoryFromName(const std::string &name) {
    for (const auto &row : kCategories)
        if (name == row.name) return row.category;
    return std::nullopt;
}

bool IsAudioOnly(Category category) { return category == Category::Music; }
bool HasQualityLevels(Category category) { return IsModern(category); }

// The indices are positions in the codec and file-type lists. Combinations not listed give type
// code 0, which AssembleSettings still writes into the record; ThreeGP with codec index 2 gives
// code 0 but still an extension.
OutputKind OutputKindFor(Category category, int videoCode, int outputType) {
    switch (category) {
    // Codec index 1 picks the AVC type; every other index picks the default.
    case Category::PSP: return videoCode == 1 ? OutputKind{OutputTypes::PspAvc, ".mp4"} : OutputKind{8, ".mp4"};
    case Category::iPod: return videoCode == 1 ? OutputKind{OutputTypes::IpodAvc, ".mp4"} : OutputKind{9, ".mp4"};
    case Category::iPhone: return {9, ".mp4"};
    case Category::ThreeGP: {
        // The extension follows the file type alone; the code needs both.
        const bool g2 = outputType != 0;
        int code = 0;
        if (videoCode == 0 && outputType == 0) code = 12;
        else if (videoCode == 1 && outputType == 0) code = 10;
        else if (videoCode == 0 && outputType == 1) code = 16;
        else if (videoCode == 1 && outputType == 1) code = 14;
        return {code, g2 ? ".3g2" : ".3gp"};
    }
    case Category::Zune:
    case Category::PDA: return videoCode == 0 ? OutputKind{6, ".mp4"} : OutputKind{18, ".wmv"};
    case Category::Music:
        switch (videoCode) {
        case 0: return {OutputTypes::Mp3, ".mp3"};
        case 1: return {OutputTypes::Wma, ".wma"};
        case 2: return {OutputTypes::M4a, ".m4a"};
        case 3: return {OutputTypes::Flac, ".flac"};
        case 4: return {OutputTypes::Opus, ".opus"};
        default: return {0, ""};
        }
    case Category::AVI: return {3, ".avi"};
    case Category::MPEG4: return {6, ".mp4"};
    case Category::MPEG2: return {1, ".mpg"};
    case Category::VOB: return {2, ".vob"};
    case Category::WMV: return {18, ".wmv"};
    case Category::SWF: return {4, ".swf"};
    case Category::MOV: return {7, ".mov"};
    case Category::H264:
    case Category::Share: return {OutputTypes::H264, ".mp4"};
    case Category::HEVC: return {OutputTypes::Hevc, ".mp4"};
    case Category::AV1: return videoCode == 1 ? OutputKind{OutputTypes::Av1Opus, ".mp4"} : OutputKind{OutputTypes::Av1, ".mp4"};
    case Category::WebM: return {OutputTypes::WebM, ".webm"};
    }
    return {0, ""};
}

// Exact match with no trimming. Each rate is a numerator over a base, so "29.97" is 30000/1001 and
// "25" is 25000/1000; any unknown text falls back to 30000/1001.
FrameRate FrameRateFromText(const std::string &text) {
    if (text == "29.97") return {30000, 1001};
    if (text == "23.97") return {24000, 1001};
    if (text == "14.985") return {15000, 1001};
    if (text == "25") return {25000, 1000};
    if (text == "30") return {30000, 1000};
    if (text == "24") return {24000, 1000};
    if (text == "50") return {50000, 1000};
    if (text == "59.94") return {60000, 1001};
    if (text == "60") return {60000, 1000};
    if (text == "Original") return {0, 1};
    return {30000, 1001};
}

namespace {

// MP4's own bytes: the header and index, and per second the sample tables
// of about 30 pictures and 47 sound frames.
constexpr double kShareFixedOverhead = 48000;
constexpr double kShareOverheadPerSecond = 1000;
// The share of the limit aimed at: the bit rate is held over the file
// within a few percent, and the result must stay under the limit.
constexpr double kShareMargin = 0.90;
constexpr int kShareFloorVideo = 200000;  // the lowest quality: 640x360 at 200 kbps
constexpr int kShareFloorAudio = 64000;

struct ShareTier {
    int minVideo;  // from this video bit rate on
    int boxWidth, boxHeight;
    int cap;       // more gains nothing visible at this size
};
// Ordered from the highest minimum down: PlanShare takes the first tier the video rate reaches,
// and the last tier's 0 always matches.
constexpr ShareTier kShareTiers[] = {
    {1500000, 1280, 720, 5000000},
    {700000, 854, 480, 2500000},
    {0, 640, 360, 1200000},
};

}  // namespace

// Worked case: 100000000 bytes, 600 s, 128 kbps, 1920x1080. The target is 90000000 - 48000 =
// 89952000 bytes. Video = (89952000 - 600 x (16000 + 1000)) x 8 / 600 ≈ 1063360 bps; that is above
// 1000000, so the sound keeps 128000. The 854x480 tier applies and its cap does not bite. The
// scale min(1, 0.4448, 0.4444) gives 854x480. longestSeconds = 89952000 / (33000 + 1000) ≈ 2646.
SharePlan PlanShare(std::int64_t limitBytes, double seconds, int audioKbps, int sourceWidth, int sourceHeight) {
    SharePlan plan;
    const double target = double(limitBytes) * kShareMargin - kShareFixedOverhead;
    // The audio floor used for longestSeconds: the user's rate, at least 8 and at most 64 kbps.
    const int floorAudio = std::min(std::max(audioKbps, 8) * 1000, kShareFloorAudio);
    plan.longestSeconds =
        std::max(0.0, target / ((kShareFloorVideo + floorAudio) / 8.0 + kShareOverheadPerSecond));
    // A zero, negative or NaN length, or a limit too small for the fixed overhead, returns fits
    // false with longestSeconds already set.
    if (!(seconds > 0) || !(target > 0)) return plan;
    auto videoFor = [&](int audio) {
        return (target - seconds * (audio / 8.0 + kShareOverheadPerSecond)) * 8.0 / seconds;
    };
    // Sound gives way to the picture as the room shrinks.
    int audio = std::max(audioKbps, 8) * 1000;
    double video = videoFor(audio);
    // Sound drops to 96 and then 64 kbps only when it was above those rates; a lower rate the user
    // chose is kept.
    if (video < 1000000 && audio > 96000) video = videoFor(audio = 96000);
    if (video < 400000 && audio > kShareFloorAudio) video = videoFor(audio = kShareFloorAudio);
    // If the video rate is still under 200 kbps with the reduced sound, the limit cannot hold the
    // length.
    if (video < kShareFloorVideo) return plan;
    const ShareTier *tier = &kShareTiers[std::size(kShareTiers) - 1];
    for (const ShareTier &t : kShareTiers)
        if (video >= t.minVideo) {
            tier = &t;
            break;
        }
    plan.fits = true;
    plan.audioBitsPerSec = audio;
    plan.videoBitsPerSec = int(std::min<double>(video, tier->cap));
    // Scaled down into the tier's box (turned for standing pictures), never up.
    int w = sourceWidth > 0 ? sourceWidth : tier->boxWidth;
    int h = sourceHeight > 0 ? sourceHeight : tier->boxHeight;
    const bool standing = h > w;
    const double boxW = standing ? tier->boxHeight : tier->boxWidth;
    const double boxH = standing ? tier->boxWidth : tier->boxHeight;
    const double scale = std::min({1.0, boxW / w, boxH / h});
    // Rounded to the nearest even number, at least 2: 1920 x 0.4444 = 853.3 gives 854.
    plan.width = std::max(2, int(w * scale / 2 + 0.5) * 2);
    plan.height = std::max(2, int(h * scale / 2 + 0.5) * 2);
    return plan;
}

// 100 gives 256, 50 gives 128, and 33 gives 84 (8448 / 100); negatives also truncate toward zero.
int VolumeScaleOf(int volumePercent) {
    // Position x 2.56 truncated, in integers: exact at every position, with
    // no floating-point rounding near the whole numbers.
    const std::int64_t scaled = std::int64_t(volumePercent) * 256;
    return int(scaled >= 0 ? scaled / 100 : -((-scaled) / 100));
}

// Trims white space (as isspace sees it) at both ends, takes one sign, then digits only. " -12 "
// gives -12; "+", "" and "12a" give empty. The loop allows one past the 32-bit maximum, so
// "-2147483648" parses, and it stops long digit strings before the 64-bit value overflows.
// "2147483648" passes the loop but is refused below.
std::optional<std::int32_t> ParseInt32(const std::string &text) {
    std::size_t i = 0, n = text.size();
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (n > i && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
    if (i == n) return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n) return std::nullopt;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return std::int32_t(value);
}

// 41 gives 42; the 32-bit maximum or any negative value gives `restart`.
std::int32_t NextRunningNumber(std::int32_t current, std::int32_t restart) {
    if (current >= std::numeric_limits<std::int32_t>::max() || current < 0) return restart;
    return current + 1;
}

namespace {
// At least five digits with leading zeros: 7 gives "00007", and 123456 stays "123456".
std::string Padded(std::int32_t number) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%05d", int(number));
    return buffer;
}
}  // namespace

std::string OutputPathFor(const std::string &folder, Category category, std::int32_t number,
                          const std::string &outputName, const std::string &extension) {
    // PSP names take neither padding nor the job's name: 20001 gives "M4V20001.mp4".
    if (category == Category::PSP) return folder + "M4V" + std::to_string(number) + extension;
    // For example, 7, "clip" and ".avi" give folder + "00007_clip.avi".
    return folder + Padded(number) + "_" + outputName + extension;
}

std::string VobFolderFor(const std::string &folder, std::int32_t number,
                         const std::string &outputName) {
    // The trailing '/' makes the path a folder that the encoder's pieces go into.
    return folder + Padded(number) + "_" + outputName + "/";
}

std::string DefaultOutputFolderName(Category category) { return RowOf(category).folder; }

std::string DefaultOutputFolder(Category category) {
    return platform::HomeFolder() + "/Tarvextemp/" + DefaultOutputFolderName(category);
}

// Without a category it returns false at once, with no refusal and the numbers untouched. A
// quality, audio or video text that is not an integer also returns false with texts.refusal empty.
bool AssembleSettings(const OutputControls &controls, const JobValues &job,
                      const std::string &folder, const std::string &source,
                      RunningNumbers &numbers, AssembledTexts &texts, Mpeg2Parameter &record) {
    texts.refusal.clear();
    texts.jobOnly = false;
    if (!controls.category) return false;
    const Category category = *controls.category;
    const OutputKind kind =
        OutputKindFor(category, controls.videoCodeIndex, controls.outputTypeIndex);

    // The output path; the running number is spent here whatever follows.
    if (category == Category::PSP) {
        // PSP has a counter of its own starting at 20001; every other category shares
        // outputFilenameIndex.
        numbers.pspOutputFilenameIndex =
            NextRunningNumber(numbers.pspOutputFilenameIndex, kPSPIndexStart);
        texts.currentOutput = OutputPathFor(folder, category, numbers.pspOutputFilenameIndex,
                                            job.outputName, kind.extension);
    } else {
        numbers.outputFilenameIndex =
            NextRunningNumber(numbers.outputFilenameIndex, kOutputIndexStart);
        texts.currentOutput =
            category == Category::VOB
                ? VobFolderFor(folder, numbers.outputFilenameIndex, job.outputName)
                : OutputPathFor(folder, category, numbers.outputFilenameIndex, job.outputName,
                                kind.extension);
    }

    // The record's defaults.
    std::memset(&record, 0, sizeof(Mpeg2Parameter));
    // After the zero fill, every text field points at kEmpty, so a field not set later is empty
    // text rather than null.
    SetText(record.SourcePath, kEmpty);
    SetText(record.OutputPath, kEmpty);
    SetText(record.Reserved1, kEmpty);
    SetText(record.Reserved2, kEmpty);
    SetText(record.Title, kEmpty);
    // Most of these defaults are overwritten below. The ones that reach the encoder unchanged are
    // MaxFileSize, SampleRate, Reversal, ThreeGpSize and the reserved fields, plus VbrType outside
    // the modern categories.
    record.OutputType = 1;
    record.FrameRateMode = 2;
    record.AspectRatio = 1;
    record.VbrType = 1;
    record.ChannelMode = 2;
    record.VideoBitsPerSec = 2500000;
    record.AudioBitsPerSec = 128000;
    record.MaxFileSize = static_cast<decltype(record.MaxFileSize)>(3145728000u);
    record.Reserved3 = 0;
    record.FrameRate = 25;
    record.FrameRateBase = 1;
    record.FrameWidth = 320;
    record.FrameHeight = 240;
    record.OutputQuality = 6;
    record.KeepInputRatio = 0;
    record.Reserved4 = 0;
    record.Reversal = 1;
    record.SampleRate = 44100;
    record.VolumeScale = 256;
    record.ThreeGpSize = 3;

    // Fields of every output type.
    SetText(record.SourcePath, source);
    SetText(record.OutputPath, texts.currentOutput);
    // May be 0 when OutputKindFor matched nothing; that is not refused here.
    record.OutputType = kind.outputType;
    record.FrameRateMode = 1;
    record.AspectRatio = 1;
    // qualityText must be an integer in every category, even where it is not used as a level;
    // otherwise the result is false with no refusal text.
    const auto quality = ParseInt32(controls.qualityText);
    if (!quality) return false;
    record.OutputQuality = *quality;
    record.KeepInputRatio = 1;
    record.FrameWidth = 320;
    record.FrameHeight = 240;
    record.FrameRate = 30000;
    record.FrameRateBase = 1001;

    // Decided by the type code, not the category. This branch returns before the size check and
    // the video bit rate, so videoBitText is not read for audio output. Channel index 0 (mono)
    // becomes 1, and index 1 (stereo) becomes 2.
    if (OutputTypes::IsAudioOnly(kind.outputType)) {
        // Audio only: the video values stay as set above and are ignored.
        const auto audio = Kbps(controls.audioBitText);
        if (!audio) return false;
        record.AudioBitsPerSec = *audio;
        SetText(record.Title, job.title);
        record.ChannelMode = controls.channelsIndex + 1;
        record.VolumeScale = VolumeScaleOf(controls.volume);
        return true;
    }

    // Video outputs.
    record.FrameWidth = controls.width;
    record.FrameHeight = controls.height;
    // For plain formats, index 0 takes the source's stored size instead of the Width and Height
    // boxes. MPEG4 with a 1920x1080 source encodes 1920x1080 whatever the boxes hold.
    if (IsPlainFormatCategory(category) && controls.resolutionIndex == 0) {
        record.FrameWidth = job.videoWidth;
        record.FrameHeight = job.videoHeight;
        // "Original" of the modern categories is the size the picture is seen at.
        if (IsModern(category) && job.displayWidth > 0 && job.displayHeight > 0) {
            record.FrameWidth = job.displayWidth;
            record.FrameHeight = job.displayHeight;
        }
    }
    // The encoder cannot build a picture of no size; the graph would only
    // fail to start, with nothing to tell the user which value is wrong.
    if (record.FrameWidth <= 0 || record.FrameHeight <= 0) {
        // The text names the controls to change: the resolution list when the source size was
        // chosen, otherwise the Width and Height boxes.
        const std::string size = std::to_string(record.FrameWidth) + " X " + std::to_string(record.FrameHeight);
        texts.refusal =
            IsPlainFormatCategory(category) && controls.resolutionIndex == 0
                ? "The source picture size " + size +
                      " cannot be the output size. Choose a size under Video Resolution, or choose "
                      "\"Costom Size\" and enter a width and a height above 0 in the Width and Height boxes."
                : "The output size " + size +
                      " cannot be used. Enter a width and a height above 0 in the Width and Height boxes.";
        return false;
    }
    const FrameRate rate = FrameRateFromText(controls.frameRateText);
    record.FrameRate = rate.rate;
    record.FrameRateBase = rate.base;
    // Parsed for every video category. For Share it holds the limit in MB, so "50" becomes 50000
    // here.
    const auto video = Kbps(controls.videoBitText);
    if (!video) return false;
    record.VideoBitsPerSec = *video;
    const auto audio = Kbps(controls.audioBitText);
    if (!audio) return false;
    record.AudioBitsPerSec = *audio;
    record.ChannelMode = controls.channelsIndex + 1;
    record.VolumeScale = VolumeScaleOf(controls.volume);
    record.KeepInputRatio = controls.keepAspectIndex != 0 ? 1 : 0;
    SetText(record.Title, job.title);

    if (IsModern(category)) {
        const auto level = ParseInt32(controls.qualityText);
        // A level inside kQualityLevelBest..kQualityLevelWorst selects constant quality and
        // ignores the bit rate. Any other text falls back to the bit rate, which must then be
        // above 0.
        if (level && *level >= kQualityLevelBest && *level <= kQualityLevelWorst) {
            record.VbrType = VbrTypeConstantQuality;
            record.OutputQuality = *level;
        } else {
            record.VbrType = 1;
            if (record.VideoBitsPerSec <= 0) {
                texts.refusal = "The video bit rate " + controls.videoBitText +
                                " Kbps cannot be used. Choose a quality level, or a bit rate above 0 Kbps.";
                return false;
            }
        }
    } else if (category == Category::Share) {
        // Converts back to the MB number: "50" gave 50000, so the limit is 50 x kShareBytesPerMB
        // bytes; 0 or negative is refused.
        const std::int64_t limit = std::int64_t(*video / 1000) * kShareBytesPerMB;
        if (limit <= 0) {
            texts.refusal = "A sharing profile needs a size limit of at least 1 MB.";
            return false;
        }
        // The display size is used when its width is set; otherwise the stored size is used.
        const int sourceWidth = job.displayWidth > 0 ? job.displayWidth : job.videoWidth;
        const int sourceHeight = job.displayWidth > 0 ? job.displayHeight : job.videoHeight;
        const SharePlan plan = PlanShare(limit, job.duration, *audio / 1000, sourceWidth, sourceHeight);
        const std::string limitText = std::to_string(limit / kShareBytesPerMB) + " MB";
        // Set before the two refusals below so that they stop this job alone, and cleared again on
        // success; the earlier refusals leave jobOnly false.
        texts.jobOnly = true;
        if (!(job.duration > 0)) {
            texts.refusal = "The length of " + source + " is not known, so it cannot be fitted into " + limitText + ".";
            return false;
        }
        if (!plan.fits) {
            texts.refusal = source + " is too long for " + limitText + ": " + ClockText(job.duration) +
                            " would be converted, and " + limitText + " fits at most " +
                            ClockText(plan.longestSeconds) +
                            " at the lowest quality. Shorten the range with Begin/End, or choose a larger "
                            "size limit.";
            return false;
        }
        texts.jobOnly = false;
        record.FrameWidth = plan.width;
        record.FrameHeight = plan.height;
        record.VideoBitsPerSec = plan.videoBitsPerSec;
        record.AudioBitsPerSec = plan.audioBitsPerSec;
        // Frame rate 0/1 keeps the source's rate, and the plan's size and rates replace whatever
        // the controls asked for.
        record.FrameRate = 0;
        record.FrameRateBase = 1;
        record.VbrType = 1;
        record.KeepInputRatio = 1;
    }
    return true;
}

}  // namespace velorin::conv
