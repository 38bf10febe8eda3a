// libbrantel.so: the media graph library's flat export table.
//
// Every entry point is a thin door onto one of four module-wide objects:
// two graph instances (names without a suffix drive the first, names ending
// in "2" the second) and two frame grabbers (the GrabAndDrawBitMap_ family,
// same rule). The objects have no lock: call every export from the one
// thread that called Initialize (the program's window thread).
//
// Conventions of the whole table:
// - results are one-byte booleans; every failure is a false result, nothing
//   is shown and no exception leaves the library;
// - times are seconds in doubles; inside the graph they are 100-ns units,
//   seconds x 10,000,000 truncated toward zero;
// - paths are zero-terminated UTF-8 text; the library never frees what the
//   caller passes, and copies what it keeps;
// - instance-bound exports return false (or do nothing) when their
//   instance, or the interface they need, does not exist.
#pragma once

#include <cstdint>

#include "platform/window.h"

// The calling convention annotation of the table (stdcall on 32-bit x86,
// where the exports' callers pop nothing; nothing on x86-64).
#if defined(__i386__)
#define BRANTEL_API __attribute__((stdcall))
#else
#define BRANTEL_API
#endif

#if defined(BRANTEL_BUILDING)
#define BRANTEL_EXPORT __attribute__((visibility("default")))
#else
#define BRANTEL_EXPORT
#endif

// The encoder settings record (contract/mpeg2parameter.h). The library
// copies sizeof(Mpeg2Parameter) bytes of it.
struct Mpeg2Parameter;

extern "C" {

// Completion callback: called from inside HandleEvent when the graph reports
// the end of the stream; its result becomes HandleEvent's result, which
// callers ignore. It may stop and delete the first instance.
typedef std::int32_t(BRANTEL_API *BrantelCompletionCallback)(void);

// ---- lifecycle and COM ----------------------------------------------------
// COM for the calling thread; true also when it was initialised already.
BRANTEL_EXPORT bool BRANTEL_API Initialize(void);
// Undoes one Initialize on the calling thread; always true.
BRANTEL_EXPORT bool BRANTEL_API Uninitialize(void);

// Threads each decoder of this process uses from the next graph built on:
// 0 (the default) lets each codec take what it can use, 1 suits a process
// that is one of as many conversions at once as there are cores. Decoded
// pictures, and so the outputs, do not change with it. Always true.
BRANTEL_EXPORT bool BRANTEL_API SetDecoderThreads(std::int32_t threads);

// Creates the instance in its slot and builds its graph; false when the
// graph or a control interface cannot be had (the slot still holds the
// instance then). A slot that already holds an instance is emptied first.
BRANTEL_EXPORT bool BRANTEL_API Create(void);
BRANTEL_EXPORT bool BRANTEL_API Create2(void);
// Stops a running graph, destroys the instance, empties the slot; false
// when the slot was empty.
BRANTEL_EXPORT bool BRANTEL_API DeleteFilterGraph(void);
BRANTEL_EXPORT bool BRANTEL_API DeleteFilterGraph2(void);
BRANTEL_EXPORT bool BRANTEL_API IsGraphCreated(void);
BRANTEL_EXPORT bool BRANTEL_API IsGraphCreated2(void);
// Renders the source into the instance's graph (chosen by the extension).
BRANTEL_EXPORT bool BRANTEL_API RenderFile(const char *path);
BRANTEL_EXPORT bool BRANTEL_API RenderFile2(const char *path);
// Of a source with several sound tracks one is rendered (the others' pins
// stay unconnected): by default the track flagged default, else the first.
// SetAudioTrack chooses another for the first instance's next RenderFile
// only (1 = the first sound track; 0, or a track the file lacks, keeps the
// default rule). Always true.
BRANTEL_EXPORT bool BRANTEL_API SetAudioTrack(std::int32_t track);
// The file's sound tracks, numbered from 1, each described for a menu as
// "2: deu, AC-3 stereo (default)" (language tag when the file has one,
// codec, channel layout, the default flag), the text cut to `size` bytes
// with its terminator. Both open the file in a temporary graph; false when
// it cannot be opened or the track does not exist.
BRANTEL_EXPORT bool BRANTEL_API GetAudioTrackCount(const char *path, std::int32_t *count);
BRANTEL_EXPORT bool BRANTEL_API GetAudioTrackInfo(const char *path, std::int32_t track, char *buffer,
                                                  std::int32_t size);
// Subtitles drawn into the pictures (off by default): SetSubtitle chooses
// them for the first instance's next RenderFile only, as SetAudioTrack does.
// `track` >= 1 takes the source's Nth subtitle track; a non-empty `file` a
// subtitle file (SubRip, ASS/SSA, WebVTT) instead; 0 and null: none. The
// lines are drawn at the bottom of the picture, sized to it, at their times
// on the source's time line, in the preview and the conversion alike. What
// cannot be drawn (picture subtitles, a file that is not subtitles) leaves
// the pictures plain; GetSubtitleProblem then says why. Always true.
BRANTEL_EXPORT bool BRANTEL_API SetSubtitle(std::int32_t track, const char *file);
// Why the subtitles chosen for the first instance's last RenderFile are not
// drawn, as a sentence cut to `size` bytes with its terminator; an empty
// text when they are or none were chosen. False without instance.
BRANTEL_EXPORT bool BRANTEL_API GetSubtitleProblem(char *buffer, std::int32_t size);
// The file's subtitle choices, numbered from 1: its own subtitle tracks in
// container order, then the subtitle files beside it (NAME.srt,
// NAME.LANG.srt, .ass, .ssa, .vtt) by name. GetSubtitleInfo describes one
// for a menu: a track as "2: deu, German (forced)" (language tag, title or
// else codec, the forced and default flags), a file by its name; a choice
// that cannot be drawn ends in " - cannot be drawn". GetSubtitleSource gives
// what SetSubtitle takes for it (`track` >= 1 and an empty file, or track 0
// and the file's path) and whether it can be drawn. False when the choice
// does not exist; texts are cut to `size` bytes with their terminator.
BRANTEL_EXPORT bool BRANTEL_API GetSubtitleCount(const char *path, std::int32_t *count);
BRANTEL_EXPORT bool BRANTEL_API GetSubtitleInfo(const char *path, std::int32_t choice, char *buffer,
                                                std::int32_t size);
BRANTEL_EXPORT bool BRANTEL_API GetSubtitleSource(const char *path, std::int32_t choice, std::int32_t *track,
                                                  char *file, std::int32_t size, bool *drawable);
// Always false.
BRANTEL_EXPORT bool BRANTEL_API RenderFileSet(std::int32_t unused1, std::int32_t unused2);
// Why the first instance's last RenderFile failed: its result code (0 when
// it rendered; a positive code when only some streams rendered). False
// without instance. BrantelSourceUnreadable below tells a damaged file from
// one that opens but has a stream no decoder reads.
BRANTEL_EXPORT bool BRANTEL_API GetLastRenderResult(std::int32_t *result);

// ---- playback and position --------------------------------------------------
// True at once when the graph already is in the asked state.
BRANTEL_EXPORT bool BRANTEL_API Run(void);
BRANTEL_EXPORT bool BRANTEL_API Pause(void);
BRANTEL_EXPORT bool BRANTEL_API Pause2(void);
BRANTEL_EXPORT bool BRANTEL_API Stop(void);
// The state query waits at most 10 ms; a failed query counts as not running.
BRANTEL_EXPORT bool BRANTEL_API IsRunning(void);
BRANTEL_EXPORT bool BRANTEL_API IsRunning2(void);
// With an encoder in the graph this is the encoder's position (time
// converted since the start position); otherwise the playback position,
// which in a paused preview is the start time of the picture shown.
BRANTEL_EXPORT bool BRANTEL_API GetCurrentPosition(double *seconds);
// Absolute seek to the picture at that time (decoded from the key frame
// before it; a paused preview shows it once decoded, and a snapshot waits
// for it); a time at or past the end shows the last picture. The stop
// position is unchanged.
BRANTEL_EXPORT bool BRANTEL_API SetCurrentPosition(double seconds);
// While a slider is dragged: seeks to the key frame at or before the time,
// which shows without decoding up to the time; GetCurrentPosition then
// reports the key frame's time. The release seeks with SetCurrentPosition.
BRANTEL_EXPORT bool BRANTEL_API ScrubToPosition(double seconds);
BRANTEL_EXPORT bool BRANTEL_API SetCurrentPosition2(double seconds);
BRANTEL_EXPORT bool BRANTEL_API GetDuration(double *seconds);
BRANTEL_EXPORT bool BRANTEL_API GetDuration2(double *seconds);
// Conversion range: start and stop, key-frame snapped.
BRANTEL_EXPORT bool BRANTEL_API SetStartStopPosition(double startSeconds, double stopSeconds);

// ---- video window -------------------------------------------------------------
// Places the video over the whole client area of `window`; with a null
// handle the video stays invisible and without owner.
BRANTEL_EXPORT bool BRANTEL_API SetDisplayWindow(HWND window);
BRANTEL_EXPORT bool BRANTEL_API SetDisplayWindow2(HWND window);
BRANTEL_EXPORT bool BRANTEL_API ResizeVideoWindow(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
BRANTEL_EXPORT bool BRANTEL_API ResizeVideoWindow2(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
// Native (stored) size of the video: what an output of the original size
// keeps.
BRANTEL_EXPORT bool BRANTEL_API GetVideoSize(std::int32_t *width, std::int32_t *height);
// The size the video is seen at: the stored height and the width of the
// displayed aspect (a 720x576 capture flagged 16:9 gives 1024x576; square
// pixels give the stored size). For laying out the preview.
BRANTEL_EXPORT bool BRANTEL_API GetVideoDisplaySize(std::int32_t *width, std::int32_t *height);
// Writes the picture the renderer shows now to a bitmap file (replaced), at
// the size it is seen at (GetVideoDisplaySize).
BRANTEL_EXPORT bool BRANTEL_API SnapshotBitmap(const char *bitmapPath);

// ---- events -----------------------------------------------------------------
// Graph events are announced by posting message 0x0414 (1044) with lparam 0
// to `window`; a null handle stops the notification.
BRANTEL_EXPORT bool BRANTEL_API SetNotifyWindow(HWND window);
BRANTEL_EXPORT bool BRANTEL_API SetNotifyWindow2(HWND window);
// The answer to message 1044: drains the first instance's event queue up to
// and including the first end-of-stream event, which calls the completion
// callback. Both arguments are ignored.
BRANTEL_EXPORT std::int32_t BRANTEL_API HandleEvent(WPARAM wparam, LPARAM lparam);
// Replaces the completion callback; null turns it off. False without instance.
BRANTEL_EXPORT bool BRANTEL_API Set_CallBackEC_COMPLETE(BrantelCompletionCallback callback);
// Forwards an owner window's message to the video window.
BRANTEL_EXPORT bool BRANTEL_API NotifyOwnerMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// ---- conversion -----------------------------------------------------------------
// Rewires the playback graph to feed the encoder filter. Only the low byte
// of audioOnly counts: 0 converts video and audio, anything else audio only
// (the video then ends in a null renderer). The source needs both a video
// and an audio stream in either mode.
BRANTEL_EXPORT bool BRANTEL_API ReplaceRenderWithMpeg2Enc(std::uint32_t audioOnly);
// Copies the record into the first instance (also when false is returned)
// and delivers it to the encoder; false when the graph has no encoder.
BRANTEL_EXPORT bool BRANTEL_API SetMpeg2Parameter(const Mpeg2Parameter *parameter);
// Copies the encoder's version text into `buffer`: 16 characters and a zero
// (the buffer must hold at least 17 bytes).
BRANTEL_EXPORT bool BRANTEL_API GetVersionOfFFEncoder(char *buffer);
// Why the first instance's conversion went wrong: the last error event of
// its graph (code and the result it carried, either may be null) and a
// reason text (the encoder's own where it has one, at most `size` bytes
// with the terminator). False when nothing went wrong.
BRANTEL_EXPORT bool BRANTEL_API GetLastGraphError(std::int32_t *code, std::int32_t *result, char *text,
                                                 std::int32_t size);

// ---- frame capture and quick media info ----------------------------------------------
// Grabbers: Create returns the new grabber (opaque); IsCreated is 1 or 0.
BRANTEL_EXPORT void *BRANTEL_API GrabAndDrawBitMap_Create(void);
BRANTEL_EXPORT void *BRANTEL_API GrabAndDrawBitMap_Create2(void);
BRANTEL_EXPORT std::int32_t BRANTEL_API GrabAndDrawBitMap_IsCreated(void);
BRANTEL_EXPORT std::int32_t BRANTEL_API GrabAndDrawBitMap_IsCreated2(void);
BRANTEL_EXPORT void BRANTEL_API GrabAndDrawBitMap_Free(void);
BRANTEL_EXPORT void BRANTEL_API GrabAndDrawBitMap_Free2(void);
// Stores the target window, the grab size and the drawing position.
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_SetDisplayWindow(HWND window, std::int32_t grabWidth, std::int32_t grabHeight, std::int32_t drawLeft, std::int32_t drawTop);
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_SetDisplayWindow2(HWND window, std::int32_t grabWidth, std::int32_t grabHeight, std::int32_t drawLeft, std::int32_t drawTop);
// Takes the frame at `seconds`, scaled to the grab size; a failed grab keeps
// the previous frame.
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_Grab(const char *path, double seconds);
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_Grab2(const char *path, double seconds);
// Paints the kept frame into the display window; true.
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_Draw(void);
BRANTEL_EXPORT bool BRANTEL_API GrabAndDrawBitMap_Draw2(void);
// The frame at `seconds` as a 160 x 120 bitmap file.
BRANTEL_EXPORT bool BRANTEL_API GrabFrameFromMovie(const char *moviePath, const char *bitmapPath, double seconds);
// The frame at `seconds` at the video's own size, through a temporary graph.
BRANTEL_EXPORT bool BRANTEL_API GrabFrameFromMovie_2(const char *moviePath, const char *bitmapPath, double seconds);
// Width and height of the file's first video stream; false when they could
// not be written.
BRANTEL_EXPORT bool BRANTEL_API GetVideInfoQuick(const char *path, std::int32_t unused, std::int32_t *width, std::int32_t *height);

// ---- diagnostics ----------------------------------------------------------------------
// Registers the first instance's graph in the running object table.
BRANTEL_EXPORT void BRANTEL_API AddToObjectTable(void);
// Constant texts; never freed.
BRANTEL_EXPORT const char *BRANTEL_API TestModule(void);
BRANTEL_EXPORT const char *BRANTEL_API BCBLoadVCWin32Stdcall(void);
// Plays ~/Temp_Video/bobo.mpg to its end, blocking the caller.
BRANTEL_EXPORT void BRANTEL_API DoInOneStep(void);

}  // extern "C"

// True when a render result says the file itself cannot be read: its
// container is damaged, cut before its index, empty or no media at all
// (the media layer's VFW_E_INVALID_FILE_FORMAT and VFW_E_UNKNOWN_FILE_TYPE).
// A missing decoder, a missing file or a refused path are other results.
constexpr inline bool BrantelSourceUnreadable(std::int32_t result) {
    return static_cast<std::uint32_t>(result) == 0x8004022Fu || static_cast<std::uint32_t>(result) == 0x80040240u;
}
