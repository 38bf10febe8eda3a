#include "platform/window.h"

#include <array>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

// Calls into the installed system are counted; installing waits until none
// is in flight (and holds new calls back meanwhile), so once
// InstallWindowSystem returns the GUI may destroy the previous system.
// Installing takes precedence over new calls, so busy streaming threads
// cannot hold it off.
class SystemSlot {
public:
    // The current system with one call counted, or null (nothing counted).
    WindowSystem *Enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting while installing_ is set lets a pending Install win over new callers; without
        // it, a steady stream of Enter calls could keep inFlight_ above zero forever.
        changed_.wait(lock, [this] { return !installing_; });
        // Only a non-null system is counted, because SystemCall calls Leave only when it got a
        // system back; counting on null would leave inFlight_ stuck and block every later Install.
        if (system_) ++inFlight_;
        return system_;
    }
    void Leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Waking at zero releases an Install that is waiting for calls to drain; the same
        // condition variable also signals changes to installing_.
        if (--inFlight_ == 0) changed_.notify_all();
    }
    void Install(WindowSystem *system) {
        std::unique_lock<std::mutex> lock(mutex_);
        // This first wait puts installers in a queue: a second Install waits until the first has
        // cleared installing_.
        changed_.wait(lock, [this] { return !installing_; });
        // From here on Enter blocks, so inFlight_ can only fall.
        installing_ = true;
        changed_.wait(lock, [this] { return inFlight_ == 0; });
        system_ = system;
        installing_ = false;
        changed_.notify_all();
    }
    // Reads the pointer without counting a call, so it never delays an Install.
    WindowSystem *Current() {
        std::lock_guard<std::mutex> lock(mutex_);
        return system_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    WindowSystem *system_ = nullptr;
    int inFlight_ = 0;
    bool installing_ = false;
};

SystemSlot &Slot() {
    // A function-local static is built on first use, and the language makes that construction
    // thread-safe.
    static SystemSlot slot;
    return slot;
}

// Enter/Leave around one call.
class SystemCall {
public:
    SystemCall() : system_(Slot().Enter()) {}
    ~SystemCall() {
        if (system_) Slot().Leave();
    }
    // Copying is not allowed, so each counted Enter is paired with exactly one Leave.
    SystemCall(const SystemCall &) = delete;
    SystemCall &operator=(const SystemCall &) = delete;
    WindowSystem *operator->() const { return system_; }
    explicit operator bool() const { return system_ != nullptr; }

private:
    WindowSystem *system_;
};

// The headless log: the last 1024 messages posted without a window system.
class PostedLog {
public:
    void Add(const PostedMessage &m) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Writes at slot (first_ + size_) % 1024; when the ring is full that slot is first_, the
        // oldest entry, which is overwritten while first_ moves on. After 1500 adds first_ is 476,
        // and entries 476 to 1499 remain.
        ring_[(first_ + size_) % ring_.size()] = m;
        if (size_ < ring_.size())
            ++size_;
        else
            first_ = (first_ + 1) % ring_.size();
    }
    std::vector<PostedMessage> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<PostedMessage> out;
        out.reserve(size_);
        // Copies the entries oldest first, then empties the ring; the stale array slots are
        // overwritten by later adds.
        for (std::size_t i = 0; i < size_; ++i) out.push_back(ring_[(first_ + i) % ring_.size()]);
        first_ = size_ = 0;
        return out;
    }

private:
    std::mutex mutex_;
    std::array<PostedMessage, 1024> ring_{};
    std::size_t first_ = 0, size_ = 0;
};

PostedLog &Log() {
    static PostedLog log;
    return log;
}

// Invisible stand-in: remembers what a renderer told it.
class HeadlessSurface final : public VideoSurface {
public:
    void SetOwner(HWND owner) override {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_ = owner;
    }
    HWND Owner() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return owner_;
    }
    void SetVisible(bool visible) override {
        std::lock_guard<std::mutex> lock(mutex_);
        visible_ = visible;
    }
    bool Visible() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return visible_;
    }
    void SetGeometry(int left, int top, int width, int height) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Width and height become the right and bottom edges: (10, 20, 320, 240) stores right 330
        // and bottom 260.
        rect_ = RECT{left, top, left + width, top + height};
    }
    RECT Geometry() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return rect_;
    }
    void Present(const VideoPicture &picture) override {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = picture;
    }
    VideoPicture LastPicture() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

private:
    mutable std::mutex mutex_;
    HWND owner_ = nullptr;
    bool visible_ = false;
    RECT rect_{};
    VideoPicture last_;
};

// Discards the sound; remembers what it was told.
class HeadlessAudio final : public AudioSink {
public:
    bool Start(const AudioFormat &format) override {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.format = format;
        state_.started = true;
        state_.paused = false;
        state_.bytes = 0;
        return true;
    }
    // Before Start, or after Stop, nothing is taken and 0 is returned; otherwise every byte is
    // accepted and only counted.
    std::size_t Write(const void *, std::size_t bytes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!state_.started) return 0;
        state_.bytes += bytes;
        return bytes;
    }
    std::size_t QueuedBytes() const override { return 0; }
    std::int64_t Latency() const override { return 0; }
    void Pause() override {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.paused = true;
    }
    void Resume() override {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.paused = false;
    }
    // Clears the byte count but leaves started and paused alone; resets counts how often this ran.
    void Reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.bytes = 0;
        ++state_.resets;
    }
    void Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.started = state_.paused = false;
        state_.bytes = 0;
    }
    HeadlessAudioState State() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }

private:
    mutable std::mutex mutex_;
    HeadlessAudioState state_;
};

}  // namespace

void InstallWindowSystem(WindowSystem *system) { Slot().Install(system); }

WindowSystem *InstalledWindowSystem() { return Slot().Current(); }

bool PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    {
        // The inner scope ends the counted call before the headless fallback runs, so logging
        // never holds off an Install.
        SystemCall system;
        if (system) return system->PostMessage(window, message, wparam, lparam);
    }
    Log().Add(PostedMessage{window, message, wparam, lparam});
    return true;
}

bool GetClientRect(HWND window, RECT *rect) {
    {
        SystemCall system;
        if (system) return system->GetClientRect(window, rect);
    }
    // Without a system, the rect is zeroed when one is given, and false is returned.
    if (rect) *rect = RECT{};
    return false;
}

bool IsWindow(HWND window) {
    SystemCall system;
    return system && system->IsWindow(window);
}

std::unique_ptr<VideoSurface> CreateVideoSurface() {
    {
        SystemCall system;
        if (system) {
            if (auto surface = system->CreateVideoSurface()) return surface;
        }
    }
    return std::make_unique<HeadlessSurface>();
}

std::unique_ptr<AudioSink> CreateAudioSink() {
    {
        SystemCall system;
        if (system) {
            if (auto sink = system->CreateAudioSink()) return sink;
        }
    }
    return std::make_unique<HeadlessAudio>();
}

std::unique_ptr<AudioSink> CreateHeadlessAudioSink() { return std::make_unique<HeadlessAudio>(); }

bool HeadlessAudioSinkState(const AudioSink &sink, HeadlessAudioState *state) {
    // dynamic_cast tells a headless sink apart from one a system created; passing a null state
    // pointer just asks whether the sink is headless.
    auto *headless = dynamic_cast<const HeadlessAudio *>(&sink);
    if (!headless) return false;
    if (state) *state = headless->State();
    return true;
}

std::unique_ptr<VideoSurface> CreateHeadlessVideoSurface() { return std::make_unique<HeadlessSurface>(); }

bool HeadlessSurfaceLastPicture(const VideoSurface &surface, VideoPicture *picture) {
    auto *headless = dynamic_cast<const HeadlessSurface *>(&surface);
    if (!headless) return false;
    if (picture) *picture = headless->LastPicture();
    return true;
}

std::vector<PostedMessage> TakeHeadlessPostedMessages() { return Log().Take(); }

}  // namespace platform
