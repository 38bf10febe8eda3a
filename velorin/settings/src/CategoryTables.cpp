/*
 * Holds the fixed description of every output category and the small lookups built on it. One
 * table, built on first use, pairs each category with its button name, caption, resolution, codec,
 * output-type and frame-rate lists, a default resolution item and a flag. Its row order defines
 * each category's position, which PositionOf and CategoryAt map both ways and the category bar
 * follows when it orders its buttons. Further helpers parse resolution texts, choose the profile
 * and system stores with fallbacks, and point at the field where a category's chosen profile is
 * remembered.
 */
#include "settings/CategoryTables.h"

#include <array>

#include "core/SysConfigure.h"

namespace velorin::settings {

namespace {

// Items 0 and 1 carry no size: the output panel's cbbResolutionChange treats item 0 as the
// source's own size and any other text without an "X" as free entry, so both must stay first and
// must not contain an "X".
const QStringList kPlainResolutions = {"Original Size", "Costom Size", "320 X 240", "480 X 320",
                                       "640 X 480",     "800 X 600",   "1024 X 768", "1280 X 1024"};

const QStringList kThreeRates = {"14.985", "23.97", "29.97"};

// Converts a core list of std::string to Qt strings, keeping order and duplicates; an empty vector
// gives an empty list.
QStringList Q(const std::vector<std::string> &items) {
    QStringList out;
    for (const std::string &item : items) out << QString::fromStdString(item);
    return out;
}
const QStringList kFiveRates = {"14.985", "23.97", "25", "29.97", "30"};

// The category sits beside its lists so PositionOf can search rows by it.
struct Entry {
    OutputCategory category;
    CategoryLists lists;
};

// The categories added after the first fourteen take their lists from the
// core's vocabulary.
CategoryLists Modern(OutputCategory category, const char *button, const char *caption) {
    // The default resolution item is 0, and the last field takes HasProfiles, so the core decides
    // whether these categories show profiles.
    return {button,
            caption,
            Q(ResolutionList(category)),
            Q(CodecList(category)),
            Q(OutputTypeList(category)),
            Q(FrameRateList(category)),
            0,
            HasProfiles(category)};
}

// Built once, on the first call, as a function-local static. Row order is the category order
// everywhere, so inserting a row shifts every later position and must be matched by the category
// bar's named-button array.
const std::array<Entry, kCategoryCount> &Table() {
    // The Music row has empty resolution and frame-rate lists; ApplyCategoryLists empties those
    // boxes for Music in any case.
    static const std::array<Entry, kCategoryCount> table = {{
        {OutputCategory::PSP,
         {"BtnPSP", "PSP", {"320 X 240", "368 X 208", "400 X 192", "480 X 272"}, {"PSPMpeg4", "PSP AVC (H.264)"}, {"*.mp4"},
          kThreeRates, 0, true}},
        {OutputCategory::iPod,
         {"BtniPod", "iPod", {"320 X 240", "480 X 320", "480 X 480", "640 X 480"}, {"iPodMpeg4", "iPod AVC (H.264)"},
          {"*.mp4"}, kFiveRates, 0, true}},
        {OutputCategory::iPhone,
         {"BtniPhone", "iPhone",
          {"320 X 240", "480 X 320", "480 X 270", "640 X 480", "720 X 406"}, {"iPhoneMpeg4"},
          {"*.mp4"}, kFiveRates, -1, true}},
        {OutputCategory::ThreeGP,
         {"BtnThreeGP", "3GP",
          {"128 X 96", "160 X 120", "176 X 120", "176 X 144", "192 X 144", "240 X 180",
           "320 X 200", "320 X 240", "352 X 240", "352 X 288", "720 X 480", "720 X 576"},
          {"H263", "Mpeg4"}, {"*.3GP", "*.3G2"}, kFiveRates, 0, true}},
        {OutputCategory::Zune,
         {"BtnZune", "Zune",
          {"160 X 120", "320 X 180", "320 X 240(Recommend)", "480 X 368(TV Size 1)",
           "512 X 384(TV Size 2)", "680 X 480(TV Size 3)", "720 X 480"},
          {"ZuneMpeg4", "MS Media Format"}, {"*.mp4", "*.wmv"}, kFiveRates, 0, true}},
        {OutputCategory::PDA,
         {"BtnPDA", "PDA", {"320 X 240", "480 X 320", "480 X 480", "640 X 480"},
          {"PDAMpeg4", "MS Media Format"}, {"*.mp4", "*.wmv"}, kFiveRates, 0, true}},
        {OutputCategory::Music,
         {"BtnMusic", "Music", {}, Q(CodecList(OutputCategory::Music)), Q(OutputTypeList(OutputCategory::Music)),
          {}, 0, true}},
        {OutputCategory::AVI,
         {"BtnAVI", "AVI", kPlainResolutions, {"DivX"}, {"*.avi"}, kThreeRates, 0, false}},
        {OutputCategory::MPEG4,
         {"BtnMPEG4", "MPEG4", kPlainResolutions, {"MPEG4"}, {"*.mp4"}, kThreeRates, 0, false}},
        {OutputCategory::MPEG2,
         {"BtnMPEG2", "MPEG2", kPlainResolutions, {"MPEG2"}, {"*.mpg"}, kThreeRates, 0, false}},
        {OutputCategory::VOB,
         {"BtnVOB", "VOB", {"720 X 480(NTSC)", "720 X 576(PAL)"}, {"VOB"}, {"*.vob"}, kFiveRates,
          0, true}},
        {OutputCategory::WMV,
         {"BtnWMV", "WMV", kPlainResolutions, {"WMV"}, {"*.wmv"}, kThreeRates, 0, false}},
        {OutputCategory::SWF,
         {"BtnSWF", "SWF", kPlainResolutions, {"SWF"}, {"*.swf"}, kThreeRates, 0, false}},
        {OutputCategory::MOV,
         {"BtnMOV", "MOV", kPlainResolutions, {"MOV"}, {"*.mov"}, kThreeRates, 0, false}},
        {OutputCategory::H264, Modern(OutputCategory::H264, "BtnH264", "H264")},
        {OutputCategory::HEVC, Modern(OutputCategory::HEVC, "BtnHEVC", "HEVC")},
        {OutputCategory::AV1, Modern(OutputCategory::AV1, "BtnAV1", "AV1")},
        {OutputCategory::WebM, Modern(OutputCategory::WebM, "BtnWebM", "WebM")},
        {OutputCategory::Share, Modern(OutputCategory::Share, "BtnShare", "Share")},
    }};
    return table;
}

}  // namespace

// Linear search; a category that is not found gives position 0, the PSP row, so ListsOf and
// TCategoryBar::Button then answer for PSP.
int PositionOf(OutputCategory category) {
    const auto &table = Table();
    for (int i = 0; i < kCategoryCount; ++i)
        if (table[i].category == category) return i;
    return 0;
}

OutputCategory CategoryAt(int position) {
    // An out-of-range position maps to AVI, the same category the output panel starts with.
    if (position < 0 || position >= kCategoryCount) return OutputCategory::AVI;
    return Table()[position].category;
}

// Goes through PositionOf, so an unknown category yields PSP's lists rather than failing.
const CategoryLists &ListsOf(OutputCategory category) { return Table()[PositionOf(category)].lists; }

const QStringList &ThreeRates() { return kThreeRates; }
const QStringList &FiveRates() { return kFiveRates; }

const QStringList &ChannelItems() {
    static const QStringList items = {"Mono", "Stereo"};
    return items;
}

const QStringList &KeepAspectItems() {
    static const QStringList items = {"False", "True"};
    return items;
}

// True for the six rows that use kPlainResolutions and for H264, HEVC, AV1 and WebM; the output
// panel hides the profile row for these, while Share, VOB, Music and the device categories return
// false.
bool IsPlainFormat(OutputCategory category) {
    switch (category) {
    case OutputCategory::AVI:
    case OutputCategory::MPEG4:
    case OutputCategory::MPEG2:
    case OutputCategory::WMV:
    case OutputCategory::SWF:
    case OutputCategory::MOV:
    case OutputCategory::H264:
    case OutputCategory::HEVC:
    case OutputCategory::AV1:
    case OutputCategory::WebM:
        return true;
    default:
        return false;
    }
}

// Only an uppercase "X" counts, so "Original Size" and "Costom Size" are not size texts.
bool IsSizeText(const QString &text) { return text.trimmed().contains(QLatin1Char('X')); }

// Example: in "320 X 240(Recommend)" the X is at 4, the width is "320" and the height " 240" after
// the cut at "(", giving 320 by 240. Text without an X, or with a part that is not a whole number,
// gives nullopt.
std::optional<FrameSize> ParseResolutionText(const QString &text) {
    const QString t = text.trimmed();
    const int x = t.indexOf(QLatin1Char('X'));
    if (x < 0) return std::nullopt;
    // The width ends one character before the "X" (the blank in front of it);
    // the height runs from after the "X" to a "(" suffix or the end.
    const QString widthText = t.left(qMax(0, x - 1));
    QString heightText = t.mid(x + 1);
    const int paren = heightText.indexOf(QLatin1Char('('));
    if (paren >= 0) heightText = heightText.left(paren);
    bool okW = false, okH = false;
    // Integer conversion of the kind the program uses: surrounding blanks
    // are allowed, anything else is not.
    const int w = widthText.trimmed().toInt(&okW, 10);
    const int h = heightText.trimmed().toInt(&okH, 10);
    if (!okW || !okH) return std::nullopt;
    return FrameSize{w, h};
}

// Matches by substring, so 720 by 480 finds "720 X 480(NTSC)"; the first matching item wins, and
// no match falls back to item 0.
int FindResolutionItem(const QStringList &resolutions, int width, int height) {
    const QString wanted = QStringLiteral("%1 X %2").arg(width).arg(height);
    for (int i = 0; i < resolutions.size(); ++i)
        if (resolutions[i].contains(wanted)) return i;
    return 0;
}

bool ThreeGPSizeAllowsH263(int resolutionItem) {
    // Positions refer to the 3GP resolution list above: items 0, 3 and 9 are "128 X 96", "176 X
    // 144" and "352 X 288".
    return resolutionItem == 0 || resolutionItem == 3 || resolutionItem == 9;
}

// Preference order is the store handed in, then the global ConfigSetting, then one function-local
// instance kept for the life of the program, so a reference is always returned.
TConfigSetting &ProfileStore(TConfigSetting *preferred) {
    if (preferred) return *preferred;
    if (ConfigSetting) return *ConfigSetting;
    static TConfigSetting builtin{std::string()};
    return builtin;
}

TSysConfigure &SystemSettings(TSysConfigure *preferred) {
    if (preferred) return *preferred;
    if (SysConfigure) return *SysConfigure;
    static TSysConfigure defaults{std::string()};
    return defaults;
}

// Share's index lives in the profile store; those of the devices, VOB and Music live in the system
// settings. Every other category gets nullptr, and callers then skip remembering.
std::int32_t *RememberedProfileIndex(TSysConfigure &system, TConfigSetting &profiles, OutputCategory category) {
    switch (category) {
    case OutputCategory::Share: return &profiles.ShareProfileIndex;
    case OutputCategory::PSP: return &system.iPSPConfigCount;
    case OutputCategory::iPod: return &system.iPodConfigCount;
    case OutputCategory::iPhone: return &system.iPhoneConfigCount;
    case OutputCategory::ThreeGP: return &system.iThreeGPConfigCount;
    case OutputCategory::Zune: return &system.iZuneConfigCount;
    case OutputCategory::PDA: return &system.iPDAConfigCount;
    case OutputCategory::VOB: return &system.iVOBConfigCount;
    case OutputCategory::Music: return &system.iMusiciProfilesIndex;
    default: return nullptr;
    }
}

}  // namespace velorin::settings
