// The profile store on arbitrary config.ini contents: loading ends,
// load-save-load is stable, and no entry the file holds is lost.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/ConfigSetting.h"
#include "platform/ini.h"
#include "scratch.h"

using fuzz::Folded;
using fuzz::Trimmed;

using namespace velorin;

namespace {

// Every category with a profile list.
template <typename Fn>
void ForEachList(Fn fn) {
    for (int i = 0; i < 64; ++i) {
        const auto c = static_cast<OutputCategory>(i);
        if (!ProfileSection(c).empty()) fn(c);
    }
}

const std::string &TextAt(const TConfigSetting &s, OutputCategory c, int i) {
    return c == OutputCategory::Music ? s.MusicProfiles[std::size_t(i)].StoredText
                                      : (*s.VideoProfilesOf(c))[std::size_t(i)].StoredText;
}
const std::string &NameAt(const TConfigSetting &s, OutputCategory c, int i) {
    return c == OutputCategory::Music ? s.MusicProfiles[std::size_t(i)].Name
                                      : (*s.VideoProfilesOf(c))[std::size_t(i)].Name;
}

// The stored texts a list holds, with how often: its entries 1 on and what
// was kept aside.
std::map<std::string, int> TextsHeld(const TConfigSetting &s, OutputCategory c) {
    std::map<std::string, int> held;
    for (int i = 1; i < s.ProfileCount(c) && i < kMaxProfiles; ++i) ++held[TextAt(s, c, i)];
    for (const auto &u : s.Unloaded[std::size_t(c)]) ++held[u.text];
    return held;
}

// The user's entries of a list as the file states them: an index key (the
// count key and digits) naming a key with a non-blank text.
std::map<std::string, int> TextsStored(const platform::IniFile &ini, OutputCategory c, const TConfigSetting &builtins) {
    std::map<std::string, int> stored;
    std::vector<std::string> atZeroTexts;
    const std::string countKey = Folded(ProfileCountKey(c));
    std::map<std::string, std::string> values;
    const auto entries = ini.SectionEntries(ProfileSection(c));
    for (const auto &[key, value] : entries) values.emplace(Folded(key), value);
    for (const auto &[key, value] : entries) {
        const std::string low = Folded(key);
        if (low.size() <= countKey.size() || low.compare(0, countKey.size(), countKey) != 0 ||
            low.find_first_not_of("0123456789", countKey.size()) != std::string::npos)
            continue;
        const std::string name = Trimmed(value);
        if (name.empty()) continue;
        auto text = values.find(Folded(name));
        if (text == values.end() || Trimmed(text->second).empty()) continue;
        // The built-in first profile written at place 0 is no entry of the
        // user's; another entry at place 0 is dropped when the list holds
        // that very profile already, so it counts as one that must be there.
        const bool atZero = low.find_first_not_of('0', countKey.size()) == std::string::npos;
        if (atZero && Folded(name) == Folded(NameAt(builtins, c, 0)) &&
            Trimmed(text->second) == Trimmed(TextAt(builtins, c, 0)))
            continue;
        if (atZero) atZeroTexts.push_back(text->second);
        else ++stored[text->second];
    }
    for (const std::string &text : atZeroTexts)
        if (stored[text] == 0) stored[text] = 1;
    return stored;
}

// The same lists; `exact` false lets a name differ by the " (n)" a save
// gives a name the list already used.
void SameLists(const TConfigSetting &a, const TConfigSetting &b, bool exact) {
    ForEachList([&](OutputCategory c) {
        FUZZ_CHECK(a.ProfileCount(c) == b.ProfileCount(c));
        FUZZ_CHECK(a.ProfileCount(c) >= 1 && a.ProfileCount(c) <= kMaxProfiles);
        for (int i = 0; i < a.ProfileCount(c); ++i) {
            const std::string &was = NameAt(a, c, i), &is = NameAt(b, c, i);
            FUZZ_CHECK(is == was || (!exact && is.size() > 4 && is.back() == ')'));
            FUZZ_CHECK(TextAt(a, c, i) == TextAt(b, c, i));
        }
        FUZZ_CHECK(a.Unloaded[std::size_t(c)].size() == b.Unloaded[std::size_t(c)].size());
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path = fuzz::ScratchFile("config.ini");
    fuzz::WriteFile(path, data, size);
    static const TConfigSetting builtins("");

    TConfigSetting first(path);
    first.LoadFromIni();
    ForEachList([&](OutputCategory c) {
        // Entry 0 stays the built-in one.
        FUZZ_CHECK(NameAt(first, c, 0) == NameAt(builtins, c, 0));
        FUZZ_CHECK(first.ProfileCount(c) >= 1 && first.ProfileCount(c) <= kMaxProfiles);
    });
    if (!first.SaveToIni()) return 0;  // nothing was written
    const std::string saved = fuzz::ReadFile(path);

    TConfigSetting second(path);
    second.LoadFromIni();
    SameLists(first, second, false);
    // Every entry of the original file is held by the list or kept aside.
    {
        fuzz::WriteFile(path, data, size);
        const platform::IniFile original(path);
        fuzz::WriteFile(path, saved.data(), saved.size());
        ForEachList([&](OutputCategory c) {
            const auto held = TextsHeld(second, c);
            for (const auto &[text, n] : TextsStored(original, c, builtins)) {
                auto it = held.find(Trimmed(text));
                FUZZ_CHECK(it != held.end() && it->second >= n);
            }
        });
    }
    // A second save writes the same file, which loads the same again.
    FUZZ_CHECK(second.SaveToIni());
    FUZZ_CHECK(fuzz::ReadFile(path) == saved);
    TConfigSetting third(path);
    third.LoadFromIni();
    SameLists(second, third, true);
    return 0;
}
