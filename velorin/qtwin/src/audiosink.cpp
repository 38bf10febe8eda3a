// The platform audio sink on Qt Multimedia. See qtwin.h for the design.
//
// The renderer's side (any thread) only touches a locked queue and a few
// flags in a state object shared with the GUI thread, and posts a "sync"
// there; the GUI thread owns the QAudioSink and brings it in line with the
// state (open, paused, restarted after a reset, closed). The QAudioSink pulls
// in pull mode from a QIODevice that reads the queue. A generation number,
// bumped by every Start and Reset, keeps the GUI side from feeding a stream
// that is about to be replaced with sound written before the reset.
#include "qtwin/qtwin.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qtwin {
namespace {

// What the sink asks of the device, and the lead it tells the renderer on
// top of the device's buffer: the sink reads one 20 ms period at a time.
constexpr int kDeviceBufferMs = 100;
constexpr std::int64_t kFeedMarginMs = 40;
constexpr std::int64_t kHundredNsPerMs = 10000;
// The queue holds at most this much sound; past the latency and kStallMs
// more, the oldest is dropped.
constexpr int kQueueSeconds = 2;
constexpr std::int64_t kStallMs = 500;

// No output seen when a sink last tried to open one (GUI thread writes).
// Start answers from it; every try asks the desktop again.
std::atomic<bool> g_noOutput{false};

class QueueDevice;

struct SinkState {
    // Shared: the renderer's side and the GUI thread.
    std::mutex mutex;
    std::vector<char> queue;   // ring buffer
    std::size_t head = 0, size = 0;
    platform::AudioFormat format;
    std::uint64_t generation = 0;
    bool open = false;
    bool paused = false;
    bool failed = false;
    bool dead = false;
    bool syncPosted = false;
    bool feedPosted = false;
    std::atomic<std::int64_t> latency{(kDeviceBufferMs + kFeedMarginMs) * kHundredNsPerMs};

    // GUI thread only.
    QPointer<QAudioSink> sink;
    QPointer<QueueDevice> device;
    platform::AudioFormat sinkFormat;
    std::uint64_t sinkGeneration = ~std::uint64_t{0};
    bool syncing = false;
    bool syncAgain = false;

    void Clear() { head = size = 0; }
};

// Reads the queue for the QAudioSink (GUI thread). Gives nothing while
// paused or while the stream it feeds is from an older generation.
class QueueDevice : public QIODevice {
public:
    explicit QueueDevice(std::shared_ptr<SinkState> state) : state_(std::move(state)) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        std::lock_guard lock(state_->mutex);
        return static_cast<qint64>(Usable() ? state_->size : 0) + QIODevice::bytesAvailable();
    }
    void Announce() { emit readyRead(); }

protected:
    qint64 readData(char *data, qint64 max) override {
        std::lock_guard lock(state_->mutex);
        if (!Usable() || max <= 0) return 0;
        SinkState &s = *state_;
        // Whole frames only, so a channel never slips.
        const std::size_t frame = static_cast<std::size_t>(std::max(1, s.format.BytesPerFrame()));
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(max), s.size);
        n -= n % frame;
        const std::size_t first = std::min(n, s.queue.size() - s.head);
        std::memcpy(data, s.queue.data() + s.head, first);
        std::memcpy(data + first, s.queue.data(), n - first);
        s.head = (s.head + n) % s.queue.size();
        s.size -= n;
        return static_cast<qint64>(n);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool Usable() const {
        const SinkState &s = *state_;
        return s.open && !s.paused && !s.failed && !s.queue.empty() && s.generation == s.sinkGeneration;
    }
    std::shared_ptr<SinkState> state_;
};

void PostToGui(std::function<void()> fn) {
    auto *app = QCoreApplication::instance();
    if (app) QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void CloseSink(SinkState &s) {
    if (s.sink) {
        QAudioSink *sink = s.sink;
        s.sink = nullptr;
        sink->disconnect();
        sink->stop();
        delete sink;
    }
    delete s.device.data();
    s.device = nullptr;
}

void Fail(const std::shared_ptr<SinkState> &state) {
    std::lock_guard lock(state->mutex);
    state->failed = true;
    state->Clear();
}

void Sync(const std::shared_ptr<SinkState> &state);

// A device error ends the sound of this stream; the clock plays on.
void WatchErrors(const std::shared_ptr<SinkState> &state, QAudioSink *sink) {
    std::weak_ptr<SinkState> weak = state;
    QObject::connect(sink, &QAudioSink::stateChanged, sink, [weak, sink](QAudio::State) {
        const QAudio::Error e = sink->error();
        if (e != QAudio::OpenError && e != QAudio::IOError && e != QAudio::FatalError) return;
        if (auto state = weak.lock()) {
            Fail(state);
            PostToGui([state] { Sync(state); });
        }
    });
}

// Opens (or reopens) the stream for the current generation. GUI thread.
void OpenSink(const std::shared_ptr<SinkState> &state, const platform::AudioFormat &format, std::uint64_t generation) {
    SinkState &s = *state;
    const QAudioDevice output = QMediaDevices::defaultAudioOutput();
    g_noOutput = output.isNull();
    if (output.isNull()) {
        CloseSink(s);
        Fail(state);
        return;
    }
    if (s.sink && s.sinkFormat != format) CloseSink(s);
    if (!s.sink) {
        QAudioFormat qf;
        qf.setSampleRate(format.sampleRate);
        qf.setChannelCount(format.channels);
        qf.setSampleFormat(QAudioFormat::Int16);
        qf.setChannelConfig(QAudioFormat::defaultChannelConfigForChannelCount(format.channels));
        s.sink = new QAudioSink(output, qf);
        s.sink->setBufferSize(static_cast<qsizetype>(format.sampleRate) * format.BytesPerFrame() * kDeviceBufferMs / 1000);
        s.sinkFormat = format;
        WatchErrors(state, s.sink);
        s.device = new QueueDevice(state);
        // Unbuffered: QIODevice must not keep sound read before a reset.
        s.device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    } else {
        s.sink->stop();   // drops what the device still holds
    }
    {
        std::lock_guard lock(s.mutex);
        s.sinkGeneration = generation;
    }
    s.sink->start(s.device);
    if (s.sink->state() == QAudio::StoppedState || s.sink->error() == QAudio::OpenError ||
        s.sink->error() == QAudio::FatalError) {
        CloseSink(s);
        Fail(state);
        return;
    }
    // The device's buffer as granted, plus the feeding margin.
    const qsizetype bytesPerMs = static_cast<qsizetype>(format.sampleRate) * format.BytesPerFrame() / 1000;
    if (bytesPerMs > 0 && s.sink->bufferSize() > 0)
        s.latency = (s.sink->bufferSize() / bytesPerMs + kFeedMarginMs) * kHundredNsPerMs;
}

// Brings the QAudioSink in line with the state. GUI thread; a nested call
// (the QAudioSink's teardown processes events) is folded into the running one.
void Sync(const std::shared_ptr<SinkState> &state) {
    SinkState &s = *state;
    if (s.syncing) {
        s.syncAgain = true;
        return;
    }
    s.syncing = true;
    do {
        s.syncAgain = false;
        bool open, paused, failed, dead;
        platform::AudioFormat format;
        std::uint64_t generation;
        {
            std::lock_guard lock(s.mutex);
            s.syncPosted = false;
            open = s.open;
            paused = s.paused;
            failed = s.failed;
            dead = s.dead;
            format = s.format;
            generation = s.generation;
        }
        if (dead || !open || failed) {
            CloseSink(s);
            continue;
        }
        if (!s.sink || s.sinkGeneration != generation) {
            OpenSink(state, format, generation);
            if (!s.sink) continue;
        }
        if (paused && s.sink->state() != QAudio::SuspendedState) {
            s.sink->suspend();
        } else if (!paused && s.sink->state() == QAudio::SuspendedState) {
            s.sink->resume();
        }
        if (!paused) s.device->Announce();
    } while (s.syncAgain);
    s.syncing = false;
}

class QtAudioSink : public platform::AudioSink {
public:
    QtAudioSink() : state_(std::make_shared<SinkState>()) {}
    ~QtAudioSink() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->dead = true;
            state_->Clear();
        }
        auto state = state_;
        PostToGui([state] { Sync(state); });
    }

    bool Start(const platform::AudioFormat &format) override {
        if (format.sampleRate <= 0 || format.channels <= 0) return false;
        if (!QCoreApplication::instance()) return false;
        const bool none = g_noOutput.load();
        {
            std::lock_guard lock(state_->mutex);
            SinkState &s = *state_;
            ++s.generation;
            s.format = format;
            s.queue.assign(static_cast<std::size_t>(format.sampleRate) * format.BytesPerFrame() * kQueueSeconds, 0);
            s.Clear();
            s.open = !none;
            s.paused = false;
            s.failed = false;
        }
        // Without an output this run is silent; the next Start asks again.
        if (none) PostProbe();
        else PostSync();
        return !none;
    }

    std::size_t Write(const void *data, std::size_t bytes) override {
        bool announce = false;
        std::size_t n = 0;
        {
            std::lock_guard lock(state_->mutex);
            SinkState &s = *state_;
            if (!s.open || s.failed || s.queue.empty()) return 0;
            const std::size_t frame = static_cast<std::size_t>(s.format.BytesPerFrame());
            n = std::min(bytes, s.queue.size());
            n -= n % frame;
            // A device that stopped taking sound loses the oldest: what it
            // plays when it goes on is then what the picture shows.
            const std::size_t bytesPerMs = static_cast<std::size_t>(s.format.sampleRate) * frame / 1000;
            const std::size_t keep = std::min(s.queue.size(), bytesPerMs * static_cast<std::size_t>(s.latency / kHundredNsPerMs + kStallMs));
            if (s.size + n > keep) {
                std::size_t drop = std::min(s.size, s.size + n - keep);
                drop -= drop % frame;
                s.head = (s.head + drop) % s.queue.size();
                s.size -= drop;
            }
            n = std::min(n, s.queue.size() - s.size);
            n -= n % frame;
            const std::size_t tail = (s.head + s.size) % s.queue.size();
            const std::size_t first = std::min(n, s.queue.size() - tail);
            std::memcpy(s.queue.data() + tail, data, first);
            std::memcpy(s.queue.data(), static_cast<const char *>(data) + first, n - first);
            s.size += n;
            // The QAudioSink stops reading when it found the queue empty;
            // it reads again on readyRead.
            if (n > 0 && !s.feedPosted) announce = s.feedPosted = true;
        }
        if (announce) {
            auto state = state_;
            PostToGui([state] {
                {
                    std::lock_guard lock(state->mutex);
                    state->feedPosted = false;
                }
                if (state->device) state->device->Announce();
            });
        }
        return n;
    }

    std::size_t QueuedBytes() const override {
        std::lock_guard lock(state_->mutex);
        return state_->failed ? 0 : state_->size;
    }

    std::int64_t Latency() const override { return state_->latency.load(); }

    void Pause() override { SetPaused(true); }
    void Resume() override { SetPaused(false); }

    void Reset() override {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->open) return;
            ++state_->generation;
            state_->Clear();
        }
        PostSync();
    }

    void Stop() override {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = false;
            state_->paused = false;
            state_->failed = false;
            state_->Clear();
        }
        PostSync();
    }

private:
    void SetPaused(bool paused) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->paused == paused) return;
            state_->paused = paused;
        }
        PostSync();
    }

    void PostSync() {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->syncPosted) return;
            state_->syncPosted = true;
        }
        auto state = state_;
        PostToGui([state] { Sync(state); });
    }

    static void PostProbe() {
        PostToGui([] { g_noOutput = QMediaDevices::defaultAudioOutput().isNull(); });
    }

    std::shared_ptr<SinkState> state_;
};

}  // namespace

std::unique_ptr<platform::AudioSink> CreateQtAudioSink() { return std::make_unique<QtAudioSink>(); }

}  // namespace qtwin
