// The output controls a category starts with, without the main window:
// what its controls hold after the category (and, for the eight profile
// categories, a profile) has been chosen. Profile categories take the
// profile's values by the rules of the profile list (its size through the
// resolution list, the ThreeGP codec rule, the codec deciding the output
// type); the six plain formats take the remembered output settings of
// "AppData" as the main window restores them at start-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convcore/EncoderSettings.h"

namespace velorin {
class TConfigSetting;
class TSysConfigure;
}

namespace velorin::conv {

// "PSP", "iPod", "iPhone", "3GP", "Zune", "PDA", "Music", "AVI", ... as the
// category buttons read; "ThreeGP" is accepted too. Any case.
std::optional<Category> CategoryFromButtonName(const std::string &name);
const char *ButtonName(Category category);

bool HasProfileList(Category category);

// The summaries of a category's profiles in list order ("" names for the
// plain formats: no list).
struct ProfileEntry {
    std::string name;
    std::string summary;
};
std::vector<ProfileEntry> ProfilesOf(const TConfigSetting &store, Category category);

// The profile a name chooses: exact name first, then any case, then a
// number as the profile's position (0 = first). Empty when none matches.
std::optional<int> FindProfile(const TConfigSetting &store, Category category, const std::string &name);

// The profile the main window would select for the category: the remembered
// index, the last profile when it is past the list, the first when negative.
int RememberedProfile(const TConfigSetting &store, const TSysConfigure &system, Category category);

// The controls after choosing `category` and, for a profile category,
// profile `profile` (a valid index). The frame-rate list and codec lists are
// the category's.
OutputControls ControlsForCategory(const TConfigSetting &store, const TSysConfigure &system,
                                   Category category, int profile);

// The category's frame-rate texts ("14.985", ...); empty for Music.
std::vector<std::string> FrameRateTexts(Category category);

}  // namespace velorin::conv
