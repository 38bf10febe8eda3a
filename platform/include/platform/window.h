// The window and message seam.
//
// HWND is an opaque handle. The GUI registers each of its windows and
// installs a WindowSystem at start-up; the media framework and the graph
// library only ever see handles and call the functions below, so they never
// include Qt. Without an installed window system (headless tests) posted
// messages are recorded in a small log that tests can read, client
// rectangles are empty, video surfaces are invisible stand-ins that still
// remember their geometry and last picture, and audio sinks discard the
// sound (counting it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct HWND__;
using HWND = HWND__ *;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using UINT = std::uint32_t;

struct RECT {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

constexpr UINT WM_USER = 0x0400;
constexpr std::uint32_t WS_CHILD = 0x40000000u;
constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000u;
constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000u;

namespace platform {

// A picture handed to a video surface: packed 32-bit BGRA rows, top row
// first, `stride` bytes apart.
struct VideoPicture {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels;
};

// A child area inside an owner window on which a video renderer paints.
// All calls are thread-safe: renderers present from streaming threads.
class VideoSurface {
public:
    virtual ~VideoSurface() = default;
    virtual void SetOwner(HWND owner) = 0;
    virtual HWND Owner() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool Visible() const = 0;
    // Position inside the owner's client area.
    virtual void SetGeometry(int left, int top, int width, int height) = 0;
    virtual RECT Geometry() const = 0;
    virtual void Present(const VideoPicture &picture) = 0;
};

// The sound a sink plays: signed 16-bit little-endian PCM, channels
// interleaved.
struct AudioFormat {
    int sampleRate = 0;
    int channels = 0;
    int BytesPerFrame() const { return channels * 2; }
    bool operator==(const AudioFormat &) const = default;
};

// The desktop's sound output for one stream, fed by an audio renderer.
// Every call is thread-safe and returns at once: the renderer calls from its
// streaming thread and from the application thread, and no call waits for
// the GUI thread. What a sink cannot play (no device, a device that fails)
// it drops silently; the renderer's clock keeps real time either way.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Opens the output for `format`, playing. False when no output is
    // available now (the caller plays silently). Starting again replaces the
    // stream and drops what was queued.
    virtual bool Start(const AudioFormat &format) = 0;
    // Queues whole frames after what was written before; returns the bytes
    // taken (fewer when the output has failed). A device that does not take
    // the sound (stalled, slow to start) must not delay it: the sink keeps
    // only about its latency and half a second more queued, dropping the
    // oldest, so what is written stays close to what is heard.
    virtual std::size_t Write(const void *data, std::size_t bytes) = 0;
    // Bytes written and not yet handed to the device.
    virtual std::size_t QueuedBytes() const = 0;
    // How long before its time a sample is to be written so that it is heard
    // on time (the output's own buffering), in 100-ns units.
    virtual std::int64_t Latency() const = 0;
    // Holds the sound at once, keeping what is queued; Resume plays on.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Drops what is queued or buffered; the stream stays open (and paused
    // when it was).
    virtual void Reset() = 0;
    // Drops everything and closes the output until the next Start.
    virtual void Stop() = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Thread-safe. Delivers the message on the GUI thread, later. False
    // when the handle names no live window.
    virtual bool PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;
    virtual bool GetClientRect(HWND window, RECT *rect) = 0;
    virtual bool IsWindow(HWND window) = 0;
    virtual std::unique_ptr<VideoSurface> CreateVideoSurface() = 0;
    // Null: the headless sink stands in.
    virtual std::unique_ptr<AudioSink> CreateAudioSink() { return nullptr; }
};

// Installs the window system (the GUI does this at start-up; tests may
// install their own). Null restores the headless default. Not owned. Waits
// for calls into the previous system to return, so the caller may destroy
// it afterwards; the system's methods therefore must not wait for the GUI
// thread (post, answer from caches).
void InstallWindowSystem(WindowSystem *system);
WindowSystem *InstalledWindowSystem();

// Thread-safe front doors used by the media framework and the graph library.
bool PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
bool GetClientRect(HWND window, RECT *rect);
bool IsWindow(HWND window);
std::unique_ptr<VideoSurface> CreateVideoSurface();
std::unique_ptr<AudioSink> CreateAudioSink();

// Headless default: the messages posted while no window system is
// installed (kept up to the last 1024).
struct PostedMessage {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
std::vector<PostedMessage> TakeHeadlessPostedMessages();

}  // namespace platform

namespace platform {

// The invisible stand-in surface (also what CreateVideoSurface gives
// without a window system, or when the installed one returns null).
std::unique_ptr<VideoSurface> CreateHeadlessVideoSurface();
// The last picture presented to a headless surface; false when `surface` is
// not one.
bool HeadlessSurfaceLastPicture(const VideoSurface &surface, VideoPicture *picture);

// The discarding stand-in sink (also what CreateAudioSink gives without a
// window system, or when the installed one returns null), and what it was
// told: bytes counts what was written since the last Start, Reset or Stop.
std::unique_ptr<AudioSink> CreateHeadlessAudioSink();
struct HeadlessAudioState {
    AudioFormat format;
    bool started = false;
    bool paused = false;
    std::uint64_t bytes = 0;
    int resets = 0;
};
bool HeadlessAudioSinkState(const AudioSink &sink, HeadlessAudioState *state);

}  // namespace platform
