// The command line of velorin-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velorin::cli {

struct Options {
    enum class Mode { Convert, ListCategories, ListProfiles, Help, Worker };
    Mode mode = Mode::Convert;
    std::string category;  // as given
    std::optional<std::string> profile;
    std::optional<std::string> output;
    std::optional<double> start, end;  // seconds
    std::optional<int> jobs;
    std::optional<std::pair<int, int>> size;
    std::optional<int> videoKbps, audioKbps;
    std::optional<int> channels;  // 1 or 2
    std::optional<std::string> rate;
    std::optional<int> audioTrack;             // 1 = the first sound track
    std::optional<std::string> audioLanguage;  // ISO 639-2, lower case
    // Subtitles drawn into the pictures: "track:N" (1 = the first),
    // "language:CODE" (lower case), "file:PATH" (absolute); empty: none.
    std::string subtitles;
    std::optional<std::string> report;  // a file, or "-" for standard output
    bool verbose = false;
    std::vector<std::string> files;
};

// False with `error` set for a command line that is not one.
bool ParseOptions(const std::vector<std::string> &args, Options &options, std::string &error);

// "HH:MM:SS", "MM:SS" or seconds, each with an optional fraction.
std::optional<double> ParseTimeText(const std::string &text);

std::string UsageText();

}  // namespace velorin::cli
