// Test helpers: run a command, read a file's streams with ffprobe, decode
// with the ffmpeg command, and make synthetic pictures and tones.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/media.h"
#include "testsupport/process.h"

namespace dravik::test {

using testsupport::Capture;
using testsupport::Quote;
using testsupport::TempDir;

struct StreamInfo {
    std::string type, codec;
    int width = 0, height = 0, sampleRate = 0, channels = 0;
    double frameRate = 0;  // avg_frame_rate, else r_frame_rate
};

struct ProbeInfo {
    bool ok = false;
    std::string format;
    double duration = -1;
    std::vector<StreamInfo> streams;
    const StreamInfo *Find(const std::string &type) const {
        for (const auto &s : streams)
            if (s.type == type) return &s;
        return nullptr;
    }
};

inline double Rate(const std::string &r) {
    auto slash = r.find('/');
    if (slash == std::string::npos) return std::atof(r.c_str());
    double d = std::atof(r.c_str() + slash + 1);
    return d == 0 ? 0 : std::atof(r.substr(0, slash).c_str()) / d;
}

inline ProbeInfo Probe(const std::string &file) {
    ProbeInfo info;
    auto kv = testsupport::ProbeFlat("-show_entries format=format_name,duration:stream=codec_type,codec_name,width,height,"
                                     "avg_frame_rate,r_frame_rate,sample_rate,channels",
                                     file);
    if (!kv.count("format.format_name")) return info;
    info.ok = true;
    info.format = kv["format.format_name"];
    if (kv.count("format.duration") && kv["format.duration"] != "N/A") info.duration = std::atof(kv["format.duration"].c_str());
    for (int i = 0; kv.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
        std::string p = "streams.stream." + std::to_string(i) + ".";
        StreamInfo s;
        s.type = kv[p + "codec_type"];
        s.codec = kv[p + "codec_name"];
        s.width = std::atoi(kv[p + "width"].c_str());
        s.height = std::atoi(kv[p + "height"].c_str());
        s.sampleRate = std::atoi(kv[p + "sample_rate"].c_str());
        s.channels = std::atoi(kv[p + "channels"].c_str());
        s.frameRate = Rate(kv[p + "avg_frame_rate"]);
        if (s.frameRate <= 0) s.frameRate = Rate(kv[p + "r_frame_rate"]);
        info.streams.push_back(s);
    }
    // Some containers (swf) carry no duration: count the pictures.
    if (info.duration < 0) {
        if (const StreamInfo *v = info.Find("video"); v && v->frameRate > 0) {
            std::string n = Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                  "stream=nb_read_frames -of csv=p=0 " + Quote(file) + " 2>/dev/null");
            info.duration = std::atoi(n.c_str()) / v->frameRate;
        }
    }
    return info;
}

// Decodes the whole file; returns what the ffmpeg command reports as errors.
inline std::string DecodeErrors(const std::string &file) {
    return Capture("ffmpeg -nostdin -v error -i " + Quote(file) + " -f null - 2>&1");
}

// Number of decoded video frames.
inline int CountFrames(const std::string &file) {
    std::string out = Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                          "-of csv=p=0 " + Quote(file) + " 2>/dev/null");
    return std::atoi(out.c_str());
}

// Luma of the first decoded frame at `seconds` (gray, width x height bytes).
inline std::vector<std::uint8_t> DecodeGray(const std::string &file, double seconds = 0) {
    std::string raw = file + ".gray";
    Capture("ffmpeg -nostdin -v error -y -ss " + std::to_string(seconds) + " -i " + Quote(file) +
        " -frames:v 1 -f rawvideo -pix_fmt gray " + Quote(raw) + " 2>&1");
    std::vector<std::uint8_t> bytes = testsupport::ReadFileBytes(raw);
    std::filesystem::remove(raw);
    return bytes;
}

// The field order the first video stream's header states (ffprobe's
// field_order: "progressive", "tt", "bb", ...).
inline std::string FieldOrderOf(const std::string &file) {
    std::string out = Capture("ffprobe -v error -select_streams v:0 -show_entries stream=field_order -of csv=p=0 " +
                            Quote(file) + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
    return out;
}

// "interlaced_frame,top_field_first" of each decoded video frame.
inline std::vector<std::string> FrameFieldFlags(const std::string &file) {
    const std::string out = Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                  "frame=interlaced_frame,top_field_first -of csv=p=0 " + Quote(file) + " 2>/dev/null");
    std::vector<std::string> flags;
    for (std::string line : testsupport::Lines(out)) {
        // Side data sections print empty lines and a trailing separator.
        while (!line.empty() && line.back() == ',') line.pop_back();
        if (!line.empty()) flags.push_back(line);
    }
    return flags;
}

// What the idet filter finds in the decoded pictures (its multi-frame
// counts): fields woven top first, bottom first, whole pictures.
struct FieldCounts {
    int tff = 0, bff = 0, progressive = 0, undetermined = 0;
    int Total() const { return tff + bff + progressive + undetermined; }
};
inline FieldCounts DetectFields(const std::string &file) {
    const std::string out = Capture("ffmpeg -nostdin -i " + Quote(file) + " -an -vf idet -f null - 2>&1");
    FieldCounts c;
    const auto p = out.find("Multi frame detection:");
    if (p != std::string::npos)
        std::sscanf(out.c_str() + p, "Multi frame detection: TFF: %d BFF: %d Progressive: %d Undetermined: %d", &c.tff,
                    &c.bff, &c.progressive, &c.undetermined);
    return c;
}

// Mean volume in dB of the first audio stream (the volumedetect filter).
inline double MeanVolume(const std::string &file) {
    std::string out = Capture("ffmpeg -nostdin -i " + Quote(file) + " -af volumedetect -vn -f null - 2>&1");
    auto p = out.find("mean_volume:");
    if (p == std::string::npos) return -1000;
    return std::atof(out.c_str() + p + 12);
}

// Per-frame values that the ffmpeg command prints through a metadata
// filter, as (time on the file's own time line, value) pairs.
inline std::vector<std::pair<double, double>> FrameValues(const std::string &file, const std::string &filters,
                                                          const std::string &key, bool audio) {
    const std::string out = Capture("ffmpeg -nostdin -v error -copyts -i " + Quote(file) + (audio ? " -vn -af " : " -an -vf ") +
                                  Quote(filters + (audio ? ",ametadata" : ",metadata") + "=mode=print:key=" + key + ":file=-") +
                                  " -f null - 2>/dev/null");
    std::vector<std::pair<double, double>> values;
    double t = 0;
    for (const std::string &line : testsupport::Lines(out)) {
        if (auto p = line.find("pts_time:"); p != std::string::npos) t = std::atof(line.c_str() + p + 9);
        else if (auto eq = line.find('='); eq != std::string::npos && line.compare(0, key.size(), key) == 0)
            values.emplace_back(t, line.substr(eq + 1) == "-inf" ? -1000.0 : std::atof(line.c_str() + eq + 1));
    }
    return values;
}

// Times at which `values` rise through `level`, at least `gap` seconds
// apart.
inline std::vector<double> Onsets(const std::vector<std::pair<double, double>> &values, double level, double gap = 0.5) {
    std::vector<double> onsets;
    bool above = true;  // an event already under way at the start is not an onset
    for (const auto &[t, v] : values) {
        if (v > level && !above && (onsets.empty() || t - onsets.back() >= gap)) onsets.push_back(t);
        above = v > level;
    }
    return onsets;
}

// Onsets of white flashes on black (average luma per picture) and of tone
// bursts in silence (peak level per millisecond), on the time line a
// player uses.
inline std::vector<double> FlashOnsets(const std::string &file) {
    return Onsets(FrameValues(file, "signalstats", "lavfi.signalstats.YAVG", false), 128);
}
inline std::vector<double> BeepOnsets(const std::string &file) {
    return Onsets(FrameValues(file, "aresample=44100,asetnsamples=n=44,astats=metadata=1:reset=1",
                              "lavfi.astats.Overall.Peak_level", true),
                  -20);
}

// Median of flash onset minus the nearest beep onset, in seconds; the
// count of pairs found through *pairs.
inline double MedianOffset(const std::vector<double> &flashes, const std::vector<double> &beeps, int *pairs) {
    std::vector<double> d;
    for (double f : flashes) {
        double best = 1e9;
        for (double b : beeps)
            if (std::abs(f - b) < std::abs(best)) best = f - b;
        if (std::abs(best) < 0.5) d.push_back(best);
    }
    *pairs = static_cast<int>(d.size());
    if (d.empty()) return 1e9;
    std::sort(d.begin(), d.end());
    return d.size() % 2 ? d[d.size() / 2] : (d[d.size() / 2 - 1] + d[d.size() / 2]) / 2;
}

// A bottom-up 32-bit BGRX picture: a moving diagonal gradient.
inline std::vector<std::uint8_t> Bgrx(int w, int h, int index) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t *px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            px[0] = static_cast<std::uint8_t>(x + index * 3);
            px[1] = static_cast<std::uint8_t>(y * 2);
            px[2] = static_cast<std::uint8_t>((x + y) / 2 + index);
            px[3] = 0;
        }
    return p;
}

// Interleaved 16-bit stereo sine samples starting at sample `first`.
inline std::vector<std::int16_t> Tone(int rate, int channels, std::int64_t first, int count, double amp = 8000,
                                      double freq = 440) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(count) * channels);
    for (int i = 0; i < count; ++i) {
        double v = amp * std::sin(2 * M_PI * freq * static_cast<double>(first + i) / rate);
        for (int c = 0; c < channels; ++c) s[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(v);
    }
    return s;
}

}  // namespace dravik::test
