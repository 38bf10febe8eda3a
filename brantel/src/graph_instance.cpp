/*
 * Builds and drives a DirectShow filter graph. GraphPlayer holds the graph and its control
 * interfaces for state changes, seeking, placing the video window and taking snapshots, and
 * GraphInstance uses those members for conversion. GraphInstance::RenderFile picks a route by file
 * extension: plain automatic rendering, pre-added decoders, a splitter with one chosen audio
 * track, or a dedicated source for mov files. It then hands subtitles to each filter in the graph
 * that can burn them. ReplaceRenderWithEncoder must follow a successful render, because it swaps
 * the renderers that rendering chose for the encoder filter; SetParameters then configures that
 * encoder and registers the graph in the running object table. ReleaseGraph undoes this in order:
 * filters leave the graph, member filter pointers drop, the table entry is revoked, and COM is
 * uninitialised last.
 */
#include "graph_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "mediaff/subtitles.h"
#include "util.h"

namespace brantel {

namespace {

// Filters the conversion and the source types add by class id.
constexpr CLSID CLSID_RealMediaSplitter{0xE21BE468, 0x5C18, 0x43EB, {0xB0, 0xCC, 0xDB, 0x93, 0xA8, 0x47, 0xD7, 0x69}};
// The two decoders are pre-added for rm and rmvb files so automatic rendering can pick them; each
// is dropped again when left unconnected.
constexpr CLSID CLSID_RealMediaAudioDecoder{0x941A4793, 0xA705, 0x4312, {0x8D, 0xFC, 0xC1, 0x1C, 0xA0, 0x5F, 0x39, 0x7E}};
constexpr CLSID CLSID_RealMediaVideoDecoder{0x238D0F23, 0x5DC9, 0x45A6, {0x9B, 0xE2, 0x66, 0x61, 0x60, 0xC3, 0x24, 0xDD}};
// CLSID_FfSplitter is the splitter OpenWithSplitter creates when no splitter is pre-added;
// CLSID_QuickTimeSource is the only source RenderQuickTime tries.
constexpr CLSID CLSID_FfSplitter{0x8A3C6F10, 0x5E2B, 0x4C1D, {0x9B, 0x7A, 0x56, 0x45, 0x52, 0x4C, 0x49, 0x4E}};
constexpr CLSID CLSID_QuickTimeSource{0xE41C6AFE, 0x738D, 0x4A56, {0x95, 0x7C, 0xC3, 0x52, 0xF4, 0x1B, 0x32, 0x75}};

// A graph holds few filters; teardown gives up after this many.
constexpr int kMaxFiltersRemoved = 31;

// Only the bytes A to Z change. Every other byte passes through, including those of multi-byte
// UTF-8 sequences, so names compare case-insensitively only for ASCII letters.
std::string LowerAscii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// An empty pointer means the class could not be created in-process, for instance because it is not
// registered; callers treat that as the filter being unavailable.
ComPtr<IBaseFilter> CreateFilter(REFCLSID clsid) {
    ComPtr<IBaseFilter> filter;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()))) return {};
    return filter;
}

// Pins of a filter, in the filter's order.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter *filter) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (!filter || FAILED(filter->EnumPins(e.PutAddr())) || !e) return pins;
    for (;;) {
        IPin *pin = nullptr;
        ULONG fetched = 0;
        // Enumeration ends at the first result other than S_OK, so an enumerator that falls out of
        // sync yields only the pins fetched so far.
        if (e->Next(1, &pin, &fetched) != S_OK || !pin) break;
        pins.emplace_back(pin, false);
    }
    return pins;
}

bool PinDirectionIs(IPin *pin, PIN_DIRECTION direction) {
    PIN_DIRECTION d;
    // A pin that cannot report its direction matches neither direction.
    return SUCCEEDED(pin->QueryDirection(&d)) && d == direction;
}

bool IsConnected(IPin *pin) {
    ComPtr<IPin> peer;
    // ConnectedTo fails on an unconnected pin; both a failure and a null peer count as free.
    return SUCCEEDED(pin->ConnectedTo(peer.PutAddr())) && peer;
}

ComPtr<IPin> FirstPin(IBaseFilter *filter, PIN_DIRECTION direction) {
    for (auto &pin : PinsOf(filter))
        if (PinDirectionIs(pin.Get(), direction)) return pin;
    return {};
}

// Finds where a freed chain can be reconnected: outputs already feeding something are skipped, so
// a splitter's other connections are left alone.
ComPtr<IPin> FirstFreeOutput(IBaseFilter *filter) {
    for (auto &pin : PinsOf(filter))
        if (PinDirectionIs(pin.Get(), PINDIR_OUTPUT) && !IsConnected(pin.Get())) return pin;
    return {};
}

bool HasOutputPin(IBaseFilter *filter) { return static_cast<bool>(FirstPin(filter, PINDIR_OUTPUT)); }

// Decides whether a pre-added or source filter took part in rendering; a filter whose pins cannot
// be enumerated counts as unconnected.
bool AnyPinConnected(IBaseFilter *filter) {
    for (auto &pin : PinsOf(filter))
        if (IsConnected(pin.Get())) return true;
    return false;
}

// Whether the pin offers a type of the given major type.
bool OffersMajorType(IPin *pin, const GUID &major) {
    // Uses the pin's offered types, not its connection type, so it also answers for pins that are
    // not connected.
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(pin->EnumMediaTypes(e.PutAddr())) || !e) return false;
    bool found = false;
    for (;;) {
        AM_MEDIA_TYPE *mt = nullptr;
        ULONG fetched = 0;
        if (e->Next(1, &mt, &fetched) != S_OK || !mt) break;
        // Each enumerated type is freed before the next is fetched, and the loop stops at the
        // first match; a pin whose enumeration fails offers nothing.
        found = found || mt->majortype == major;
        DeleteMediaType(mt);
        if (found) break;
    }
    return found;
}

// The filter's name as lower-case 8-bit text; false when it has none.
bool LowerFilterName(IBaseFilter *filter, std::string *name) {
    FILTER_INFO info{};
    // QueryFilterInfo hands back a reference to the graph along with the name; it is released at
    // once because only the name is needed.
    if (FAILED(filter->QueryFilterInfo(&info))) return false;
    if (info.pGraph) info.pGraph->Release();
    std::string text = WideToUtf8(info.achName);
    // A name longer than 1000 bytes is refused rather than cut, so ReplaceRenderWithEncoder's
    // renderer search fails on such a filter.
    if (text.size() > 1000) return false;
    *name = LowerAscii(text);
    return true;
}

// The filters feeding `filter`, through every connected input, to the sources.
void AncestorsOf(IBaseFilter *filter, std::vector<ComPtr<IBaseFilter>> *found) {
    // Depth-first over the input pins. The list doubles as the visited set, so a filter reached by
    // two paths appears once.
    for (auto &pin : PinsOf(filter)) {
        if (!PinDirectionIs(pin.Get(), PINDIR_INPUT)) continue;
        ComPtr<IPin> peer;
        if (FAILED(pin->ConnectedTo(peer.PutAddr())) || !peer) continue;
        PIN_INFO info{};
        if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) continue;
        ComPtr<IBaseFilter> up(info.pFilter, false);
        // The size check comes before the push, so the list stops at 32 entries
        // (kMaxFiltersRemoved plus one), and every deeper call then returns at once.
        if (found->size() > static_cast<std::size_t>(kMaxFiltersRemoved)) return;
        if (std::any_of(found->begin(), found->end(), [&](const auto &f) { return f.Get() == up.Get(); })) continue;
        found->push_back(up);
        AncestorsOf(up.Get(), found);
    }
}

// The filter at the other end of the first connected input of `filter`.
ComPtr<IBaseFilter> UpstreamOf(IBaseFilter *filter) {
    // Only the first connected input counts, so a filter with several inputs reports just one
    // upstream filter. A failing QueryPinInfo ends the search with no result instead of trying the
    // next input.
    for (auto &pin : PinsOf(filter)) {
        if (!PinDirectionIs(pin.Get(), PINDIR_INPUT)) continue;
        ComPtr<IPin> peer;
        if (FAILED(pin->ConnectedTo(peer.PutAddr())) || !peer) continue;
        PIN_INFO info{};
        if (FAILED(peer->QueryPinInfo(&info))) return {};
        return ComPtr<IBaseFilter>(info.pFilter, false);
    }
    return {};
}

// Unlike LowerFilterName, an overlong pin name is cut to 1000 bytes. A failing query gives an
// empty name, which the encoder's pin sort treats as not a video input.
std::string PinNameLower(IPin *pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return {};
    if (info.pFilter) info.pFilter->Release();
    std::string text = WideToUtf8(info.achName);
    if (text.size() > 1000) text.resize(1000);
    return LowerAscii(text);
}

}  // namespace

// ---- GraphPlayer ---------------------------------------------------------

GraphPlayer::~GraphPlayer() { ReleasePlayer(); }

// COM is initialised once per object. The flag records only a successful call, so ReleasePlayer
// balances exactly that call with CoUninitialize.
bool GraphPlayer::CreateGraph() {
    if (!comInitialised_) comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    // A graph already held is not replaced: the call fails and leaves it as it is.
    if (graphBuilder_) return false;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graphBuilder_.PutVoid()))) {
        // Clears whatever the failed creation left in the out-parameter, so later checks see no
        // graph.
        graphBuilder_ = nullptr;
        return false;
    }
    return AcquireControls();
}

// For GraphPlayer, releasing the graph and releasing the player are the same step.
void GraphPlayer::ReleaseGraph() { ReleasePlayer(); }

bool GraphPlayer::AttachGraph(IGraphBuilder *graph) {
    // Any held graph is released first; a null graph leaves the player empty and still reports
    // success.
    ReleaseGraph();
    if (!graph) return true;
    graphBuilder_ = ComPtr<IGraphBuilder>(graph);
    return AcquireControls();
}

bool GraphPlayer::AcquireControls() {
    bool ok = true;
    // Each query runs even after an earlier one failed, because the call stands before && ok.
    // Every interface that exists is therefore held, and the result says whether all of them were.
    ok = SUCCEEDED(graphBuilder_->QueryInterface(IID_IMediaControl, mediaControl_.PutVoid())) && ok;
    ok = SUCCEEDED(graphBuilder_->QueryInterface(IID_IMediaEventEx, mediaEvent_.PutVoid())) && ok;
    ok = SUCCEEDED(graphBuilder_->QueryInterface(IID_IBasicVideo, basicVideo_.PutVoid())) && ok;
    ok = SUCCEEDED(graphBuilder_->QueryInterface(IID_IBasicAudio, basicAudio_.PutVoid())) && ok;
    ok = SUCCEEDED(graphBuilder_->QueryInterface(IID_IVideoWindow, videoWindow_.PutVoid())) && ok;
    const bool seeking = SUCCEEDED(graphBuilder_->QueryInterface(IID_IMediaSeeking, mediaSeeking_.PutVoid()));
    // Positions and durations are then read and set in media time (100-nanosecond units), which
    // RefTimeToSeconds and SecondsToRefTime convert. A graph without seeking fails the whole
    // acquisition.
    if (seeking && mediaSeeking_) mediaSeeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    return ok && seeking;
}

void GraphPlayer::ReleasePlayer() {
    mediaSeeking_ = nullptr;
    mediaControl_ = nullptr;
    mediaEvent_ = nullptr;
    basicVideo_ = nullptr;
    basicAudio_ = nullptr;
    // The video window is hidden and detached from its owner and message drain before release, so
    // it stops being a child of the application's window and stops forwarding messages there.
    if (videoWindow_) {
        videoWindow_->put_Visible(OAFALSE);
        videoWindow_->put_MessageDrain(0);
        videoWindow_->put_Owner(0);
        videoWindow_ = nullptr;
    }
    graphBuilder_ = nullptr;
    if (comInitialised_) {
        comInitialised_ = false;
        CoUninitialize();
    }
}

// Waits up to kStateQueryTimeoutMs. A transition still in progress compares its target state, so
// Run, Pause and Stop treat a pending change to the wanted state as already done.
bool GraphPlayer::IsInState(FILTER_STATE state) const {
    if (!mediaControl_) return false;
    OAFilterState current = 0;
    // VFW_S_STATE_INTERMEDIATE is a success that names the target state.
    if (FAILED(mediaControl_->GetState(kStateQueryTimeoutMs, &current))) return false;
    return current == static_cast<OAFilterState>(state);
}

bool GraphPlayer::WaitForState(FILTER_STATE state, LONG timeoutMs) const {
    if (!mediaControl_) return false;
    OAFilterState current = 0;
    // Stricter than IsInState: only a completed change (S_OK) counts, so VFW_S_STATE_INTERMEDIATE
    // after the timeout returns false even when the target matches.
    const HRESULT hr = mediaControl_->GetState(timeoutMs, &current);
    return hr == S_OK && current == static_cast<OAFilterState>(state);
}

bool GraphPlayer::Run() {
    if (!graphBuilder_ || !mediaControl_) return false;
    // The call is skipped when the graph already is in the state or is heading there. Run may
    // return S_FALSE while filters are still starting, and SUCCEEDED counts that as success.
    if (IsInState(State_Running)) return true;
    return SUCCEEDED(mediaControl_->Run());
}

bool GraphPlayer::Pause() {
    if (!graphBuilder_ || !mediaControl_) return false;
    if (IsInState(State_Paused)) return true;
    return SUCCEEDED(mediaControl_->Pause());
}

bool GraphPlayer::Stop() {
    if (!graphBuilder_ || !mediaControl_) return false;
    if (IsInState(State_Stopped)) return true;
    return SUCCEEDED(mediaControl_->Stop());
}

bool GraphPlayer::GetPosition(double *seconds) const {
    if (!mediaSeeking_ || !seconds) return false;
    LONGLONG position = 0;
    if (FAILED(mediaSeeking_->GetCurrentPosition(&position))) return false;
    *seconds = RefTimeToSeconds(position);
    return true;
}

bool GraphPlayer::SetPosition(double seconds, bool keyFrame) {
    if (!mediaSeeking_) return false;
    LONGLONG position = SecondsToRefTime(seconds);
    // The end of the source (a knob or end handle at the far right) is its
    // last picture: no picture begins at the duration itself, and a paused
    // preview would go on showing the one before the seek.
    LONGLONG duration = 0;
    // Example: a 10 s file at 25 pictures per second has AvgTimePerFrame 0.04, so half a frame is
    // 0.02 s, or 200000 units. The latest seek target is then 10 s minus the larger of that and
    // kEndMargin. Positions of 0 or below pass through unchanged.
    if (position > 0 && SUCCEEDED(mediaSeeking_->GetDuration(&duration)) && duration > 0) {
        REFTIME frame = 0;
        // A frame time outside 0 to 10 seconds, or none from the renderer, is taken as unknown,
        // and only kEndMargin applies.
        if (!basicVideo_ || FAILED(basicVideo_->get_AvgTimePerFrame(&frame)) || !(frame > 0 && frame < 10)) frame = 0;
        const LONGLONG lastPicture = duration - std::max<LONGLONG>(SecondsToRefTime(frame / 2), kEndMargin);
        // The clamp never yields a negative position, even for a duration shorter than the margin.
        if (position > lastPicture) position = std::max<LONGLONG>(lastPicture, 0);
    }
    // keyFrame selects kScrubFlags instead of kSeekFlags; the stop position is left untouched.
    return SUCCEEDED(mediaSeeking_->SetPositions(&position, keyFrame ? kScrubFlags : kSeekFlags, nullptr,
                                                 AM_SEEKING_NoPositioning));
}

bool GraphPlayer::GetDuration(double *seconds) const {
    if (!mediaSeeking_ || !seconds) return false;
    LONGLONG duration = 0;
    if (FAILED(mediaSeeking_->GetDuration(&duration))) return false;
    *seconds = RefTimeToSeconds(duration);
    return true;
}

bool GraphPlayer::SetStartStop(double start, double stop) {
    if (!mediaSeeking_) return false;
    // A range that holds nothing of the file is the caller's mistake: it is
    // refused and the range set before stays, rather than the conversion
    // completing with an empty output. A stop past the end (any length,
    // infinity included) means "to the end" and is kept.
    if (!std::isfinite(start) || std::isnan(stop) || start < 0 || stop < 0) return false;
    // The comparison runs on converted values, so a start and stop that round to the same unit are
    // refused too; start 5 with stop 3 is refused here.
    LONGLONG startTime = SecondsToRefTime(start);
    LONGLONG stopTime = SecondsToRefTime(stop);
    if (startTime >= stopTime) return false;
    LONGLONG duration = 0;
    // When the duration is unknown or not positive, only the start-before-stop rule applies.
    if (SUCCEEDED(mediaSeeking_->GetDuration(&duration)) && duration > 0 && startTime >= duration) return false;
    // Both ends use kRangeFlags, so start and stop are set in one call.
    return SUCCEEDED(mediaSeeking_->SetPositions(&startTime, kRangeFlags, &stopTime, kRangeFlags));
}

bool GraphPlayer::SetDisplayWindow(HWND window) {
    if (!videoWindow_) return false;
    // The window stays hidden while it is reparented, sized to the owner's whole client area and
    // made a clipping child. With a null owner it is detached and left hidden.
    videoWindow_->put_Visible(OAFALSE);
    videoWindow_->put_Owner(ToOAHWND(window));
    RECT client{};
    platform::GetClientRect(window, &client);
    videoWindow_->SetWindowPosition(0, 0, client.right - client.left, client.bottom - client.top);
    videoWindow_->put_WindowStyle(static_cast<long>(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    // Mouse and keyboard messages the video window receives are forwarded to the owner.
    videoWindow_->put_MessageDrain(ToOAHWND(window));
    if (window) videoWindow_->put_Visible(OATRUE);
    return true;
}

bool GraphPlayer::ResizeVideoWindow(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
    if (!videoWindow_) return false;
    long visible = OATRUE;
    // Visibility is read first and restored afterwards, so a hidden window stays hidden; an
    // unreadable state is taken as visible. The window is hidden while its four edges change.
    if (FAILED(videoWindow_->get_Visible(&visible))) visible = OATRUE;
    videoWindow_->put_Visible(OAFALSE);
    videoWindow_->put_Left(left);
    videoWindow_->put_Top(top);
    videoWindow_->put_Width(width);
    videoWindow_->put_Height(height);
    videoWindow_->put_Visible(visible);
    return true;
}

bool GraphPlayer::GetVideoSize(std::int32_t *width, std::int32_t *height) const {
    if (!basicVideo_ || !width || !height) return false;
    long w = 0, h = 0;
    if (FAILED(basicVideo_->GetVideoSize(&w, &h))) return false;
    *width = static_cast<std::int32_t>(w);
    *height = static_cast<std::int32_t>(h);
    return true;
}

// Returns false when the enumeration ends without a filter that answers IBasicVideo and has an
// input pin.
bool GraphPlayer::DisplayAspect(std::int64_t *x, std::int64_t *y) const {
    if (!graphBuilder_) return false;
    ComPtr<IEnumFilters> e;
    if (FAILED(graphBuilder_->EnumFilters(e.PutAddr())) || !e) return false;
    for (;;) {
        IBaseFilter *raw = nullptr;
        ULONG fetched = 0;
        if (e->Next(1, &raw, &fetched) != S_OK || !raw) return false;
        ComPtr<IBaseFilter> filter(raw, false);
        // The video renderer is the filter that answers for the picture.
        ComPtr<IBasicVideo> video;
        if (FAILED(filter->QueryInterface(IID_IBasicVideo, video.PutVoid())) || !video) continue;
        ComPtr<IPin> input = FirstPin(filter.Get(), PINDIR_INPUT);
        if (!input) continue;
        AM_MEDIA_TYPE mt{};
        if (FAILED(input->ConnectionMediaType(&mt))) continue;
        bool found = false;
        if (mt.formattype == FORMAT_VideoInfo2 && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
            const auto *v2 = reinterpret_cast<const VIDEOINFOHEADER2 *>(mt.pbFormat);
            if (v2->dwPictAspectRatioX > 0 && v2->dwPictAspectRatioY > 0) {
                *x = v2->dwPictAspectRatioX;
                *y = v2->dwPictAspectRatioY;
                found = true;
            }
        }
        // FreeMediaType releases the format block that ConnectionMediaType allocated; the type
        // itself lives on the stack.
        FreeMediaType(mt);
        // Only the first such filter is asked. A plain VIDEOINFOHEADER connection or a zero ratio
        // ends the search with false rather than trying another renderer.
        return found;
    }
}

bool GraphPlayer::GetDisplaySize(std::int32_t *width, std::int32_t *height) const {
    if (!GetVideoSize(width, height)) return false;
    std::int64_t x = 0, y = 0;
    // Without a displayed aspect the stored size stands, so the result equals GetVideoSize; only
    // the width is ever corrected.
    if (DisplayAspect(&x, &y)) *width = DisplayedWidth(*width, *height, x, y);
    return true;
}

bool GraphPlayer::NotifyOwnerMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!videoWindow_) return false;
    return SUCCEEDED(videoWindow_->NotifyOwnerMessage(ToOAHWND(window), static_cast<long>(message),
                                                      static_cast<LONG_PTR>(wparam), static_cast<LONG_PTR>(lparam)));
}

bool GraphPlayer::SetNotifyWindow(HWND window) {
    if (!mediaEvent_) return false;
    // Graph events are posted to the window as kGraphNotifyMessage with 0 as the parameter; a null
    // window stops the notifications.
    mediaEvent_->SetNotifyWindow(ToOAHWND(window), static_cast<long>(kGraphNotifyMessage), 0);
    return true;
}

bool GraphPlayer::Snapshot(const char *bitmapPath) const {
    if (!basicVideo_ || !bitmapPath) return false;
    // Right after a pause or a seek the renderer may not hold the picture
    // yet; let a pending state change finish (bounded) before asking.
    // A picture still on its way (a seek far from a key frame decodes for
    // a while) is not replaced by the one shown before the seek.
    if (mediaControl_) {
        OAFilterState state = 0;
        // A zero-timeout query comes first. Only when a change is pending does it wait up to
        // kSnapshotWaitMs, and if the change is still pending nothing is saved.
        if (mediaControl_->GetState(0, &state) == VFW_S_STATE_INTERMEDIATE &&
            mediaControl_->GetState(kSnapshotWaitMs, &state) == VFW_S_STATE_INTERMEDIATE)
            return false;
    }
    long size = 0;
    // GetCurrentImage is called twice: with a null buffer it reports the packed bitmap's size,
    // then it fills a buffer of that size.
    if (FAILED(basicVideo_->GetCurrentImage(&size, nullptr)) || size <= 0) return false;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
    long filled = size;
    if (FAILED(basicVideo_->GetCurrentImage(&filled, reinterpret_cast<long *>(image.data())))) return false;
    // Pixels that are not square: the picture as it is seen (a 16:9 PAL
    // capture stored 720x576 is saved 1024x576).
    std::int64_t x = 0, y = 0;
    if (image.size() >= sizeof(BITMAPINFOHEADER) && DisplayAspect(&x, &y)) {
        BITMAPINFOHEADER h;
        std::memcpy(&h, image.data(), sizeof h);
        // Top-down bitmaps carry a negative height, so the magnitude is used for the aspect. The
        // header is read by copy because the vector's bytes need not be aligned for it.
        const std::int32_t shownWidth = DisplayedWidth(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, x, y);
        std::vector<std::uint8_t> shown;
        // When stretching fails, the image is saved at its stored width instead.
        if (shownWidth != h.biWidth && StretchBitmapWidth(image, shownWidth, &shown)) image.swap(shown);
    }
    return WriteBitmapFile(bitmapPath, image.data(), image.size());
}

// ---- GraphInstance -------------------------------------------------------

GraphInstance::~GraphInstance() { GraphInstance::ReleaseGraph(); }

bool GraphInstance::CreateGraph() {
    settings_ = std::make_unique<Mpeg2Parameter>();
    // Settings start all zero on every call, even when a graph is already held and the call then
    // fails.
    std::memset(settings_.get(), 0, sizeof(Mpeg2Parameter));
    if (!comInitialised_) comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    if (graphBuilder_) return false;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graphBuilder_.PutVoid()))) {
        graphBuilder_ = nullptr;
        return false;
    }
    return AcquireControls();
}

void GraphInstance::RemoveAllFilters() {
    if (!graphBuilder_) return;
    // Streaming threads must be gone before their filters leave the graph.
    if (mediaControl_ && !IsInState(State_Stopped)) mediaControl_->Stop();
    ComPtr<IEnumFilters> e;
    if (FAILED(graphBuilder_->EnumFilters(e.PutAddr())) || !e) return;
    // After each successful removal the enumerator is reset, because the graph's list changed
    // beneath it and the next filter is again at the front. A filter that refuses removal is
    // stepped over, and visited caps the loop at kMaxFiltersRemoved fetches.
    int resyncs = 0;
    for (int visited = 0; visited < kMaxFiltersRemoved;) {
        IBaseFilter *raw = nullptr;
        ULONG fetched = 0;
        HRESULT hr = e->Next(1, &raw, &fetched);
        // An out-of-sync enumerator is reset up to kMaxFiltersRemoved times; after that, the
        // out-of-sync result ends the loop like any other failure.
        if (hr == VFW_E_ENUM_OUT_OF_SYNC && ++resyncs <= kMaxFiltersRemoved) {
            e->Reset();
            continue;
        }
        if (hr != S_OK || !raw) break;
        ComPtr<IBaseFilter> filter(raw, false);
        ++visited;
        if (SUCCEEDED(graphBuilder_->RemoveFilter(filter.Get()))) e->Reset();
    }
}

void GraphInstance::ReleaseGraph() {
    // Filters leave the graph while it is still held. The member filter pointers then drop, the
    // table entry is revoked, and ReleasePlayer releases the graph and balances COM last.
    RemoveAllFilters();
    settings_.reset();
    encoderSettings_ = nullptr;
    encoderInfo_ = nullptr;
    encoder_ = nullptr;
    rmSplitter_ = nullptr;
    rmAudioDecoder_ = nullptr;
    rmVideoDecoder_ = nullptr;
    aviDecompressor_ = nullptr;
    colourConverter_ = nullptr;
    nullRenderer_ = nullptr;
    // A zero cookie means nothing was registered, so Revoke runs only for an entry
    // AddToObjectTable made.
    if (objectTableCookie_ != 0) {
        ComPtr<IRunningObjectTable> table;
        if (SUCCEEDED(GetRunningObjectTable(0, table.PutAddr())) && table) table->Revoke(objectTableCookie_);
        objectTableCookie_ = 0;
    }
    ReleasePlayer();
}

bool GraphInstance::PlainRender(const char *path, bool throughSplitter, IBaseFilter *splitterInGraph) {
    const std::size_t length = std::strlen(path);
    // Paths are counted in UTF-8 bytes. An empty path, or one of kMaxPathBytes bytes or more, is
    // refused with E_INVALIDARG before any filter is added.
    if (length == 0 || length >= kMaxPathBytes) {
        renderResult_ = E_INVALIDARG;
        return false;
    }
    const std::u16string wide = Utf8ToWide(path);
    if (throughSplitter) {
        // When the splitter opens the file, its outputs are rendered and this call does not fall
        // back to RenderFile. Only when the splitter cannot open the file does the code below run.
        if (ComPtr<IBaseFilter> splitter = OpenWithSplitter(wide, splitterInGraph)) {
            renderResult_ = RenderOutputsWithOneTrack(splitter.Get());
            if (FAILED(renderResult_)) {
                // Nothing rendered: take out what this call put in (a
                // pre-added splitter stays, unconnected, for its owner).
                ComPtr<IBaseFilter> source = UpstreamOf(splitter.Get());
                RemoveDownstream(splitter.Get());
                // The source was looked up before the splitter leaves the graph, because
                // afterwards the splitter's input no longer leads to it.
                if (!splitterInGraph) graphBuilder_->RemoveFilter(splitter.Get());
                if (source) graphBuilder_->RemoveFilter(source.Get());
            }
            // VFW_S_PARTIAL_RENDER is not FAILED, so a partial render keeps its filters in the
            // graph but still returns false.
            return renderResult_ == S_OK;
        }
    }
    // Partial renders (a stream without a decoder) count as failure.
    renderResult_ = graphBuilder_->RenderFile(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr);
    return renderResult_ == S_OK;
}

ComPtr<IBaseFilter> GraphInstance::OpenWithSplitter(const std::u16string &path, IBaseFilter *splitterInGraph) {
    ComPtr<IBaseFilter> source;
    const LPCWSTR name = reinterpret_cast<LPCWSTR>(path.c_str());
    // The path serves both as the file to load and as the source filter's name in the graph.
    if (FAILED(graphBuilder_->AddSourceFilter(name, name, source.PutAddr())) || !source) return {};
    // A pre-added splitter is used as given and never added again.
    ComPtr<IBaseFilter> splitter = splitterInGraph ? ComPtr<IBaseFilter>(splitterInGraph) : CreateFilter(CLSID_FfSplitter);
    if (splitter && (splitterInGraph || SUCCEEDED(graphBuilder_->AddFilter(splitter.Get(), u"FFmpeg Splitter")))) {
        ComPtr<IPin> out = FirstPin(source.Get(), PINDIR_OUTPUT);
        ComPtr<IPin> in = FirstPin(splitter.Get(), PINDIR_INPUT);
        // A splitter whose input is already connected makes the attempt fail rather than being
        // reconnected. ConnectDirect with no media type lets the two pins agree on one.
        if (out && in && !IsConnected(in.Get()) &&
            SUCCEEDED(graphBuilder_->ConnectDirect(out.Get(), in.Get(), nullptr)))
            return splitter;
        // On failure, a splitter this call added leaves the graph, a pre-added one stays, and the
        // source always leaves.
        if (!splitterInGraph) graphBuilder_->RemoveFilter(splitter.Get());
    }
    graphBuilder_->RemoveFilter(source.Get());
    return {};
}

LONG GraphInstance::ChosenTrack(IBaseFilter *splitter) const {
    ComPtr<IAudioTracks> tracks;
    // Returns 0, meaning no track chosen, when the filter offers no track interface or cannot
    // count its tracks.
    if (FAILED(splitter->QueryInterface(IID_IAudioTracks, tracks.PutVoid())) || !tracks) return 0;
    LONG count = 0;
    if (FAILED(tracks->GetTrackCount(&count))) return 0;
    // audioTrack_ counts from 1. With 3 tracks, an audioTrack_ of 2 is used, while 0 or 5 falls
    // back to the filter's default track.
    if (audioTrack_ >= 1 && audioTrack_ <= count) return audioTrack_;
    LONG track = 0;
    return SUCCEEDED(tracks->GetDefaultTrack(&track)) ? track : 0;
}

HRESULT GraphInstance::RenderOutputsWithOneTrack(IBaseFilter *filter) {
    ComPtr<IPin> chosen;
    ComPtr<IAudioTracks> tracks;
    const bool hasTracks = SUCCEEDED(filter->QueryInterface(IID_IAudioTracks, tracks.PutVoid())) && tracks;
    if (hasTracks) {
        const LONG track = ChosenTrack(filter);
        // A track whose pin cannot be fetched leaves no chosen pin.
        if (track > 0 && FAILED(tracks->GetTrackPin(track, chosen.PutAddr()))) chosen = nullptr;
    }
    int outputs = 0, rendered = 0;
    HRESULT firstError = VFW_E_CANNOT_RENDER;
    for (auto &pin : PinsOf(filter)) {
        if (!PinDirectionIs(pin.Get(), PINDIR_OUTPUT) || IsConnected(pin.Get())) continue;
        // With a track interface, every audio output other than the chosen pin is skipped, so when
        // no pin was chosen no audio is rendered at all. Outputs that offer no audio type are
        // rendered regardless.
        if (hasTracks && pin.Get() != chosen.Get() && OffersMajorType(pin.Get(), MEDIATYPE_Audio)) continue;
        ++outputs;
        const HRESULT hr = graphBuilder_->Render(pin.Get());
        if (SUCCEEDED(hr))
            ++rendered;
        else if (firstError == VFW_E_CANNOT_RENDER)
            firstError = hr;
    }
    // Example: three outputs tried and two rendered give VFW_S_PARTIAL_RENDER. None rendered gives
    // the first failure, and no output tried at all gives VFW_E_CANNOT_RENDER.
    if (outputs > 0 && rendered == outputs) return S_OK;
    if (rendered > 0) return VFW_S_PARTIAL_RENDER;
    return firstError;
}

// Depth-first: each filter beyond an output has its own followers removed before it leaves, so the
// deepest filters go first; `filter` itself stays in the graph.
void GraphInstance::RemoveDownstream(IBaseFilter *filter) {
    for (auto &pin : PinsOf(filter)) {
        if (!PinDirectionIs(pin.Get(), PINDIR_OUTPUT)) continue;
        ComPtr<IPin> peer;
        if (FAILED(pin->ConnectedTo(peer.PutAddr())) || !peer) continue;
        PIN_INFO info{};
        if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) continue;
        ComPtr<IBaseFilter> next(info.pFilter, false);
        RemoveDownstream(next.Get());
        graphBuilder_->RemoveFilter(next.Get());
    }
}

bool GraphInstance::ListAudioTracks(const char *path, std::vector<std::string> *texts) {
    if (!graphBuilder_ || !path || !texts) return false;
    const std::size_t length = std::strlen(path);
    if (length == 0 || length >= kMaxPathBytes) return false;
    ComPtr<IBaseFilter> splitter = OpenWithSplitter(Utf8ToWide(path));
    if (!splitter) return false;
    // The source is found while the splitter is still connected, so both can be removed once the
    // list is built.
    ComPtr<IBaseFilter> source = UpstreamOf(splitter.Get());
    ComPtr<IAudioTracks> tracks;
    LONG count = 0;
    const bool ok = SUCCEEDED(splitter->QueryInterface(IID_IAudioTracks, tracks.PutVoid())) && tracks &&
                    SUCCEEDED(tracks->GetTrackCount(&count));
    // The list is cleared once the splitter opened, even when no track interface is offered. A
    // failing GetTrackInfo ends the list early but still returns true.
    texts->clear();
    for (LONG t = 1; ok && t <= count; ++t) {
        AudioTrackInfo info{};
        if (FAILED(tracks->GetTrackInfo(t, &info))) break;
        texts->push_back(AudioTrackText(t, info.language, info.codec, info.layout, info.isDefault != FALSE));
    }
    // The probe's splitter and source both leave the graph before returning.
    graphBuilder_->RemoveFilter(splitter.Get());
    if (source) graphBuilder_->RemoveFilter(source.Get());
    return ok;
}

bool GraphInstance::RenderQuickTime(const char *path) {
    // renderResult_ moves through stages: E_INVALIDARG for an overlong path;
    // VFW_E_CANNOT_LOAD_SOURCE_FILTER while the source is missing, not added, or without a
    // file-loading interface; then Load's own result; then the first Render failure.
    renderResult_ = E_INVALIDARG;
    if (std::strlen(path) >= kMaxPathBytes) return false;
    const std::u16string wide = Utf8ToWide(path);
    renderResult_ = VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    ComPtr<IBaseFilter> source = CreateFilter(CLSID_QuickTimeSource);
    if (!source) return false;
    if (FAILED(graphBuilder_->AddFilter(source.Get(), u"CyberlinkQuicktimeSource"))) return false;
    // A source that could not open the file, or offers nothing to render,
    // is a failure: leaving it would report an unplayable file as rendered.
    bool ok = false;
    ComPtr<IFileSourceFilter> loader;
    if (SUCCEEDED(source->QueryInterface(IID_IFileSourceFilter, loader.PutVoid())) && loader) {
        // The source's own reason: a file it cannot parse is unreadable.
        renderResult_ = loader->Load(wide.c_str(), nullptr);
    }
    // Reached only when Load succeeded.
    if (SUCCEEDED(renderResult_) && loader) {
        int rendered = 0;
        ok = true;
        renderResult_ = S_OK;
        // One sound track, as for every other source.
        ComPtr<IAudioTracks> tracks;
        ComPtr<IPin> chosen;
        if (SUCCEEDED(source->QueryInterface(IID_IAudioTracks, tracks.PutVoid())) && tracks) {
            const LONG track = ChosenTrack(source.Get());
            if (track > 0 && FAILED(tracks->GetTrackPin(track, chosen.PutAddr()))) chosen = nullptr;
        }
        // Unlike RenderOutputsWithOneTrack, connected outputs are not skipped, and the first
        // failing Render stops the loop.
        for (auto &pin : PinsOf(source.Get())) {
            if (!PinDirectionIs(pin.Get(), PINDIR_OUTPUT)) continue;
            if (tracks && pin.Get() != chosen.Get() && OffersMajorType(pin.Get(), MEDIATYPE_Audio)) continue;
            if (const HRESULT hr = graphBuilder_->Render(pin.Get()); FAILED(hr)) {
                renderResult_ = hr;
                ok = false;
                break;
            }
            ++rendered;
        }
        // A source with no output to render, or with only unchosen audio outputs, fails with
        // VFW_E_CANNOT_RENDER.
        if (ok && rendered == 0) renderResult_ = VFW_E_CANNOT_RENDER;
        ok = ok && rendered > 0;
    }
    // The source leaves only when none of its pins got connected; after a failure on a later pin,
    // the chains already built stay.
    if (!ok && !AnyPinConnected(source.Get())) graphBuilder_->RemoveFilter(source.Get());
    return ok;
}

// Render tries filters already in the graph before others, so a pre-added filter is the first
// candidate for the streams it accepts.
void GraphInstance::PreAdd(REFCLSID clsid, const char16_t *name, ComPtr<IBaseFilter> *member) {
    ComPtr<IBaseFilter> filter = CreateFilter(clsid);
    // A filter that is not installed is simply not used.
    if (!filter || FAILED(graphBuilder_->AddFilter(filter.Get(), name))) return;
    *member = filter;
}

// Called after rendering: a pre-added filter that nothing used leaves the graph and its member is
// cleared, while a used one is kept for ReleaseGraph and ReplaceRenderWithEncoder.
void GraphInstance::DropIfUnconnected(ComPtr<IBaseFilter> *member) {
    if (!*member || AnyPinConnected(member->Get())) return;
    graphBuilder_->RemoveFilter(member->Get());
    *member = nullptr;
}

bool GraphInstance::RenderFile(const char *path) {
    // Any earlier subtitle problem is cleared first. Subtitles are set up only after a successful
    // render, so a failed render leaves no problem text.
    subtitleProblem_.clear();
    const bool rendered = RenderSource(path);
    if (rendered) ApplySubtitles(path);
    return rendered;
}

void GraphInstance::ApplySubtitles(const char *path) {
    // An external file wins over a track: with subtitleFile_ set, that file is passed with track
    // 0. Otherwise the media file itself is passed with subtitleTrack_ counted from 0, so a
    // subtitleTrack_ of 2 asks for embedded track 1.
    const bool wanted = !subtitleFile_.empty() || subtitleTrack_ > 0;
    const std::string file = !subtitleFile_.empty() ? subtitleFile_ : std::string(path);
    const LONG track = subtitleFile_.empty() && subtitleTrack_ > 0 ? subtitleTrack_ - 1 : 0;
    bool drawn = false, tried = false;
    ComPtr<IEnumFilters> e;
    if (graphBuilder_ && SUCCEEDED(graphBuilder_->EnumFilters(e.PutAddr())) && e) {
        for (;;) {
            IBaseFilter *raw = nullptr;
            ULONG fetched = 0;
            if (e->Next(1, &raw, &fetched) != S_OK || !raw) break;
            ComPtr<IBaseFilter> filter(raw, false);
            ComPtr<ISubtitleBurn> burn;
            if (FAILED(filter->QueryInterface(IID_ISubtitleBurn, burn.PutVoid())) || !burn) continue;
            // Every decoder is told, so none keeps an earlier choice.
            const HRESULT hr = burn->SetSubtitles(wanted ? file.c_str() : nullptr, track);
            // S_FALSE counts as the filter declining, not as a failure, and leaves tried
            // unchanged. When nothing is wanted, the call above only clears the filter's earlier
            // choice.
            if (!wanted || hr == S_FALSE) continue;
            tried = true;
            if (hr == S_OK) {
                drawn = true;
            } else if (subtitleProblem_.empty()) {
                // Only the first failing filter's own explanation is kept, read into a zeroed
                // 1024-byte buffer.
                char problem[1024] = {};
                burn->GetSubtitleProblem(problem, sizeof problem);
                subtitleProblem_ = problem;
            }
        }
    }
    // One filter that draws is enough, and it clears any problem text. Otherwise, when subtitles
    // were wanted and no filter tried or none explained, a general sentence names the file after
    // its last '/': /films/clip.mkv gives clip.mkv.
    if (drawn) {
        subtitleProblem_.clear();
    } else if (wanted && (!tried || subtitleProblem_.empty())) {
        std::string name = path;
        if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
        subtitleProblem_ = "Subtitles cannot be drawn into the pictures of " + name + ".";
    }
}

// Every filter with the subtitle interface learns the encoder's picture size; SetParameters calls
// this before passing the size to the encoder.
void GraphInstance::TellSubtitlesTheOutputSize(std::int32_t width, std::int32_t height) {
    ComPtr<IEnumFilters> e;
    if (!graphBuilder_ || FAILED(graphBuilder_->EnumFilters(e.PutAddr())) || !e) return;
    for (;;) {
        IBaseFilter *raw = nullptr;
        ULONG fetched = 0;
        if (e->Next(1, &raw, &fetched) != S_OK || !raw) break;
        ComPtr<IBaseFilter> filter(raw, false);
        ComPtr<ISubtitleBurn> burn;
        if (SUCCEEDED(filter->QueryInterface(IID_ISubtitleBurn, burn.PutVoid())) && burn) burn->SetOutputSize(width, height);
    }
}

bool GraphInstance::RenderSource(const char *path) {
    // E_UNEXPECTED marks a call without a graph or path; E_INVALIDARG marks a path without a
    // usable extension.
    renderResult_ = E_UNEXPECTED;
    if (!graphBuilder_ || !path) return false;
    renderResult_ = E_INVALIDARG;
    const std::optional<std::string> extension = LowerExtension(path);
    if (!extension) return false;
    const std::string &ext = *extension;
    bool result = false;
    // These extensions go straight to plain automatic rendering.
    if (ext == "mpeg" || ext == "mpg" || ext == "avi" || ext == "mp4" || ext == "3gp" || ext == "3g2" ||
        ext == "flv" || ext == "swf" || ext == "asf") {
        result = PlainRender(path);
    } else if (ext == "mov") {
        // Only the QuickTime source opens these; when it cannot, the file
        // cannot be rendered.
        return RenderQuickTime(path);
    } else if (ext == "wmv") {
        // wmv files get the decompressor and the colour converter pre-added as candidates;
        // whichever stays unconnected is dropped.
        PreAdd(CLSID_AVIDec, u"AVIDecompressor", &aviDecompressor_);
        PreAdd(CLSID_Colour, u"ColorSpaceConverter", &colourConverter_);
        result = PlainRender(path);
        DropIfUnconnected(&aviDecompressor_);
        DropIfUnconnected(&colourConverter_);
    } else if (ext == "rmvb" || ext == "rm") {
        // When the pre-added splitter for rm and rmvb is missing, PlainRender receives a null
        // splitter and creates CLSID_FfSplitter instead.
        PreAdd(CLSID_RealMediaSplitter, u"RealMedia SP", &rmSplitter_);
        PreAdd(CLSID_RealMediaAudioDecoder, u"RealMedia Audio Decoder", &rmAudioDecoder_);
        PreAdd(CLSID_RealMediaVideoDecoder, u"RealMedia Video Decoder", &rmVideoDecoder_);
        // The pre-added RealMedia splitter takes the file, not ours.
        result = PlainRender(path, true, rmSplitter_.Get());
        DropIfUnconnected(&rmSplitter_);
        DropIfUnconnected(&rmAudioDecoder_);
        DropIfUnconnected(&rmVideoDecoder_);
    }
    // Any failure, and any extension not listed above, ends in plain RenderFile on the same graph.
    if (!result) result = PlainRender(path);
    return result;
}

bool GraphInstance::ReplaceRenderWithEncoder(bool audioOnly) {
    if (!graphBuilder_) return false;
    // Find the two renderers automatic rendering chose.
    ComPtr<IBaseFilter> videoRenderer, audioRenderer;
    {
        ComPtr<IEnumFilters> e;
        if (FAILED(graphBuilder_->EnumFilters(e.PutAddr())) || !e) return false;
        for (;;) {
            IBaseFilter *raw = nullptr;
            ULONG fetched = 0;
            if (e->Next(1, &raw, &fetched) != S_OK || !raw) break;
            ComPtr<IBaseFilter> filter(raw, false);
            // A renderer is taken to be a filter with no output pin. Its kind comes from the types
            // its first input offers, and failing that from its name. Only the first of each kind
            // is kept, and the search stops once both are found.
            if (HasOutputPin(filter.Get())) continue;
            if (ComPtr<IPin> input = FirstPin(filter.Get(), PINDIR_INPUT)) {
                if (OffersMajorType(input.Get(), MEDIATYPE_Audio)) {
                    if (!audioRenderer) audioRenderer = filter;
                } else if (OffersMajorType(input.Get(), MEDIATYPE_Video)) {
                    if (!videoRenderer) videoRenderer = filter;
                }
            }
            std::string name;
            // A filter whose name cannot be read makes the whole replacement fail before anything
            // changes.
            if (!LowerFilterName(filter.Get(), &name)) return false;
            if (name.find("video renderer") != std::string::npos) {
                if (!videoRenderer) videoRenderer = filter;
            } else if (name.find("directsound") != std::string::npos) {
                if (!audioRenderer) audioRenderer = filter;
            }
            if (videoRenderer && audioRenderer) break;
        }
    }
    // Sound is what an audio-only output needs, a picture what the others
    // need; the other stream may be missing (songs, silent recordings).
    if (audioOnly ? !audioRenderer : !videoRenderer) return false;
    // Each renderer found must have a connected input, since the encoder takes over the filter
    // that feeds it.
    ComPtr<IBaseFilter> videoUpstream = videoRenderer ? UpstreamOf(videoRenderer.Get()) : ComPtr<IBaseFilter>();
    ComPtr<IBaseFilter> audioUpstream = audioRenderer ? UpstreamOf(audioRenderer.Get()) : ComPtr<IBaseFilter>();
    if ((videoRenderer && !videoUpstream) || (audioRenderer && !audioUpstream)) return false;

    // Sound alone needs no picture: the video chain down from where it
    // parts from the sound's (the splitter) leaves the graph, so nothing is
    // decoded for nothing; the splitter drops the packets of a pin left
    // unconnected. A chain that never meets the sound's keeps its decoder
    // and ends in a null renderer.
    std::vector<ComPtr<IBaseFilter>> videoChain;
    bool videoDropped = false;
    if (audioOnly && videoRenderer) {
        std::vector<ComPtr<IBaseFilter>> audioAncestors;
        // audioAncestors holds every filter feeding the sound. Walking up from the video
        // renderer's feeder, filters are collected until one that also feeds the sound; that one
        // stays and everything below it goes. If the walk reaches a source without meeting the
        // sound, or collects 32 filters, the chain is kept whole.
        AncestorsOf(audioRenderer.Get(), &audioAncestors);
        auto feedsSound = [&](IBaseFilter *f) {
            return std::any_of(audioAncestors.begin(), audioAncestors.end(),
                               [&](const auto &a) { return a.Get() == f; });
        };
        for (ComPtr<IBaseFilter> f = videoUpstream; f && videoChain.size() <= std::size_t{kMaxFiltersRemoved};
             f = UpstreamOf(f.Get())) {
            if (feedsSound(f.Get())) {
                videoDropped = true;
                break;
            }
            videoChain.push_back(f);
        }
        if (!videoDropped) videoChain.clear();
    }

    // The graph stops before filters leave it, so no streaming thread runs through them.
    if (!IsInState(State_Stopped) && mediaControl_) mediaControl_->Stop();
    // A renderer the graph keeps would leave the decoder's output taken.
    if (videoRenderer && FAILED(graphBuilder_->RemoveFilter(videoRenderer.Get()))) return false;
    videoRenderer = nullptr;
    if (audioRenderer && FAILED(graphBuilder_->RemoveFilter(audioRenderer.Get()))) return false;
    audioRenderer = nullptr;
    for (auto &f : videoChain) {
        if (FAILED(graphBuilder_->RemoveFilter(f.Get()))) return false;
        // Members naming a removed filter are cleared, so DropIfUnconnected and ReleaseGraph do
        // not act on a filter that is no longer in the graph.
        for (ComPtr<IBaseFilter> *member : {&aviDecompressor_, &colourConverter_, &rmVideoDecoder_})
            if (member->Get() == f.Get()) *member = nullptr;
    }
    videoChain.clear();

    // With the video chain dropped there is no video output to connect. Otherwise each feeder
    // needs a free output, which removing its renderer just freed.
    if (videoDropped) videoUpstream = nullptr;
    ComPtr<IPin> videoOut = videoUpstream ? FirstFreeOutput(videoUpstream.Get()) : ComPtr<IPin>();
    ComPtr<IPin> audioOut = audioUpstream ? FirstFreeOutput(audioUpstream.Get()) : ComPtr<IPin>();
    if ((videoUpstream && !videoOut) || (audioUpstream && !audioOut)) return false;

    // The encoder is stored in encoder_ as soon as it is in the graph, so SetParameters and
    // LastError can reach it even when the connections below fail.
    ComPtr<IBaseFilter> encoder = CreateFilter(CLSID_FFEncoder);
    if (!encoder || FAILED(graphBuilder_->AddFilter(encoder.Get(), u"FFEncoder"))) return false;
    encoder_ = encoder;

    ComPtr<IPin> nullInput;
    // A video chain that never met the sound still has an output; it ends in a null renderer so
    // the decoder's output is taken.
    if (audioOnly && videoOut) {
        ComPtr<IBaseFilter> sink = CreateFilter(CLSID_NullRenderer);
        if (!sink || FAILED(graphBuilder_->AddFilter(sink.Get(), u"Null Renderer"))) return false;
        nullRenderer_ = sink;
        nullInput = FirstPin(sink.Get(), PINDIR_INPUT);
        if (!nullInput) return false;
    }

    ComPtr<IPin> encoderVideoIn, encoderAudioIn;
    // An input whose name contains "video input" is the video input. Any other input is taken as
    // the audio input, and the last one found wins.
    for (auto &pin : PinsOf(encoder_.Get())) {
        if (!PinDirectionIs(pin.Get(), PINDIR_INPUT)) continue;
        if (PinNameLower(pin.Get()).find("video input") != std::string::npos)
            encoderVideoIn = pin;
        else
            encoderAudioIn = pin;
    }
    if (!encoderAudioIn || (!audioOnly && !encoderVideoIn)) return false;

    // Connect may insert converters between the pins, and a missing output counts as connected. In
    // audio-only mode, a remaining video output goes to the null renderer, not to the encoder.
    const HRESULT audioResult = audioOut ? graphBuilder_->Connect(audioOut.Get(), encoderAudioIn.Get()) : S_OK;
    const HRESULT videoResult =
        videoOut ? graphBuilder_->Connect(videoOut.Get(), audioOnly ? nullInput.Get() : encoderVideoIn.Get()) : S_OK;

    ComPtr<IMediaFilter> mediaFilter;
    // Without a reference clock the graph does not pace samples to real time, so the conversion
    // runs as fast as the filters allow.
    if (SUCCEEDED(graphBuilder_->QueryInterface(IID_IMediaFilter, mediaFilter.PutVoid())) && mediaFilter)
        mediaFilter->SetSyncSource(nullptr);

    // Only plain S_OK from both connections counts as success; the added filters stay in the graph
    // either way.
    return audioResult == S_OK && videoResult == S_OK;
}

bool GraphInstance::SetParameters(const Mpeg2Parameter *parameter) {
    if (!parameter) return false;
    if (!settings_) settings_ = std::make_unique<Mpeg2Parameter>();
    // The whole record is copied byte for byte, pointers included; forgetTexts then clears those
    // pointers.
    std::memcpy(settings_.get(), parameter, sizeof(Mpeg2Parameter));
    // The record's texts belong to the caller and are gone once this call
    // returns: the kept copy must not point at them.
    auto forgetTexts = [this] {
        settings_->SourcePath = settings_->OutputPath = nullptr;
        settings_->Reserved1 = settings_->Reserved2 = settings_->Title = nullptr;
    };
    // Without an encoder, the settings are kept but nothing is applied, and the call fails.
    if (!encoder_) {
        forgetTexts();
        return false;
    }
    // An encoder without the settings interface is accepted: the copy is kept and the call
    // succeeds, but the graph is not registered.
    if (FAILED(encoder_->QueryInterface(IID_IFFEncoderSettings, encoderSettings_.PutVoid())) || !encoderSettings_) {
        encoderSettings_ = nullptr;
        forgetTexts();
        return true;
    }
    const Mpeg2Parameter &p = *parameter;
    // Subtitle filters learn the output size before the encoder receives its settings.
    TellSubtitlesTheOutputSize(p.FrameWidth, p.FrameHeight);
    // The encoder copies each text; a missing one travels as empty text.
    auto text = [](const char *s) { return s ? s : ""; };
    IFFEncoderSettings *s = encoderSettings_.Get();
    s->SetOutputType(p.OutputType);
    s->SetFrameRateMode(p.FrameRateMode);
    s->SetAspectRatio(p.AspectRatio);
    s->SetVbrType(p.VbrType);
    s->SetChannelMode(p.ChannelMode);
    s->SetVideoBitsPerSec(p.VideoBitsPerSec);
    s->SetAudioBitsPerSec(p.AudioBitsPerSec);
    s->SetOutputPath(text(p.OutputPath));
    s->SetReserved1(text(p.Reserved1));
    s->SetReserved2(text(p.Reserved2));
    s->SetTitle(text(p.Title));
    s->SetMaxFileSize(p.MaxFileSize);
    s->SetFrameRate(p.FrameRate);
    s->SetFrameRateBase(p.FrameRateBase);
    s->SetFrameWidth(p.FrameWidth);
    s->SetFrameHeight(p.FrameHeight);
    s->SetOutputQuality(p.OutputQuality);
    s->SetKeepInputRatio(static_cast<LONG>(p.KeepInputRatio));
    s->SetReserved4(static_cast<LONG>(p.Reserved4));
    s->SetReversal(static_cast<LONG>(p.Reversal));
    s->SetSampleRate(p.SampleRate);
    s->SetVolumeScale(p.VolumeScale);
    s->SetThreeGpSize(p.ThreeGpSize);
    // The settings interface is held only for this call, and the graph enters the running object
    // table only after the settings were applied.
    encoderSettings_ = nullptr;
    forgetTexts();
    AddToObjectTable();
    return true;
}

bool GraphInstance::LastError(std::int32_t *code, std::int32_t *result, std::string *text) {
    std::string reason;
    if (encoder_) {
        // The info interface is fetched once and kept for later calls; a failed query leaves it
        // null and the reason empty.
        if (!encoderInfo_ &&
            (FAILED(encoder_->QueryInterface(IID_IFFEncoderInfo, encoderInfo_.PutVoid())) || !encoderInfo_))
            encoderInfo_ = nullptr;
        char buffer[1024] = {};
        if (encoderInfo_ && SUCCEEDED(encoderInfo_->GetLastErrorText(buffer, sizeof buffer))) reason = buffer;
    }
    // Nothing is reported, and no output is touched, when there is neither an error code nor an
    // encoder reason.
    if (errorCode_ == 0 && reason.empty()) return false;
    if (reason.empty()) {
        char fallback[64];
        // Example: an errorResult_ of 0x80004005 with no encoder text gives "the graph stopped
        // with error 0x80004005".
        std::snprintf(fallback, sizeof fallback, "the graph stopped with error 0x%08X",
                      static_cast<unsigned>(errorResult_));
        reason = fallback;
    }
    // Each output is optional, and null pointers are skipped.
    if (code) *code = static_cast<std::int32_t>(errorCode_);
    if (result) *result = static_cast<std::int32_t>(errorResult_);
    if (text) *text = reason;
    return true;
}

// The buffer's size is not passed, so GetVersionText alone decides how much is written.
bool GraphInstance::GetEncoderVersion(char *buffer) {
    if (!encoder_ || !buffer) return false;
    if (!encoderInfo_ &&
        (FAILED(encoder_->QueryInterface(IID_IFFEncoderInfo, encoderInfo_.PutVoid())) || !encoderInfo_)) {
        encoderInfo_ = nullptr;
        return false;
    }
    return SUCCEEDED(encoderInfo_->GetVersionText(buffer));
}

bool GraphInstance::GetCurrentPosition(double *seconds) {
    if (!seconds) return false;
    // Without an encoder this is the playback position. With one, it is how far the encoder has
    // got, not the graph's seeking position.
    if (!encoder_) return GetPosition(seconds);
    if (!encoderInfo_ &&
        (FAILED(encoder_->QueryInterface(IID_IFFEncoderInfo, encoderInfo_.PutVoid())) || !encoderInfo_)) {
        encoderInfo_ = nullptr;
        // An encoder without the info interface gives no position, rather than the playback one.
        return false;
    }
    LONGLONG position = 0;
    if (FAILED(encoderInfo_->GetEncodedPosition(&position))) return false;
    *seconds = RefTimeToSeconds(position);
    return true;
}

void GraphInstance::AddToObjectTable() {
    if (!graphBuilder_) return;
    ComPtr<IRunningObjectTable> table;
    if (FAILED(GetRunningObjectTable(0, table.PutAddr())) || !table) return;
    // The item name is built from the graph's address and the process id, and the item moniker
    // uses "!" as its delimiter.
    const std::u16string item =
        Utf8ToWide(ObjectTableItemName(graphBuilder_.Get(), static_cast<std::uint32_t>(::getpid())));
    ComPtr<IMoniker> moniker;
    // When the table or the moniker cannot be had, any earlier entry stays registered.
    if (FAILED(CreateItemMoniker(u"!", item.c_str(), moniker.PutAddr())) || !moniker) return;
    // One entry per instance: a stale one would keep the graph alive.
    if (objectTableCookie_ != 0) {
        table->Revoke(objectTableCookie_);
        objectTableCookie_ = 0;
    }
    DWORD cookie = 0;
    // A failed Register leaves the cookie at zero, so ReleaseGraph revokes nothing.
    if (SUCCEEDED(table->Register(0, graphBuilder_.Get(), moniker.Get(), &cookie))) objectTableCookie_ = cookie;
}

}  // namespace brantel
