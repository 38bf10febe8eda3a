/*
 * Fills the OutputControls a category shows. The values come from one of three sources: the
 * category's own remembered settings for modern categories, the system configuration for plain
 * formats, or a numbered profile otherwise. Music takes a short path with no picture fields. The
 * helpers map button captions to categories, list profiles, find a profile by name or number, and
 * bound the remembered profile index. Stored indices go through Pick, so an out-of-range value
 * keeps the choice already made.
 */
#include "convcore/OutputSetup.h"

#include <algorithm>
#include <cctype>

#include "core/ConfigSetting.h"
#include "core/SysConfigure.h"
#include "settings/CategoryTables.h"

namespace velorin::conv {

namespace {

// The cast relies on Category and OutputCategory sharing the same numbering.
OutputCategory Core(Category category) { return static_cast<OutputCategory>(static_cast<int>(category)); }

std::string Lower(std::string text) {
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An item index as a list takes it from code: outside the list it is not
// taken and the list keeps what it had.
int Pick(int wanted, int count, int current) { return wanted >= 0 && wanted < count ? wanted : current; }

}  // namespace

const char *ButtonName(Category category) { return settings::ListsOf(Core(category)).caption; }

std::optional<Category> CategoryFromButtonName(const std::string &name) {
    const std::string wanted = Lower(name);
    for (int i = 0; i < kCategoryCount; ++i) {
        const auto category = static_cast<Category>(i);
        // The caption and the category name are both compared case-insensitively; the first
        // category in enumeration order that matches wins.
        if (wanted == Lower(ButtonName(category)) || wanted == Lower(CategoryName(category))) return category;
    }
    return std::nullopt;
}

bool HasProfileList(Category category) { return HasProfiles(Core(category)); }

std::vector<ProfileEntry> ProfilesOf(const TConfigSetting &store, Category category) {
    std::vector<ProfileEntry> entries;
    // The stored count is clamped to 0..kMaxProfiles, so the loop stays within the profile arrays.
    const int count = std::clamp<int>(store.CountOf(Core(category)), 0, kMaxProfiles);
    for (int i = 0; i < count; ++i) {
        // A non-music category with no video profile list adds nothing, leaving the vector empty.
        if (category == Category::Music)
            entries.push_back({store.MusicProfiles[i].Name, store.MusicProfiles[i].Summary});
        else if (const VideoProfileList *list = store.VideoProfilesOf(Core(category)))
            entries.push_back({(*list)[i].Name, (*list)[i].Summary});
    }
    return entries;
}

// Tries an exact name first, then a case-insensitive one, then the text as an index. "2" with no
// profile of that name picks the third entry.
std::optional<int> FindProfile(const TConfigSetting &store, Category category, const std::string &name) {
    const auto entries = ProfilesOf(store, category);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) return int(i);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (Lower(entries[i].name) == Lower(name)) return int(i);
    if (const auto number = ParseInt32(name); number && *number >= 0 && *number < int(entries.size()))
        return *number;
    return std::nullopt;
}

int RememberedProfile(const TConfigSetting &store, const TSysConfigure &system, Category category) {
    const int count = std::clamp<int>(store.CountOf(Core(category)), 0, kMaxProfiles);
    // RememberedProfileIndex takes non-const references; the value it points to is only read here.
    auto &settings = const_cast<TSysConfigure &>(system);
    auto &profiles = const_cast<TConfigSetting &>(store);
    const std::int32_t *remembered = settings::RememberedProfileIndex(settings, profiles, Core(category));
    // With no remembered index the first profile is used. A value too large becomes the last
    // profile: 7 with 3 profiles gives 2. With no profiles the result is -1.
    int index = remembered ? *remembered : 0;
    if (index >= count) index = count - 1;
    if (index < 0) index = count > 0 ? 0 : -1;
    return index;
}

std::vector<std::string> FrameRateTexts(Category category) {
    std::vector<std::string> texts;
    for (const QString &text : settings::ListsOf(Core(category)).frameRates) texts.push_back(text.toStdString());
    return texts;
}

OutputControls ControlsForCategory(const TConfigSetting &store, const TSysConfigure &system, Category category,
                                   int profile) {
    const OutputCategory core = Core(category);
    const settings::CategoryLists &lists = settings::ListsOf(core);
    OutputControls c;
    c.category = category;
    // Defaults that apply before any source is read: quality "3", channels index 1 and keep-aspect
    // index 1.
    c.qualityText = "3";
    c.channelsIndex = 1;
    c.keepAspectIndex = 1;
    c.videoCodeIndex = 0;
    c.outputTypeIndex = 0;
    int frameRateIndex = 0;
    bool monoOnly = false;

    if (category == Category::Music) {
        // Music has no picture settings: no resolution item, zero size, video bitrate "0" and no
        // frame rate.
        c.resolutionIndex = -1;
        c.width = c.height = 0;
        c.videoBitText = "0";
        c.frameRateText.clear();
        c.keepAspectIndex = -1;
        // A profile outside the stored range leaves the defaults, yet the output type is still
        // derived below.
        if (profile >= 0 && profile < std::min<int>(store.CountOf(core), kMaxProfiles)) {
            const MusicConfigParameter &m = store.MusicProfiles[profile];
            c.audioBitText = std::to_string(m.AudioBitrate);
            c.volume = m.Volume;
            c.videoCodeIndex = Pick(m.AudioCodecIndex, lists.codecs.size(), c.videoCodeIndex);
            c.channelsIndex = Pick(m.Channels, 2, c.channelsIndex);
        }
        // For music the codec item chooses the output type item of the same index, when that index
        // exists.
        c.outputTypeIndex = Pick(c.videoCodeIndex, lists.outputTypes.size(), c.outputTypeIndex);
        return c;
    }

    c.resolutionIndex = lists.defaultResolution;
    // Runs after each source has set resolutionIndex. A resolution item whose text names a size
    // overrides width and height.
    const auto applyResolution = [&] {
        // The size boxes follow a resolution item that names a size.
        if (c.resolutionIndex >= 0 && c.resolutionIndex < lists.resolutions.size()) {
            if (const auto size = settings::ParseResolutionText(lists.resolutions[c.resolutionIndex])) {
                c.width = size->width;
                c.height = size->height;
            }
        }
        if (category == Category::ThreeGP) {
            // For ThreeGP the size decides the codec: item 0 when ThreeGPSizeAllowsH263 accepts
            // the resolution, else item 1.
            c.videoCodeIndex = settings::ThreeGPSizeAllowsH263(c.resolutionIndex) ? 0 : 1;
        }
    };

    if (IsModernCategory(core)) {
        // The category's own remembered settings, else its defaults.
        const CategoryMemory &kept = store.Remembered[std::size_t(core)];
        // An unset memory is replaced by a default-constructed CategoryMemory, so the same code
        // reads both.
        const CategoryMemory m = kept.Set ? kept : CategoryMemory{};
        c.resolutionIndex = Pick(m.ResolutionIndex, lists.resolutions.size(), 0);
        frameRateIndex = Pick(m.FrameRateIndex, lists.frameRates.size(), 0);
        // A remembered size is used only when both sides are positive, and applyResolution may
        // replace it with the item's size.
        if (m.Width > 0 && m.Height > 0) {
            c.width = m.Width;
            c.height = m.Height;
        }
        const int item = Pick(m.QualityIndex, int(QualityList().size()), kDefaultQualityItem);
        // Quality items below kQualityLevelCount show as levels 1 and up, so item 2 becomes "3";
        // later items show "0". The video bitrate comes from the item when it has one, else from
        // the remembered kbps.
        c.qualityText = item < kQualityLevelCount ? std::to_string(item + 1) : std::string("0");
        c.videoBitText = std::to_string(QualityItemKbps(item) > 0 ? QualityItemKbps(item) : m.VideoKbps);
        c.audioBitText = std::to_string(m.AudioKbps);
        c.volume = m.Volume;
        c.channelsIndex = Pick(m.Channels, 2, 1);
        c.keepAspectIndex = Pick(m.KeepAspect, 2, 1);
        c.videoCodeIndex = Pick(m.CodecIndex, lists.codecs.size(), 0);
        applyResolution();
    } else if (settings::IsPlainFormat(core)) {
        // The remembered output settings, as the main window restores them.
        c.resolutionIndex = Pick(system.VideoResolution, lists.resolutions.size(), 0);
        frameRateIndex = Pick(system.VideoFrameRate, lists.frameRates.size(), 0);
        c.videoBitText = std::to_string(system.VideoQuality);
        c.audioBitText = std::to_string(system.AudioQuality);
        c.volume = system.Volume;
        c.channelsIndex = Pick(system.AudioChannels, 2, 1);
        // The stored flag maps to item 1 for letterboxing and 0 for none.
        c.keepAspectIndex = system.Addletterboxtokeepaspectratio ? 1 : 0;
        c.videoCodeIndex = Pick(system.VideoCode, lists.codecs.size(), 0);
        c.outputTypeIndex = Pick(system.OutoutType, lists.outputTypes.size(), 0);
        c.width = system.VideoWidth;
        c.height = system.VideoHeight;
        applyResolution();
    } else {
        // Applied before the profile so the default resolution item sets the size even when no
        // profile is in range.
        applyResolution();
        const VideoProfileList *list = store.VideoProfilesOf(core);
        if (list && profile >= 0 && profile < std::min<int>(store.CountOf(core), kMaxProfiles)) {
            const VideoConfigParameter &v = (*list)[profile];
            // The profile's width and height choose the resolution item; its frame rate and other
            // items then go through Pick.
            c.resolutionIndex = settings::FindResolutionItem(lists.resolutions, v.Width, v.Height);
            frameRateIndex = Pick(v.FrameRateIndex, lists.frameRates.size(), frameRateIndex);
            c.videoBitText = std::to_string(v.VideoBitrate);
            c.audioBitText = std::to_string(v.AudioBitrate);
            c.volume = v.Volume;
            c.channelsIndex = Pick(v.Channels, 2, c.channelsIndex);
            c.videoCodeIndex = Pick(v.VideoCodecIndex, lists.codecs.size(), c.videoCodeIndex);
            c.outputTypeIndex = Pick(v.OutputTypeIndex, lists.outputTypes.size(), c.outputTypeIndex);
            // The profile's size is set first; the applyResolution call below replaces it when the
            // chosen item names a size.
            c.height = v.Height;
            c.width = v.Width;
            c.keepAspectIndex = Pick(v.KeepAspect, 2, c.keepAspectIndex);
            c.qualityText = std::to_string(v.Quality);
            applyResolution();
        }
    }
    // The codec decides the output type, except for ThreeGP, where the
    // codec decides the channels: H.263 phones take mono only.
    if (category != Category::ThreeGP) {
        // Outside ThreeGP the output type follows the codec index, when that index exists in the
        // output type list.
        c.outputTypeIndex = Pick(c.videoCodeIndex, lists.outputTypes.size(), c.outputTypeIndex);
    } else {
        monoOnly = c.videoCodeIndex == 0;
        // H.263 (codec item 0) forces channel item 0; any other codec gets item 1.
        c.channelsIndex = monoOnly ? 0 : 1;
    }
    // An out-of-range frame rate index leaves frameRateText as it was.
    if (frameRateIndex >= 0 && frameRateIndex < lists.frameRates.size())
        c.frameRateText = lists.frameRates[frameRateIndex].toStdString();
    return c;
}

}  // namespace velorin::conv
