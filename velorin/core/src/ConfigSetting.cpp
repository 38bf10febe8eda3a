#include "core/ConfigSetting.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/ini.h"

namespace velorin {
namespace {

// A built-in profile: the name it is listed under, which becomes its key when it is saved, and its
// stored text, which is parsed exactly like a text read from config.ini.
struct Builtin {
    const char *name;
    const char *text;
};

// Video built-ins; each text holds thirteen integers in the order ParseVideoProfile reads them, so
// "0|1|150|16|100|0|0|1|0|0|320|240|3|" gives ResolutionIndex 0, FrameRateIndex 1, VideoBitrate
// 150, AudioBitrate 16, Volume 100 and so on, up to Width 320, Height 240 and Quality 3. The
// table's length is the category's built-in count.
const Builtin kPSP[] = {
    {"Lowest Quality", "0|1|150|16|100|0|0|1|0|0|320|240|3|"},
    {"Low Quality", "0|1|300|32|100|0|0|1|0|0|320|240|3|"},
    {"Normal Quality", "0|1|600|64|100|1|0|1|0|0|320|240|3|"},
    {"Excellent Quality", "1|1|900|96|100|1|0|1|0|0|368|208|3|"},
    {"Best Quality", "2|1|1200|64|100|1|0|1|0|0|400|192|3|"},
    {"AVC 480x272", "3|2|768|96|100|1|0|1|1|0|480|272|3|"},
};

const Builtin kiPod[] = {
    {"Normal 320X240", "0|1|1500|64|100|1|0|1|0|0|320|240|3|"},
    {"Excellent 320X240", "0|1|1800|128|100|1|0|1|0|0|320|240|3|"},
    {"Best 320X240", "0|1|2100|128|100|1|0|1|0|0|320|240|3|"},
    {"Normal 480X320", "1|1|1500|64|100|1|0|1|0|0|480|320|3|"},
    {"Excellent 480X320", "1|1|1800|128|100|1|0|1|0|0|480|320|3|"},
    {"Best 480X320", "1|1|2100|128|100|1|0|1|0|0|480|320|3|"},
    {"Normal 480X480", "2|1|1500|64|100|1|0|1|0|0|480|480|3|"},
    {"Excellent 480X480", "2|1|1800|128|100|1|0|1|0|0|480|480|3|"},
    {"Best 480X480", "2|1|2100|128|100|1|0|1|0|0|480|480|3|"},
    {"Normal 640X480", "3|1|1500|64|100|1|0|1|0|0|640|480|3|"},
    {"Excellent 640X480", "3|1|1800|128|100|1|0|1|0|0|640|480|3|"},
    {"Best 640X480", "3|1|2100|128|100|1|0|1|0|0|640|480|3|"},
    {"AVC 640x480", "3|3|1200|128|100|1|0|1|1|0|640|480|3|"},
};

const Builtin kiPhone[] = {
    {"Normal 320X240", "0|1|1500|64|100|1|0|1|0|0|320|240|3|"},
    {"Excellent 320X240", "0|1|1800|128|100|1|0|1|0|0|320|240|3|"},
    {"Best 320X240", "0|1|2100|128|100|1|0|1|0|0|320|240|3|"},
    {"Normal 480X320", "1|1|1500|64|100|1|0|1|0|0|480|320|3|"},
    {"Excellent 480X320", "1|1|1800|128|100|1|0|1|0|0|480|320|3|"},
    {"Best 480X320", "1|1|2100|128|100|1|0|1|0|0|480|320|3|"},
    {"Normal 480X270", "2|1|1500|64|100|1|0|1|0|0|480|270|3|"},
    {"Excellent 480X270", "2|1|1800|128|100|1|0|1|0|0|480|270|3|"},
    {"Best 480X270", "2|1|2100|128|100|1|0|1|0|0|480|270|3|"},
    {"Normal 640X480", "3|1|1500|64|100|1|0|1|0|0|640|480|3|"},
    {"Excellent 640X480", "3|1|1800|128|100|1|0|1|0|0|640|480|3|"},
    {"Best 640X480", "3|1|2100|128|100|1|0|1|0|0|640|480|3|"},
    {"Normal 720X406", "4|1|1500|64|100|1|0|1|0|0|720|406|3|"},
    {"Excellent 720X406", "4|1|1800|128|100|1|0|1|0|0|720|406|3|"},
    {"Best 720X406", "4|1|2100|128|100|1|0|1|0|0|720|406|3|"},
};

const Builtin kThreeGP[] = {
    {"Nokia 6230", "0|2|118|12|100|0|0|1|0|0|128|96|4|"},
    {"Nokia 6630", "3|2|118|12|100|0|0|1|0|0|176|144|4|"},
    {"Nokia N95", "7|2|256|12|100|1|0|1|1|0|320|240|3|"},
    {"Motorola V710", "3|2|118|12|100|0|0|1|0|0|176|144|4|"},
    {"Motorola V8", "7|2|256|12|100|1|0|1|1|0|320|240|4|"},
    {"Motorola A3000", "7|2|256|12|100|1|0|1|1|0|320|240|4|"},
    {"Sony Ericsson 750i", "0|2|104|64|100|0|0|1|0|0|128|96|4|"},
    {"Sony Ericsson W980i", "3|2|256|12|100|0|0|1|0|0|176|144|4|"},
    {"Samsung D500", "3|2|73|12|100|0|0|1|0|0|176|144|4|"},
    {"3GP General Setting 1", "0|0|128|12|100|0|0|1|0|0|128|96|5|"},
    {"3GP General Setting 2", "3|0|128|12|100|0|0|1|0|0|176|144|4|"},
    {"3GP General Setting 3", "7|0|190|12|100|1|0|1|1|0|320|240|3|"},
};

const Builtin kZune[] = {
    {"Zune-MPEG4 (Recommend)", "2|2|900|128|100|1|0|1|0|0|320|240|3|"},
    {"Zune-MPEG4 (TV Size 1)", "3|2|1200|128|100|1|0|1|0|0|480|368|3|"},
    {"Zune-MPEG4 (TV Size 2)", "4|2|1500|128|100|1|0|1|0|0|512|384|3|"},
    {"Zune-MPEG4 (TV Size 3)", "5|2|1800|128|100|1|0|1|0|0|680|480|3|"},
    {"Zune-MPEG4 720 X 480", "6|2|2100|128|100|1|0|1|0|0|720|480|3|"},
    {"Zune-WMV (Recommend)", "2|2|1000|128|100|1|0|1|1|0|320|240|3|"},
    {"Zune-WMV (TV Size 1)", "3|2|1000|128|100|1|0|1|1|0|480|368|3|"},
    {"Zune-WMV (TV Size 2)", "4|2|1000|128|100|1|0|1|1|0|512|384|3|"},
    {"Zune-WMV (TV Size 3)", "5|2|1200|128|100|1|0|1|1|0|680|480|3|"},
    {"Zune-WMV 720 X 480", "6|2|1500|128|100|1|0|1|1|0|720|480|3|"},
};

const Builtin kPDA[] = {
    {"Mpeg4 320X240", "0|2|1500|64|100|1|0|1|0|0|320|240|3|"},
    {"Mpeg4 480X320", "1|2|1500|64|100|1|0|1|0|0|480|320|3|"},
    {"Mpeg4 480X480", "2|2|1800|128|100|1|0|1|0|0|480|480|3|"},
    {"Mpeg4 640X480", "3|2|2100|128|100|1|0|1|0|0|640|480|3|"},
    {"WMV 320X240", "0|2|1500|64|100|1|0|1|1|1|320|240|3|"},
    {"WMV 480X320", "1|2|1500|64|100|1|0|1|1|1|480|320|3|"},
    {"WMV 480X480", "2|2|1800|128|100|1|0|1|1|1|480|480|3|"},
    {"WMV 640X480", "3|2|2100|128|100|1|0|1|1|1|640|480|3|"},
};

const Builtin kVOB[] = {
    {"DVD NTSC Format", "0|2|2100|256|100|1|0|1|0|0|720|480|3|"},
    {"DVD PAL Format", "1|2|2100|256|100|1|0|1|0|0|720|576|3|"},
};

// Music built-ins have five fields: AudioBitrate, Volume, Spare, Channels, AudioCodecIndex. The
// last field indexes the Music entries of CodecList and OutputTypeList, so 3 is "FLAC Audio" and
// "*.flac", which MakeMusicSummary shows as lossless.
const Builtin kMusic[] = {
    {"MP3-MPEG Layer-3", "128|100|0|1|0|"},
    {"WMA-Windows Media Audio", "128|100|0|1|1|"},
    {"AAC-Advanced Audio Coding", "192|100|0|1|2|"},
    {"FLAC-Free Lossless Audio Codec", "0|100|0|1|3|"},
    {"Opus-Opus Audio Codec", "128|100|0|1|4|"},
};

// Share: VideoBitrate is the size limit in MB; the picture size is the
// largest the bit rate allows (see the conversion's share rules).
const Builtin kShare[] = {
    {"10 MB", "0|0|10|128|100|1|0|1|0|0|1280|720|3|"},
    {"25 MB", "0|0|25|128|100|1|0|1|0|0|1280|720|3|"},
    {"50 MB", "0|0|50|128|100|1|0|1|0|0|1280|720|3|"},
};

// Built-ins a config.ini written before them does not hold: how many of the
// list's built-ins the earlier release had. Files carry kBuiltinGeneration
// once written by this one.
struct LaterBuiltins {
    OutputCategory category;
    int earlierCount;
};
// With kPSP at 6, kiPod at 13 and kMusic at 5 entries, an older file gains "AVC 480x272", "AVC
// 640x480" and the last three music built-ins (AAC, FLAC, Opus) when LoadRemembered upgrades it.
constexpr LaterBuiltins kLaterBuiltins[] = {
    {OutputCategory::PSP, 5}, {OutputCategory::iPod, 12}, {OutputCategory::Music, 2}};
// SaveRemembered writes this under kGenerationKey; a file whose value is below it (a missing key
// reads as 1) gets the later built-ins on its next load.
constexpr int kBuiltinGeneration = 2;
// Section holding the generation, the Share profile index and one line per modern category's
// remembered values; SaveRemembered erases it and rewrites it whole.
const char kRememberedSection[] = "CategorySettings";
const char kGenerationKey[] = "BuiltinProfiles";
const char kShareIndexKey[] = "ShareProfile";

// Element count of a built-in table, taken from the array type so that it follows the table when
// entries are added.
template <std::size_t N>
constexpr int CountOfTable(const Builtin (&)[N]) {
    return int(N);
}

// Takes the text before the next "|" and moves past it. Every field must be
// closed by its "|": without one the token is empty (and fails to convert).
std::string NextToken(const std::string &text, std::size_t &pos) {
    // A pos at or past the end finds nothing, so calls after the last field keep returning empty
    // tokens. For "12|34|" the calls give "12" (pos 3), then "34" (pos 6), then "" with pos
    // staying at 6. A text with fewer fields than a parser reads therefore fails in StrToInt,
    // while text after the last field read is ignored.
    std::size_t bar = pos < text.size() ? text.find('|', pos) : std::string::npos;
    if (bar == std::string::npos) {
        pos = text.size();
        return {};
    }
    std::string token = text.substr(pos, bar - pos);
    pos = bar + 1;
    return token;
}

// Strips only spaces and tabs from both ends; other whitespace such as CR stays.
std::string Trimmed(const std::string &s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// ASCII-only lower-casing, used wherever keys and names are compared, so keys match
// case-insensitively only for A to Z.
std::string Lowered(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The nine profile categories in the order the file is read and written.
constexpr OutputCategory kListOrder[] = {OutputCategory::iPod,  OutputCategory::iPhone, OutputCategory::ThreeGP,
                                         OutputCategory::PSP,   OutputCategory::Zune,   OutputCategory::PDA,
                                         OutputCategory::VOB,   OutputCategory::Music,  OutputCategory::Share};
// Keeps a list count within 1..kMaxProfiles: never below 1 because place 0 always holds the first
// built-in, and never above the top because no place at or past kMaxProfiles is ever filled.
int ClampCount(int count) {
    if (count < 1) return 1;
    if (count > kMaxProfiles) return kMaxProfiles;
    return count;
}

}  // namespace

// Name used as the section prefix, as the key of the remembered values and at the start of
// messages; "" is returned only for a value outside the enumerators.
const char *CategoryName(OutputCategory category) {
    switch (category) {
    case OutputCategory::PSP: return "PSP";
    case OutputCategory::iPod: return "iPod";
    case OutputCategory::iPhone: return "iPhone";
    case OutputCategory::ThreeGP: return "ThreeGP";
    case OutputCategory::Zune: return "Zune";
    case OutputCategory::PDA: return "PDA";
    case OutputCategory::Music: return "Music";
    case OutputCategory::AVI: return "AVI";
    case OutputCategory::MPEG4: return "MPEG4";
    case OutputCategory::MPEG2: return "MPEG2";
    case OutputCategory::VOB: return "VOB";
    case OutputCategory::WMV: return "WMV";
    case OutputCategory::SWF: return "SWF";
    case OutputCategory::MOV: return "MOV";
    case OutputCategory::H264: return "H264";
    case OutputCategory::HEVC: return "HEVC";
    case OutputCategory::AV1: return "AV1";
    case OutputCategory::WebM: return "WebM";
    case OutputCategory::Share: return "Share";
    }
    return "";
}

// The four categories whose settings are kept in the remembered section rather than in profile
// lists; they share one resolution list and one frame-rate list.
bool IsModernCategory(OutputCategory c) {
    return c == OutputCategory::H264 || c == OutputCategory::HEVC || c == OutputCategory::AV1 ||
           c == OutputCategory::WebM;
}

const std::vector<std::string> &QualityList() {
    static const std::vector<std::string> v{"Level 1 best", "Level 2", "Level 3", "Level 4",
                                            "Level 5 smallest", "500 Kbps", "1000 Kbps", "2500 Kbps",
                                            "5000 Kbps", "8000 Kbps", "Other bit rate"};
    return v;
}

// Maps a quality menu item past the quality levels to its bit rate: item kQualityLevelCount gives
// 500, the next 1000, and so on up to 8000. Items below it, or past the fifth rate, give 0.
int QualityItemKbps(int item) {
    static const int kbps[] = {500, 1000, 2500, 5000, 8000};
    const int i = item - kQualityLevelCount;
    return i >= 0 && i < int(std::size(kbps)) ? kbps[i] : 0;
}

// True only for the last menu item, "Other bit rate", which is item 10 of the eleven.
bool IsOtherBitRateItem(int item) { return item == int(QualityList().size()) - 1; }

// Categories with stored video profile lists. Share counts here, so any caller that treats Share
// differently must test for it before this (as FrameRateList does).
bool HasVideoProfiles(OutputCategory c) {
    switch (c) {
    case OutputCategory::PSP:
    case OutputCategory::iPod:
    case OutputCategory::iPhone:
    case OutputCategory::ThreeGP:
    case OutputCategory::Zune:
    case OutputCategory::PDA:
    case OutputCategory::VOB:
    case OutputCategory::Share:
        return true;
    default:
        return false;
    }
}

// Adds Music, the only audio-only list; this decides whether ProfileSection and ProfileCountKey
// name a section at all.
bool HasProfiles(OutputCategory c) { return HasVideoProfiles(c) || c == OutputCategory::Music; }

// Throws EConvertError with the offending text when platform::ParseDecimalInt rejects it; the
// profile parsers rely on this throw to reject a whole text.
std::int32_t StrToInt(const std::string &text) {
    if (auto v = platform::ParseDecimalInt(text)) return *v;
    throw EConvertError("'" + text + "' is not a valid integer value");
}

// Writes the thirteen fields in the order ParseVideoProfile reads them, each closed by "|", so
// parsing the result gives the same numbers back; for the "Lowest Quality" built-in the output
// equals its table text.
std::string MakeVideoStoredText(const VideoConfigParameter &p) {
    const std::int32_t fields[] = {p.ResolutionIndex, p.FrameRateIndex, p.VideoBitrate,   p.AudioBitrate,
                                   p.Volume,          p.Channels,       p.Spare,          p.KeepAspect,
                                   p.VideoCodecIndex, p.OutputTypeIndex, p.Width,          p.Height,
                                   p.Quality};
    std::string s;
    for (std::int32_t f : fields) s += std::to_string(f) + "|";
    return s;
}

// Music counterpart: five fields in ParseMusicProfile's order, so the MP3 built-in yields
// "128|100|0|1|0|" again.
std::string MakeMusicStoredText(const MusicConfigParameter &p) {
    const std::int32_t fields[] = {p.AudioBitrate, p.Volume, p.Spare, p.Channels, p.AudioCodecIndex};
    std::string s;
    for (std::int32_t f : fields) s += std::to_string(f) + "|";
    return s;
}

// Text for a FiveFrameRates index, or empty for an index outside 0..4, so a bad stored index still
// makes a summary.
std::string SummaryFrameRateText(std::int32_t index) {
    const auto &rates = FiveFrameRates();
    return (index >= 0 && index < int(rates.size())) ? rates[std::size_t(index)] : std::string();
}

// The line a video profile shows. The PSP "Excellent Quality" built-in gives "Excellent Quality:
// Video: 368X208, 900Kbps, 23.97, Audio: 96Kbps," followed by the channel word; Channels 1 takes
// the stereo label, and any other value gives "Mono".
std::string MakeVideoSummary(const VideoConfigParameter &p) {
    return p.Name + ": Video: " + std::to_string(p.Width) + "X" + std::to_string(p.Height) + ", " +
           std::to_string(p.VideoBitrate) + "Kbps, " + SummaryFrameRateText(p.FrameRateIndex) +
           ", Audio: " + std::to_string(p.AudioBitrate) + "Kbps," + (p.Channels == 1 ? "Strereo" : "Mono");
}

// Gives, for example, "MP3-MPEG Layer-3: Audio: 128Kbps 100%". Codec index 3 shows "lossless"
// whatever bit rate is stored (the FLAC built-in stores 0).
std::string MakeMusicSummary(const MusicConfigParameter &p) {
    // FLAC has no bit rate to choose.
    const std::string rate = p.AudioCodecIndex == 3 ? std::string("lossless") : std::to_string(p.AudioBitrate) + "Kbps";
    return p.Name + ": Audio: " + rate + " " + std::to_string(p.Volume) + "%";
}

// Share profiles store their size limit in VideoBitrate, so "25 MB" reads "25 MB: at most 25 MB,
// H.264 up to 1280X720, Audio: 128Kbps,Stereo".
std::string MakeShareSummary(const VideoConfigParameter &p) {
    return p.Name + ": at most " + std::to_string(p.VideoBitrate) + " MB, H.264 up to 1280X720, Audio: " +
           std::to_string(p.AudioBitrate) + "Kbps," + (p.Channels == 1 ? "Stereo" : "Mono");
}

// Picks the summary form for a category. ParseVideoProfile alone always makes the generic form, so
// SetCategorySummaries calls this for Share and VOB.
std::string MakeProfileSummary(OutputCategory category, const VideoConfigParameter &p) {
    if (category == OutputCategory::Share) return MakeShareSummary(p);
    if (category != OutputCategory::VOB) return MakeVideoSummary(p);
    // A DVD's rate follows its lines (480: NTSC, else PAL), whatever rate the
    // stored text names; the summary says what the disc gets.
    VideoConfigParameter dvd = p;
    // Height 480 picks index 3 ("29.97") and any other height picks index 2 ("25"). "DVD PAL
    // Format" stores rate index 2 and height 576, giving 25; the NTSC built-in also stores 2 but
    // has height 480, so it shows 29.97.
    dvd.FrameRateIndex = p.Height == 480 ? 3 : 2;
    return MakeVideoSummary(dvd);
}

// Frame-rate menu of the older video categories other than PSP and Share, and the texts that
// summaries use. These lists are function-local statics, so references to them stay valid for the
// whole run.
const std::vector<std::string> &FiveFrameRates() {
    static const std::vector<std::string> v{"14.985", "23.97", "25", "29.97", "30"};
    return v;
}
const std::vector<std::string> &ChannelList() {
    static const std::vector<std::string> v{"Mono", "Stereo"};
    return v;
}
const std::vector<std::string> &KeepAspectList() {
    static const std::vector<std::string> v{"False", "True"};
    return v;
}

// Resolution menu items per category; a profile stores the item's position as ResolutionIndex. PSP
// index 3 is "480 X 272", matching the "AVC 480x272" built-in's stored index 3 and its size 480 x
// 272. Categories without a menu get the shared empty list.
const std::vector<std::string> &ResolutionList(OutputCategory c) {
    static const std::vector<std::string> none;
    static const std::vector<std::string> psp{"320 X 240", "368 X 208", "400 X 192", "480 X 272"};
    static const std::vector<std::string> ipod{"320 X 240", "480 X 320", "480 X 480", "640 X 480"};
    static const std::vector<std::string> iphone{"320 X 240", "480 X 320", "480 X 270", "640 X 480", "720 X 406"};
    static const std::vector<std::string> threegp{"128 X 96",  "160 X 120", "176 X 120", "176 X 144",
                                                  "192 X 144", "240 X 180", "320 X 200", "320 X 240",
                                                  "352 X 240", "352 X 288", "720 X 480", "720 X 576"};
    static const std::vector<std::string> zune{"160 X 120",           "320 X 180",
                                               "320 X 240(Recommend)", "480 X 368(TV Size 1)",
                                               "512 X 384(TV Size 2)", "680 X 480(TV Size 3)",
                                               "720 X 480"};
    static const std::vector<std::string> pda{"320 X 240", "480 X 320", "480 X 480", "640 X 480"};
    static const std::vector<std::string> vob{"720 X 480(NTSC)", "720 X 576(PAL)"};
    static const std::vector<std::string> modern{"Original",    "Custom Size", "3840 X 2160", "2560 X 1440",
                                                 "1920 X 1080", "1280 X 720",  "854 X 480",   "640 X 360"};
    static const std::vector<std::string> share{"Up to 1280 X 720"};
    switch (c) {
    case OutputCategory::PSP: return psp;
    case OutputCategory::iPod: return ipod;
    case OutputCategory::iPhone: return iphone;
    case OutputCategory::ThreeGP: return threegp;
    case OutputCategory::Zune: return zune;
    case OutputCategory::PDA: return pda;
    case OutputCategory::VOB: return vob;
    case OutputCategory::H264:
    case OutputCategory::HEVC:
    case OutputCategory::AV1:
    case OutputCategory::WebM: return modern;
    case OutputCategory::Share: return share;
    default: return none;
    }
}

// Codec menu per category, indexed by VideoCodecIndex (AudioCodecIndex for Music); PSP's AVC
// built-in stores codec 1, which is "PSP AVC (H.264)". Share uses the H.264 list.
const std::vector<std::string> &CodecList(OutputCategory c) {
    static const std::vector<std::string> none;
    static const std::vector<std::string> psp{"PSPMpeg4", "PSP AVC (H.264)"};
    static const std::vector<std::string> ipod{"iPodMpeg4", "iPod AVC (H.264)"};
    static const std::vector<std::string> iphone{"iPhoneMpeg4"};
    static const std::vector<std::string> threegp{"H263", "Mpeg4"};
    static const std::vector<std::string> zune{"ZuneMpeg4", "MS Media Format"};
    static const std::vector<std::string> pda{"PDAMpeg4", "MS Media Format"};
    static const std::vector<std::string> vob{"VOB"};
    static const std::vector<std::string> music{"MPEG Layer-3 Audio", "MS Media Audio", "AAC Audio", "FLAC Audio",
                                                "Opus Audio"};
    static const std::vector<std::string> h264{"H.264"};
    static const std::vector<std::string> hevc{"H.265"};
    static const std::vector<std::string> av1{"AV1+AAC", "AV1+Opus"};
    static const std::vector<std::string> webm{"VP9+Opus"};
    switch (c) {
    case OutputCategory::H264:
    case OutputCategory::Share: return h264;
    case OutputCategory::HEVC: return hevc;
    case OutputCategory::AV1: return av1;
    case OutputCategory::WebM: return webm;
    case OutputCategory::PSP: return psp;
    case OutputCategory::iPod: return ipod;
    case OutputCategory::iPhone: return iphone;
    case OutputCategory::ThreeGP: return threegp;
    case OutputCategory::Zune: return zune;
    case OutputCategory::PDA: return pda;
    case OutputCategory::VOB: return vob;
    case OutputCategory::Music: return music;
    default: return none;
    }
}

// Output file types per category, indexed by OutputTypeIndex; the PDA WMV built-ins store 1, which
// gives "*.wmv". AV1 lists "*.mp4" twice, one item for each of its two codec items.
const std::vector<std::string> &OutputTypeList(OutputCategory c) {
    static const std::vector<std::string> none;
    static const std::vector<std::string> mp4{"*.mp4"};
    static const std::vector<std::string> threegp{"*.3GP", "*.3G2"};
    static const std::vector<std::string> mp4wmv{"*.mp4", "*.wmv"};
    static const std::vector<std::string> vob{"*.vob"};
    static const std::vector<std::string> music{"*.mp3", "*.wma", "*.m4a", "*.flac", "*.opus"};
    static const std::vector<std::string> av1{"*.mp4", "*.mp4"};
    static const std::vector<std::string> webm{"*.webm"};
    switch (c) {
    case OutputCategory::H264:
    case OutputCategory::HEVC:
    case OutputCategory::Share: return mp4;
    case OutputCategory::AV1: return av1;
    case OutputCategory::WebM: return webm;
    case OutputCategory::PSP:
    case OutputCategory::iPod:
    case OutputCategory::iPhone: return mp4;
    case OutputCategory::ThreeGP: return threegp;
    case OutputCategory::Zune:
    case OutputCategory::PDA: return mp4wmv;
    case OutputCategory::VOB: return vob;
    case OutputCategory::Music: return music;
    default: return none;
    }
}

// The order of the tests matters: PSP, the modern categories and Share are checked before
// HasVideoProfiles, which would otherwise give PSP and Share the five-rate list.
const std::vector<std::string> &FrameRateList(OutputCategory c) {
    static const std::vector<std::string> none;
    static const std::vector<std::string> psp{"14.985", "23.97", "29.97"};
    static const std::vector<std::string> modern{"Original", "23.97", "24", "25", "29.97", "30", "50", "59.94", "60"};
    static const std::vector<std::string> share{"Original"};
    if (c == OutputCategory::PSP) return psp;
    if (IsModernCategory(c)) return modern;
    if (c == OutputCategory::Share) return share;
    if (HasVideoProfiles(c)) return FiveFrameRates();
    return none;
}

// Section of a category's list, such as "iPodConfig"; empty for categories without profiles.
std::string ProfileSection(OutputCategory c) {
    return HasProfiles(c) ? std::string(CategoryName(c)) + "Config" : std::string();
}

// Count key, such as "iPodConfigCount". Index keys are this key followed by digits
// ("iPodConfigCount1"), and profile keys are the profile names.
std::string ProfileCountKey(OutputCategory c) {
    return HasProfiles(c) ? std::string(CategoryName(c)) + "ConfigCount" : std::string();
}

// Length of the category's built-in table; 0 for categories without one.
int BuiltinProfileCount(OutputCategory c) {
    switch (c) {
    case OutputCategory::PSP: return CountOfTable(kPSP);
    case OutputCategory::iPod: return CountOfTable(kiPod);
    case OutputCategory::iPhone: return CountOfTable(kiPhone);
    case OutputCategory::ThreeGP: return CountOfTable(kThreeGP);
    case OutputCategory::Zune: return CountOfTable(kZune);
    case OutputCategory::PDA: return CountOfTable(kPDA);
    case OutputCategory::VOB: return CountOfTable(kVOB);
    case OutputCategory::Music: return CountOfTable(kMusic);
    case OutputCategory::Share: return CountOfTable(kShare);
    default: return 0;
    }
}

// Every list starts out holding its built-ins, and nothing is read from ConfigFileName;
// LoadFromIni lays the file over them later.
TConfigSetting::TConfigSetting(std::string configFileName) : ConfigFileName(std::move(configFileName)) {
    LoadDefaults();
}

// Reads the thirteen fields in place and throws EConvertError at the first bad or missing one,
// leaving the fields before it in p already changed. Name, StoredText and Summary are set only
// once every field has parsed, and StoredText keeps the raw text, including anything past the
// thirteenth bar.
void TConfigSetting::ParseVideoProfile(const std::string &text, const std::string &name,
                                       VideoConfigParameter &p) {
    std::size_t pos = 0;
    std::int32_t *fields[] = {&p.ResolutionIndex, &p.FrameRateIndex,  &p.VideoBitrate, &p.AudioBitrate,
                              &p.Volume,          &p.Channels,        &p.Spare,        &p.KeepAspect,
                              &p.VideoCodecIndex, &p.OutputTypeIndex, &p.Width,        &p.Height,
                              &p.Quality};
    for (std::int32_t *field : fields) *field = StrToInt(NextToken(text, pos));
    p.Name = name;
    p.StoredText = text;
    p.Summary = MakeVideoSummary(p);
}

// Same for the five music fields; a throw leaves p partly written.
void TConfigSetting::ParseMusicProfile(const std::string &text, const std::string &name,
                                       MusicConfigParameter &p) {
    std::size_t pos = 0;
    std::int32_t *fields[] = {&p.AudioBitrate, &p.Volume, &p.Spare, &p.Channels, &p.AudioCodecIndex};
    for (std::int32_t *field : fields) *field = StrToInt(NextToken(text, pos));
    p.Name = name;
    p.StoredText = text;
    p.Summary = MakeMusicSummary(p);
}

// Only the eight video-profile categories have a list; Music and all others give null, so callers
// pick MusicProfiles by category first.
VideoProfileList *TConfigSetting::VideoProfilesOf(OutputCategory c) {
    switch (c) {
    case OutputCategory::PSP: return &PSPProfiles;
    case OutputCategory::iPod: return &iPodProfiles;
    case OutputCategory::iPhone: return &iPhoneProfiles;
    case OutputCategory::ThreeGP: return &ThreeGPProfiles;
    case OutputCategory::Zune: return &ZuneProfiles;
    case OutputCategory::PDA: return &PDAProfiles;
    case OutputCategory::VOB: return &VOBProfiles;
    case OutputCategory::Share: return &ShareProfiles;
    default: return nullptr;
    }
}

// Reuses the non-const lookup and hands the result back as const.
const VideoProfileList *TConfigSetting::VideoProfilesOf(OutputCategory c) const {
    return const_cast<TConfigSetting *>(this)->VideoProfilesOf(c);
}

// Pointer to the category's count, or null for categories without a list.
std::int32_t *TConfigSetting::CountOf(OutputCategory c) {
    switch (c) {
    case OutputCategory::PSP: return &PSPCount;
    case OutputCategory::iPod: return &iPodCount;
    case OutputCategory::iPhone: return &iPhoneCount;
    case OutputCategory::ThreeGP: return &ThreeGPCount;
    case OutputCategory::Zune: return &ZuneCount;
    case OutputCategory::PDA: return &PDACount;
    case OutputCategory::VOB: return &VOBCount;
    case OutputCategory::Music: return &MusicCount;
    case OutputCategory::Share: return &ShareCount;
    default: return nullptr;
    }
}

// 0 for categories without a list.
std::int32_t TConfigSetting::CountOf(OutputCategory c) const {
    const std::int32_t *count = const_cast<TConfigSetting *>(this)->CountOf(c);
    return count ? *count : 0;
}

std::int32_t TConfigSetting::ProfileCount(OutputCategory c) const { return CountOf(c); }

// Overwrites places 0..n-1 of each list with its table and sets the count to n.
// SetCategorySummaries runs after the video lists are filled, so Share and VOB get their own
// summary form instead of the generic one ParseVideoProfile gave.
void TConfigSetting::LoadDefaults() {
    auto fillVideo = [](VideoProfileList &list, std::int32_t &count, const Builtin *table, int n) {
        for (int i = 0; i < n; ++i) ParseVideoProfile(table[i].text, table[i].name, list[std::size_t(i)]);
        count = n;
    };
    fillVideo(PSPProfiles, PSPCount, kPSP, CountOfTable(kPSP));
    fillVideo(iPodProfiles, iPodCount, kiPod, CountOfTable(kiPod));
    fillVideo(iPhoneProfiles, iPhoneCount, kiPhone, CountOfTable(kiPhone));
    fillVideo(ThreeGPProfiles, ThreeGPCount, kThreeGP, CountOfTable(kThreeGP));
    fillVideo(ZuneProfiles, ZuneCount, kZune, CountOfTable(kZune));
    fillVideo(PDAProfiles, PDACount, kPDA, CountOfTable(kPDA));
    fillVideo(VOBProfiles, VOBCount, kVOB, CountOfTable(kVOB));
    fillVideo(ShareProfiles, ShareCount, kShare, CountOfTable(kShare));
    SetCategorySummaries();
    for (int i = 0; i < CountOfTable(kMusic); ++i)
        ParseMusicProfile(kMusic[i].text, kMusic[i].name, MusicProfiles[std::size_t(i)]);
    MusicCount = CountOfTable(kMusic);
}

namespace {

// An index key of a list section: the count key followed by digits only.
struct IndexEntry {
    std::string digits;  // without leading zeros; "0" for entry 0
    std::string name;
};

// Orders index keys by their number, however long, keeping file order
// among equal ones.
bool IndexBefore(const IndexEntry &a, const IndexEntry &b) {
    // Digit strings without leading zeros compare as numbers when ordered by length first, so "9"
    // sorts before "10" however many digits either has.
    if (a.digits.size() != b.digits.size()) return a.digits.size() < b.digits.size();
    return a.digits < b.digits;
}

long long IndexValue(const std::string &digits) {
    // Strings longer than twelve digits stand for 2^40, which is above every twelve-digit value
    // (999,999,999,999 < 1,099,511,627,776), so stoll never overflows and the order against
    // shorter numbers holds.
    return digits.size() > 12 ? (1LL << 40) : std::stoll(digits);
}

}  // namespace

// Reads each category section of ConfigFileName over the lists the object already holds (the
// built-ins after construction), then the remembered section. Returns one message naming every
// profile that was skipped as unreadable or past the list size, or an empty string when everything
// loaded; skipped texts go into Unloaded so that SaveTo writes them back.
std::string TConfigSetting::LoadFromIni() {
    platform::IniFile ini(ConfigFileName);
    std::vector<std::string> skipped;
    std::vector<std::string> overflow;
    for (OutputCategory c : kListOrder) {
        const std::string section = ProfileSection(c), countKey = ProfileCountKey(c);
        const std::string lowCountKey = Lowered(countKey);
        std::int32_t *count = CountOf(c);
        std::vector<UnloadedProfile> &unloaded = Unloaded[std::size_t(c)];
        // Cleared for each category, so a second load does not carry the previous load's leftovers
        // into the next save.
        unloaded.clear();

        // One pass over the section: every later lookup is by key, so a file
        // of any size loads in time linear in its size.
        std::unordered_map<std::string, std::string> values;
        std::vector<IndexEntry> indexed;
        for (auto &[key, value] : ini.SectionEntries(section)) {
            const std::string low = Lowered(key);
            // An index key is the count key, in any letter case, followed by one or more digits;
            // the count key alone is too short to match. Leading zeros are dropped, so
            // "iPodConfigCount007" and "ipodconfigcount7" both become place 7, and "...Count00"
            // becomes place 0.
            if (low.size() > lowCountKey.size() && low.compare(0, lowCountKey.size(), lowCountKey) == 0 &&
                low.find_first_not_of("0123456789", lowCountKey.size()) == std::string::npos) {
                std::size_t first = low.find_first_not_of('0', lowCountKey.size());
                indexed.push_back({first == std::string::npos ? "0" : low.substr(first), Trimmed(value)});
            }
            // When the section holds a key twice (after lowering), emplace keeps the first, so a
            // later duplicate never overrides the text found first.
            values.emplace(low, std::move(value));
        }
        // The sort is stable, so two entries naming the same place load in file order, one after
        // the other.
        std::stable_sort(indexed.begin(), indexed.end(), IndexBefore);
        auto textOf = [&](const std::string &name) {
            auto it = values.find(Lowered(name));
            return it == values.end() ? std::string() : it->second;
        };

        // Up to the count, a place with nothing stored keeps the built-in
        // there. The count only bounds that: stored entries past it load too
        // (a save writes them all back), and counts beyond the list size are
        // read as the list size. A missing or bad count keeps the built-in one.
        int bound = *count;
        // With a stored count of "5" and only "iPodConfigCount2" set, the built-ins at places 1, 3
        // and 4 stay around the loaded profile. A count of "3" for thirteen built-ins keeps only
        // places 0 to 2, because the final count comes from how far the walk got. A count of 0 or
        // below reads as 1.
        const auto countIt = values.find(lowCountKey);
        if (countIt != values.end())
            if (auto value = platform::ParseDecimalInt(Trimmed(countIt->second)); value)
                bound = std::clamp(*value, 1, kMaxProfiles);

        // Name at a list place, taken from the Music list or from the category's video list.
        auto listedName = [&](int at) -> const std::string & {
            return c == OutputCategory::Music ? MusicProfiles[std::size_t(at)].Name
                                              : (*VideoProfilesOf(c))[std::size_t(at)].Name;
        };
        int out = 1;  // entry 0 is always the built-in first profile
        // Entries that found no free place; they are reported once per category.
        int past = 0;
        // Nothing stored here: a built-in at this place stays; an empty place
        // is not made into a nameless profile.
        auto hole = [&] {
            // Stops at kMaxProfiles. If places past the built-ins have no name, a VOB count of "4"
            // with nothing stored ends at 2, the two built-ins, instead of adding two empty rows.
            if (out < kMaxProfiles && !listedName(out).empty()) ++out;
        };
        auto load = [&](const std::string &name, const std::string &text) {
            // Once the list is full, every further stored entry, good or bad, goes into Unloaded
            // and the overflow count.
            if (out >= kMaxProfiles) {
                unloaded.push_back({name, text});
                ++past;
                return;
            }
            try {
                // Into a scratch record, so a bad text never leaves a half
                // filled profile in the list.
                if (c == OutputCategory::Music) {
                    MusicConfigParameter p;
                    ParseMusicProfile(text, name, p);
                    MusicProfiles[std::size_t(out)] = std::move(p);
                } else {
                    VideoConfigParameter p;
                    ParseVideoProfile(text, name, p);
                    (*VideoProfilesOf(c))[std::size_t(out)] = std::move(p);
                }
                // Only a successful parse moves on; after a failed one, the next entry loaded
                // takes the same place.
                ++out;
            } catch (const EConvertError &e) {
                // One bad text costs only its own entry; it goes back into
                // the file at the close so the user can still mend it.
                unloaded.push_back({name, text});
                skipped.push_back(std::string(CategoryName(c)) + " profile \"" + name + "\": " + e.what());
            }
        };

        // Place-0 entries are held back until every numbered place has been walked.
        std::vector<const IndexEntry *> atZero;
        long long next = 1;  // first place not yet walked
        for (const IndexEntry &e : indexed) {
            const long long index = IndexValue(e.digits);
            if (index == 0) {
                atZero.push_back(&e);
                continue;
            }
            // Walks the places skipped between the last entry and this one, but never at or past
            // the bound. With bound 5, an entry numbered 40 walks holes 1 to 4 once and then loads
            // right after them, not at place 40.
            for (; next < std::min<long long>(index, bound); ++next) hole();
            // max keeps next from moving back when the same place repeats.
            next = std::max(next, index + 1);
            // An index whose name has no key in the section, or whose text is blank, counts as
            // nothing stored.
            const std::string text = e.name.empty() ? std::string() : textOf(e.name);
            if (e.name.empty() || Trimmed(text).empty()) {
                // Past the bound, such an entry takes no place at all.
                if (index < bound) hole();
                continue;
            }
            load(e.name, text);
        }
        // Walks the remaining places up to the bound, keeping the built-ins there.
        for (; next < bound; ++next) hole();
        // An entry stored at place 0 cannot take the built-in's place; it
        // follows the others, unless the list holds that very profile already
        // (as when the built-in itself was written there).
        auto listed = [&](const std::string &name, const std::string &text) {
            // Compares names case-insensitively, and texts after trimming spaces and tabs, against
            // the places filled so far.
            for (int i = 0; i < out && i < kMaxProfiles; ++i) {
                const std::string &stored = c == OutputCategory::Music ? MusicProfiles[std::size_t(i)].StoredText
                                                                       : (*VideoProfilesOf(c))[std::size_t(i)].StoredText;
                if (Lowered(listedName(i)) == Lowered(name) && Trimmed(stored) == Trimmed(text)) return true;
            }
            return false;
        };
        for (const IndexEntry *e : atZero) {
            const std::string text = e->name.empty() ? std::string() : textOf(e->name);
            if (e->name.empty() || Trimmed(text).empty() || listed(e->name, text)) continue;
            load(e->name, text);
        }
        *count = ClampCount(out);
        // The message gives the number of entries past the list, such as "PSP: 3 profiles past the
        // first" followed by kMaxProfiles.
        if (past > 0)
            overflow.push_back(std::string(CategoryName(c)) + ": " + std::to_string(past) + " profile" +
                               (past == 1 ? "" : "s") + " past the first " + std::to_string(kMaxProfiles));
    }

    // Runs after every list is loaded. It appends built-ins missing from an older file, using the
    // counts just set, and refreshes the Share and VOB summaries that ParseVideoProfile left in
    // the generic form.
    LoadRemembered(ini);

    // When both parts have entries, they are joined with a blank line between them.
    std::string message;
    if (!skipped.empty()) {
        message = "These profiles in config.ini could not be read and were left out; they stay in the file:";
        for (const auto &line : skipped) message += "\n" + line;
    }
    if (!overflow.empty()) {
        if (!message.empty()) message += "\n\n";
        message += "A profile list holds at most " + std::to_string(kMaxProfiles) +
                   " profiles; these were not loaded and stay in config.ini:";
        for (const auto &line : overflow) message += "\n" + line;
    }
    return message;
}

// A name usable as a key of the category's section. The platform must accept it as an ini key, and
// after trimming and lowering it must not be the count key, or the count key plus digits, which a
// load would read as the count or as an index. For iPod, "IPODCONFIGCOUNT12" is refused, while
// "iPodConfigCount x" passes this check.
bool TConfigSetting::IsStorableProfileName(OutputCategory c, const std::string &name) {
    if (!HasProfiles(c) || !platform::IsStorableIniKey(name)) return false;
    std::string key = Lowered(Trimmed(name));
    std::string countKey = Lowered(ProfileCountKey(c));
    if (key.rfind(countKey, 0) == 0) {
        std::string rest = key.substr(countKey.size());
        bool digits = true;
        for (char ch : rest) digits = digits && ch >= '0' && ch <= '9';
        if (digits) return false;  // the count key or an index key
    }
    return true;
}

// Saves into the file the object was created with.
bool TConfigSetting::SaveToIni() const { return SaveToIni(ConfigFileName); }

// Makes a name the section can hold and that no name in taken uses (compared case-insensitively):
// '=' becomes '-', CR and LF become spaces, leading '[', ';', spaces and tabs are dropped, and an
// empty result becomes "Profile". While the result is refused or taken, " (2)", " (3)" and so on
// are tried on the cleaned base, so "[=New" with "-New" taken gives "-New (2)".
std::string TConfigSetting::StorableProfileName(OutputCategory c, const std::string &name,
                                                const std::vector<std::string> &taken) {
    std::string base;
    for (char ch : Trimmed(name)) {
        if (ch == '=') base += '-';
        else if (ch == '\r' || ch == '\n') base += ' ';
        else base += ch;
    }
    while (!base.empty() && (base[0] == '[' || base[0] == ';' || base[0] == ' ' || base[0] == '\t'))
        base.erase(base.begin());
    base = Trimmed(base);
    if (base.empty()) base = "Profile";
    auto isTaken = [&](const std::string &candidate) {
        std::string low = Lowered(candidate);
        for (const auto &t : taken)
            if (Lowered(t) == low) return true;
        return false;
    };
    std::string candidate = base;
    for (int n = 2; !IsStorableProfileName(c, candidate) || isTaken(candidate); ++n)
        candidate = base + " (" + std::to_string(n) + ")";
    return candidate;
}

// BeginBatch before and Commit after make the whole save one replacement of the file. Commit is
// evaluated before ok, so it runs even after a failed write, and the result is true only when both
// succeeded.
bool TConfigSetting::SaveToIni(const std::string &fileName) const {
    platform::IniFile ini(fileName);
    ini.BeginBatch();
    const bool ok = SaveTo(ini);
    return ini.Commit() && ok;
}

// Writes every list section and the remembered section into ini. Each list is written from place 1
// (place 0 is always the built-in) as pairs "<count key><n>=<key>" and "<key>=<text>", followed by
// its Unloaded entries and then the count. A list of count 4 with one unloaded entry writes index
// keys 1 to 4 and count "5", so a reload walks the same places.
bool TConfigSetting::SaveTo(platform::IniFile &ini) const {
    bool ok = true;
    for (OutputCategory c : kListOrder) {
        const std::string section = ProfileSection(c), countKey = ProfileCountKey(c);
        const int count = ClampCount(CountOf(c));
        std::vector<std::pair<std::string, std::string>> entries;
        std::unordered_set<std::string> written;            // names already used as keys, lowered
        std::unordered_map<std::string, int> nextVariant;   // per name: the next " (n)" to try
        int index = 1;
        auto writeEntry = [&](const std::string &name, const std::string &text) {
            // A name the file cannot hold under its own key (or that another
            // profile already uses) would read back as a hole or as another
            // profile; it is stored under a close variant instead.
            std::string key = StorableProfileName(c, name, {});
            // A repeated key, in any letter case, gets the next free " (n)" variant, and the
            // counter for each name continues from where its last variant stopped. Three profiles
            // called "A" are stored as "A", "A (2)" and "A (3)", and a later profile really named
            // "A (2)" then becomes "A (2) (2)".
            if (!written.insert(Lowered(key)).second) {
                int &n = nextVariant.try_emplace(Lowered(key), 2).first->second;
                std::string candidate;
                do candidate = key + " (" + std::to_string(n++) + ")";
                while (!IsStorableProfileName(c, candidate) || !written.insert(Lowered(candidate)).second);
                key = std::move(candidate);
            }
            // Index numbers follow write order with no gaps, even when the places were loaded from
            // sparse numbers.
            entries.emplace_back(countKey + std::to_string(index++), key);
            entries.emplace_back(key, text);
        };
        for (int i = 1; i < count; ++i) {
            if (c == OutputCategory::Music)
                writeEntry(MusicProfiles[std::size_t(i)].Name, MusicProfiles[std::size_t(i)].StoredText);
            else
                writeEntry((*VideoProfilesOf(c))[std::size_t(i)].Name, (*VideoProfilesOf(c))[std::size_t(i)].StoredText);
        }
        // What the lists could not hold follows the list's own entries.
        for (const UnloadedProfile &u : Unloaded[std::size_t(c)]) writeEntry(u.name, u.text);
        // The count goes last: a file cut short is known by its missing count.
        entries.emplace_back(countKey, std::to_string(index));
        // The call stands before "&& ok" so that every section is still written after an earlier
        // failure.
        ok = ini.ReplaceSection(section, entries) && ok;
    }
    // The remembered values go into the same batch.
    ok = SaveRemembered(ini) && ok;
    return ok;
}

// Removes a place from the working list by moving each later one down, resetting the freed last
// slot and reducing the count: deleting 1 of 4 moves 2 to 1 and 3 to 2 and leaves the count at 3.
// An index outside the count, or a count beyond kMaxProfiles, is refused and nothing changes.
bool TConfigSetting::DeleteWorkingVideoProfile(int index) {
    if (index < 0 || index >= WorkingVideoCount || WorkingVideoCount > kMaxProfiles) return false;
    for (int i = index; i + 1 < WorkingVideoCount; ++i)
        WorkingVideoProfiles[std::size_t(i)] = WorkingVideoProfiles[std::size_t(i + 1)];
    WorkingVideoProfiles[std::size_t(WorkingVideoCount - 1)] = VideoConfigParameter{};
    --WorkingVideoCount;
    return true;
}

// Same for the working music list.
bool TConfigSetting::DeleteWorkingMusicProfile(int index) {
    if (index < 0 || index >= WorkingMusicCount || WorkingMusicCount > kMaxProfiles) return false;
    for (int i = index; i + 1 < WorkingMusicCount; ++i)
        WorkingMusicProfiles[std::size_t(i)] = WorkingMusicProfiles[std::size_t(i + 1)];
    WorkingMusicProfiles[std::size_t(WorkingMusicCount - 1)] = MusicConfigParameter{};
    --WorkingMusicCount;
    return true;
}

// Appends at the working count; returns false, with nothing changed, when the count is negative or
// the list already holds kMaxProfiles.
bool TConfigSetting::AddWorkingVideoProfile(const VideoConfigParameter &profile) {
    if (WorkingVideoCount < 0 || WorkingVideoCount >= kMaxProfiles) return false;
    WorkingVideoProfiles[std::size_t(WorkingVideoCount++)] = profile;
    return true;
}

// Music counterpart of the append above.
bool TConfigSetting::AddWorkingMusicProfile(const MusicConfigParameter &profile) {
    if (WorkingMusicCount < 0 || WorkingMusicCount >= kMaxProfiles) return false;
    WorkingMusicProfiles[std::size_t(WorkingMusicCount++)] = profile;
    return true;
}

}  // namespace velorin

namespace velorin {

namespace {

// Table and length for the categories that have later built-ins; any other category gets null and
// a count of 0, so the upgrade loop does nothing for it.
const Builtin *BuiltinTable(OutputCategory c, int &count) {
    switch (c) {
    case OutputCategory::PSP: count = CountOfTable(kPSP); return kPSP;
    case OutputCategory::iPod: count = CountOfTable(kiPod); return kiPod;
    case OutputCategory::Music: count = CountOfTable(kMusic); return kMusic;
    default: count = 0; return nullptr;
    }
}

// Eleven fields in the order LoadRemembered reads them, each closed by "|".
std::string MemoryText(const CategoryMemory &m) {
    const std::int32_t fields[] = {m.ResolutionIndex, m.Width,     m.Height, m.FrameRateIndex,
                                   m.QualityIndex,    m.VideoKbps, m.AudioKbps, m.Channels,
                                   m.Volume,          m.KeepAspect, m.CodecIndex};
    std::string s;
    for (std::int32_t f : fields) s += std::to_string(f) + "|";
    return s;
}

}  // namespace

// Resets every category's memory, then reads one line per modern category from the remembered
// section; only a fully parsed line is stored, with Set true. Also reads the Share profile index
// (0 when missing) and, for files older than kBuiltinGeneration, appends the later built-ins.
void TConfigSetting::LoadRemembered(const platform::IniFile &ini) {
    for (int i = 0; i < kOutputCategoryCount; ++i) {
        const auto c = static_cast<OutputCategory>(i);
        // Cleared for every category, so no category keeps values from a previous load.
        Remembered[std::size_t(i)] = CategoryMemory{};
        if (!IsModernCategory(c)) continue;
        const std::string text = ini.ReadString(kRememberedSection, CategoryName(c), "");
        if (Trimmed(text).empty()) continue;
        // Parsed into a scratch record, so a throw part way through leaves Remembered at its reset
        // value.
        CategoryMemory m;
        std::int32_t *fields[] = {&m.ResolutionIndex, &m.Width,     &m.Height,     &m.FrameRateIndex,
                                  &m.QualityIndex,    &m.VideoKbps, &m.AudioKbps,  &m.Channels,
                                  &m.Volume,          &m.KeepAspect, &m.CodecIndex};
        try {
            std::size_t pos = 0;
            for (std::int32_t *field : fields) *field = StrToInt(NextToken(text, pos));
        } catch (const EConvertError &) {
            continue;  // a garbled line costs only the remembered values
        }
        m.Set = true;
        Remembered[std::size_t(i)] = m;
    }
    ShareProfileIndex = ini.ReadInteger(kRememberedSection, kShareIndexKey, 0);

    // Lists of a file written before the later built-ins get them once.
    if (ini.ReadInteger(kRememberedSection, kGenerationKey, 1) < kBuiltinGeneration) {
        // An older file with Music count 3 (two built-ins and one profile of its own) gains AAC,
        // FLAC and Opus at places 3, 4 and 5, leaving the count at 6. A built-in already listed
        // under the same name, in any letter case, is not added twice.
        for (const LaterBuiltins &later : kLaterBuiltins) {
            if (!ini.SectionExists(ProfileSection(later.category))) continue;  // the list is the built-in one
            int n = 0;
            const Builtin *table = BuiltinTable(later.category, n);
            std::int32_t *count = CountOf(later.category);
            for (int b = later.earlierCount; b < n; ++b) {
                bool present = false;
                for (int j = 0; j < std::min(*count, kMaxProfiles) && !present; ++j) {
                    const std::string &name = later.category == OutputCategory::Music
                                                  ? MusicProfiles[std::size_t(j)].Name
                                                  : (*VideoProfilesOf(later.category))[std::size_t(j)].Name;
                    present = Lowered(name) == Lowered(table[b].name);
                }
                // A full list stops further additions; each addition writes the slot at the
                // current count and then raises the count.
                if (present || *count >= kMaxProfiles) continue;
                if (later.category == OutputCategory::Music)
                    ParseMusicProfile(table[b].text, table[b].name, MusicProfiles[std::size_t(*count)]);
                else
                    ParseVideoProfile(table[b].text, table[b].name,
                                      (*VideoProfilesOf(later.category))[std::size_t(*count)]);
                ++*count;
            }
        }
    }
    // Needed after the appends and after LoadFromIni's parses, both of which leave Share and VOB
    // with the generic summary.
    SetCategorySummaries();
}

// Replaces the summaries of the Share and VOB lists, up to their counts, with the category forms
// from MakeProfileSummary.
void TConfigSetting::SetCategorySummaries() {
    for (OutputCategory c : {OutputCategory::Share, OutputCategory::VOB}) {
        VideoProfileList &list = *VideoProfilesOf(c);
        for (int i = 0; i < std::min(*CountOf(c), kMaxProfiles); ++i)
            list[std::size_t(i)].Summary = MakeProfileSummary(c, list[std::size_t(i)]);
    }
}

// Rebuilds the remembered section from scratch. It is erased first, so a category whose memory is
// unset loses its old line, and the generation written here stops the next load from adding the
// later built-ins again. Every step runs, and the result is false when any of them failed.
bool TConfigSetting::SaveRemembered(platform::IniFile &ini) const {
    bool ok = ini.EraseSection(kRememberedSection);
    ok = ini.WriteInteger(kRememberedSection, kGenerationKey, kBuiltinGeneration) && ok;
    ok = ini.WriteInteger(kRememberedSection, kShareIndexKey, ShareProfileIndex) && ok;
    for (int i = 0; i < kOutputCategoryCount; ++i) {
        const auto c = static_cast<OutputCategory>(i);
        if (IsModernCategory(c) && Remembered[std::size_t(i)].Set)
            ok = ini.WriteString(kRememberedSection, CategoryName(c), MemoryText(Remembered[std::size_t(i)])) && ok;
    }
    return ok;
}

}  // namespace velorin
