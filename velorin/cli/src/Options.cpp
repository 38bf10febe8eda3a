/*
 * Turns velorin-cli's argument list into an Options record and supplies the usage text.
 * ParseOptions walks the arguments once and sorts each one into a file or an option. An option's
 * value comes either inline after "=" or from the next argument, and each value is range-checked
 * as it is stored. Once all arguments are read, the rules that hold between options are checked,
 * but only in Convert mode. ParseTimeText turns clock-style text into seconds for --start and
 * --end, and PositiveInt screens counts. On any failure ParseOptions returns false with a message
 * in error, and fields stored before the failure stay set.
 */
#include "Options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "convcore/EncoderSettings.h"

namespace velorin::cli {

// Splits the text at colons into at most three parts and folds them as base-60 digits. "1:02:03.5"
// gives (1*60+2)*60+3.5 = 3723.5 seconds, and "90" gives 90 seconds. "1:75" is rejected because
// every part after the first must be below 60.
std::optional<double> ParseTimeText(const std::string &text) {
    if (text.empty()) return std::nullopt;
    double total = 0;
    std::size_t start = 0;
    int parts = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const bool last = colon == std::string::npos;
        // An empty part comes from a leading, trailing or doubled colon, such as "1::2" or "5:".
        if (part.empty()) return std::nullopt;
        std::size_t dots = 0;
        for (char c : part) {
            if (c == '.') ++dots;
            else if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        }
        // Only the seconds may have a fraction.
        if (dots > 1 || (dots && !last)) return std::nullopt;
        // The part holds only digits and at most one dot, so strtod reads all of it and no end
        // pointer is needed; "5." reads as 5.
        const double value = std::strtod(part.c_str(), nullptr);
        // Here parts still counts the earlier pieces, so only the second and third parts face the
        // limit of 60.
        if (parts > 0 && value >= 60) return std::nullopt;
        total = total * 60 + value;
        // The count is raised after the value is folded in, so a fourth part is added to total
        // first and then the whole result is thrown away.
        if (++parts > 3) return std::nullopt;
        if (last) break;
        start = colon + 1;
    }
    // Minutes and hours: the first part may be any size, the later ones
    // below 60 (checked above for the seconds and minutes that follow).
    if (!std::isfinite(total)) return std::nullopt;
    return total;
}

namespace {

// Accepts only what conv::ParseInt32 accepts and is above zero, so zero and negatives give
// nullopt.
std::optional<int> PositiveInt(const std::string &text) {
    const auto value = conv::ParseInt32(text);
    if (!value || *value <= 0) return std::nullopt;
    return *value;
}

}  // namespace

bool ParseOptions(const std::vector<std::string> &args, Options &o, std::string &error) {
    // Kept apart from o.category because --list-profiles also writes that field without counting
    // as a --category.
    bool categoryGiven = false;
    bool filesOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // After "--", and also for an empty string, a lone "-" or anything not starting with '-',
        // the argument is taken as a file name.
        if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            filesOnly = true;
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        // Only long options split at '='. "--jobs=4" gives name "--jobs" and value "4", while
        // "-j=4" keeps its whole text as the name and ends up as an unknown option.
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        // An inline value wins. Otherwise the next argument is consumed by advancing i, even if it
        // starts with '-', so "--profile -v" takes "-v" as the profile.
        auto take = [&](std::string &out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        // Each mode option overwrites o.mode, so the last one on the line decides the mode.
        if (name == "--help" || name == "-h") {
            o.mode = Options::Mode::Help;
        } else if (name == "--worker") {
            o.mode = Options::Mode::Worker;
        } else if (name == "--list-categories") {
            o.mode = Options::Mode::ListCategories;
        } else if (name == "--list-profiles") {
            if (!take(v)) return false;
            o.mode = Options::Mode::ListProfiles;
            o.category = v;
        } else if (name == "--verbose" || name == "-v") {
            o.verbose = true;
        } else if (name == "--category" || name == "-c") {
            if (!take(v)) return false;
            o.category = v;
            categoryGiven = true;
        } else if (name == "--profile" || name == "-p") {
            if (!take(v)) return false;
            o.profile = v;
        } else if (name == "--output" || name == "-o") {
            if (!take(v)) return false;
            if (v.empty()) {
                error = "--output needs a folder";
                return false;
            }
            o.output = v;
        } else if (name == "--start" || name == "--end") {
            if (!take(v)) return false;
            const auto t = ParseTimeText(v);
            if (!t) {
                error = name + " takes a time as HH:MM:SS, not \"" + v + "\"";
                return false;
            }
            (name == "--start" ? o.start : o.end) = *t;
        } else if (name == "--jobs" || name == "-j") {
            if (!take(v)) return false;
            o.jobs = PositiveInt(v);
            // o.jobs is written before the range check; on failure the function returns false, so
            // the bad value is never used.
            if (!o.jobs || *o.jobs > 64) {
                error = "--jobs takes a number of files from 1 to 64, not \"" + v + "\"";
                return false;
            }
        } else if (name == "--size") {
            if (!take(v)) return false;
            // Splits at the first x or X, so "320x240" gives 320 and 240. Text without an x leaves
            // both sides empty and takes the error below.
            const auto x = v.find_first_of("xX");
            const auto w = x == std::string::npos ? std::nullopt : PositiveInt(v.substr(0, x));
            const auto h = x == std::string::npos ? std::nullopt : PositiveInt(v.substr(x + 1));
            if (!w || !h || *w > 8192 || *h > 8192) {
                error = "--size takes WIDTHxHEIGHT such as 320x240, not \"" + v + "\"";
                return false;
            }
            o.size = std::make_pair(*w, *h);
        } else if (name == "--video-kbps" || name == "--audio-kbps") {
            if (!take(v)) return false;
            const auto kbps = PositiveInt(v);
            if (!kbps || *kbps > 1000000) {
                error = name + " takes a bit rate in kbps, not \"" + v + "\"";
                return false;
            }
            (name == "--video-kbps" ? o.videoKbps : o.audioKbps) = *kbps;
        } else if (name == "--channels") {
            if (!take(v)) return false;
            // Only these exact spellings are accepted; "MONO" or "STEREO" are refused.
            if (v == "1" || v == "mono" || v == "Mono") o.channels = 1;
            else if (v == "2" || v == "stereo" || v == "Stereo") o.channels = 2;
            else {
                error = "--channels takes 1 (mono) or 2 (stereo), not \"" + v + "\"";
                return false;
            }
        } else if (name == "--audio-track") {
            if (!take(v)) return false;
            o.audioTrack = PositiveInt(v);
            if (!o.audioTrack || *o.audioTrack > 999) {
                error = "--audio-track takes the number of a sound track, 1 for the first, not \"" + v + "\"";
                return false;
            }
        } else if (name == "--audio-language") {
            if (!take(v)) return false;
            std::string code;
            // Lowercasing first means "ENG" is stored as "eng".
            for (char c : v) code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const bool letters = code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) {
                                     return c >= 'a' && c <= 'z';
                                 });
            if (!letters) {
                error = "--audio-language takes a three-letter language code such as eng or deu, not \"" + v + "\"";
                return false;
            }
            o.audioLanguage = code;
        } else if (name == "--report") {
            if (!take(v)) return false;
            if (v.empty()) {
                error = "--report needs a file, or - for standard output";
                return false;
            }
            o.report = v;
        } else if (name == "--subtitles") {
            if (!take(v)) return false;
            std::string lower;
            for (char c : v) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Passing ec keeps is_regular_file and absolute from throwing; a filesystem error
            // simply counts as "not a file".
            std::error_code ec;
            const auto track = PositiveInt(v);
            const bool letters = (lower.size() == 2 || lower.size() == 3) &&
                                 std::all_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; });
            // The order of tests decides ambiguous input: "off" in any case comes first, then an
            // existing regular file, then a track number from 1 to 999, then a two- or
            // three-letter code. So a file named "12" or "eng" in the working directory wins over
            // the track or language reading.
            if (lower == "off") {
                o.subtitles.clear();
            } else if (!v.empty() && std::filesystem::is_regular_file(v, ec)) {
                // The choice is stored as tagged text: "file:" with an absolute path, "track:N" or
                // "language:xx".
                o.subtitles = "file:" + std::filesystem::absolute(v, ec).string();
            } else if (track && *track <= 999) {
                o.subtitles = "track:" + std::to_string(*track);
            } else if (letters) {
                o.subtitles = "language:" + lower;
            } else if (v.find('/') != std::string::npos || v.find('.') != std::string::npos) {
                error = "--subtitles: there is no subtitle file " + v;
                return false;
            } else {
                error = "--subtitles takes a track number (1 for the first), a language code such as eng, a "
                        "subtitle file or off, not \"" + v + "\"";
                return false;
            }
        } else if (name == "--rate") {
            if (!take(v)) return false;
            // The frame rate is kept as text and is not checked here.
            o.rate = v;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    // The checks between options apply only in Convert mode; help, worker and list modes skip
    // them.
    if (o.mode == Options::Mode::Convert) {
        if (!categoryGiven) {
            // Without a category the message depends on the files: a bare command line says
            // "nothing to do".
            error = o.files.empty() ? "nothing to do" : "--category is missing";
            return false;
        }
        if (o.files.empty()) {
            error = "no files to convert";
            return false;
        }
        if (o.audioTrack && o.audioLanguage) {
            error = "--audio-track and --audio-language cannot be used together";
            return false;
        }
        // Equal times are rejected too, since a zero-length range has nothing to convert.
        if (o.start && o.end && *o.end <= *o.start) {
            error = "--end must come after --start";
            return false;
        }
    }
    return true;
}

// Returns a raw string literal, so the text is printed exactly as laid out, line breaks included.
std::string UsageText() {
    return R"(Usage:
  velorin-cli --category NAME [--profile NAME] [--output DIR]
              [--start HH:MM:SS] [--end HH:MM:SS] [--jobs N]
              [--size WxH] [--video-kbps N] [--audio-kbps N]
              [--channels 1|2] [--rate FPS]
              [--audio-track N | --audio-language CODE]
              [--subtitles N|LANG|FILE|off]
              [--report FILE|-] [--verbose] FILE...
  velorin-cli --list-categories
  velorin-cli --list-profiles CATEGORY
  velorin-cli --help

Converts each FILE with Velorin's rules into the output category NAME
(PSP, iPod, iPhone, 3GP, Zune, PDA, Music, AVI, MPEG4, MPEG2, VOB, WMV,
SWF, MOV; any case), with the same names, numbers and folders as the
program.

  --profile NAME   a profile of the category (see --list-profiles); by
                   default the one the program last used
  --output DIR     where the outputs go (default ~/Tarvextemp/<category>)
  --start, --end   convert only this part of every file
  --jobs N         convert N files at once (default: the number of cores,
                   at most 4; 1 converts one after another)
  --size, --video-kbps, --audio-kbps, --channels, --rate
                   change the picture size, bit rates, channels or frame
                   rate the category or profile gives
  --audio-track N  convert the file's Nth sound track (1 for the first);
                   by default the track flagged default, else the first
  --audio-language CODE
                   convert the sound track in this language (ISO 639-2,
                   such as eng or deu); a file without one converts its
                   default track, with a warning
  --subtitles N|LANG|FILE|off
                   draw subtitles into the picture: the file's Nth
                   subtitle track, the first track or subtitle file
                   beside it (NAME.LANG.srt) in language LANG, or the
                   subtitle file FILE (SubRip, ASS/SSA, WebVTT); off (the
                   default) draws none. Subtitles that cannot be had are
                   named in a warning and the file converts without them
  --report FILE    add one JSON line per file to FILE as each file ends
                   (source, outputs, status ok/failed/skipped/interrupted,
                   reason, duration, bytes, seconds); - writes the lines
                   to standard output and the other lines to standard error
  --verbose        also print the conversion log

Exit status: 0 when every file was converted, 1 when any was not,
2 for a wrong command line, 130 when interrupted.
)";
}

}  // namespace velorin::cli
