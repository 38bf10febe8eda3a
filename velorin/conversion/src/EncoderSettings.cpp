/*
 * Turns the main window's output controls and one job's values into the encoder's Mpeg2Parameter
 * record, with the category table, output path naming and text parsing that this needs.
 * AssembleSettings first spends a running number and builds the output path. It then resets the
 * record to fixed defaults and overwrites fields by output kind: audio-only kinds return early,
 * while video kinds also get a size, frame rate and bit rates. The record's text fields only point
 * into strings held by the caller, so those strings must stay unchanged while the record is in
 * use.
 */
#include "conversion/EncoderSettings.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/paths.h"

namespace velorin::conv {

namespace {

struct CategoryRow {
    Category category;
    const char *name;
    const char *folder;
};

// Lookups scan this table by category or name, so row order matters only for RowOf's fallback to
// the first row. Only ThreeGP has a folder name that differs from its name.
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
}};

// A value outside the table falls back to the PSP row, so CategoryName and DefaultOutputFolderName
// never see a missing row.
const CategoryRow &RowOf(Category category) {
    for (const auto &row : kCategories)
        if (row.category == category) return row;
    return kCategories[0];
}

// The record's text fields are plain pointers; the encoder copies the text.
template <class Field>
void SetText(Field &field, const std::string &text) {
    // The cast only lets the pointer be stored in a field of non-const type. The pointer stays
    // valid only while text lives and is not modified.
    field = const_cast<Field>(text.c_str());
}
template <class Field>
void SetText(Field &field, const char *text) {
    field = const_cast<Field>(text);
}

// Only these six categories take the source's own picture size when the resolution choice is its
// first entry.
bool IsPlainFormatCategory(Category c) {
    return c == Category::AVI || c == Category::MPEG4 || c == Category::SWF ||
           c == Category::MPEG2 || c == Category::WMV || c == Category::MOV;
}

// The box holds kilobits per second. The product is formed in 64 bits, so 3000000 kbps (3e9 bits)
// is refused instead of wrapping.
std::optional<std::int32_t> Kbps(const std::string &text) {
    auto value = ParseInt32(text);
    if (!value) return std::nullopt;
    const std::int64_t bits = std::int64_t(*value) * 1000;
    if (bits > std::numeric_limits<std::int32_t>::max() ||
        bits < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return std::int32_t(bits);
}

const char kEmpty[] = "";

}  // namespace

const char *CategoryName(Category category) { return RowOf(category).name; }

std::optional<Category> CategoryFromName(const std::string &name) {
    for (const auto &row : kCategories)
        if (name == row.name) return row.category;
    return std::nullopt;
}

bool IsAudioOnly(Category category) { return category == Category::Music; }

// Returns the encoder's output type code with the file extension; the codes are passed through
// unchanged. For ThreeGP, videoCode 1 with outputType 1 gives code 14 and ".3g2". Any outputType
// other than 0 or 1 still picks ".3g2" but leaves code 0.
OutputKind OutputKindFor(Category category, int videoCode, int outputType) {
    switch (category) {
    case Category::PSP: return {8, ".mp4"};
    case Category::iPod:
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
    case Category::Music: return videoCode == 0 ? OutputKind{19, ".mp3"} : OutputKind{22, ".wma"};
    case Category::AVI: return {3, ".avi"};
    case Category::MPEG4: return {6, ".mp4"};
    case Category::MPEG2: return {1, ".mpg"};
    case Category::VOB: return {2, ".vob"};
    case Category::WMV: return {18, ".wmv"};
    case Category::SWF: return {4, ".swf"};
    case Category::MOV: return {7, ".mov"};
    }
    // Reached only for a value outside the enum, giving code 0 and no extension.
    return {0, ""};
}

// Only these five exact texts are recognised. Anything else, including an empty box or "29.970",
// gives 30000/1001.
FrameRate FrameRateFromText(const std::string &text) {
    if (text == "29.97") return {30000, 1001};
    if (text == "23.97") return {24000, 1001};
    if (text == "14.985") return {15000, 1001};
    if (text == "25") return {25000, 1000};
    if (text == "30") return {30000, 1000};
    return {30000, 1001};
}

// For example, 100 gives 25600 / 100 = 256, the record's default, and 50 gives 128. 33 gives 8448
// / 100 = 84. Negative values truncate toward zero, so -33 gives -84.
int VolumeScaleOf(int volumePercent) {
    // Position x 2.56 truncated, in integers: exact at every position, with
    // no floating-point rounding near the whole numbers.
    const std::int64_t scaled = std::int64_t(volumePercent) * 256;
    return int(scaled >= 0 ? scaled / 100 : -((-scaled) / 100));
}

// Accepts surrounding whitespace and one sign, then digits only. " +42 " gives 42, while "4 2",
// "", "+" and "1.5" give nothing. The running bound lets the magnitude reach one past INT32_MAX so
// that "-2147483648" parses. "2147483648" is refused after the sign is applied.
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

// A number at the top of the range or below zero restarts: INT32_MAX gives restart, -1 gives
// restart, and 5 gives 6.
std::int32_t NextRunningNumber(std::int32_t current, std::int32_t restart) {
    if (current >= std::numeric_limits<std::int32_t>::max() || current < 0) return restart;
    return current + 1;
}

namespace {
// Pads with zeros to at least five digits: 42 gives "00042", while 123456 stays "123456".
std::string Padded(std::int32_t number) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%05d", int(number));
    return buffer;
}
}  // namespace

std::string OutputPathFor(const std::string &folder, Category category, std::int32_t number,
                          const std::string &outputName, const std::string &extension) {
    // PSP names have no padding and no output name. For example, folder "/x/", number 7 and ".mp4"
    // give "/x/M4V7.mp4".
    if (category == Category::PSP) return folder + "M4V" + std::to_string(number) + extension;
    return folder + Padded(number) + "_" + outputName + extension;
}

std::string VobFolderFor(const std::string &folder, std::int32_t number,
                         const std::string &outputName) {
    // VOB output is a folder, named like the other outputs but without an extension and ending in
    // a slash.
    return folder + Padded(number) + "_" + outputName + "/";
}

std::string DefaultOutputFolderName(Category category) { return RowOf(category).folder; }

std::string DefaultOutputFolder(Category category) {
    return platform::HomeFolder() + "/Tarvextemp/" + DefaultOutputFolderName(category);
}

bool AssembleSettings(const OutputControls &controls, const JobValues &job,
                      const std::string &folder, const std::string &source,
                      RunningNumbers &numbers, AssembledTexts &texts, Mpeg2Parameter &record) {
    // Cleared first, so a refusal left from an earlier job is never reported for this one.
    texts.refusal.clear();
    if (!controls.category) return false;
    const Category category = *controls.category;
    const OutputKind kind =
        OutputKindFor(category, controls.videoCodeIndex, controls.outputTypeIndex);

    // The output path; the running number is spent here whatever follows.
    if (category == Category::PSP) {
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
    // Every text field starts as an empty string instead of the zero left by memset, so no field
    // is a null pointer even after an early return.
    SetText(record.SourcePath, kEmpty);
    SetText(record.OutputPath, kEmpty);
    SetText(record.Reserved1, kEmpty);
    SetText(record.Reserved2, kEmpty);
    SetText(record.Title, kEmpty);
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
    record.OutputType = kind.outputType;
    record.FrameRateMode = 1;
    record.AspectRatio = 1;
    // A quality box that is not a whole number returns false with texts.refusal empty. The window
    // treats that as a settings failure, not a size problem.
    const auto quality = ParseInt32(controls.qualityText);
    if (!quality) return false;
    record.OutputQuality = *quality;
    record.KeepInputRatio = 1;
    record.FrameWidth = 320;
    record.FrameHeight = 240;
    record.FrameRate = 30000;
    record.FrameRateBase = 1001;

    // 19 and 22 are the two codes OutputKindFor gives the Music category.
    if (kind.outputType == 19 || kind.outputType == 22) {
        // Audio only: the video values stay as set above and are ignored.
        const auto audio = Kbps(controls.audioBitText);
        if (!audio) return false;
        record.AudioBitsPerSec = *audio;
        SetText(record.Title, job.title);
        // The channel choice is zero-based in the control and one-based in the record.
        record.ChannelMode = controls.channelsIndex + 1;
        record.VolumeScale = VolumeScaleOf(controls.volume);
        return true;
    }

    // Video outputs.
    record.FrameWidth = controls.width;
    record.FrameHeight = controls.height;
    // Resolution entry 0 in a plain format means the source's own size, so it comes from the job
    // rather than the Width and Height boxes.
    if (IsPlainFormatCategory(category) && controls.resolutionIndex == 0) {
        record.FrameWidth = job.videoWidth;
        record.FrameHeight = job.videoHeight;
    }
    // The encoder cannot build a picture of no size; the graph would only
    // fail to start, with nothing to tell the user which value is wrong.
    if (record.FrameWidth <= 0 || record.FrameHeight <= 0) {
        const std::string size = std::to_string(record.FrameWidth) + " X " + std::to_string(record.FrameHeight);
        // The wording depends on where the bad size came from, so the user is pointed at the
        // control that supplied it.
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
    const auto video = Kbps(controls.videoBitText);
    if (!video) return false;
    record.VideoBitsPerSec = *video;
    const auto audio = Kbps(controls.audioBitText);
    if (!audio) return false;
    record.AudioBitsPerSec = *audio;
    record.ChannelMode = controls.channelsIndex + 1;
    record.VolumeScale = VolumeScaleOf(controls.volume);
    // Any non-zero keep-aspect choice becomes 1.
    record.KeepInputRatio = controls.keepAspectIndex != 0 ? 1 : 0;
    SetText(record.Title, job.title);
    return true;
}

}  // namespace velorin::conv
