// The graph instance: one Filter Graph Manager of the media framework and
// the control interfaces obtained from it, plus what the conversion adds.
//
// GraphPlayer holds the graph and its control interfaces and does what any
// player does: create or attach a graph, run/pause/stop, seek, place the
// video. GraphInstance adds the conversion: the filters pre-added before
// automatic rendering, the encoder filter and its interfaces, the settings
// record, the object-table entry.
//
// An instance is used from one thread (the program's window thread); it has
// no lock. Every interface member holds one reference of its own; teardown
// removes the filters from the graph and releases every member.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brantel/brantel.h"
#include "com/com.h"
#include "contract/mpeg2parameter.h"
#include "media/media.h"

namespace brantel {

// Window message announcing graph events (WM_USER + 20).
constexpr UINT kGraphNotifyMessage = WM_USER + 20;
// Preview seeks land on the asked picture: the source starts at the key
// frame before it and the decoder drops what lies before the position, so a
// paused preview, its snapshot and the reported position are that picture.
constexpr DWORD kSeekFlags = AM_SEEKING_AbsolutePositioning;
// While a slider is dragged: the key frame at or before the position, which
// shows at once (the graph reports the key frame's time as the position).
constexpr DWORD kScrubFlags = AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame;
// A conversion's range is cut to the frame: the source decodes from the key
// frame before the start and drops what lies before it.
constexpr DWORD kRangeFlags = AM_SEEKING_AbsolutePositioning;
// How long a state query may wait.
constexpr LONG kStateQueryTimeoutMs = 10;
// How long a snapshot waits for a pause or seek still in progress (an
// exact seek in a long group of pictures decodes up to its position).
constexpr LONG kSnapshotWaitMs = 10000;
// A seek to the end lands this far before it at least (half a frame when
// the frame time is known), on the last picture.
constexpr LONGLONG kEndMargin = 10000;  // 1 ms

class GraphPlayer {
public:
    GraphPlayer() = default;
    virtual ~GraphPlayer();
    GraphPlayer(const GraphPlayer &) = delete;
    GraphPlayer &operator=(const GraphPlayer &) = delete;

    // Creates the Filter Graph Manager and acquires the control interfaces;
    // false when the graph exists already, cannot be created, or any
    // interface is missing.
    virtual bool CreateGraph();
    // Releases everything held; the object is then without graph.
    virtual void ReleaseGraph();
    // Releases the current graph and takes `graph` instead (null: none).
    virtual bool AttachGraph(IGraphBuilder *graph);

    bool HasGraph() const { return static_cast<bool>(graphBuilder_); }

    // Playback: true at once when already in the asked state.
    bool Run();
    bool Pause();
    bool Stop();
    // True when the state query succeeds and reports `state` (or a
    // transition toward it).
    bool IsInState(FILTER_STATE state) const;
    // Waits (bounded) until a state change has completed in `state`; for
    // callers that need the renderer's picture right after a pause or seek.
    bool WaitForState(FILTER_STATE state, LONG timeoutMs = 5000) const;
    bool PauseAndWait() { return Pause() && WaitForState(State_Paused); }

    bool GetPosition(double *seconds) const;
    // To the picture at `seconds`; with `keyFrame`, to the key frame at or
    // before it instead (fast, for a dragged slider).
    bool SetPosition(double seconds, bool keyFrame = false);
    bool GetDuration(double *seconds) const;
    bool SetStartStop(double start, double stop);

    bool SetDisplayWindow(HWND window);
    bool ResizeVideoWindow(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
    // The stored size of the pictures (what encoders and "original size"
    // outputs work with).
    bool GetVideoSize(std::int32_t *width, std::int32_t *height) const;
    // The size the pictures are shown at: the stored height, the width of
    // the displayed aspect (the stored size for square pixels).
    bool GetDisplaySize(std::int32_t *width, std::int32_t *height) const;
    bool NotifyOwnerMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    bool SetNotifyWindow(HWND window);
    void SetCompletionCallback(BrantelCompletionCallback callback) { completion_ = callback; }
    BrantelCompletionCallback CompletionCallback() const { return completion_; }
    IMediaEventEx *MediaEvent() const { return mediaEvent_.Get(); }

    // The renderer's current picture written as a bitmap file, at the
    // displayed size.
    bool Snapshot(const char *bitmapPath) const;

    IGraphBuilder *Graph() const { return graphBuilder_.Get(); }
    IMediaControl *MediaControl() const { return mediaControl_.Get(); }

protected:
    // Queries the graph for the control interfaces; true when all came.
    bool AcquireControls();
    // The displayed aspect of the pictures the video renderer takes, from
    // its connection type; false for square pixels or without renderer.
    bool DisplayAspect(std::int64_t *x, std::int64_t *y) const;
    void ReleasePlayer();

    ComPtr<IGraphBuilder> graphBuilder_;
    ComPtr<IMediaControl> mediaControl_;
    ComPtr<IMediaEventEx> mediaEvent_;
    ComPtr<IBasicVideo> basicVideo_;
    ComPtr<IBasicAudio> basicAudio_;
    ComPtr<IVideoWindow> videoWindow_;
    ComPtr<IMediaSeeking> mediaSeeking_;
    DWORD objectTableCookie_ = 0;
    BrantelCompletionCallback completion_ = nullptr;
    // CreateGraph's own COM initialisation, undone at teardown so repeated
    // Create/Delete leave the thread's count where the program put it.
    bool comInitialised_ = false;
};

class GraphInstance : public GraphPlayer {
public:
    GraphInstance() = default;
    ~GraphInstance() override;

    bool CreateGraph() override;
    void ReleaseGraph() override;

    // Renders the source by its extension (pre-adding what some types need).
    // Of a source with several sound tracks only one is rendered: the one
    // chosen with SetAudioTrack, else the one flagged default, else the
    // first; the other sound pins of the splitter stay unconnected.
    bool RenderFile(const char *path);
    // The sound track (1 = the first) the next RenderFile renders; 0, or a
    // track the source does not have, takes the default rule.
    void SetAudioTrack(std::int32_t track) { audioTrack_ = track; }
    // The source's sound tracks as menu texts ("2: deu, AC-3 stereo
    // (default)"), in track order; false when the file cannot be opened by
    // the splitter. Needs a created graph (a temporary instance will do).
    bool ListAudioTracks(const char *path, std::vector<std::string> *texts);
    // The subtitles the next RenderFile draws into the pictures: subtitle
    // track `track` of the source (1 = its first), or the subtitle file
    // `file` when not empty; neither: none.
    void SetSubtitles(std::int32_t track, const std::string &file) {
        subtitleTrack_ = track;
        subtitleFile_ = file;
    }
    // Why the subtitles asked for are not drawn in the rendered graph, as a
    // sentence for the user; empty when they are, or none were asked for.
    const std::string &SubtitleProblem() const { return subtitleProblem_; }
    // The result of the last RenderFile: S_OK, or why it failed (the graph
    // manager's or the source's result; a partial render's success code).
    HRESULT LastRenderResult() const { return renderResult_; }
    // Replaces the two renderers by the encoder (or, audio only, the audio
    // renderer by the encoder, and the video renderer and the filters
    // between it and the splitter leave the graph, the splitter's video
    // output unconnected).
    bool ReplaceRenderWithEncoder(bool audioOnly);
    bool SetParameters(const Mpeg2Parameter *parameter);
    bool GetEncoderVersion(char *buffer);
    // An error event taken from the queue (EC_ERRORABORT and the like) and
    // the result it carried; the last one is kept for LastError.
    void RecordErrorEvent(long code, HRESULT result) {
        errorCode_ = code;
        errorResult_ = result;
    }
    // What went wrong in the graph: the last error event, and the encoder's
    // own reason when it has one. False when nothing went wrong.
    bool LastError(std::int32_t *code, std::int32_t *result, std::string *text);
    // With an encoder: the encoder's position; otherwise the playback position.
    bool GetCurrentPosition(double *seconds);
    void AddToObjectTable();

    // Takes `encoder` as the conversion's encoder filter without wiring it
    // (for diagnostics and tests that bring their own encoder).
    void AdoptEncoderFilter(IBaseFilter *encoder) { encoder_ = ComPtr<IBaseFilter>(encoder); }

    // Inspection, for tests and diagnostics.
    IBaseFilter *EncoderFilter() const { return encoder_.Get(); }
    IBaseFilter *NullRenderer() const { return nullRenderer_.Get(); }
    IBaseFilter *AviDecompressor() const { return aviDecompressor_.Get(); }
    IBaseFilter *ColourSpaceConverter() const { return colourConverter_.Get(); }
    IBaseFilter *RealMediaSplitter() const { return rmSplitter_.Get(); }
    IBaseFilter *RealMediaAudioDecoder() const { return rmAudioDecoder_.Get(); }
    IBaseFilter *RealMediaVideoDecoder() const { return rmVideoDecoder_.Get(); }
    const Mpeg2Parameter *SettingsRecord() const { return settings_.get(); }
    DWORD ObjectTableCookie() const { return objectTableCookie_; }

private:
    // `throughSplitter`: open the file with a splitter (`splitterInGraph`,
    // else a new FFmpeg splitter) and render one sound track; without it,
    // or when the splitter refuses the file, the graph renders the whole
    // file itself.
    bool PlainRender(const char *path, bool throughSplitter = true, IBaseFilter *splitterInGraph = nullptr);
    // Adds a file source for `path` connected to `splitterInGraph` (else to
    // a new FFmpeg splitter); on failure leaves nothing of its own behind
    // and returns null.
    ComPtr<IBaseFilter> OpenWithSplitter(const std::u16string &path, IBaseFilter *splitterInGraph = nullptr);
    // The track to render among those `splitter` offers (0: none).
    LONG ChosenTrack(IBaseFilter *splitter) const;
    // Renders every free output of `filter` except the sound pins of the
    // tracks not chosen; the graph's RenderFile result rules.
    HRESULT RenderOutputsWithOneTrack(IBaseFilter *filter);
    // Removes every filter downstream of `filter`.
    void RemoveDownstream(IBaseFilter *filter);
    bool RenderQuickTime(const char *path);
    // Lines drawn into the pictures stay readable in a frame of this size.
    void TellSubtitlesTheOutputSize(std::int32_t width, std::int32_t height);
    // RenderFile without the subtitles.
    bool RenderSource(const char *path);
    // Hands the chosen subtitles to the video decoder of the rendered graph.
    void ApplySubtitles(const char *path);
    void PreAdd(REFCLSID clsid, const char16_t *name, ComPtr<IBaseFilter> *member);
    void DropIfUnconnected(ComPtr<IBaseFilter> *member);
    void RemoveAllFilters();

    ComPtr<IBaseFilter> nullRenderer_;
    ComPtr<IBaseFilter> encoder_;
    ComPtr<IBaseFilter> rmSplitter_;
    ComPtr<IBaseFilter> rmAudioDecoder_;
    ComPtr<IBaseFilter> rmVideoDecoder_;
    ComPtr<IBaseFilter> aviDecompressor_;
    ComPtr<IBaseFilter> colourConverter_;
    ComPtr<IFFEncoderSettings> encoderSettings_;
    ComPtr<IFFEncoderInfo> encoderInfo_;
    HRESULT renderResult_ = S_OK;
    std::int32_t audioTrack_ = 0;
    std::int32_t subtitleTrack_ = 0;
    std::string subtitleFile_;
    std::string subtitleProblem_;
    long errorCode_ = 0;
    HRESULT errorResult_ = S_OK;
    std::unique_ptr<Mpeg2Parameter> settings_;
};

}  // namespace brantel
