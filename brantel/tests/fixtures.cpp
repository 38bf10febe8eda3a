/*
 * Makes test media with the ffmpeg command and reads files back by parsing the text or raw bytes
 * that ffprobe and ffmpeg print through Capture. The Make helpers assemble lavfi test sources, a
 * duration and the caller's codec options into one MakeMedia argument line. The analysers decode a
 * stream to raw samples or grey pixels, or scan a filter's log, and reduce it to a number.
 * FirstSoundAt depends on SilencesOf marking an unclosed silence with the 1e9 end.
 */
#include "fixtures.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <algorithm>
#include <cmath>

#include <dlfcn.h>
#include <unistd.h>

namespace brantel_test {

namespace {
// Fixed three-decimal text, so 2.0 reaches the command line as "2.000" and never in exponent form.
std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}
// Ends in the filter's option list, so MakeTwoTrackMovie can append ":duration=..." to it.
const char *kVideo = "-f lavfi -i testsrc=size=320x240:rate=25";
const char *kAudio = "-f lavfi -i sine=frequency=440:sample_rate=44100";
}  // namespace

// "-t" comes after both inputs, so it is an output option that cuts both streams; `codecs` goes
// last and may be empty.
bool MakeAudioVideo(const std::string &path, double seconds, const std::string &codecs) {
    return MakeMedia(path, std::string(kVideo) + " " + kAudio + " -t " + Seconds(seconds) + " " + codecs);
}
bool MakeVideoOnly(const std::string &path, double seconds, const std::string &codecs) {
    // "-an" keeps the output to the picture alone; MakeAudioOnly uses "-vn" the same way.
    return MakeMedia(path, std::string(kVideo) + " -t " + Seconds(seconds) + " -an " + codecs);
}
bool MakeAudioOnly(const std::string &path, double seconds, const std::string &codecs) {
    return MakeMedia(path, std::string(kAudio) + " -t " + Seconds(seconds) + " -vn " + codecs);
}

// Returns 0.0 when no key frame lies above zero at or before `seconds`; with key frames at 0, 10
// and 20 s and `seconds` 13, the result is 10.
double KeyFrameAtOrBefore(const std::string &path, double seconds) {
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags "
                                "-of csv=p=0 '" + path + "' 2>/dev/null";
    std::istringstream lines(testsupport::Capture(command));
    double best = 0.0;
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        // Each line is "pts_time,flags"; only flags beginning with 'K' mark a key packet, and
        // lines with no flags are skipped.
        if (comma == std::string::npos || comma + 1 >= line.size() || line[comma + 1] != 'K') continue;
        const double t = std::strtod(line.c_str(), nullptr);
        if (t <= seconds + 1e-6 && t > best) best = t;
    }
    return best;
}

using testsupport::Capture;

std::vector<Silence> SilencesOf(const std::string &path) {
    // -copyts: the times are the file's own, comparable with ffprobe's.
    const std::string log = Capture("ffmpeg -nostdin -hide_banner -copyts -i '" + path +
                                    "' -map 0:a:0 -af silencedetect=n=-50dB:d=0.05 -f null - 2>&1");
    std::vector<Silence> out;
    // Each "silence_start" opens a range with the 1e9 end meaning open; a "silence_end" closes the
    // latest range and is ignored when none is open.
    for (std::size_t at = 0; (at = log.find("silence_", at)) != std::string::npos; ++at) {
        if (log.compare(at, 15, "silence_start: ") == 0) {
            out.push_back({std::strtod(log.c_str() + at + 15, nullptr), 1e9});
        } else if (log.compare(at, 13, "silence_end: ") == 0 && !out.empty()) {
            out.back().end = std::strtod(log.c_str() + at + 13, nullptr);
        }
    }
    return out;
}

double FirstSoundAt(const std::string &path) {
    const auto silences = SilencesOf(path);
    // A negative start time counts as 0.
    const double start = std::max(0.0, ProbeDouble(path, "a:0", "start_time"));
    // A first silence that begins more than 10 ms after the start means the sound is there at
    // once; otherwise it starts where that silence ends (silence 0 to 3.0 gives 3.0), and an open
    // silence gives -1.
    if (silences.empty() || silences.front().start > start + 0.01) return start;
    return silences.front().end >= 1e9 ? -1.0 : silences.front().end;
}

bool MakeTwoTrackMovie(const std::string &path, double seconds) {
    const std::string t = Seconds(seconds);
    // Three inputs: the picture, 440 Hz and 1000 Hz; "-ac:a:0 6" makes the first track six
    // channels.
    return MakeMedia(path, std::string(kVideo) + ":duration=" + t + " -f lavfi -i sine=f=440:sample_rate=48000:duration=" +
                               t + " -f lavfi -i sine=f=1000:sample_rate=48000:duration=" + t +
                               " -map 0:v -map 1:a -map 2:a -c:v mpeg4 -c:a ac3 -ac:a:0 6 -ac:a:1 2"
                               " -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu"
                               " -disposition:a:0 0 -disposition:a:1 default");
}

bool WriteSrt(const std::string &path, double from, double to, const std::string &text) {
    auto stamp = [](double s) {
        // Rounded to the nearest millisecond: 1.5 s gives 1500 ms, "00:00:01,500".
        const int ms = static_cast<int>(s * 1000 + 0.5);
        char buf[32];
        std::snprintf(buf, sizeof buf, "00:%02d:%02d,%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
        return std::string(buf);
    };
    std::ofstream f(path, std::ios::binary);
    f << "1\n" << stamp(from) << " --> " << stamp(to) << "\n" << text << "\n\n";
    return static_cast<bool>(f);
}

bool MakeSubtitledMovie(const std::string &path, double seconds) {
    // The SubRip files are named after `path`; the && chain stops at the first failure, and both
    // files are removed whatever the outcome.
    const std::string en = path + ".en.tmp.srt", de = path + ".de.tmp.srt";
    const std::string t = Seconds(seconds);
    const bool ok = WriteSrt(en, 0.5, 1.5, "ENGLISH") && WriteSrt(de, 2.0, 3.0, "DEUTSCH") &&
                    MakeMedia(path, "-f lavfi -i color=black:size=320x240:rate=25:duration=" + t +
                                        " -f lavfi -i sine=f=440:sample_rate=48000:duration=" + t + " -i '" + en +
                                        "' -i '" + de +
                                        "' -map 0:v -map 1:a -map 2 -map 3 -c:v mpeg4 -q:v 3 -g 25 -c:a ac3 -c:s srt"
                                        " -metadata:s:s:0 language=eng -metadata:s:s:1 language=deu"
                                        " -disposition:s:0 default -disposition:s:1 0");
    std::remove(en.c_str());
    std::remove(de.c_str());
    return ok;
}

int WhitePixelsAt(const std::string &path, double seconds) {
    const int w = std::atoi(Probe(path, "v:0", "width").c_str()), h = std::atoi(Probe(path, "v:0", "height").c_str());
    if (w <= 0 || h <= 0) return -1;
    // "-ss" after "-i" seeks by decoding, so the frame is the one at `seconds`.
    const std::string out = Capture("ffmpeg -nostdin -v error -i '" + path + "' -ss " + Seconds(seconds) +
                                    " -frames:v 1 -vf format=gray -f rawvideo - 2>/dev/null");
    // A gray frame is one byte per pixel, so anything but w*h bytes means no decode.
    if (out.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) return -1;
    int white = 0;
    // Rows come top-down, so starting at half the bytes counts only the bottom half; at 320x240
    // that is rows 120 to 239.
    for (std::size_t i = out.size() / 2; i < out.size(); ++i) white += static_cast<std::uint8_t>(out[i]) > 160;
    return white;
}

double MainToneHz(const std::string &path) {
    const std::string pcm = Capture("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le -ac 1 -ar 48000 -");
    const std::size_t n = pcm.size() / 2;
    // Fewer than 4800 samples, a tenth of a second, gives 0.
    if (n < 4800) return 0;
    auto sample = [&](std::size_t i) {
        return static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                         static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8);
    };
    // Rising crossings only, with a little hysteresis against noise and
    // the coder's ripple near zero.
    std::size_t rising = 0;
    bool low = false;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = sample(i);
        // A crossing counts only after the signal went below -200 and then rises above 200; 880
        // crossings in 96000 samples give 440 Hz.
        if (v < -200) low = true;
        else if (v > 200 && low) {
            ++rising;
            low = false;
        }
    }
    return static_cast<double>(rising) * 48000.0 / static_cast<double>(n);
}

std::vector<std::uint8_t> GreyFrameAt(const std::string &path, double seconds) {
    // Scaled to 64x48 grey, so a good frame is exactly 3072 bytes.
    const std::string out = Capture("ffmpeg -nostdin -v error -ss " + Seconds(seconds) + " -i '" + path +
                                    "' -frames:v 1 -vf scale=64:48,format=gray -f rawvideo - 2>/dev/null");
    if (out.size() != 64 * 48) return {};
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

double PictureDifference(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
    // 255 is the largest possible mean difference, so unequal or empty pictures never pass as
    // similar.
    if (a.size() != b.size() || a.empty()) return 255.0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

// Little-endian; the caller must keep o+3 inside `b`.
std::uint32_t LE32(const std::vector<std::uint8_t> &b, std::size_t o) {
    return std::uint32_t(b[o]) | std::uint32_t(b[o + 1]) << 8 | std::uint32_t(b[o + 2]) << 16 | std::uint32_t(b[o + 3]) << 24;
}
std::uint16_t LE16(const std::vector<std::uint8_t> &b, std::size_t o) { return std::uint16_t(b[o] | b[o + 1] << 8); }

}  // namespace brantel_test
