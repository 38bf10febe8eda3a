// The export table: thin doors onto the module-wide objects. Nothing here
// lets an exception out; every failure is a false result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "brantel/brantel.h"
#include "frame_grabber.h"
#include "graph_instance.h"
#include "mediaff/codec.h"
#include "mediaff/subtitles.h"
#include "module.h"
#include "util.h"

// Ties the header's BrantelSourceUnreadable to the media error codes at compile time: both
// file-format codes must count as unreadable, and a render failure and S_OK must not, so a change
// on either side stops the build.
static_assert(BrantelSourceUnreadable(VFW_E_INVALID_FILE_FORMAT) && BrantelSourceUnreadable(VFW_E_UNKNOWN_FILE_TYPE) &&
              !BrantelSourceUnreadable(VFW_E_CANNOT_RENDER) && !BrantelSourceUnreadable(S_OK),
              "the header's codes are the media layer's");

using brantel::FrameGrabber;
using brantel::GraphInstance;

namespace brantel {

// Module-wide objects, one copy per loaded library, no lock: every export is
// called from the window thread. Plain pointers on purpose: the objects must
// not be torn down by static destructors after the framework is gone.
GraphInstance *g_first = nullptr;
// The second slot, reached with which == 2. Track and subtitle choices, the completion callback
// and HandleEvent all act on the first slot only.
GraphInstance *g_second = nullptr;
// Grabber slots are apart from graph slots: creating or deleting a graph leaves the grabbers
// alone, and the reverse.
FrameGrabber *g_firstGrabber = nullptr;
FrameGrabber *g_secondGrabber = nullptr;
// SetAudioTrack's choice, waiting for the first instance's next RenderFile.
std::int32_t g_audioTrack = 0;
// SetSubtitle's choice, the same way.
std::int32_t g_subtitleTrack = 0;
// Empty when SetSubtitle got a null file; RenderFile moves it out and clears it.
std::string g_subtitleFile;

// Any value but 2 selects the first slot, so 0, 1 or 3 all act on g_first. A reference is returned
// so callers can replace the pointer itself.
GraphInstance *&Slot(int which) { return which == 2 ? g_second : g_first; }
FrameGrabber *&GrabberSlot(int which) { return which == 2 ? g_secondGrabber : g_firstGrabber; }

namespace {

// Runs f and turns any exception into onError. onError must have f's exact return type, and
// noexcept keeps any escape from crossing the C boundary.
template <class F>
auto Guard(F &&f, decltype(f()) onError) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        return onError;
    }
}

// The slot keeps the new instance even when CreateGraph fails, so IsGraphCreated then reports
// false while the slot is not empty. If new throws, the slot is already null and the result is
// false.
bool CreateIn(int which) {
    return Guard([&] {
        GraphInstance *&slot = Slot(which);
        // A slot still holding an instance is emptied as DeleteFilterGraph does.
        if (slot) {
            if (slot->IsInState(State_Running)) slot->Stop();
            delete slot;
            slot = nullptr;
        }
        slot = new GraphInstance();
        return slot->CreateGraph();
    }, false);
}

// An empty slot gives false, so a second DeleteFilterGraph in a row reports false.
bool DeleteIn(int which) {
    return Guard([&] {
        GraphInstance *&slot = Slot(which);
        if (!slot) return false;
        if (slot->IsInState(State_Running)) slot->Stop();
        // The slot is cleared before the delete, so nothing reading the slot while the destructor
        // runs finds the instance being destroyed.
        GraphInstance *old = slot;
        slot = nullptr;
        delete old;
        return true;
    }, false);
}

// Calls `f` on the slot's instance; `onMissing` without instance.
template <class F>
auto With(int which, F &&f, decltype(f(std::declval<GraphInstance &>())) onMissing) noexcept {
    // onMissing serves both for an empty slot and for an exception thrown by f.
    return Guard([&] {
        GraphInstance *g = Slot(which);
        return g ? f(*g) : onMissing;
    }, onMissing);
}

// The grabber form of With; f must return bool, and an empty slot or a throw gives false.
template <class F>
bool WithGrabber(int which, F &&f) noexcept {
    return Guard([&] {
        FrameGrabber *g = GrabberSlot(which);
        return g ? f(*g) : false;
    }, false);
}

}  // namespace
}  // namespace brantel

using namespace brantel;

extern "C" {

// ---- lifecycle -------------------------------------------------------------
BRANTEL_EXPORT bool BRANTEL_API Create(void) { return CreateIn(1); }
// Each export ending in 2 makes the same call on the second slot.
BRANTEL_EXPORT bool BRANTEL_API Create2(void) { return CreateIn(2); }
BRANTEL_EXPORT bool BRANTEL_API DeleteFilterGraph(void) { return DeleteIn(1); }
BRANTEL_EXPORT bool BRANTEL_API DeleteFilterGraph2(void) { return DeleteIn(2); }
// False both for an empty slot and for an instance whose CreateGraph failed.
BRANTEL_EXPORT bool BRANTEL_API IsGraphCreated(void) {
    return With(1, [](GraphInstance &g) { return g.HasGraph(); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API IsGraphCreated2(void) {
    return With(2, [](GraphInstance &g) { return g.HasGraph(); }, false);
}
// A negative count is passed on as 0.
BRANTEL_EXPORT bool BRANTEL_API SetDecoderThreads(std::int32_t threads) {
    mediaff::SetDecoderThreads(threads < 0 ? 0 : threads);
    return true;
}
// Only stored: it takes effect at the first instance's next RenderFile, which resets it to 0. A
// negative track becomes 0.
BRANTEL_EXPORT bool BRANTEL_API SetAudioTrack(std::int32_t track) {
    g_audioTrack = track < 0 ? 0 : track;
    return true;
}
// A null file is stored as empty. If the copy throws, both choices are reset to none and the call
// still returns true.
BRANTEL_EXPORT bool BRANTEL_API SetSubtitle(std::int32_t track, const char *file) {
    try {
        g_subtitleTrack = track < 0 ? 0 : track;
        g_subtitleFile = file ? file : "";
    } catch (...) {
        g_subtitleTrack = 0;
        g_subtitleFile.clear();
    }
    return true;
}
// A null or empty buffer is refused before the slot is looked at; CopyMenuText fits the text into
// size.
BRANTEL_EXPORT bool BRANTEL_API GetSubtitleProblem(char *buffer, std::int32_t size) {
    if (!buffer || size <= 0) return false;
    return With(1, [&](GraphInstance &g) {
        CopyMenuText(g.SubtitleProblem(), buffer, size);
        return true;
    }, false);
}
// The pending choices are taken before the slot is checked, so even a call with no instance uses
// them up: SetAudioTrack(2), then RenderFile with an empty slot, returns false and the next render
// gets track 0.
BRANTEL_EXPORT bool BRANTEL_API RenderFile(const char *path) {
    // The choice is for this render only: the next source is another file.
    const std::int32_t track = g_audioTrack;
    g_audioTrack = 0;
    const std::int32_t subtitleTrack = g_subtitleTrack;
    // The moved-from string is valid but unspecified, which is why it is cleared below.
    const std::string subtitleFile = std::move(g_subtitleFile);
    g_subtitleTrack = 0;
    g_subtitleFile.clear();
    return With(1, [&](GraphInstance &g) {
        g.SetAudioTrack(track);
        g.SetSubtitles(subtitleTrack, subtitleFile);
        return g.RenderFile(path);
    }, false);
}
// Applies no track or subtitle choice and leaves the pending ones for the first instance.
BRANTEL_EXPORT bool BRANTEL_API RenderFile2(const char *path) {
    return With(2, [&](GraphInstance &g) { return g.RenderFile(path); }, false);
}
// Ignores both arguments and always fails.
BRANTEL_EXPORT bool BRANTEL_API RenderFileSet(std::int32_t, std::int32_t) { return false; }
// With an instance present, a null result gives false; the value is narrowed to 32 bits.
BRANTEL_EXPORT bool BRANTEL_API GetLastRenderResult(std::int32_t *result) {
    return With(1, [&](GraphInstance &g) {
        if (!result) return false;
        *result = static_cast<std::int32_t>(g.LastRenderResult());
        return true;
    }, false);
}

// ---- playback and position ---------------------------------------------------
BRANTEL_EXPORT bool BRANTEL_API Run(void) {
    // Running applies to the first instance only; there is no second-slot Run.
    return With(1, [](GraphInstance &g) { return g.Run(); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API Pause(void) {
    return With(1, [](GraphInstance &g) { return g.Pause(); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API Pause2(void) {
    return With(2, [](GraphInstance &g) { return g.Pause(); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API Stop(void) {
    return With(1, [](GraphInstance &g) { return g.Stop(); }, false);
}
// An empty slot reads as not running, the same as a stopped graph.
BRANTEL_EXPORT bool BRANTEL_API IsRunning(void) {
    return With(1, [](GraphInstance &g) { return g.IsInState(State_Running); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API IsRunning2(void) {
    return With(2, [](GraphInstance &g) { return g.IsInState(State_Running); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API GetCurrentPosition(double *seconds) {
    return With(1, [&](GraphInstance &g) { return g.GetCurrentPosition(seconds); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API SetCurrentPosition(double seconds) {
    return With(1, [&](GraphInstance &g) { return g.SetPosition(seconds); }, false);
}
// Differs from SetCurrentPosition only by the true passed to SetPosition.
BRANTEL_EXPORT bool BRANTEL_API ScrubToPosition(double seconds) {
    return With(1, [&](GraphInstance &g) { return g.SetPosition(seconds, true); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API SetCurrentPosition2(double seconds) {
    return With(2, [&](GraphInstance &g) { return g.SetPosition(seconds); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API GetDuration(double *seconds) {
    return With(1, [&](GraphInstance &g) { return g.GetDuration(seconds); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API GetDuration2(double *seconds) {
    return With(2, [&](GraphInstance &g) { return g.GetDuration(seconds); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API SetStartStopPosition(double startSeconds, double stopSeconds) {
    return With(1, [&](GraphInstance &g) { return g.SetStartStop(startSeconds, stopSeconds); }, false);
}

// ---- video window ---------------------------------------------------------------
BRANTEL_EXPORT bool BRANTEL_API SetDisplayWindow(HWND window) {
    return With(1, [&](GraphInstance &g) { return g.SetDisplayWindow(window); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API SetDisplayWindow2(HWND window) {
    return With(2, [&](GraphInstance &g) { return g.SetDisplayWindow(window); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API ResizeVideoWindow(std::int32_t left, std::int32_t top, std::int32_t width,
                                                  std::int32_t height) {
    return With(1, [&](GraphInstance &g) { return g.ResizeVideoWindow(left, top, width, height); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API ResizeVideoWindow2(std::int32_t left, std::int32_t top, std::int32_t width,
                                                   std::int32_t height) {
    return With(2, [&](GraphInstance &g) { return g.ResizeVideoWindow(left, top, width, height); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API GetVideoSize(std::int32_t *width, std::int32_t *height) {
    return With(1, [&](GraphInstance &g) { return g.GetVideoSize(width, height); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API GetVideoDisplaySize(std::int32_t *width, std::int32_t *height) {
    return With(1, [&](GraphInstance &g) { return g.GetDisplaySize(width, height); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API SnapshotBitmap(const char *bitmapPath) {
    return With(1, [&](GraphInstance &g) { return g.Snapshot(bitmapPath); }, false);
}

// ---- events ------------------------------------------------------------------------
BRANTEL_EXPORT bool BRANTEL_API SetNotifyWindow(HWND window) {
    return With(1, [&](GraphInstance &g) { return g.SetNotifyWindow(window); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API SetNotifyWindow2(HWND window) {
    return With(2, [&](GraphInstance &g) { return g.SetNotifyWindow(window); }, false);
}

// Both message parameters are ignored: the message only triggers a drain of the first instance's
// queue. Events are read one by one until the queue is empty or EC_COMPLETE arrives; the result is
// the callback's value on completion, otherwise 0.
BRANTEL_EXPORT std::int32_t BRANTEL_API HandleEvent(WPARAM, LPARAM) {
    try {
        GraphInstance *g = g_first;
        // No event interface (no graph yet) gives 0.
        if (!g || !g->MediaEvent()) return 0;
        IMediaEventEx *events = g->MediaEvent();
        for (;;) {
            long code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // A zero timeout makes GetEvent fail at once on an empty queue, which ends the loop
            // instead of blocking the window thread.
            if (FAILED(events->GetEvent(&code, &p1, &p2, 0))) return 0;
            // Errors end a conversion early; keep them so the caller can
            // tell why the file is short or missing.
            if (code == EC_ERRORABORT || code == EC_ERROR_STILLPLAYING || code == EC_STREAM_ERROR_STOPPED ||
                code == EC_STREAM_ERROR_STILLPLAYING)
                g->RecordErrorEvent(code, static_cast<HRESULT>(p1));
            // p1 has already been copied as an HRESULT above, so the parameters can be freed
            // before anything else happens.
            events->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE) {
                // The callback may delete the instance: nothing of it is
                // touched once the callback has been called.
                BrantelCompletionCallback callback = g->CompletionCallback();
                // Any events queued after EC_COMPLETE stay there until the next message.
                return callback ? callback() : 0;
            }
        }
    } catch (...) {
        return 0;
    }
}

// The callback lives in the instance, so one set before a Create is lost with the old instance and
// must be set again.
BRANTEL_EXPORT bool BRANTEL_API Set_CallBackEC_COMPLETE(BrantelCompletionCallback callback) {
    return With(1, [&](GraphInstance &g) {
        g.SetCompletionCallback(callback);
        return true;
    }, false);
}
BRANTEL_EXPORT bool BRANTEL_API NotifyOwnerMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return With(1, [&](GraphInstance &g) { return g.NotifyOwnerMessage(window, message, wparam, lparam); }, false);
}

// ---- conversion ------------------------------------------------------------------------
BRANTEL_EXPORT bool BRANTEL_API ReplaceRenderWithMpeg2Enc(std::uint32_t audioOnly) {
    // Only the low byte counts.
    const bool audio = (audioOnly & 0xFFu) != 0;
    // 0x100 gives false and 0x101 gives true.
    return With(1, [&](GraphInstance &g) { return g.ReplaceRenderWithEncoder(audio); }, false);
}
BRANTEL_EXPORT bool BRANTEL_API SetMpeg2Parameter(const Mpeg2Parameter *parameter) {
    return With(1, [&](GraphInstance &g) { return g.SetParameters(parameter); }, false);
}
// text is filled only when LastError succeeds. A null text or size <= 0 skips the copy but still
// returns true. The copy keeps at most size - 1 bytes and always ends with a NUL: a 10-byte reason
// with size 4 gives 3 bytes and the NUL.
BRANTEL_EXPORT bool BRANTEL_API GetLastGraphError(std::int32_t *code, std::int32_t *result, char *text,
                                                 std::int32_t size) {
    return With(1, [&](GraphInstance &g) {
        std::string reason;
        if (!g.LastError(code, result, &reason)) return false;
        if (text && size > 0) {
            const std::size_t n = std::min<std::size_t>(reason.size(), static_cast<std::size_t>(size) - 1);
            std::memcpy(text, reason.data(), n);
            text[n] = '\0';
        }
        return true;
    }, false);
}

// No buffer size is passed; how much is written is up to GetEncoderVersion.
BRANTEL_EXPORT bool BRANTEL_API GetVersionOfFFEncoder(char *buffer) {
    return With(1, [&](GraphInstance &g) { return g.GetEncoderVersion(buffer); }, false);
}

// ---- frame capture --------------------------------------------------------------------------
namespace {
// The returned pointer is the slot's object; the slot owns it, and GrabAndDrawBitMap_Free deletes
// it.
void *CreateGrabber(int which) {
    try {
        FrameGrabber *&slot = GrabberSlot(which);
        delete slot;  // a second Create replaces the grabber
        slot = new FrameGrabber();
        return slot;
    } catch (...) {
        return nullptr;
    }
}
// Harmless on an empty slot: deleting a null pointer does nothing.
void FreeGrabber(int which) {
    FrameGrabber *&slot = GrabberSlot(which);
    FrameGrabber *old = slot;
    slot = nullptr;
    delete old;
}
}  // namespace

BRANTEL_EXPORT void *BRANTEL_API GrabAndDrawBitMap_Create(void) { return CreateGrabber(1); }
BRANTEL_EXPORT void *BRANTEL_API GrabAndDrawBitMap_Create2(void) { return CreateGrabber(2); }
// Reported as 1 or 0 in a 32-bit integer, not as a bool.
BRANTEL_EXPORT std::int32_t BRANTEL_API GrabAndDrawBitMap_IsCreated(void) { return g_firstGrabber ? 1 : 0; }
BRANTEL_EXPORT std::int32_t BRANTEL_API GrabAndDrawBitMap_IsCreated2(void) { return g_secondGrabber ? 1 : 0; }
BRANTEL_EXPORT void BRANTEL_API GrabAndDrawBitMap_Free(void) { FreeGrabber(1); }
BRANTEL_EXPORT void BRANTEL_API GrabAndDrawBitMap_Free2(void) { FreeGrabber(2); }

// Only stores the values: the grab size is used at the next Grab, and the window and position at
// the next Draw.
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_SetDisplayWindow(HWND window, std::int32_t grabWidth,
                                                                   std::int32_t grabHeight, std::int32_t drawLeft,
                                                                   std::int32_t drawTop) {
    return WithGrabber(1, [&](FrameGrabber &g) {
        g.SetDisplayWindow(window, grabWidth, grabHeight, drawLeft, drawTop);
        return true;
    });
}
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_SetDisplayWindow2(HWND window, std::int32_t grabWidth,
                                                                    std::int32_t grabHeight, std::int32_t drawLeft,
                                                                    std::int32_t drawTop) {
    return WithGrabber(2, [&](FrameGrabber &g) {
        g.SetDisplayWindow(window, grabWidth, grabHeight, drawLeft, drawTop);
        return true;
    });
}
// The HRESULT is folded into a bool, so the failure code is lost here.
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_Grab(const char *path, double seconds) {
    return WithGrabber(1, [&](FrameGrabber &g) { return SUCCEEDED(g.Grab(path, seconds)); });
}
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_Grab2(const char *path, double seconds) {
    return WithGrabber(2, [&](FrameGrabber &g) { return SUCCEEDED(g.Grab(path, seconds)); });
}
// True whenever a grabber exists, even if nothing was drawn; only a missing grabber gives false.
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_Draw(void) {
    return WithGrabber(1, [](FrameGrabber &g) {
        g.Draw();
        return true;
    });
}
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_Draw2(void) {
    return WithGrabber(2, [](FrameGrabber &g) {
        g.Draw();
        return true;
    });
}

// A 16:9 movie becomes 160x90 with 15 black rows above and below.
BRANTEL_EXPORT bool BRANTEL_API GrabFrameFromMovie(const char *moviePath, const char *bitmapPath, double seconds) {
    try {
        // 160x120 with the picture at its displayed shape: a wide picture
        // gets bars rather than being squeezed to 4:3.
        return WriteFittedFrame(moviePath, seconds, 160, 120, bitmapPath);
    } catch (...) {
        return false;
    }
}

// The steps run in order and stop at the first failure; the snapshot is taken only once the graph
// is paused again after the seek.
BRANTEL_EXPORT bool BRANTEL_API GrabFrameFromMovie_2(const char *moviePath, const char *bitmapPath, double seconds) {
    try {
        // A temporary instance in neither slot, destroyed on every path.
        auto g = std::make_unique<GraphInstance>();
        return g->CreateGraph() && g->RenderFile(moviePath) && g->PauseAndWait() && g->SetPosition(seconds) &&
               g->WaitForState(State_Paused) && g->Snapshot(bitmapPath);
    } catch (...) {
        return false;
    }
}

namespace {
// A whole graph is built per call, so the count and the info exports each open the file anew.
bool AudioTracksOf(const char *path, std::vector<std::string> *texts) {
    // A temporary graph in neither slot: the menu asks about any job.
    auto g = std::make_unique<GraphInstance>();
    return g->CreateGraph() && g->ListAudioTracks(path, texts);
}
}  // namespace

BRANTEL_EXPORT bool BRANTEL_API GetAudioTrackCount(const char *path, std::int32_t *count) {
    try {
        std::vector<std::string> texts;
        if (!count || !AudioTracksOf(path, &texts)) return false;
        *count = static_cast<std::int32_t>(texts.size());
        return true;
    } catch (...) {
        return false;
    }
}

BRANTEL_EXPORT bool BRANTEL_API GetAudioTrackInfo(const char *path, std::int32_t track, char *buffer,
                                                  std::int32_t size) {
    try {
        std::vector<std::string> texts;
        if (!buffer || size <= 0 || !AudioTracksOf(path, &texts)) return false;
        // Tracks are numbered from 1: track 1 is texts[0], and 0 or a number past the count fails.
        if (track < 1 || static_cast<std::size_t>(track) > texts.size()) return false;
        CopyMenuText(texts[static_cast<std::size_t>(track - 1)], buffer, size);
        return true;
    } catch (...) {
        return false;
    }
}

namespace {
// Choices are numbered from 1, and the list is built again on every call; an empty path gives
// false.
bool SubtitleChoiceOf(const char *path, std::int32_t choice, mediaff::SubtitleChoice *out) {
    if (!path || !*path) return false;
    std::vector<mediaff::SubtitleChoice> choices = mediaff::ListSubtitleChoices(path);
    if (choice < 1 || static_cast<std::size_t>(choice) > choices.size()) return false;
    *out = std::move(choices[static_cast<std::size_t>(choice - 1)]);
    return true;
}
}  // namespace

BRANTEL_EXPORT bool BRANTEL_API GetSubtitleCount(const char *path, std::int32_t *count) {
    try {
        if (!count || !path || !*path) return false;
        *count = static_cast<std::int32_t>(mediaff::ListSubtitleChoices(path).size());
        return true;
    } catch (...) {
        return false;
    }
}

BRANTEL_EXPORT bool BRANTEL_API GetSubtitleInfo(const char *path, std::int32_t choice, char *buffer,
                                                std::int32_t size) {
    try {
        mediaff::SubtitleChoice c;
        if (!buffer || size <= 0 || !SubtitleChoiceOf(path, choice, &c)) return false;
        // A file beside the movie is shown by its title; an embedded track is shown with its
        // number counted from 1.
        const std::string text = c.sidecar ? SubtitleFileText(c.title, c.drawable)
                                           : SubtitleTrackText(c.track + 1, c.language, c.title, c.codec, c.isDefault,
                                                               c.isForced, c.drawable);
        CopyMenuText(text, buffer, size);
        return true;
    } catch (...) {
        return false;
    }
}

// track 0 means a file beside the movie, whose path goes into file; for an embedded track, file
// gets an empty string and track counts from 1. drawable may be null.
BRANTEL_EXPORT bool BRANTEL_API GetSubtitleSource(const char *path, std::int32_t choice, std::int32_t *track,
                                                  char *file, std::int32_t size, bool *drawable) {
    try {
        mediaff::SubtitleChoice c;
        if (!track || !file || size <= 0 || !SubtitleChoiceOf(path, choice, &c)) return false;
        // A path cut short would name another file.
        if (c.sidecar && c.file.size() >= static_cast<std::size_t>(size)) return false;
        *track = c.sidecar ? 0 : c.track + 1;
        CopyMenuText(c.sidecar ? c.file : std::string(), file, size);
        if (drawable) *drawable = c.drawable;
        return true;
    } catch (...) {
        return false;
    }
}

// The second argument is ignored, and a failing put_Filename is tolerated. The height is returned
// as stored in the header, so it can be negative for a top-down picture.
BRANTEL_EXPORT bool BRANTEL_API GetVideInfoQuick(const char *path, std::int32_t, std::int32_t *width,
                                                 std::int32_t *height) {
    try {
        if (!width || !height) return false;
        ComPtr<IMediaDet> det;
        VIDEOINFOHEADER vih{};
        bool hasVideoInfo = false;
        if (FAILED(OpenVideoStream(path, CLSCTX_ALL, false, &det, &vih, &hasVideoInfo)) || !hasVideoInfo)
            return false;
        *width = vih.bmiHeader.biWidth;
        *height = vih.bmiHeader.biHeight;
        return true;
    } catch (...) {
        return false;
    }
}

// ---- diagnostics ---------------------------------------------------------------------------------
BRANTEL_EXPORT void BRANTEL_API AddToObjectTable(void) {
    // The result is thrown away; an empty slot does nothing.
    With(1, [](GraphInstance &g) {
        g.AddToObjectTable();
        return true;
    }, false);
}
// String literals have static storage; the caller must not free them.
BRANTEL_EXPORT const char *BRANTEL_API TestModule(void) { return "TestModule OK!"; }
BRANTEL_EXPORT const char *BRANTEL_API BCBLoadVCWin32Stdcall(void) {
    return "BCB Load VC_Win32 Dll by __stdcall mode is OK!";
}

// Stands alone: it starts COM, builds a graph in neither slot, and blocks the calling thread until
// playback of the fixed file completes. Failures are only printed to standard output.
BRANTEL_EXPORT void BRANTEL_API DoInOneStep(void) {
    try {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            std::printf("ERROR - Could not initialize COM library\n");
            return;
        }
        {
            ComPtr<IGraphBuilder> graph;
            if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                        graph.PutVoid())) ||
                !graph) {
                std::printf("ERROR - Could not create the Filter Graph Manager.\n");
                CoUninitialize();
                return;
            }
            ComPtr<IMediaControl> control;
            ComPtr<IMediaEvent> events;
            // A failed query leaves the pointer null, which is tested before Run.
            graph->QueryInterface(IID_IMediaControl, control.PutVoid());
            graph->QueryInterface(IID_IMediaEvent, events.PutVoid());
            // The fixed self-test file; "C:\" maps to the home folder.
            const char *home = std::getenv("HOME");
            // HOME=/home/u gives /home/u/Temp_Video/bobo.mpg; with no HOME the path is relative to
            // the current folder.
            const std::string path = std::string(home && *home ? home : ".") + "/Temp_Video/bobo.mpg";
            const std::u16string wide = Utf8ToWide(path);
            if (SUCCEEDED(graph->RenderFile(wide.c_str(), nullptr)) && control && events &&
                SUCCEEDED(control->Run())) {
                long code = 0;
                // INFINITE as a signed 32-bit timeout: no time limit.
                events->WaitForCompletion(static_cast<long>(static_cast<LONG>(INFINITE)), &code);
            }
            // Stop is also called after a failed render, whenever the control interface exists.
            if (control) control->Stop();
        }
        CoUninitialize();
    } catch (...) {
    }
}

}  // extern "C"
