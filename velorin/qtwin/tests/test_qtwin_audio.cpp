// The Qt audio sink against a real sound server: a private PulseAudio with a
// null sink, whose monitor is recorded while the sink plays a tone (skipped
// when pulseaudio cannot start here), and against no server at all. Each case
// runs in a child process of its own, as Qt keeps one sound-server
// connection per process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qtwin/qtwin.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

bool IsChild() { return std::getenv("QTWIN_AUDIO_CHILD") != nullptr; }

// Runs this test program again with one test selected and `env` added.
int RunChild(const std::string &test, const std::vector<std::string> &env) {
    std::string cmd = "env QTWIN_AUDIO_CHILD=1";
    for (const auto &e : env) cmd += " '" + e + "'";
    cmd += " /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=" + test + " >" +
           (fs::temp_directory_path() / ("qtwin-audio-child-" + std::to_string(getpid()) + ".log")).string() + " 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string ChildLog() {
    std::ifstream in(fs::temp_directory_path() / ("qtwin-audio-child-" + std::to_string(getpid()) + ".log"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::int16_t> Tone(int rate, int channels, double seconds, double amplitude) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(rate * seconds) * channels);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i / channels) / rate;
        pcm[i] = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * 1000 * t));
    }
    return pcm;
}

// A private PulseAudio server with one null sink, "vtest", ended with the test.
class PrivatePulse {
public:
    PrivatePulse() {
        char tmpl[] = "/tmp/qtwin-pulse-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        const std::string env = "HOME='" + dir_.string() + "' XDG_RUNTIME_DIR='" + (dir_ / "run").string() + "' ";
        const std::string cmd = env + "pulseaudio -n --daemonize=yes --use-pid-file=yes --exit-idle-time=-1 --disallow-exit"
                                      " --disable-shm=yes -L module-native-protocol-unix"
                                      " -L 'module-null-sink sink_name=vtest rate=48000 channels=2'"
                                      " --log-target=file:'" + (dir_ / "pulse.log").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return;
        std::ifstream pidFile(dir_ / "run" / "pulse" / "pid");
        pidFile >> pid_;
        server_ = "unix:" + (dir_ / "run" / "pulse" / "native").string();
        ok_ = pid_ > 0 && std::system(("PULSE_SERVER='" + server_ + "' pactl info >/dev/null 2>&1").c_str()) == 0;
    }
    ~PrivatePulse() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    bool Ok() const { return ok_; }
    const std::string &Server() const { return server_; }
    const fs::path &Dir() const { return dir_; }
    // Records the null sink's monitor as raw 48 kHz stereo into `file`.
    pid_t Record(const fs::path &file) {
        const std::string server = "PULSE_SERVER=" + server_;
        std::vector<std::string> args = {"parec", "-d", "vtest.monitor", "--raw", "--format=s16le", "--rate=48000",
                                         "--channels=2", "--latency-msec=20", file.string()};
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e) envs.emplace_back(*e);
        envs.push_back(server);
        std::vector<char *> envp;
        for (auto &e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "parec", nullptr, nullptr, argv.data(), envp.data()) != 0) return 0;
        return pid;
    }

private:
    fs::path dir_;
    std::string server_;
    pid_t pid_ = 0;
    bool ok_ = false;
};

// Seconds of the recording (48 kHz stereo) that carry the tone.
double ToneSeconds(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t block = 480 * 2;   // 10 ms
    std::size_t loud = 0;
    const auto *s = reinterpret_cast<const std::int16_t *>(bytes.data());
    const std::size_t n = bytes.size() / 2;
    for (std::size_t at = 0; at + block <= n; at += block) {
        double sum = 0;
        for (std::size_t i = at; i < at + block; ++i) sum += static_cast<double>(s[i]) * s[i];
        if (std::sqrt(sum / block) > 3000) ++loud;
    }
    return static_cast<double>(loud) / 100.0;
}

}  // namespace

// ---- child cases -------------------------------------------------------------
// Run only inside RunChild: they need the environment it sets.

// Writes a second of tone at its pace, with a pause in the middle, then waits
// (processing events) until the parent has heard it all or a deadline.
TEST(QtAudioSinkChild, PlaysATone) {
    if (!IsChild()) GTEST_SKIP() << "run by QtAudioSink.PlaysOnAPulseAudioNullSink";
    int argc = 1;
    char name[] = "test_qtwin_audio";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto sink = qtwin::CreateQtAudioSink();
    const platform::AudioFormat format{48000, 2};
    ASSERT_TRUE(sink->Start(format));
    const auto tone = Tone(48000, 2, 1.0, 0.5);
    const std::size_t bytes = tone.size() * 2, chunk = 4800 * 4;   // 100 ms
    const char *pcm = reinterpret_cast<const char *>(tone.data());
    QElapsedTimer clock;
    clock.start();
    bool paused = false;
    for (std::size_t at = 0; at < bytes;) {
        ASSERT_LT(clock.elapsed(), 20000) << "the device never took the sound";
        if (sink->QueuedBytes() < 2 * chunk) {
            const std::size_t n = std::min(chunk, bytes - at);
            EXPECT_EQ(sink->Write(pcm + at, n), n);
            at += n;
        }
        if (!paused && at >= bytes / 2) {
            // Paused, the device takes nothing from the queue.
            sink->Pause();
            paused = true;
            QTest::qWait(50);
            const std::size_t queued = sink->QueuedBytes();
            QTest::qWait(200);
            EXPECT_EQ(sink->QueuedBytes(), queued) << "read while paused";
            sink->Resume();
        }
        QTest::qWait(10);
    }
    const fs::path done = std::getenv("QTWIN_AUDIO_DONE");
    while (!fs::exists(done) && clock.elapsed() < 20000) QTest::qWait(20);
    // A reset drops what is queued at once.
    sink->Write(pcm, chunk);
    sink->Reset();
    EXPECT_EQ(sink->QueuedBytes(), 0u);
    sink->Stop();
    sink.reset();
    QTest::qWait(50);   // the GUI side's teardown runs
}

// Without a server: nothing blocks, the sound is dropped, and once the sink
// has found there is no output, Start says so.
TEST(QtAudioSinkChild, HasNoServer) {
    if (!IsChild()) GTEST_SKIP() << "run by QtAudioSink.WithoutAServerDropsTheSound";
    int argc = 1;
    char name[] = "test_qtwin_audio";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto sink = qtwin::CreateQtAudioSink();
    sink->Start(platform::AudioFormat{44100, 1});
    const auto tone = Tone(44100, 1, 0.2, 0.5);
    sink->Write(tone.data(), tone.size() * 2);
    QElapsedTimer clock;
    clock.start();
    while (sink->QueuedBytes() != 0 && clock.elapsed() < 10000) QTest::qWait(10);
    EXPECT_EQ(sink->QueuedBytes(), 0u) << "the sound was neither played nor dropped";
    EXPECT_EQ(sink->Write(tone.data(), tone.size() * 2), 0u);
    sink->Pause();
    sink->Resume();
    sink->Reset();
    QTest::qWait(20);
    EXPECT_FALSE(sink->Start(platform::AudioFormat{44100, 1}));
    EXPECT_EQ(sink->Write(tone.data(), tone.size() * 2), 0u);
}

// ---- parent cases ------------------------------------------------------------

TEST(QtAudioSink, PlaysOnAPulseAudioNullSink) {
    if (IsChild()) GTEST_SKIP();
    PrivatePulse pulse;
    if (!pulse.Ok()) GTEST_SKIP() << "pulseaudio could not start here";
    const fs::path recording = pulse.Dir() / "monitor.raw";
    const fs::path done = pulse.Dir() / "done";
    const pid_t recorder = pulse.Record(recording);
    ASSERT_GT(recorder, 0) << "parec could not start";
    // The child plays; once the monitor has most of the second, it may end.
    std::thread watcher([&] {
        for (int i = 0; i < 2000 && !fs::exists(done); ++i) {
            if (ToneSeconds(recording) >= 0.9) std::ofstream{done};
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const int rc = RunChild("QtAudioSinkChild.PlaysATone",
                            {"PULSE_SERVER=" + pulse.Server(), "HOME=" + pulse.Dir().string(), "QTWIN_AUDIO_DONE=" + done.string()});
    std::ofstream{done};
    watcher.join();
    kill(recorder, SIGTERM);
    waitpid(recorder, nullptr, 0);
    EXPECT_EQ(rc, 0) << ChildLog();
    // The second of tone went out (and little of the 100 ms the reset dropped).
    const double heard = ToneSeconds(recording);
    EXPECT_GE(heard, 0.9);
    EXPECT_LE(heard, 1.15);
}

TEST(QtAudioSink, WithoutAServerDropsTheSound) {
    if (IsChild()) GTEST_SKIP();
    const int rc = RunChild("QtAudioSinkChild.HasNoServer", {"PULSE_SERVER=unix:/nonexistent/pulse/native"});
    EXPECT_EQ(rc, 0) << ChildLog();
}
