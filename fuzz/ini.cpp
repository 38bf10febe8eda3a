// The settings-file reader and writer on arbitrary file contents:
// reading is stable under rewriting, every value read can be written back
// as it was read, and a write to one key changes nothing else.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/ini.h"
#include "scratch.h"

using fuzz::Folded;
using fuzz::Trimmed;

namespace {

using Key = std::pair<std::string, std::string>;  // section, key; compared as the reader does

std::map<Key, std::string> Everything(const platform::IniFile &ini) {
    std::map<Key, std::string> all;
    for (const std::string &section : ini.Sections())
        for (const auto &[key, value] : ini.SectionEntries(section))
            all.emplace(Key{Folded(Trimmed(section)), Folded(key)}, value);
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path = fuzz::ScratchFile("fuzz.ini");
    fuzz::WriteFile(path, data, size);
    platform::IniFile ini(path);
    const std::map<Key, std::string> before = Everything(ini);
    // The classic lookups agree with the section listing.
    for (const auto &[where, value] : before) {
        FUZZ_CHECK(ini.KeyExists(where.first, where.second));
        FUZZ_CHECK(ini.ReadString(where.first, where.second, "\x01") == value);
    }

    // Every value read writes back as read, and the file then reads the same.
    ini.BeginBatch();
    int rewritten = 0;
    for (const auto &[where, value] : before) {
        if (++rewritten > 64) break;
        // A header "[]" names a section no write can address.
        if (where.first.empty()) continue;
        FUZZ_CHECK(ini.WriteString(where.first, where.second, value));
    }
    FUZZ_CHECK(ini.Commit());
    FUZZ_CHECK(Everything(platform::IniFile(path)) == before);

    // One write, to a key of the file or a new one, chosen by the input.
    const std::uint8_t pick = size ? data[0] : 0;
    Key target{"fuzzsection", "fuzzkey"};
    if (!before.empty() && pick % 3 != 0) {
        auto it = before.begin();
        std::advance(it, pick % before.size());
        target = it->first;
    } else if (!before.empty() && pick % 2 == 0) {
        target = {before.begin()->first.first, "fuzzkey"};
    }
    const std::string value = "v" + std::to_string(size) + " =|;[x]";
    if (ini.WriteString(target.first, target.second, value)) {
        std::map<Key, std::string> expected = before;
        expected[target] = value;
        FUZZ_CHECK(Everything(platform::IniFile(path)) == expected);
    } else {
        // Refused only for names that cannot be stored; the file is untouched.
        FUZZ_CHECK(!platform::IsStorableIniKey(target.second) || Trimmed(target.first).empty() ||
                   target.first.find(']') != std::string::npos);
        FUZZ_CHECK(Everything(platform::IniFile(path)) == before);
    }
    return 0;
}
