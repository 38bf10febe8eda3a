// The audio renderer's sound: what reaches the platform audio sink, when,
// and what pausing, seeking, stopping and the end of the stream do to it. A
// recording sink, installed through a test window system, keeps every call;
// the sound of files the ffmpeg command made is compared with the ffmpeg
// command's own decode of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "harness.h"
#include "testsupport/graph.h"
#include "testsupport/files.h"
#include "testsupport/media.h"
#include "testsupport/process.h"

using namespace mediatest;

namespace {

using Clock = std::chrono::steady_clock;

// Everything the renderer told its sink, kept past the sink's life.
struct SoundLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;   // "start", "write", "pause", "resume", "reset", "stop"
    platform::AudioFormat format;
    std::string pcm;                  // written since the last start, reset or stop
    std::string everything;           // written since the last start or stop
    std::size_t writes = 0;
    // Per write: when it came and how much sound (in bytes) came before it.
    std::vector<std::pair<Clock::time_point, std::size_t>> writeTimes;
    bool device = true;                 // Start's answer
    std::int64_t latency = 0;           // what the sink tells the renderer

    void Add(const std::string &call) {
        calls.push_back(call);
        cv.notify_all();
    }
    template <class Pred>
    bool WaitFor(Pred pred, int seconds = 20) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return pred(); });
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};

class RecordingSink final : public platform::AudioSink {
public:
    explicit RecordingSink(std::shared_ptr<SoundLog> log) : log_(std::move(log)) {}
    bool Start(const platform::AudioFormat &format) override {
        std::lock_guard<std::mutex> g(log_->m);
        log_->format = format;
        log_->pcm.clear();
        log_->everything.clear();
        log_->writeTimes.clear();
        log_->Add("start");
        return log_->device;
    }
    std::size_t Write(const void *data, std::size_t bytes) override {
        std::lock_guard<std::mutex> g(log_->m);
        log_->writeTimes.emplace_back(Clock::now(), log_->everything.size());
        log_->pcm.append(static_cast<const char *>(data), bytes);
        log_->everything.append(static_cast<const char *>(data), bytes);
        ++log_->writes;
        log_->Add("write");
        return bytes;
    }
    std::size_t QueuedBytes() const override { return 0; }
    std::int64_t Latency() const override { return log_->latency; }
    void Pause() override { Note("pause"); }
    void Resume() override { Note("resume"); }
    void Reset() override {
        std::lock_guard<std::mutex> g(log_->m);
        log_->pcm.clear();
        log_->Add("reset");
    }
    void Stop() override {
        std::lock_guard<std::mutex> g(log_->m);
        log_->pcm.clear();
        log_->Add("stop");
    }

private:
    void Note(const char *call) {
        std::lock_guard<std::mutex> g(log_->m);
        log_->Add(call);
    }
    std::shared_ptr<SoundLog> log_;
};

class SoundWindows final : public platform::WindowSystem {
public:
    explicit SoundWindows(std::shared_ptr<SoundLog> log) : log_(std::move(log)) {}
    bool PostMessage(HWND, UINT, WPARAM, LPARAM) override { return true; }
    bool GetClientRect(HWND, RECT *r) override {
        *r = RECT{0, 0, 320, 240};
        return true;
    }
    bool IsWindow(HWND) override { return true; }
    std::unique_ptr<platform::VideoSurface> CreateVideoSurface() override { return nullptr; }
    std::unique_ptr<platform::AudioSink> CreateAudioSink() override { return std::make_unique<RecordingSink>(log_); }

private:
    std::shared_ptr<SoundLog> log_;
};

// Installs the recording window system for one test.
class Installed {
public:
    explicit Installed(std::shared_ptr<SoundLog> log) : windows_(std::move(log)) { platform::InstallWindowSystem(&windows_); }
    ~Installed() { platform::InstallWindowSystem(nullptr); }

private:
    SoundWindows windows_;
};

using testsupport::Capture;

testsupport::TempDir &Dir() {
    static testsupport::TempDir dir("mediasound");
    return dir;
}

// A rising sweep (no stretch repeats, so a span tells where it was cut
// from), one expression per channel, with a picture when `video` is set.
std::string MakeSweep(const std::string &name, int rate, int channels, double seconds, const std::string &codec,
                      bool video) {
    std::string expr = "0.5*sin(2*PI*(300+900*t)*t)";
    if (channels == 2) expr += "|0.4*sin(2*PI*(500+700*t)*t)";
    const std::string path = Dir().File(name);
    std::string args;
    if (video) args += "-f lavfi -i testsrc=size=160x120:rate=25 ";
    args += "-f lavfi -i \"aevalsrc='" + expr + "':s=" + std::to_string(rate) + "\" -t " + std::to_string(seconds) + " ";
    if (video) args += "-c:v mpeg4 -g 10 ";
    args += "-c:a " + codec;
    return testsupport::MakeMedia(path, args) ? path : std::string();
}

// The ffmpeg command's decode: 16-bit PCM in the file's own rate and channels.
std::string ReferencePcm(const std::string &path) {
    return Capture("ffmpeg -nostdin -v error -i '" + path + "' -vn -f s16le -c:a pcm_s16le -");
}

std::uint64_t Checksum(const std::string &bytes, std::size_t from, std::size_t length) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = from; i < from + length && i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    return h;
}

// Checksums of `count` spans of `length` bytes spread over `whole`.
std::vector<std::uint64_t> Spans(const std::string &whole, std::size_t length, int count) {
    std::vector<std::uint64_t> sums;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = (whole.size() - length) * static_cast<std::size_t>(i) / static_cast<std::size_t>(count - 1);
        sums.push_back(Checksum(whole, at - at % 4, length));
    }
    return sums;
}

struct Player : testsupport::Graph {
    explicit Player(const std::string &path) { rendered = builder->RenderFile(Utf8ToWide(path).c_str(), nullptr); }
    LONGLONG Position() {
        LONGLONG p = -1;
        seeking->GetCurrentPosition(&p);
        return p;
    }
    HRESULT rendered = E_FAIL;
};

struct SoundCase {
    const char *name;
    int rate, channels;
    const char *codec;
    bool video;
    bool exact;   // PCM in the file: every byte compares
};

void PrintTo(const SoundCase &c, std::ostream *os) { *os << c.name; }

class PreviewSound : public ::testing::TestWithParam<SoundCase> {};

}  // namespace

// Played on the clock, the sink gets the file's sound in its own rate and
// channels, all of it, in order, each piece no earlier than its time less the
// sink's latency; the end is reported once the clock has passed the sound.
TEST_P(PreviewSound, TheSinkGetsTheFileSoundOnTime) {
    const SoundCase c = GetParam();
    const double seconds = 1.2;
    const std::string path = MakeSweep(c.name, c.rate, c.channels, seconds, c.codec, c.video);
    ASSERT_FALSE(path.empty()) << "the ffmpeg command could not make " << c.name;
    const std::string reference = ReferencePcm(path);
    ASSERT_GT(reference.size(), 0u);

    auto log = std::make_shared<SoundLog>();
    log->latency = 120 * MILLISECONDS;
    Installed installed(log);
    Player player(path);
    ASSERT_EQ(player.rendered, S_OK);
    const Clock::time_point before = Clock::now();
    ASSERT_EQ(player.control->Run(), S_OK);
    long code = 0;
    ASSERT_EQ(player.events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    const LONGLONG endedAt = player.Position();

    std::lock_guard<std::mutex> g(log->m);
    ASSERT_FALSE(log->calls.empty());
    EXPECT_EQ(log->calls.front(), "start");
    EXPECT_EQ(log->format, (platform::AudioFormat{c.rate, c.channels}));
    const std::size_t frame = static_cast<std::size_t>(c.channels) * 2;
    EXPECT_EQ(log->pcm.size() % frame, 0u);
    if (c.exact) {
        ASSERT_EQ(log->pcm.size(), reference.size());
        EXPECT_EQ(Spans(log->pcm, 4096, 5), Spans(reference, 4096, 5));
        EXPECT_TRUE(log->pcm == reference) << "the sound differs from the ffmpeg command's decode";
    } else {
        EXPECT_NEAR(static_cast<double>(log->pcm.size()), static_cast<double>(reference.size()), 0.02 * reference.size());
    }
    const double bytesPerSecond = static_cast<double>(c.rate) * frame;
    // Never early: the stream time at a write is at most the time since Run,
    // so no piece may start later than that plus the sink's latency.
    double earliest = 1e9;
    for (const auto &[when, soundBefore] : log->writeTimes) {
        const double soundAt = static_cast<double>(soundBefore) / bytesPerSecond;
        const double since = std::chrono::duration<double>(when - before).count();
        earliest = std::min(earliest, since + 0.120 - soundAt);
    }
    EXPECT_GE(earliest, -0.002) << "a piece was written that much before its time less the latency";
    // The end came after the clock passed the sound (or the stop position).
    const double soundSeconds = static_cast<double>(log->pcm.size()) / bytesPerSecond;
    EXPECT_GE(static_cast<double>(endedAt) / UNITS, std::min(soundSeconds, seconds) - 0.002);
}

INSTANTIATE_TEST_SUITE_P(Files, PreviewSound,
                         ::testing::Values(SoundCase{"stereo48k.wav", 48000, 2, "pcm_s16le", false, true},
                                           SoundCase{"mono22050.avi", 22050, 1, "pcm_s16le", true, true},
                                           SoundCase{"mono11025u8.wav", 11025, 1, "pcm_u8", false, false},
                                           SoundCase{"stereo44k.avi", 44100, 2, "libmp3lame", true, false}),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Pausing holds the sound (nothing written until the run goes on) and loses
// none of it; a seek drops what the sink holds and goes on from the new
// place; stop drops and closes the sink.
TEST(PreviewSoundControl, PauseHoldsSeekAndStopFlush) {
    const std::string path = MakeSweep("pause.wav", 44100, 2, 3.0, "pcm_s16le", false);
    ASSERT_FALSE(path.empty());
    const std::string reference = ReferencePcm(path);
    auto log = std::make_shared<SoundLog>();
    Installed installed(log);
    Player player(path);
    ASSERT_EQ(player.rendered, S_OK);
    const std::size_t second = 44100 * 4;

    ASSERT_EQ(player.control->Run(), S_OK);
    ASSERT_TRUE(log->WaitFor([&] { return log->everything.size() >= second / 3; }));
    ASSERT_EQ(player.control->Pause(), S_OK);
    OAFilterState s;
    ASSERT_EQ(player.control->GetState(5000, &s), S_OK);
    ASSERT_EQ(s, State_Paused);
    const std::size_t atPause = [&] {
        std::lock_guard<std::mutex> g(log->m);
        return log->writes;
    }();
    ASSERT_EQ(player.control->Run(), S_OK);
    ASSERT_TRUE(log->WaitFor([&] { return log->everything.size() >= second * 2 / 3; }));
    // Up to here the sound is the file's from its start, across the pause.
    {
        std::lock_guard<std::mutex> g(log->m);
        ASSERT_LE(log->everything.size(), reference.size());
        EXPECT_TRUE(log->everything == reference.substr(0, log->everything.size()));
    }

    LONGLONG at = 2 * UNITS;
    ASSERT_EQ(player.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    long code = 0;
    ASSERT_EQ(player.events->WaitForCompletion(30000, &code), S_OK);
    ASSERT_EQ(player.control->Stop(), S_OK);

    const auto calls = log->Calls();
    // Between the pause and the resume: no write.
    std::size_t writes = 0;
    bool paused = false, sawPause = false, sawReset = false;
    for (const auto &call : calls) {
        if (call == "write") {
            EXPECT_FALSE(paused) << "written while paused";
            ++writes;
        }
        if (call == "pause") {
            if (!sawPause) {
                EXPECT_EQ(writes, atPause);
            }
            paused = sawPause = true;
        }
        if (call == "resume") paused = false;
        if (call == "reset") sawReset = true;
    }
    EXPECT_TRUE(sawPause);
    EXPECT_TRUE(sawReset) << "the seek did not flush the sink";
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "stop");

    // After the seek's reset: the file's sound from (about) the new place to its end.
    std::lock_guard<std::mutex> g(log->m);
    EXPECT_TRUE(log->pcm.empty()) << "stop drops what the sink holds";
    std::size_t writesBeforeReset = 0, n = 0;
    for (const auto &call : calls) {
        if (call == "reset") writesBeforeReset = n;
        if (call == "write") ++n;
    }
    ASSERT_LT(writesBeforeReset, log->writeTimes.size());
    const std::string after = log->everything.substr(log->writeTimes[writesBeforeReset].second);
    ASSERT_GE(after.size(), 1024u);
    const std::size_t found = reference.find(after.substr(0, 1024));
    ASSERT_NE(found, std::string::npos) << "the sound after the seek is not the file's";
    EXPECT_NEAR(static_cast<double>(found) / second, 2.0, 0.05);
    EXPECT_TRUE(after == reference.substr(found)) << "after the seek the sound runs on to the end";
}

// Without a device the preview plays silently, on time, and ends.
TEST(PreviewSoundControl, WithoutADeviceThePreviewIsSilentAndKeepsTime) {
    const std::string path = MakeSweep("silent.wav", 48000, 2, 0.8, "pcm_s16le", false);
    ASSERT_FALSE(path.empty());
    auto log = std::make_shared<SoundLog>();
    log->device = false;
    Installed installed(log);
    Player player(path);
    ASSERT_EQ(player.rendered, S_OK);
    const Clock::time_point before = Clock::now();
    ASSERT_EQ(player.control->Run(), S_OK);
    long code = 0;
    ASSERT_EQ(player.events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The clock paced the stream: not faster than real time.
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - before).count(), 0.8 - 0.01);
    std::lock_guard<std::mutex> g(log->m);
    EXPECT_EQ(log->writes, 0u);
    EXPECT_EQ(std::count(log->calls.begin(), log->calls.end(), "start"), 1) << "asked once per run, not per sample";
}

// Without a clock the stream runs as fast as it can: nothing is played.
TEST(PreviewSoundControl, WithoutAClockNothingIsPlayed) {
    auto log = std::make_shared<SoundLog>();
    Installed installed(log);
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakePcmType(2, 44100)});
    ComPtr<IBaseFilter> ar;
    ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, ar.PutVoid()), S_OK);
    Chain chain({src.Filter(), ar.Get()});
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_EQ(out->Push(std::vector<BYTE>(4410 * 4, 1), 0, UNITS / 10), S_OK);
    ASSERT_EQ(out->PushEndOfStream(), S_OK);
    EXPECT_EQ(chain.DrainEvents(5000), std::vector<long>{EC_COMPLETE});
    chain.Stop();
    std::lock_guard<std::mutex> g(log->m);
    EXPECT_EQ(log->writes, 0u);
}

namespace {
struct DepthCase {
    const char *name;
    int bits;
    std::vector<BYTE> in;           // two samples, mono
    std::vector<std::int16_t> out;
};
void PrintTo(const DepthCase &c, std::ostream *os) { *os << c.name; }
class SampleDepths : public ::testing::TestWithParam<DepthCase> {};
}  // namespace

// The sink takes 16-bit samples: other widths are brought to 16 bits.
TEST_P(SampleDepths, AreWrittenAs16Bit) {
    const DepthCase c = GetParam();
    auto log = std::make_shared<SoundLog>();
    Installed installed(log);
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakePcmType(1, 8000, c.bits)});
    ComPtr<IBaseFilter> ar;
    ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, ar.PutVoid()), S_OK);
    Chain chain({src.Filter(), ar.Get()}, true);
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_EQ(out->Push(c.in, 0, 2 * UNITS / 8000), S_OK);
    // A second sample: delivered once the first one's time has come.
    ASSERT_EQ(out->Push(c.in, 2 * UNITS / 8000, 4 * UNITS / 8000), S_OK);
    chain.Stop();
    std::lock_guard<std::mutex> g(log->m);
    ASSERT_EQ(log->everything.size(), 2 * c.out.size() * 2);
    log->pcm = log->everything.substr(0, c.out.size() * 2);
    ASSERT_EQ(log->pcm.size(), c.out.size() * 2);
    std::vector<std::int16_t> got(c.out.size());
    std::memcpy(got.data(), log->pcm.data(), log->pcm.size());
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(log->format, (platform::AudioFormat{8000, 1}));
}

INSTANTIATE_TEST_SUITE_P(Widths, SampleDepths,
                         ::testing::Values(DepthCase{"u8", 8, {0x00, 0xFF}, {-32768, 32512}},
                                           DepthCase{"s16", 16, {0x34, 0x12, 0x00, 0x80}, {0x1234, -32768}},
                                           DepthCase{"s24", 24, {0x11, 0x34, 0x12, 0xFF, 0xFF, 0xFF}, {0x1234, -1}},
                                           DepthCase{"s32", 32, {0, 0x11, 0x34, 0x12, 0, 0, 0, 0x80}, {0x1234, -32768}}),
                         [](const auto &info) { return std::string(info.param.name); });
