// Media fixtures made with the ffmpeg command, and ffprobe as the
// independent reader of what the code under test wrote.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "testsupport/files.h"
#include "testsupport/process.h"

namespace testsupport {

// Makes `path` with the ffmpeg command: `arguments` are the inputs and
// output options between "ffmpeg -y" and the output path. False when ffmpeg
// fails.
inline bool MakeMedia(const std::string &path, const std::string &arguments) {
    return Succeeds("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " " + Quote(path));
}

// A temporary folder of media made on first use: Make() returns the path
// of `name`, made with MakeMedia(path, arguments) unless it is there already.
class MediaFolder : public TempDir {
public:
    using TempDir::TempDir;
    std::string Make(const std::string &name, const std::string &arguments) {
        const std::string path = File(name);
        if (!std::filesystem::exists(path)) MakeMedia(path, arguments);
        return path;
    }
};

// One value of ffprobe: for the first stream matching `selector` ("v:0",
// "a:0"), for the format (empty selector) or for its tags ("tags"), e.g.
// entry "codec_name". Only the first line: a selector may match several
// streams.
inline std::string Probe(const std::string &path, const std::string &selector, const std::string &entry) {
    std::string command = "ffprobe -v error ";
    if (selector.empty())
        command += "-show_entries format=" + entry;
    else if (selector == "tags")
        command += "-show_entries format_tags=" + entry;
    else
        command += "-select_streams " + selector + " -show_entries stream=" + entry;
    std::string out = Capture(command + " -of default=noprint_wrappers=1:nokey=1 " + Quote(path) + " 2>/dev/null");
    if (auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
    while (!out.empty() && out.back() == '\r') out.pop_back();
    return out;
}

// Probe() as a number; -1 when there is none.
inline double ProbeDouble(const std::string &path, const std::string &selector, const std::string &entry) {
    const std::string text = Probe(path, selector, entry);
    if (text.empty() || text == "N/A") return -1.0;
    return std::strtod(text.c_str(), nullptr);
}

// ffprobe's flat output for `arguments` ("-show_entries ...") as key=value
// ("format.duration", "streams.stream.1.codec_name"), quotes removed.
inline std::map<std::string, std::string> ProbeFlat(const std::string &arguments, const std::string &path) {
    std::map<std::string, std::string> kv;
    const std::string out = Capture("ffprobe -v error " + arguments + " -of flat " + Quote(path) + " 2>/dev/null");
    for (const std::string &line : Lines(out)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        kv[line.substr(0, eq)] = value;
    }
    return kv;
}

// ffprobe's values for `entries` (as -show_entries takes them, e.g.
// "format=duration:stream=codec_type,codec_name") by where they stand: the
// format's as "format.duration", a stream's under its type as
// "video.codec_name", tags as "format.TAG:title" or "audio.TAG:title". The
// first stream of each type speaks for it; streams are read only where the
// entries name stream=codec_type.
inline std::map<std::string, std::string> ProbeSections(const std::string &path, const std::string &entries) {
    std::map<std::string, std::string> values, stream;
    const std::string out =
        Capture("ffprobe -v error -show_entries " + entries + " -of default=nw=0 " + Quote(path) + " 2>/dev/null");
    bool inStream = false;
    for (const std::string &line : Lines(out)) {
        if (line == "[STREAM]") {
            inStream = true;
            stream.clear();
        } else if (line == "[/STREAM]") {
            inStream = false;
            const auto type = stream.find("codec_type");
            if (type == stream.end()) continue;
            for (const auto &[key, value] : stream) values.emplace(type->second + "." + key, value);
        } else if (const auto eq = line.find('='); eq != std::string::npos) {
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (inStream) stream[key] = value;
            else values["format." + key] = value;
        }
    }
    return values;
}

// What most checks of a converted file ask: its container, its length and
// its first video and sound streams.
struct MediaInfo {
    std::string format, videoCodec, audioCodec;
    int width = 0, height = 0, sampleRate = 0;
    double duration = -1;  // -1 where the container gives none
};

inline MediaInfo ProbeMedia(const std::string &path) {
    const auto v = ProbeSections(path, "format=format_name,duration:stream=codec_type,codec_name,width,height,sample_rate");
    const auto at = [&v](const std::string &key) {
        const auto it = v.find(key);
        return it == v.end() ? std::string() : it->second;
    };
    MediaInfo info;
    info.format = at("format.format_name");
    info.videoCodec = at("video.codec_name");
    info.audioCodec = at("audio.codec_name");
    info.width = std::atoi(at("video.width").c_str());
    info.height = std::atoi(at("video.height").c_str());
    info.sampleRate = std::atoi(at("audio.sample_rate").c_str());
    if (const std::string d = at("format.duration"); !d.empty() && d != "N/A") info.duration = std::strtod(d.c_str(), nullptr);
    return info;
}

}  // namespace testsupport
