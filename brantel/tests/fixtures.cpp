#include "fixtures.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <algorithm>
#include <cmath>

#include <dlfcn.h>
#include <unistd.h>

namespace brantel_test {

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brantel-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

bool Shell(const std::string &command) { return std::system(command.c_str()) == 0; }

bool MakeMedia(const std::string &path, const std::string &arguments) {
    return Shell("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " '" + path + "'");
}

namespace {
std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}
const char *kVideo = "-f lavfi -i testsrc=size=320x240:rate=25";
const char *kAudio = "-f lavfi -i sine=frequency=440:sample_rate=44100";
}  // namespace

bool MakeAudioVideo(const std::string &path, double seconds, const std::string &codecs) {
    return MakeMedia(path, std::string(kVideo) + " " + kAudio + " -t " + Seconds(seconds) + " " + codecs);
}
bool MakeVideoOnly(const std::string &path, double seconds, const std::string &codecs) {
    return MakeMedia(path, std::string(kVideo) + " -t " + Seconds(seconds) + " -an " + codecs);
}
bool MakeAudioOnly(const std::string &path, double seconds, const std::string &codecs) {
    return MakeMedia(path, std::string(kAudio) + " -t " + Seconds(seconds) + " -vn " + codecs);
}

std::string Probe(const std::string &path, const std::string &selector, const std::string &entry) {
    std::string command = "ffprobe -v error ";
    if (selector.empty())
        command += "-show_entries format=" + entry;
    else if (selector == "tags")
        command += "-show_entries format_tags=" + entry;
    else
        command += "-select_streams " + selector + " -show_entries stream=" + entry;
    command += " -of default=noprint_wrappers=1:nokey=1 '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe.get())) out += chunk.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Only the first line: a stream selector may match several streams.
    if (auto nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
    return out;
}

double ProbeDouble(const std::string &path, const std::string &selector, const std::string &entry) {
    std::string text = Probe(path, selector, entry);
    if (text.empty() || text == "N/A") return -1.0;
    return std::strtod(text.c_str(), nullptr);
}

double KeyFrameAtOrBefore(const std::string &path, double seconds) {
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags "
                                "-of csv=p=0 '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    double best = 0.0;
    std::array<char, 256> line{};
    while (pipe && std::fgets(line.data(), line.size(), pipe.get())) {
        char *comma = std::strchr(line.data(), ',');
        if (!comma || comma[1] != 'K') continue;
        const double t = std::strtod(line.data(), nullptr);
        if (t <= seconds + 1e-6 && t > best) best = t;
    }
    return best;
}

namespace {
std::string Capture(const std::string &command) {
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    if (!pipe) return out;
    std::array<char, 4096> chunk{};
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0) out.append(chunk.data(), n);
    return out;
}
}  // namespace

std::vector<Silence> SilencesOf(const std::string &path) {
    // -copyts: the times are the file's own, comparable with ffprobe's.
    const std::string log = Capture("ffmpeg -nostdin -hide_banner -copyts -i '" + path +
                                    "' -map 0:a:0 -af silencedetect=n=-50dB:d=0.05 -f null - 2>&1");
    std::vector<Silence> out;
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
    const double start = std::max(0.0, ProbeDouble(path, "a:0", "start_time"));
    if (silences.empty() || silences.front().start > start + 0.01) return start;
    return silences.front().end >= 1e9 ? -1.0 : silences.front().end;
}

bool MakeTwoTrackMovie(const std::string &path, double seconds) {
    const std::string t = Seconds(seconds);
    return MakeMedia(path, std::string(kVideo) + ":duration=" + t + " -f lavfi -i sine=f=440:sample_rate=48000:duration=" +
                               t + " -f lavfi -i sine=f=1000:sample_rate=48000:duration=" + t +
                               " -map 0:v -map 1:a -map 2:a -c:v mpeg4 -c:a ac3 -ac:a:0 6 -ac:a:1 2"
                               " -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu"
                               " -disposition:a:0 0 -disposition:a:1 default");
}

bool WriteSrt(const std::string &path, double from, double to, const std::string &text) {
    auto stamp = [](double s) {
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
    const std::string out = Capture("ffmpeg -nostdin -v error -i '" + path + "' -ss " + Seconds(seconds) +
                                    " -frames:v 1 -vf format=gray -f rawvideo - 2>/dev/null");
    if (out.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) return -1;
    int white = 0;
    for (std::size_t i = out.size() / 2; i < out.size(); ++i) white += static_cast<std::uint8_t>(out[i]) > 160;
    return white;
}

double MainToneHz(const std::string &path) {
    const std::string pcm = Capture("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le -ac 1 -ar 48000 -");
    const std::size_t n = pcm.size() / 2;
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
        if (v < -200) low = true;
        else if (v > 200 && low) {
            ++rising;
            low = false;
        }
    }
    return static_cast<double>(rising) * 48000.0 / static_cast<double>(n);
}

std::vector<std::uint8_t> GreyFrameAt(const std::string &path, double seconds) {
    const std::string out = Capture("ffmpeg -nostdin -v error -ss " + Seconds(seconds) + " -i '" + path +
                                    "' -frames:v 1 -vf scale=64:48,format=gray -f rawvideo - 2>/dev/null");
    if (out.size() != 64 * 48) return {};
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

double PictureDifference(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b) {
    if (a.size() != b.size() || a.empty()) return 255.0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

std::vector<std::uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t LE32(const std::vector<std::uint8_t> &b, std::size_t o) {
    return std::uint32_t(b[o]) | std::uint32_t(b[o + 1]) << 8 | std::uint32_t(b[o + 2]) << 16 | std::uint32_t(b[o + 3]) << 24;
}
std::uint16_t LE16(const std::vector<std::uint8_t> &b, std::size_t o) { return std::uint16_t(b[o] | b[o + 1] << 8); }

bool RegisterModule(const std::string &name) {
    const std::string path = BinDir() + "/" + name;
    if (!std::filesystem::exists(path)) return false;
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return false;
    using RegisterFn = std::int32_t (*)();
    auto reg = reinterpret_cast<RegisterFn>(dlsym(module, "DllRegisterServer"));
    return reg && reg() >= 0;
}

std::string BinDir() {
    if (const char *bin = std::getenv("VELORIN_BIN"); bin && *bin) return bin;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace brantel_test
