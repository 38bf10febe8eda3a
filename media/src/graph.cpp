// The Filter Graph Manager: filters and connections, automatic building,
// state changes, events, seeking, the clock, and the video window and basic
// video of the video renderer.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "internal.h"
#include "media/renderers.h"

// ---- helpers shared with the rest of media/src ------------------------------------
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter *filter) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (!filter || FAILED(filter->EnumPins(e.PutAddr())) || !e) return pins;
    // Pins are fetched one at a time. When the filter reports its pin set changed, the list is
    // cleared and enumeration restarts; the guard counts restarts as well as pins, so at most 1024
    // Next calls are made and the result is whatever was gathered by then.
    for (int guard = 0; guard < 1024; ++guard) {
        IPin *p = nullptr;
        ULONG got = 0;
        HRESULT hr = e->Next(1, &p, &got);
        if (hr == VFW_E_ENUM_OUT_OF_SYNC) {
            pins.clear();
            e->Reset();
            continue;
        }
        if (hr != S_OK || got != 1 || !p) break;
        ComPtr<IPin> pin;
        pin.Attach(p);
        pins.push_back(std::move(pin));
    }
    return pins;
}

PIN_DIRECTION DirectionOf(IPin *pin) {
    // A null pin or a failed query reads as an input.
    PIN_DIRECTION d = PINDIR_INPUT;
    if (pin) pin->QueryDirection(&d);
    return d;
}

bool IsPinConnected(IPin *pin) {
    ComPtr<IPin> peer;
    return pin && SUCCEEDED(pin->ConnectedTo(peer.PutAddr())) && peer;
}

ComPtr<IBaseFilter> OwnerOf(IPin *pin) {
    ComPtr<IBaseFilter> f;
    PIN_INFO info{};
    // PIN_INFO carries a reference to its filter, which Attach takes over; the result is null when
    // there is no pin or the query fails.
    if (pin && SUCCEEDED(pin->QueryPinInfo(&info))) f.Attach(info.pFilter);
    return f;
}

bool IsRendererFilter(IBaseFilter *filter) {
    ComPtr<IAMFilterMiscFlags> flags;
    // The renderer flag decides first; otherwise any filter without an output pin, one with no
    // pins at all included, counts as a renderer.
    if (SUCCEEDED(filter->QueryInterface(IID_IAMFilterMiscFlags, flags.PutVoid())) && flags &&
        (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER))
        return true;
    for (auto &p : PinsOf(filter))
        if (DirectionOf(p.Get()) == PINDIR_OUTPUT) return false;
    return true;
}

namespace {

ComPtr<IUnknown> IdentityOf(IUnknown *obj) {
    ComPtr<IUnknown> id;
    // Querying IUnknown gives one pointer per object whatever interface is passed in, so every
    // filter comparison in the graph goes through this.
    if (obj) obj->QueryInterface(IID_IUnknown, id.PutVoid());
    return id;
}

std::vector<RegisteredPinType> TypesOf(IPin *pin) {
    std::vector<RegisteredPinType> types;
    ComPtr<IEnumMediaTypes> e;
    if (!pin || FAILED(pin->EnumMediaTypes(e.PutAddr())) || !e) return types;
    // Only major type and subtype are kept for the mapper match; each enumerated type is freed at
    // once, and at most 256 are read.
    for (int guard = 0; guard < 256; ++guard) {
        AM_MEDIA_TYPE *mt = nullptr;
        ULONG got = 0;
        if (e->Next(1, &mt, &got) != S_OK || got != 1 || !mt) break;
        types.push_back(RegisteredPinType{mt->majortype, mt->subtype});
        DeleteMediaType(mt);
    }
    return types;
}

REFERENCE_TIME ClockNow(IReferenceClock *clock) {
    REFERENCE_TIME t = 0;
    // Zero without a clock.
    if (clock) clock->GetTime(&t);
    return t;
}

// RenderPin refuses once depth passes this, which bounds how deep automatic rendering stacks
// filters below one pin.
constexpr int kMaxRenderDepth = 10;
// Added to the run start so stream time zero falls 10 ms after Run computes it, giving the
// filters' Run calls that long before the first samples fall due.
constexpr REFERENCE_TIME kRunMargin = 10 * MILLISECONDS;

class FilterGraph;

// Walks the graph's list by index through FilterAt with a version snapshot: any AddFilter or
// RemoveFilter makes Next and Skip return VFW_E_ENUM_OUT_OF_SYNC until Reset takes a new snapshot.
class EnumGraphFilters final : public IEnumFilters {
public:
    EnumGraphFilters(FilterGraph *graph, int position);
    ~EnumGraphFilters();
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumFilters) {
            *ppv = static_cast<IEnumFilters *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++ref_); }
    STDMETHODIMP_(ULONG) Release() override {
        long r = --ref_;
        if (r == 0) delete this;
        return static_cast<ULONG>(r);
    }
    STDMETHODIMP Next(ULONG cFilters, IBaseFilter **ppFilter, ULONG *pcFetched) override;
    STDMETHODIMP Skip(ULONG cFilters) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumFilters **ppEnum) override;
private:
    std::atomic<long> ref_{1};
    // Referenced in the constructor and released in the destructor, so the graph outlives every
    // enumerator.
    FilterGraph *graph_;
    int position_;
    long version_;
};

// One object answers every graph interface. Building and state changes run under lock_; events and
// end-of-stream counting live under eventLock_ so streaming threads can report without the graph
// lock. Seeking goes through one renderer per source, and the window, video and audio calls go to
// the first filter that has the interface.
class FilterGraph final : public CUnknown,
                          public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaSeeking,
                          public IMediaPosition,
                          public IMediaFilter,
                          public IMediaEventSink,
                          public IVideoWindow,
                          public IBasicVideo,
                          public IBasicAudio {
public:
    explicit FilterGraph(LPUNKNOWN outer) : CUnknown("filter graph", outer) {}

    ~FilterGraph() override {
        // Stop every stream and join its threads before the filters go.
        StopFilters();
        // Filters are unhooked from a copy outside lock_; the copy keeps each one alive until its
        // pins are disconnected and it has left the graph.
        std::vector<Entry> filters;
        {
            CAutoLock lock(&lock_);
            filters = entries_;
        }
        for (auto &e : filters) {
            DisconnectAll(e.filter.Get());
            e.filter->SetSyncSource(nullptr);
            e.filter->JoinFilterGraph(nullptr, nullptr);
        }
        CAutoLock lock(&lock_);
        entries_.clear();
        clock_ = nullptr;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        // Requests for base interfaces map to the derived one: IFilterGraph to IGraphBuilder,
        // IMediaEvent to IMediaEventEx, IPersist to IMediaFilter.
        if (riid == IID_IGraphBuilder || riid == IID_IFilterGraph) return GetInterface(static_cast<IGraphBuilder *>(this), ppv);
        if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl *>(this), ppv);
        if (riid == IID_IMediaEventEx || riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEventEx *>(this), ppv);
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
        if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition *>(this), ppv);
        if (riid == IID_IMediaFilter || riid == IID_IPersist) return GetInterface(static_cast<IMediaFilter *>(this), ppv);
        if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink *>(this), ppv);
        if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow *>(this), ppv);
        if (riid == IID_IBasicVideo) return GetInterface(static_cast<IBasicVideo *>(this), ppv);
        if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio *>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // ---- IFilterGraph -------------------------------------------------------------
    STDMETHODIMP AddFilter(IBaseFilter *pFilter, LPCWSTR pName) override {
        if (!pFilter) return E_POINTER;
        CAutoLock lock(&lock_);
        ComPtr<IUnknown> id = IdentityOf(pFilter);
        // The same object added twice is rejected even through a different interface pointer,
        // since identities are compared.
        for (auto &e : entries_)
            if (e.identity.Get() == id.Get()) return VFW_E_DUPLICATE_NAME;
        std::u16string base;
        if (pName && *pName) {
            base = pName;
        } else {
            // With no name given, the filter's own name is used, else "Filter"; the graph
            // reference QueryFilterInfo returns is released.
            FILTER_INFO info{};
            if (SUCCEEDED(pFilter->QueryFilterInfo(&info))) {
                if (info.pGraph) info.pGraph->Release();
                base = info.achName;
            }
            if (base.empty()) base = u"Filter";
        }
        // Room is kept for the five-character " %04d" suffix and the terminator.
        if (base.size() >= MAX_FILTER_NAME - 6) base.resize(MAX_FILTER_NAME - 6);
        std::u16string name = base;
        HRESULT result = S_OK;
        // A taken name gets the first free suffix: a second "Video Renderer" becomes "Video
        // Renderer 0001" and the call returns VFW_S_DUPLICATE_NAME; past 9999 it fails.
        for (int n = 1; NameInUse(name); ++n) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, " %04d", n);
            name = base + Utf8ToWide(suffix);
            result = VFW_S_DUPLICATE_NAME;
            if (n > 9999) return VFW_E_DUPLICATE_NAME;
        }
        // The filter joins before it is listed, so a refusal leaves the graph unchanged.
        HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph *>(static_cast<IGraphBuilder *>(this)), name.c_str());
        if (FAILED(hr)) return hr;
        if (clock_) pFilter->SetSyncSource(clock_.Get());
        Entry e;
        e.filter = ComPtr<IBaseFilter>(pFilter);
        e.identity = id;
        e.name = name;
        entries_.push_back(std::move(e));
        // Every add and remove bumps the version, which puts open enumerators out of sync.
        ++version_;
        // Only during RenderFile, which removes these filters again if it fails.
        if (recordAdded_) added_.push_back(ComPtr<IBaseFilter>(pFilter));
        return result;
    }

    STDMETHODIMP RemoveFilter(IBaseFilter *pFilter) override {
        if (!pFilter) return E_POINTER;
        CAutoLock lock(&lock_);
        ComPtr<IUnknown> id = IdentityOf(pFilter);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.identity.Get() == id.Get(); });
        if (it == entries_.end()) return VFW_E_NOT_FOUND;
        // Connections change only while stopped; removing a live filter stops the graph.
        if (state_ != State_Stopped) StopLocked();
        // The reference held in keep lets the filter survive the erase of its own entry until this
        // call returns.
        ComPtr<IBaseFilter> keep = it->filter;
        DisconnectAll(keep.Get());
        keep->SetSyncSource(nullptr);
        keep->JoinFilterGraph(nullptr, nullptr);
        // Found again by identity, so the erase does not rely on an iterator held across the calls
        // into the filter above.
        entries_.erase(std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.identity.Get() == id.Get(); }));
        ++version_;
        return S_OK;
    }

    STDMETHODIMP EnumFilters(IEnumFilters **ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = new (std::nothrow) EnumGraphFilters(this, 0);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter **ppFilter) override {
        if (!ppFilter) return E_POINTER;
        *ppFilter = nullptr;
        if (!pName) return E_POINTER;
        CAutoLock lock(&lock_);
        // Names are unique within the graph, as AddFilter assigns them, and the match is exact.
        for (auto &e : entries_)
            if (e.name == pName) {
                *ppFilter = e.filter.Get();
                (*ppFilter)->AddRef();
                return S_OK;
            }
        return VFW_E_NOT_FOUND;
    }

    STDMETHODIMP ConnectDirect(IPin *ppinOut, IPin *ppinIn, const AM_MEDIA_TYPE *pmt) override {
        if (!ppinOut || !ppinIn) return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        if (!InGraph(ppinOut) || !InGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
        if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        // The pins connect as given, with pmt possibly null; no filter is inserted between them.
        return ppinOut->Connect(ppinIn, pmt);
    }

    STDMETHODIMP Reconnect(IPin *ppin) override {
        if (!ppin) return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        ComPtr<IPin> peer;
        if (FAILED(ppin->ConnectedTo(peer.PutAddr())) || !peer) return VFW_E_NOT_CONNECTED;
        IPin *out = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : peer.Get();
        IPin *in = out == ppin ? peer.Get() : ppin;
        // The current type is saved before both ends are disconnected; the connection is retried
        // with it, and failing that with any type the pins agree on.
        CMediaType mt;
        out->ConnectionMediaType(&mt);
        out->Disconnect();
        in->Disconnect();
        HRESULT hr = out->Connect(in, &mt);
        if (FAILED(hr)) hr = out->Connect(in, nullptr);
        return hr;
    }

    STDMETHODIMP Disconnect(IPin *ppin) override {
        if (!ppin) return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        // Only the given pin lets go; its peer keeps its end until disconnected itself.
        return ppin->Disconnect();
    }

    STDMETHODIMP SetDefaultSyncSource() override {
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        ComPtr<IReferenceClock> clock;
        // The new system clock replaces any current clock on the graph and on every filter.
        HRESULT hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, clock.PutVoid());
        if (FAILED(hr)) return hr;
        SetClockLocked(clock);
        clockChosen_ = true;
        return S_OK;
    }

    // ---- IGraphBuilder ---------------------------------------------------------------
    STDMETHODIMP Connect(IPin *ppinOut, IPin *ppinIn) override {
        if (!ppinOut || !ppinIn) return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        if (!InGraph(ppinOut) || !InGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
        if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        if (IsPinConnected(ppinOut) || IsPinConnected(ppinIn)) return VFW_E_ALREADY_CONNECTED;
        // Both pins must be free; ConnectIntelligent tries them directly first and may insert
        // filters between them.
        return ConnectIntelligent(ppinOut, ppinIn, 0);
    }

    STDMETHODIMP Render(IPin *ppinOut) override {
        if (!ppinOut) return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        if (!InGraph(ppinOut)) return VFW_E_NOT_IN_GRAPH;
        if (DirectionOf(ppinOut) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        if (IsPinConnected(ppinOut)) return VFW_E_ALREADY_CONNECTED;
        // Builds downward from the pin, trying filters already in the graph before registered
        // ones.
        return RenderPin(ppinOut, 0);
    }

    STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) override {
        if (!lpcwstrFile) return E_POINTER;
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        // Filters added while this flag is set are recorded in added_ so a failed render can take
        // them out again.
        recordAdded_ = true;
        added_.clear();
        ComPtr<IBaseFilter> source;
        HRESULT hr = AddSourceFilterLocked(lpcwstrFile, lpcwstrFile, source.PutAddr());
        // The source's outputs render at depth 0, so a source with no free output fails with
        // VFW_E_CANNOT_RENDER.
        if (SUCCEEDED(hr)) hr = RenderFilterOutputs(source.Get(), 0);
        recordAdded_ = false;
        if (FAILED(hr)) {
            // Nothing could be rendered: take out what this call put in.
            for (auto it = added_.rbegin(); it != added_.rend(); ++it) RemoveFilter(it->Get());
        }
        added_.clear();
        return hr;
    }

    STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter **ppFilter) override {
        if (!lpcwstrFileName || !ppFilter) return E_POINTER;
        CAutoLock lock(&lock_);
        return AddSourceFilterLocked(lpcwstrFileName, lpcwstrFilterName, ppFilter);
    }

    // These calls are accepted and do nothing.
    STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

    // ---- IMediaControl / IMediaFilter ------------------------------------------------------
    STDMETHODIMP Run() override {
        CAutoLock lock(&lock_);
        return RunLocked();
    }
    STDMETHODIMP Pause() override {
        CAutoLock lock(&lock_);
        return PauseLocked();
    }
    STDMETHODIMP Stop() override {
        CAutoLock lock(&lock_);
        return StopLocked();
    }
    STDMETHODIMP GetState(LONG msTimeout, OAFilterState *pfs) override {
        if (!pfs) return E_POINTER;
        FILTER_STATE s = State_Stopped;
        // A negative timeout waits without limit.
        HRESULT hr = QueryState(msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout), &s);
        *pfs = s;
        return hr;
    }
    STDMETHODIMP RenderFile(BSTR strFilename) override { return RenderFile(strFilename, nullptr); }
    STDMETHODIMP StopWhenReady() override {
        CAutoLock lock(&lock_);
        // Pausing makes every filter cue its data; the wait returns once no filter is in
        // transition, then the graph stops. If the pause fails, PauseLocked has already stopped
        // whatever it paused.
        HRESULT hr = PauseLocked();
        if (FAILED(hr)) return hr;
        FILTER_STATE s;
        QueryState(INFINITE, &s);
        return StopLocked();
    }

    STDMETHODIMP GetClassID(CLSID *pClsID) override {
        if (!pClsID) return E_POINTER;
        *pClsID = CLSID_FilterGraph;
        return S_OK;
    }
    // The given start time is ignored; the graph picks its own from the clock.
    STDMETHODIMP Run(REFERENCE_TIME) override { return Run(); }
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State) override {
        if (!State) return E_POINTER;
        return QueryState(dwMilliSecsTimeout, State);
    }
    STDMETHODIMP SetSyncSource(IReferenceClock *pClock) override {
        CAutoLock lock(&lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        // A null clock is accepted and leaves the graph to run unclocked; clockChosen_ keeps
        // PauseLocked from adding a default one.
        SetClockLocked(ComPtr<IReferenceClock>(pClock));
        clockChosen_ = true;
        return S_OK;
    }
    STDMETHODIMP GetSyncSource(IReferenceClock **pClock) override {
        if (!pClock) return E_POINTER;
        CAutoLock lock(&lock_);
        *pClock = clock_.Get();
        if (*pClock) (*pClock)->AddRef();
        return S_OK;
    }

    // ---- IMediaEventSink -----------------------------------------------------------------
    STDMETHODIMP Notify(long code, LONG_PTR p1, LONG_PTR p2) override {
        // With default handling each renderer's EC_COMPLETE is counted, and one EC_COMPLETE is
        // queued once every connected renderer input has finished: two renderers with one input
        // each give expected_ 2, the first report makes completed_ 1 and queues nothing, the
        // second makes 2 and queues EC_COMPLETE with S_OK. Reports from an unknown sender or
        // beyond a renderer's count are dropped.
        if (code == EC_COMPLETE && defaultComplete_) {
            bool queue = false;
            {
                // Matched by pointer, never by a query: a streaming thread
                // may hold its filter's receive lock here, and a query could
                // want the filter's state lock (taken before it elsewhere).
                std::lock_guard<std::mutex> g(eventLock_);
                const auto *sender = reinterpret_cast<const void *>(p2);
                for (auto &r : renderers_) {
                    if (std::find(r.pointers.begin(), r.pointers.end(), sender) == r.pointers.end()) continue;
                    if (r.completed < r.expected) {
                        ++r.completed;
                        ++completed_;
                    }
                    break;
                }
                if (!completeQueued_ && expected_ > 0 && completed_ >= expected_) {
                    completeQueued_ = true;
                    queue = true;
                }
            }
            if (queue) QueueEvent(EC_COMPLETE, S_OK, 0);
            return S_OK;
        }
        // Every other code, and EC_COMPLETE while default handling is cancelled, is queued as
        // received.
        QueueEvent(code, p1, p2);
        return S_OK;
    }

    // ---- IMediaEvent(Ex) -----------------------------------------------------------------
    STDMETHODIMP GetEventHandle(OAEVENT *hEvent) override {
        // No event handle: callers wait through GetEvent or WaitForCompletion, or take posted
        // window messages.
        if (hEvent) *hEvent = 0;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetEvent(long *lEventCode, LONG_PTR *lParam1, LONG_PTR *lParam2, long msTimeout) override {
        if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
        std::unique_lock<std::mutex> l(eventLock_);
        auto ready = [this] { return !events_.empty(); };
        // Events come out in arrival order; a negative timeout waits without limit, and a timeout
        // returns E_ABORT with zeroed outputs.
        if (msTimeout < 0) eventCv_.wait(l, ready);
        else if (!eventCv_.wait_for(l, std::chrono::milliseconds(msTimeout), ready)) {
            *lEventCode = 0;
            *lParam1 = *lParam2 = 0;
            return E_ABORT;
        }
        const Event e = events_.front();
        events_.pop_front();
        *lEventCode = e.code;
        *lParam1 = e.p1;
        *lParam2 = e.p2;
        return S_OK;
    }
    STDMETHODIMP WaitForCompletion(long msTimeout, long *pEvCode) override {
        if (!pEvCode) return E_POINTER;
        *pEvCode = 0;
        {
            CAutoLock lock(&lock_);
            // Only a running graph can complete; other states fail at once.
            if (state_ != State_Running) return VFW_E_WRONG_STATE;
        }
        auto isEnd = [](const Event &e) { return e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT; };
        std::unique_lock<std::mutex> l(eventLock_);
        auto ready = [&] { return std::any_of(events_.begin(), events_.end(), isEnd); };
        if (msTimeout < 0) eventCv_.wait(l, ready);
        else if (!eventCv_.wait_for(l, std::chrono::milliseconds(msTimeout), ready)) return E_ABORT;
        // Only the first ending event is taken; the events before and after it stay queued for
        // GetEvent.
        auto it = std::find_if(events_.begin(), events_.end(), isEnd);
        *pEvCode = it->code;
        events_.erase(it);
        return S_OK;
    }
    STDMETHODIMP CancelDefaultHandling(long lEvCode) override {
        if (lEvCode != EC_COMPLETE) return S_FALSE;
        // While cancelled, renderers' EC_COMPLETE reports reach the queue one by one instead of
        // being counted.
        defaultComplete_ = false;
        return S_OK;
    }
    STDMETHODIMP RestoreDefaultHandling(long lEvCode) override {
        if (lEvCode != EC_COMPLETE) return S_FALSE;
        defaultComplete_ = true;
        return S_OK;
    }
    // Parameters are stored as plain values, so there is nothing to free.
    STDMETHODIMP FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }
    STDMETHODIMP SetNotifyWindow(OAHWND hwnd, long lMsg, LONG_PTR lInstanceData) override {
        std::lock_guard<std::mutex> g(eventLock_);
        // A window of 0 turns posting off.
        notifyWindow_ = hwnd;
        notifyMessage_ = lMsg;
        notifyInstance_ = lInstanceData;
        return S_OK;
    }
    STDMETHODIMP SetNotifyFlags(long flags) override {
        if (flags != 0 && flags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
        std::lock_guard<std::mutex> g(eventLock_);
        notifyFlags_ = flags;
        return S_OK;
    }
    STDMETHODIMP GetNotifyFlags(long *flags) override {
        if (!flags) return E_POINTER;
        std::lock_guard<std::mutex> g(eventLock_);
        *flags = notifyFlags_;
        return S_OK;
    }

    // ---- IMediaSeeking ---------------------------------------------------------------------
    STDMETHODIMP GetCapabilities(DWORD *pCapabilities) override {
        if (!pCapabilities) return E_POINTER;
        CAutoLock lock(&lock_);
        auto targets = SeekTargets();
        if (targets.empty()) return E_NOTIMPL;
        // The graph can do only what every target can: masks 0x7 and 0x5 give 0x5. Targets that
        // fail are left out, and if none answers the call fails with E_NOTIMPL.
        DWORD all = ~0u;
        bool any = false;
        for (auto &t : targets) {
            DWORD c = 0;
            if (SUCCEEDED(t->GetCapabilities(&c))) {
                all &= c;
                any = true;
            }
        }
        *pCapabilities = any ? all : 0;
        return any ? S_OK : E_NOTIMPL;
    }
    STDMETHODIMP CheckCapabilities(DWORD *pCapabilities) override {
        if (!pCapabilities) return E_POINTER;
        DWORD have = 0;
        HRESULT hr = GetCapabilities(&have);
        if (FAILED(hr)) return hr;
        const DWORD asked = *pCapabilities;
        *pCapabilities &= have;
        // All asked bits present gives S_OK, some gives S_FALSE with the mask cut to those, none
        // gives E_FAIL: asking 0x3 with 0x5 available leaves 0x1 and S_FALSE.
        return *pCapabilities == asked ? S_OK : (*pCapabilities ? S_FALSE : E_FAIL);
    }
    STDMETHODIMP IsFormatSupported(const GUID *pFormat) override {
        if (!pFormat) return E_POINTER;
        // Only media time, in 100-ns units, is supported.
        return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID *pFormat) override {
        if (!pFormat) return E_POINTER;
        *pFormat = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID *pFormat) override { return QueryPreferredFormat(pFormat); }
    STDMETHODIMP IsUsingTimeFormat(const GUID *pFormat) override { return IsFormatSupported(pFormat); }
    STDMETHODIMP SetTimeFormat(const GUID *pFormat) override {
        if (!pFormat) return E_POINTER;
        return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }
    STDMETHODIMP GetDuration(LONGLONG *pDuration) override {
        if (!pDuration) return E_POINTER;
        CAutoLock lock(&lock_);
        HRESULT result = E_NOTIMPL;
        LONGLONG best = 0;
        for (auto &t : SeekTargets()) {
            LONGLONG d = 0;
            HRESULT hr = t->GetDuration(&d);
            if (SUCCEEDED(hr)) {
                // The longest duration among the targets that answer wins, e.g. 10 s and 12 s give
                // 12 s; if none answers, the last failure code is returned.
                if (FAILED(result) || d > best) best = d;
                result = S_OK;
            } else if (FAILED(result)) {
                result = hr;
            }
        }
        if (SUCCEEDED(result)) *pDuration = best;
        return result;
    }
    STDMETHODIMP GetStopPosition(LONGLONG *pStop) override {
        if (!pStop) return E_POINTER;
        CAutoLock lock(&lock_);
        auto targets = SeekTargets();
        if (targets.empty()) return E_NOTIMPL;
        // Only the first target's stop is reported.
        return targets.front()->GetStopPosition(pStop);
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG *pCurrent) override {
        if (!pCurrent) return E_POINTER;
        CAutoLock lock(&lock_);
        auto targets = SeekTargets();
        if (targets.empty()) return E_NOTIMPL;
        *pCurrent = CurrentPositionLocked(targets);
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source, const GUID *pSourceFormat) override {
        if (!pTarget) return E_POINTER;
        auto isTime = [](const GUID *g) { return !g || *g == TIME_FORMAT_MEDIA_TIME; };
        if (!isTime(pTargetFormat) || !isTime(pSourceFormat)) return E_INVALIDARG;
        *pTarget = Source;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop, DWORD dwStopFlags) override {
        CAutoLock lock(&lock_);
        return SetPositionsLocked(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    }
    STDMETHODIMP GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) override {
        if (pCurrent) {
            // A failing current-position query returns before the stop is read.
            HRESULT hr = GetCurrentPosition(pCurrent);
            if (FAILED(hr)) return hr;
        }
        if (pStop) return GetStopPosition(pStop);
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) override {
        if (pEarliest) *pEarliest = 0;
        if (pLatest) return GetDuration(pLatest);
        return S_OK;
    }
    // Only normal rate is accepted.
    STDMETHODIMP SetRate(double dRate) override { return dRate == 1.0 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetRate(double *pdRate) override {
        if (!pdRate) return E_POINTER;
        *pdRate = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG *pllPreroll) override {
        if (!pllPreroll) return E_POINTER;
        *pllPreroll = 0;
        return S_OK;
    }

    // ---- IMediaPosition: seconds over the seeking above ----------------------------------------
    STDMETHODIMP get_Duration(REFTIME *plength) override {
        if (!plength) return E_POINTER;
        LONGLONG d = 0;
        HRESULT hr = GetDuration(&d);
        // Media time is in 100-ns units: 25,000,000 reads as 2.5 s.
        if (SUCCEEDED(hr)) *plength = static_cast<double>(d) * 1e-7;
        return hr;
    }
    STDMETHODIMP put_CurrentPosition(REFTIME t) override {
        // Seconds become 100-ns units truncated toward zero: 2.5 s gives 25,000,000.
        LONGLONG v = static_cast<LONGLONG>(t * 10000000.0);
        return SetPositions(&v, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    STDMETHODIMP get_CurrentPosition(REFTIME *t) override {
        if (!t) return E_POINTER;
        LONGLONG v = 0;
        HRESULT hr = GetCurrentPosition(&v);
        if (SUCCEEDED(hr)) *t = static_cast<double>(v) * 1e-7;
        return hr;
    }
    STDMETHODIMP get_StopTime(REFTIME *t) override {
        if (!t) return E_POINTER;
        LONGLONG v = 0;
        HRESULT hr = GetStopPosition(&v);
        if (SUCCEEDED(hr)) *t = static_cast<double>(v) * 1e-7;
        return hr;
    }
    STDMETHODIMP put_StopTime(REFTIME t) override {
        LONGLONG v = static_cast<LONGLONG>(t * 10000000.0);
        return SetPositions(nullptr, AM_SEEKING_NoPositioning, &v, AM_SEEKING_AbsolutePositioning);
    }
    STDMETHODIMP get_PrerollTime(REFTIME *t) override {
        if (!t) return E_POINTER;
        *t = 0;
        return S_OK;
    }
    STDMETHODIMP put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
    STDMETHODIMP put_Rate(double r) override { return SetRate(r); }
    STDMETHODIMP get_Rate(double *r) override { return GetRate(r); }
    STDMETHODIMP CanSeekForward(LONG *p) override {
        if (!p) return E_POINTER;
        DWORD caps = 0;
        *p = SUCCEEDED(GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekForwards) ? OATRUE : OAFALSE;
        return S_OK;
    }
    STDMETHODIMP CanSeekBackward(LONG *p) override {
        if (!p) return E_POINTER;
        DWORD caps = 0;
        *p = SUCCEEDED(GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekBackwards) ? OATRUE : OAFALSE;
        return S_OK;
    }

    // ---- IVideoWindow / IBasicVideo / IBasicAudio: the renderer's ------------------------------
#define FWD_(iface, iid, call)                     \
    ComPtr<iface> target;                          \
    HRESULT hr = FindRenderer(iid, target.PutVoid()); \
    if (FAILED(hr)) return hr;                     \
    return target->call
    // Each call goes to the first filter, in the order added, that exposes the interface;
    // FindRenderer's reference is released when target goes out of scope, and E_NOINTERFACE comes
    // back when no filter has it.
    STDMETHODIMP put_Caption(BSTR v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_Caption(v)); }
    STDMETHODIMP get_Caption(BSTR *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_Caption(v)); }
    STDMETHODIMP put_WindowStyle(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_WindowStyle(v)); }
    STDMETHODIMP get_WindowStyle(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_WindowStyle(v)); }
    STDMETHODIMP put_WindowStyleEx(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_WindowStyleEx(v)); }
    STDMETHODIMP get_WindowStyleEx(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_WindowStyleEx(v)); }
    STDMETHODIMP put_AutoShow(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_AutoShow(v)); }
    STDMETHODIMP get_AutoShow(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_AutoShow(v)); }
    STDMETHODIMP put_WindowState(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_WindowState(v)); }
    STDMETHODIMP get_WindowState(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_WindowState(v)); }
    STDMETHODIMP put_BackgroundPalette(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_BackgroundPalette(v)); }
    STDMETHODIMP get_BackgroundPalette(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_BackgroundPalette(v)); }
    STDMETHODIMP put_Visible(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_Visible(v)); }
    STDMETHODIMP get_Visible(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_Visible(v)); }
    STDMETHODIMP put_Left(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_Left(v)); }
    STDMETHODIMP get_Left(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_Left(v)); }
    STDMETHODIMP put_Width(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_Width(v)); }
    STDMETHODIMP get_Width(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_Width(v)); }
    STDMETHODIMP put_Top(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_Top(v)); }
    STDMETHODIMP get_Top(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_Top(v)); }
    STDMETHODIMP put_Height(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_Height(v)); }
    STDMETHODIMP get_Height(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_Height(v)); }
    STDMETHODIMP put_Owner(OAHWND v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_Owner(v)); }
    STDMETHODIMP get_Owner(OAHWND *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_Owner(v)); }
    STDMETHODIMP put_MessageDrain(OAHWND v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_MessageDrain(v)); }
    STDMETHODIMP get_MessageDrain(OAHWND *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_MessageDrain(v)); }
    STDMETHODIMP get_BorderColor(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_BorderColor(v)); }
    STDMETHODIMP put_BorderColor(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_BorderColor(v)); }
    STDMETHODIMP get_FullScreenMode(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, get_FullScreenMode(v)); }
    STDMETHODIMP put_FullScreenMode(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, put_FullScreenMode(v)); }
    STDMETHODIMP SetWindowForeground(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, SetWindowForeground(v)); }
    STDMETHODIMP NotifyOwnerMessage(OAHWND h, long m, LONG_PTR w, LONG_PTR l) override {
        FWD_(IVideoWindow, IID_IVideoWindow, NotifyOwnerMessage(h, m, w, l));
    }
    STDMETHODIMP SetWindowPosition(long l, long t, long w, long h) override {
        FWD_(IVideoWindow, IID_IVideoWindow, SetWindowPosition(l, t, w, h));
    }
    STDMETHODIMP GetWindowPosition(long *l, long *t, long *w, long *h) override {
        FWD_(IVideoWindow, IID_IVideoWindow, GetWindowPosition(l, t, w, h));
    }
    STDMETHODIMP GetMinIdealImageSize(long *w, long *h) override { FWD_(IVideoWindow, IID_IVideoWindow, GetMinIdealImageSize(w, h)); }
    STDMETHODIMP GetMaxIdealImageSize(long *w, long *h) override { FWD_(IVideoWindow, IID_IVideoWindow, GetMaxIdealImageSize(w, h)); }
    STDMETHODIMP GetRestorePosition(long *l, long *t, long *w, long *h) override {
        FWD_(IVideoWindow, IID_IVideoWindow, GetRestorePosition(l, t, w, h));
    }
    STDMETHODIMP HideCursor(long v) override { FWD_(IVideoWindow, IID_IVideoWindow, HideCursor(v)); }
    STDMETHODIMP IsCursorHidden(long *v) override { FWD_(IVideoWindow, IID_IVideoWindow, IsCursorHidden(v)); }

    STDMETHODIMP get_AvgTimePerFrame(REFTIME *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_AvgTimePerFrame(v)); }
    STDMETHODIMP get_BitRate(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_BitRate(v)); }
    STDMETHODIMP get_BitErrorRate(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_BitErrorRate(v)); }
    STDMETHODIMP get_VideoWidth(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_VideoWidth(v)); }
    STDMETHODIMP get_VideoHeight(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_VideoHeight(v)); }
    STDMETHODIMP put_SourceLeft(long v) override { FWD_(IBasicVideo, IID_IBasicVideo, put_SourceLeft(v)); }
    STDMETHODIMP get_SourceLeft(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_SourceLeft(v)); }
    STDMETHODIMP put_SourceWidth(long v) override { FWD_(IBasicVideo, IID_IBasicVideo, put_SourceWidth(v)); }
    STDMETHODIMP get_SourceWidth(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_SourceWidth(v)); }
    STDMETHODIMP put_SourceTop(long v) override { FWD_(IBasicVideo, IID_IBasicVideo, put_SourceTop(v)); }
    STDMETHODIMP get_SourceTop(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_SourceTop(v)); }
    STDMETHODIMP put_SourceHeight(long v) override { FWD_(IBasicVideo, IID_IBasicVideo, put_SourceHeight(v)); }
    STDMETHODIMP get_SourceHeight(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_SourceHeight(v)); }
    STDMETHODIMP put_DestinationLeft(long v) override { FWD_(IBasicVideo, IID_IBasicVideo, put_DestinationLeft(v)); }
    STDMETHODIMP get_DestinationLeft(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_DestinationLeft(v)); }
    STDMETHODIMP put_DestinationWidth(long v) override { FWD_(IBasicVideo, IID_IBasicVideo, put_DestinationWidth(v)); }
    STDMETHODIMP get_DestinationWidth(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_DestinationWidth(v)); }
    STDMETHODIMP put_DestinationTop(long v) override { FWD_(IBasicVideo, IID_IBasicVideo, put_DestinationTop(v)); }
    STDMETHODIMP get_DestinationTop(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_DestinationTop(v)); }
    STDMETHODIMP put_DestinationHeight(long v) override { FWD_(IBasicVideo, IID_IBasicVideo, put_DestinationHeight(v)); }
    STDMETHODIMP get_DestinationHeight(long *v) override { FWD_(IBasicVideo, IID_IBasicVideo, get_DestinationHeight(v)); }
    STDMETHODIMP SetSourcePosition(long l, long t, long w, long h) override { FWD_(IBasicVideo, IID_IBasicVideo, SetSourcePosition(l, t, w, h)); }
    STDMETHODIMP GetSourcePosition(long *l, long *t, long *w, long *h) override { FWD_(IBasicVideo, IID_IBasicVideo, GetSourcePosition(l, t, w, h)); }
    STDMETHODIMP SetDefaultSourcePosition() override { FWD_(IBasicVideo, IID_IBasicVideo, SetDefaultSourcePosition()); }
    STDMETHODIMP SetDestinationPosition(long l, long t, long w, long h) override { FWD_(IBasicVideo, IID_IBasicVideo, SetDestinationPosition(l, t, w, h)); }
    STDMETHODIMP GetDestinationPosition(long *l, long *t, long *w, long *h) override { FWD_(IBasicVideo, IID_IBasicVideo, GetDestinationPosition(l, t, w, h)); }
    STDMETHODIMP SetDefaultDestinationPosition() override { FWD_(IBasicVideo, IID_IBasicVideo, SetDefaultDestinationPosition()); }
    STDMETHODIMP GetVideoSize(long *w, long *h) override { FWD_(IBasicVideo, IID_IBasicVideo, GetVideoSize(w, h)); }
    STDMETHODIMP GetVideoPaletteEntries(long s, long n, long *r, long *p) override { FWD_(IBasicVideo, IID_IBasicVideo, GetVideoPaletteEntries(s, n, r, p)); }
    STDMETHODIMP GetCurrentImage(long *size, long *dib) override { FWD_(IBasicVideo, IID_IBasicVideo, GetCurrentImage(size, dib)); }
    STDMETHODIMP IsUsingDefaultSource() override { FWD_(IBasicVideo, IID_IBasicVideo, IsUsingDefaultSource()); }
    STDMETHODIMP IsUsingDefaultDestination() override { FWD_(IBasicVideo, IID_IBasicVideo, IsUsingDefaultDestination()); }

    // The graph keeps no audio settings of its own; volume and balance live in the filter
    // answering IBasicAudio.
    STDMETHODIMP put_Volume(long v) override { FWD_(IBasicAudio, IID_IBasicAudio, put_Volume(v)); }
    STDMETHODIMP get_Volume(long *v) override { FWD_(IBasicAudio, IID_IBasicAudio, get_Volume(v)); }
    STDMETHODIMP put_Balance(long v) override { FWD_(IBasicAudio, IID_IBasicAudio, put_Balance(v)); }
    STDMETHODIMP get_Balance(long *v) override { FWD_(IBasicAudio, IID_IBasicAudio, get_Balance(v)); }
#undef FWD_

    // For the enumerator.
    long Version() {
        // The enumerator compares this against its snapshot to detect changes.
        CAutoLock lock(&lock_);
        return version_;
    }
    bool FilterAt(int i, long version, ComPtr<IBaseFilter> *out, bool *outOfSync) {
        // Out of sync is checked before the index, so a changed graph fails even where the index
        // would still be valid.
        CAutoLock lock(&lock_);
        *outOfSync = version != version_;
        if (*outOfSync || i < 0 || i >= static_cast<int>(entries_.size())) return false;
        *out = entries_[static_cast<std::size_t>(i)].filter;
        return true;
    }
    int FilterCount() {
        CAutoLock lock(&lock_);
        return static_cast<int>(entries_.size());
    }

private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        // The IUnknown pointer every comparison uses; name is unique within the graph.
        ComPtr<IUnknown> identity;
        std::u16string name;
    };
    struct Event {
        long code;
        LONG_PTR p1, p2;
    };
    struct RendererCount {
        std::vector<const void *> pointers;   // the filter as added and as IBaseFilter/IMediaFilter
        // expected is the renderer's connected input count; completed stops there, so extra
        // reports are ignored.
        int expected = 0;
        int completed = 0;
    };

    // Caller holds lock_.
    bool NameInUse(const std::u16string &name) const {
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.name == name; });
    }

    bool InGraph(IPin *pin) {
        // A pin belongs to the graph when its owner's identity matches an entry.
        ComPtr<IBaseFilter> owner = OwnerOf(pin);
        if (!owner) return false;
        ComPtr<IUnknown> id = IdentityOf(owner.Get());
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry &e) { return e.identity.Get() == id.Get(); });
    }

    static void DisconnectAll(IBaseFilter *filter) {
        for (auto &pin : PinsOf(filter)) {
            ComPtr<IPin> peer;
            if (SUCCEEDED(pin->ConnectedTo(peer.PutAddr())) && peer) {
                // Both ends are disconnected, the peer first.
                peer->Disconnect();
                pin->Disconnect();
            }
        }
    }

    void SetClockLocked(const ComPtr<IReferenceClock> &clock) {
        clock_ = clock;
        // A null clock is passed to every filter as well.
        for (auto &e : entries_) e.filter->SetSyncSource(clock_.Get());
    }

    HRESULT FindRenderer(REFIID iid, void **ppv) {
        *ppv = nullptr;
        CAutoLock lock(&lock_);
        // Any filter qualifies, renderer or not, and the first in insertion order wins; the
        // interface comes back referenced.
        for (auto &e : entries_)
            if (SUCCEEDED(e.filter->QueryInterface(iid, ppv)) && *ppv) return S_OK;
        return E_NOINTERFACE;
    }

    // ---- building ----------------------------------------------------------------------
    HRESULT AddSourceFilterLocked(LPCWSTR file, LPCWSTR name, IBaseFilter **ppFilter) {
        *ppFilter = nullptr;
        ComPtr<IBaseFilter> source;
        // Every file goes through the async reader source; a source that cannot take a file name
        // gives VFW_E_CANNOT_LOAD_SOURCE_FILTER.
        HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.PutVoid());
        if (FAILED(hr) || !source) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        ComPtr<IFileSourceFilter> load;
        if (FAILED(source->QueryInterface(IID_IFileSourceFilter, load.PutVoid())) || !load)
            return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        // The filter is in the graph before Load, and a failed Load removes it again. With no name
        // given, the file path serves as the name.
        hr = AddFilter(source.Get(), name ? name : file);
        if (FAILED(hr)) return hr;
        hr = load->Load(file, nullptr);
        if (FAILED(hr)) {
            RemoveFilter(source.Get());
            return hr;
        }
        *ppFilter = source.Detach();
        return S_OK;
    }

    // Renders every free output pin of `filter`.
    HRESULT RenderFilterOutputs(IBaseFilter *filter, int depth) {
        int outputs = 0, rendered = 0;
        HRESULT firstError = VFW_E_CANNOT_RENDER;
        for (auto &pin : PinsOf(filter)) {
            if (DirectionOf(pin.Get()) != PINDIR_OUTPUT || IsPinConnected(pin.Get())) continue;
            ++outputs;
            HRESULT hr = RenderPin(pin.Get(), depth);
            if (SUCCEEDED(hr)) ++rendered;
            else if (firstError == VFW_E_CANNOT_RENDER) firstError = hr;
        }
        // No free output is a success below the top, where the chain has reached its end, but an
        // error on the filter rendering started from. Two outputs with one rendered give
        // VFW_S_PARTIAL_RENDER; none rendered give the first failure other than
        // VFW_E_CANNOT_RENDER, or that code itself.
        if (outputs == 0) return depth == 0 ? VFW_E_CANNOT_RENDER : S_OK;
        if (rendered == outputs) return S_OK;
        if (rendered > 0) return VFW_S_PARTIAL_RENDER;
        return firstError;
    }

    // Connects `out` to a free input of `filter`, then renders the filter's
    // outputs. Leaves nothing connected on failure.
    // `refusal` keeps a connection refused because the data cannot be read
    // (a splitter that cannot parse the file); `accepted` is set once any
    // input took the connection.
    HRESULT TryRenderThrough(IPin *out, IBaseFilter *filter, int depth, HRESULT *refusal = nullptr,
                             bool *accepted = nullptr) {
        for (auto &in : PinsOf(filter)) {
            if (DirectionOf(in.Get()) != PINDIR_INPUT || IsPinConnected(in.Get())) continue;
            // Connecting without a type lets the pins settle on one themselves.
            const HRESULT connected = out->Connect(in.Get(), nullptr);
            if (FAILED(connected)) {
                if (refusal && connected == VFW_E_INVALID_FILE_FORMAT) *refusal = connected;
                continue;
            }
            if (accepted) *accepted = true;
            HRESULT hr = RenderFilterOutputs(filter, depth + 1);
            if (SUCCEEDED(hr)) return hr;
            // Undone from the bottom up, so the next input starts from a filter with nothing
            // connected below it.
            DisconnectDownstream(filter);
            out->Disconnect();
            in->Disconnect();
        }
        return VFW_E_CANNOT_CONNECT;
    }

    // Undoes what rendering below `filter` connected (the filters it
    // added are removed by the caller or stay unconnected).
    void DisconnectDownstream(IBaseFilter *filter) {
        for (auto &pin : PinsOf(filter)) {
            if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
            ComPtr<IPin> peer;
            if (FAILED(pin->ConnectedTo(peer.PutAddr())) || !peer) continue;
            ComPtr<IBaseFilter> next = OwnerOf(peer.Get());
            // The filter below is cleared before this link is released.
            if (next) DisconnectDownstream(next.Get());
            peer->Disconnect();
            pin->Disconnect();
        }
    }

    HRESULT RenderPin(IPin *out, int depth) {
        // Each level below the starting pin adds one, so past 10 the search stops.
        if (depth > kMaxRenderDepth) return VFW_E_CANNOT_RENDER;
        ComPtr<IBaseFilter> owner = OwnerOf(out);
        ComPtr<IUnknown> ownerId = IdentityOf(owner.Get());
        CLSID ownerClass = GUID_NULL;
        if (owner) owner->GetClassID(&ownerClass);

        // Filters already in the graph first (a splitter or decoder the
        // caller added on purpose is the one used).
        // Why nothing took the pin, when every filter that looked at the
        // data found it unreadable: the file is damaged or not media at all,
        // which a missing decoder would not explain.
        HRESULT unreadable = S_OK;
        bool accepted = false;
        // A snapshot: trying a filter can add others, which would invalidate an iteration over
        // entries_ itself.
        std::vector<ComPtr<IBaseFilter>> present;
        for (auto &e : entries_)
            if (e.identity.Get() != ownerId.Get()) present.push_back(e.filter);
        for (auto &f : present) {
            HRESULT hr = TryRenderThrough(out, f.Get(), depth, &unreadable, &accepted);
            if (SUCCEEDED(hr)) return hr;
        }

        // Then registered filters, highest merit first.
        for (const auto &candidate : FilterMapperMatch(TypesOf(out), false, false)) {
            if (candidate.clsid == ownerClass) continue;   // no A -> A chains
            ComPtr<IBaseFilter> f;
            if (FAILED(CoCreateInstance(candidate.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid())) || !f)
                continue;
            // A candidate is added under its registered name before it is tried.
            if (FAILED(AddFilter(f.Get(), candidate.name.c_str()))) continue;
            HRESULT hr = TryRenderThrough(out, f.Get(), depth, &unreadable, &accepted);
            if (SUCCEEDED(hr)) return hr;
            // A candidate left unconnected is taken out again; one still connected elsewhere
            // stays.
            RemoveUnconnected(f.Get());
        }
        // VFW_E_INVALID_FILE_FORMAT is reported only when some filter refused the data that way
        // and no input took the connection at all; anything else is VFW_E_CANNOT_RENDER.
        return !accepted && FAILED(unreadable) ? unreadable : VFW_E_CANNOT_RENDER;
    }

    void RemoveUnconnected(IBaseFilter *filter) {
        for (auto &pin : PinsOf(filter))
            if (IsPinConnected(pin.Get())) return;
        // Also dropped from added_ so a failing RenderFile does not try to remove it a second
        // time.
        RemoveFilter(filter);
        added_.erase(std::remove_if(added_.begin(), added_.end(),
                                    [&](const ComPtr<IBaseFilter> &f) { return f.Get() == filter; }),
                     added_.end());
    }

    HRESULT ConnectIntelligent(IPin *out, IPin *in, int depth) {
        HRESULT direct = out->Connect(in, nullptr);
        if (SUCCEEDED(direct)) return direct;
        // Insertion stops at depth 3, so at most three filters are placed between the two pins:
        // depth 0 inserts one, whose output tries again at depth 1, and so on.
        if (depth >= 3) return direct;
        ComPtr<IUnknown> outOwner = IdentityOf(OwnerOf(out).Get());
        ComPtr<IUnknown> inOwner = IdentityOf(OwnerOf(in).Get());
        CLSID outClass = GUID_NULL;
        if (ComPtr<IBaseFilter> o = OwnerOf(out)) o->GetClassID(&outClass);

        // Connects out to a free input of f, then tries each free output of f toward in; on
        // failure both ends of the first link are released and the next input is tried.
        auto through = [&](IBaseFilter *f) -> HRESULT {
            for (auto &mid : PinsOf(f)) {
                if (DirectionOf(mid.Get()) != PINDIR_INPUT || IsPinConnected(mid.Get())) continue;
                if (FAILED(out->Connect(mid.Get(), nullptr))) continue;
                for (auto &midOut : PinsOf(f)) {
                    if (DirectionOf(midOut.Get()) != PINDIR_OUTPUT || IsPinConnected(midOut.Get())) continue;
                    if (SUCCEEDED(ConnectIntelligent(midOut.Get(), in, depth + 1))) return S_OK;
                }
                out->Disconnect();
                mid->Disconnect();
            }
            return VFW_E_CANNOT_CONNECT;
        };

        // Both end filters are left out, and the list is a snapshot since trials can add filters.
        std::vector<ComPtr<IBaseFilter>> present;
        for (auto &e : entries_)
            if (e.identity.Get() != outOwner.Get() && e.identity.Get() != inOwner.Get()) present.push_back(e.filter);
        for (auto &f : present)
            if (SUCCEEDED(through(f.Get()))) return S_OK;

        for (const auto &candidate : FilterMapperMatch(TypesOf(out), true, false)) {
            if (candidate.clsid == outClass) continue;
            ComPtr<IBaseFilter> f;
            if (FAILED(CoCreateInstance(candidate.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid())) || !f)
                continue;
            if (FAILED(AddFilter(f.Get(), candidate.name.c_str()))) continue;
            if (SUCCEEDED(through(f.Get()))) return S_OK;
            RemoveUnconnected(f.Get());
        }
        // The direct attempt's error is kept unless it only said no type was acceptable, which
        // becomes VFW_E_CANNOT_CONNECT.
        return FAILED(direct) && direct != VFW_E_NO_ACCEPTABLE_TYPES ? direct : VFW_E_CANNOT_CONNECT;
    }

    // ---- state ----------------------------------------------------------------------------
    // Downstream first: a filter comes after every filter its outputs feed.
    std::vector<ComPtr<IBaseFilter>> DownstreamFirst() {
        std::vector<ComPtr<IBaseFilter>> order;
        std::set<IUnknown *> placed;
        // With source, decoder and renderer listed in that order, the first pass places only the
        // renderer, the second the decoder, the third the source. A peer outside the pending list,
        // or the filter itself, holds nothing up.
        std::vector<Entry> pending = entries_;
        while (!pending.empty()) {
            bool progress = false;
            for (auto it = pending.begin(); it != pending.end();) {
                bool ready = true;
                for (auto &pin : PinsOf(it->filter.Get())) {
                    if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
                    ComPtr<IPin> peer;
                    if (FAILED(pin->ConnectedTo(peer.PutAddr())) || !peer) continue;
                    ComPtr<IUnknown> next = IdentityOf(OwnerOf(peer.Get()).Get());
                    if (next && !placed.count(next.Get()) && next.Get() != it->identity.Get() &&
                        std::any_of(pending.begin(), pending.end(), [&](const Entry &e) { return e.identity.Get() == next.Get(); }))
                        ready = false;
                }
                if (ready) {
                    order.push_back(it->filter);
                    placed.insert(it->identity.Get());
                    it = pending.erase(it);
                    progress = true;
                } else {
                    ++it;
                }
            }
            if (!progress) {   // a cycle cannot be built, but never loop on one
                for (auto &e : pending) order.push_back(e.filter);
                break;
            }
        }
        return order;
    }

    void ResetCompletion() {
        std::vector<RendererCount> counts;
        int expected = 0;
        for (auto &e : entries_) {
            if (!IsRendererFilter(e.filter.Get())) continue;
            // Only renderers with a connected input are expected to finish, once per such input.
            int inputs = 0;
            for (auto &pin : PinsOf(e.filter.Get()))
                if (DirectionOf(pin.Get()) == PINDIR_INPUT && IsPinConnected(pin.Get())) ++inputs;
            if (inputs == 0) continue;
            RendererCount c;
            c.pointers.push_back(e.filter.Get());
            c.pointers.push_back(e.identity.Get());
            ComPtr<IBaseFilter> asFilter;
            if (SUCCEEDED(e.filter->QueryInterface(IID_IBaseFilter, asFilter.PutVoid())) && asFilter)
                c.pointers.push_back(asFilter.Get());
            c.expected = inputs;
            expected += inputs;
            counts.push_back(std::move(c));
        }
        // Counts are built without eventLock_ and swapped in under it, so a streaming Notify sees
        // either the old set or the new one.
        std::lock_guard<std::mutex> g(eventLock_);
        renderers_ = std::move(counts);
        expected_ = expected;
        completed_ = 0;
        completeQueued_ = false;
    }

    HRESULT PauseLocked() {
        if (state_ == State_Paused) return S_OK;
        if (state_ == State_Stopped) {
            // A graph not given a clock gets the system clock on its first pause from stopped; a
            // failure to make one leaves it unclocked.
            if (!clockChosen_ && !clock_) {
                ComPtr<IReferenceClock> clock;
                if (SUCCEEDED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                               clock.PutVoid())))
                    SetClockLocked(clock);
            }
            // A start from stopped counts end-of-stream from zero.
            ResetCompletion();
            pausedStreamTime_ = 0;
        } else if (clock_) {
            // Stream time at the pause: a clock at 100 s with a run start of 97 s keeps 3 s.
            pausedStreamTime_ = ClockNow(clock_.Get()) - runStart_;
        }
        for (auto &f : DownstreamFirst()) {
            HRESULT hr = f->Pause();
            if (FAILED(hr)) {
                // One filter refusing stops the whole graph, so no filter is left paused alone.
                StopLocked();
                return hr;
            }
        }
        state_ = State_Paused;
        FILTER_STATE s;
        // S_FALSE when some filter has not yet finished its transition.
        return QueryStateLocked(0, &s) == S_OK ? S_OK : S_FALSE;
    }

    HRESULT RunLocked() {
        if (state_ == State_Running) return S_OK;
        if (state_ == State_Stopped) {
            HRESULT hr = PauseLocked();
            if (FAILED(hr)) return hr;
        }
        // Stream time resumes where the pause left it, plus the margin: a clock at 100 s and 3 s
        // paused give a run start of 97 s plus 10 ms. Without a clock the start is 0.
        runStart_ = clock_ ? ClockNow(clock_.Get()) - pausedStreamTime_ + kRunMargin : 0;
        for (auto &f : DownstreamFirst()) {
            HRESULT hr = f->Run(runStart_);
            if (FAILED(hr)) {
                StopLocked();
                return hr;
            }
        }
        state_ = State_Running;
        return S_OK;
    }

    HRESULT StopLocked() {
        if (state_ == State_Stopped) return S_OK;
        auto targets = SeekTargets();
        // Read before the filters stop, since the position is computed from state_ and runStart_.
        const LONGLONG resumeAt = targets.empty() ? 0 : CurrentPositionLocked(targets);
        HRESULT result = S_OK;
        for (auto &f : DownstreamFirst()) {
            HRESULT hr = f->Stop();
            // Every filter is told to stop; the first failure is returned.
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        state_ = State_Stopped;
        pausedStreamTime_ = 0;
        // A later run resumes where this one stopped.
        if (!targets.empty()) {
            LONGLONG at = resumeAt;
            for (auto &t : targets) t->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            segmentStart_ = resumeAt;
        }
        return result;
    }

    void StopFilters() {
        // Used by the destructor: no reseek, and failures are ignored.
        CAutoLock lock(&lock_);
        if (state_ == State_Stopped) return;
        for (auto &f : DownstreamFirst()) f->Stop();
        state_ = State_Stopped;
    }

    HRESULT QueryStateLocked(DWORD ms, FILTER_STATE *s) {
        *s = state_;
        if (state_ != State_Paused) return S_OK;
        HRESULT result = S_OK;
        // INFINITE passes straight to each filter; a finite timeout is one deadline for all
        // filters together.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
        for (auto &e : entries_) {
            DWORD left = ms;
            if (ms != INFINITE) {
                auto now = std::chrono::steady_clock::now();
                left = now >= deadline ? 0 : static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
            }
            FILTER_STATE fs;
            HRESULT hr = e.filter->GetState(left, &fs);
            // An intermediate answer sets the result whatever came before; a failure replaces only
            // a success code, intermediate included.
            if (hr == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
            else if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        return result;
    }

    HRESULT QueryState(DWORD ms, FILTER_STATE *s) {
        // Filters are asked without the graph lock: a paused renderer's
        // answer waits for its streaming thread, which never needs the lock.
        std::vector<ComPtr<IBaseFilter>> filters;
        {
            CAutoLock lock(&lock_);
            *s = state_;
            // Only the paused state is checked with the filters; stopped and running answer from
            // state_.
            if (state_ != State_Paused) return S_OK;
            for (auto &e : entries_) filters.push_back(e.filter);
        }
        HRESULT result = S_OK;
        const auto start = std::chrono::steady_clock::now();
        for (auto &f : filters) {
            DWORD left = ms;
            if (ms != INFINITE) {
                // The budget is shared: with 100 ms and a first filter that takes 70, the second
                // gets 30, any later ones 0.
                auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
                left = spent >= ms ? 0 : static_cast<DWORD>(ms - spent);
            }
            FILTER_STATE fs;
            HRESULT hr = f->GetState(left, &fs);
            if (hr == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
            else if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        return result;
    }

    // ---- seeking ---------------------------------------------------------------------------
    // One renderer per source: its IMediaSeeking reaches the source through
    // the pass-throughs upstream, so each source seeks once.
    std::vector<ComPtr<IMediaSeeking>> SeekTargets() {
        std::vector<ComPtr<IMediaSeeking>> targets;
        std::set<IUnknown *> roots;
        for (auto &e : entries_) {
            if (!IsRendererFilter(e.filter.Get())) continue;
            ComPtr<IMediaSeeking> ms;
            if (FAILED(e.filter->QueryInterface(IID_IMediaSeeking, ms.PutVoid())) || !ms) continue;
            ComPtr<IUnknown> root = RootOf(e.filter.Get());
            if (!root) continue;   // nothing upstream: nothing to seek
            // A video and an audio renderer fed by the same file source share a root, so only the
            // first is kept.
            if (!roots.insert(root.Get()).second) continue;
            targets.push_back(std::move(ms));
        }
        return targets;
    }

    ComPtr<IUnknown> RootOf(IBaseFilter *filter) {
        ComPtr<IBaseFilter> current(filter);
        bool moved = false;
        // Follows the first connected input at each step, up to 64 steps; a filter with no
        // connected input gives null rather than itself.
        for (int guard = 0; guard < 64; ++guard) {
            ComPtr<IBaseFilter> up;
            for (auto &pin : PinsOf(current.Get())) {
                if (DirectionOf(pin.Get()) != PINDIR_INPUT) continue;
                ComPtr<IPin> peer;
                if (SUCCEEDED(pin->ConnectedTo(peer.PutAddr())) && peer) {
                    up = OwnerOf(peer.Get());
                    break;
                }
            }
            if (!up) break;
            current = up;
            moved = true;
        }
        return moved ? IdentityOf(current.Get()) : ComPtr<IUnknown>();
    }

    LONGLONG CurrentPositionLocked(const std::vector<ComPtr<IMediaSeeking>> &targets) {
        if (clock_) {
            // The renderers show the sample whose time the stream time has
            // reached, counted from the segment start the source reported:
            // that is the picture on screen, also while paused or stopped
            // (the sources read ahead of it).
            LONGLONG pos = segmentStart_;
            // Segment start 5 s and 2 s of stream time since the run started give 7 s.
            if (state_ == State_Running) pos += ClockNow(clock_.Get()) - runStart_;
            else if (state_ == State_Paused) pos += pausedStreamTime_;
            if (state_ == State_Paused) {
                // A video renderer that fell behind the clock shows an
                // earlier picture; it tells which one it presented. (Before
                // it has presented one it answers with the source's read
                // position, which is never earlier than the clock's.)
                for (auto &t : targets) {
                    ComPtr<IBasicVideo> video;
                    LONGLONG shown = 0;
                    if (SUCCEEDED(t->QueryInterface(IID_IBasicVideo, video.PutVoid())) && video &&
                        SUCCEEDED(t->GetCurrentPosition(&shown)) && shown < pos)
                        pos = shown;
                }
            }
            // Stream time is negative during the run margin, and this clamp keeps the position
            // from falling before the segment start; a known stop caps it from above.
            if (pos < segmentStart_) pos = segmentStart_;
            LONGLONG stop = 0;
            if (!targets.empty() && SUCCEEDED(targets.front()->GetStopPosition(&stop)) && stop > 0 && pos > stop) pos = stop;
            return pos;
        }
        // Without a clock the earliest position any target reports is used, or the segment start
        // when none answers.
        bool any = false;
        LONGLONG best = 0;
        for (auto &t : targets) {
            LONGLONG p = 0;
            if (SUCCEEDED(t->GetCurrentPosition(&p)) && (!any || p < best)) {
                best = p;
                any = true;
            }
        }
        return any ? best : segmentStart_;
    }

    HRESULT SetPositionsLocked(LONGLONG *pCurrent, DWORD curFlags, LONGLONG *pStop, DWORD stopFlags) {
        auto targets = SeekTargets();
        if (targets.empty()) return E_NOTIMPL;
        const bool moving = (curFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
        if (moving && !pCurrent) return E_POINTER;
        if ((stopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning && !pStop) return E_POINTER;
        LONGLONG target = 0;
        if (moving) {
            // Absolute takes the value as given; every other mode adds it to the current position:
            // 7 s plus 3 s seeks to 10 s.
            switch (curFlags & AM_SEEKING_PositioningBitsMask) {
            case AM_SEEKING_AbsolutePositioning: target = *pCurrent; break;
            default: target = CurrentPositionLocked(targets) + *pCurrent; break;
            }
        }
        const FILTER_STATE was = state_;
        // A seek while running: pause, flush and restart with a new start time.
        if (moving && was == State_Running) {
            // The filters are paused directly, without PauseLocked's clock and completion
            // handling.
            for (auto &f : DownstreamFirst()) f->Pause();
            state_ = State_Paused;
        }
        HRESULT result = E_FAIL;
        // The source tells where it really starts (the key frame it landed
        // on when asked to snap): positions count from there.
        LONGLONG landed = target;
        bool haveLanding = false;
        for (auto &t : targets) {
            LONGLONG cur = target, stop = pStop ? *pStop : 0;
            // Each target is asked for an absolute seek with ReturnTime, keeping the caller's
            // other flag bits, so it writes back where it landed.
            HRESULT hr = t->SetPositions(moving ? &cur : nullptr,
                                         moving ? ((curFlags & ~AM_SEEKING_PositioningBitsMask) | AM_SEEKING_AbsolutePositioning |
                                                   AM_SEEKING_ReturnTime)
                                                : curFlags,
                                         pStop ? &stop : nullptr, stopFlags);
            // A success replaces any result and a failure replaces only a failure, so one target
            // that seeks makes the call succeed.
            if (SUCCEEDED(hr) || FAILED(result)) result = hr;
            if (SUCCEEDED(hr) && moving && !haveLanding) {
                landed = cur;
                haveLanding = true;
            }
        }
        // The caller gets the landing time only if it asked for it.
        if (moving && (curFlags & AM_SEEKING_ReturnTime) && pCurrent && haveLanding) *pCurrent = landed;
        if (moving) {
            segmentStart_ = landed;
            pausedStreamTime_ = 0;
            // A seek on a running or paused graph starts end-of-stream counting over.
            if (was != State_Stopped) ResetCompletion();
        }
        if (moving && was == State_Running) {
            // Stream time restarts at zero after the margin, and zero now stands for the new
            // segment start.
            runStart_ = clock_ ? ClockNow(clock_.Get()) + kRunMargin : 0;
            for (auto &f : DownstreamFirst()) f->Run(runStart_);
            state_ = State_Running;
        }
        return result;
    }

    // ---- events ------------------------------------------------------------------------------
    void QueueEvent(long code, LONG_PTR p1, LONG_PTR p2) {
        OAHWND window = 0;
        long message = 0;
        LONG_PTR instance = 0;
        {
            std::lock_guard<std::mutex> g(eventLock_);
            if (events_.size() >= kMaxEvents) events_.pop_front();   // a reader that never drains must not grow us
            events_.push_back(Event{code, p1, p2});
            if (!(notifyFlags_ & AM_MEDIAEVENT_NONOTIFY)) {
                window = notifyWindow_;
                message = notifyMessage_;
                instance = notifyInstance_;
            }
        }
        eventCv_.notify_all();
        // Posted outside eventLock_, with the event code as wParam and the instance data as
        // lParam.
        if (window) platform::PostMessage(FromOAHWND(window), static_cast<UINT>(message), static_cast<WPARAM>(code),
                                          static_cast<LPARAM>(instance));
    }

    static constexpr std::size_t kMaxEvents = 1024;

    CCritSec lock_;                       // graph structure and state (application thread)
    std::vector<Entry> entries_;
    // Starts at 1 and counts every add and remove.
    long version_ = 1;
    FILTER_STATE state_ = State_Stopped;
    ComPtr<IReferenceClock> clock_;
    // Set once a clock has been chosen, even a null one.
    bool clockChosen_ = false;
    // Clock time at which stream time is zero.
    REFERENCE_TIME runStart_ = 0;
    // Stream time reached at the last pause.
    REFERENCE_TIME pausedStreamTime_ = 0;
    // Media time of stream time zero, as set by the last seek or stop.
    LONGLONG segmentStart_ = 0;
    bool recordAdded_ = false;
    std::vector<ComPtr<IBaseFilter>> added_;

    std::mutex eventLock_;                // events; taken by streaming threads
    std::condition_variable eventCv_;
    std::deque<Event> events_;
    OAHWND notifyWindow_ = 0;
    long notifyMessage_ = 0;
    LONG_PTR notifyInstance_ = 0;
    long notifyFlags_ = 0;
    // Atomic because Notify reads it without eventLock_.
    std::atomic<bool> defaultComplete_{true};
    std::vector<RendererCount> renderers_;
    // Sum of connected renderer inputs; at 0 counting never queues EC_COMPLETE.
    int expected_ = 0;
    int completed_ = 0;
    // Keeps a second EC_COMPLETE from being queued until the counts are reset.
    bool completeQueued_ = false;
};

EnumGraphFilters::EnumGraphFilters(FilterGraph *graph, int position) : graph_(graph), position_(position) {
    // The snapshot is taken at creation, so changes made after it put the enumerator out of sync.
    graph_->AddRef();
    version_ = graph_->Version();
}

EnumGraphFilters::~EnumGraphFilters() { graph_->Release(); }

STDMETHODIMP EnumGraphFilters::Next(ULONG cFilters, IBaseFilter **ppFilter, ULONG *pcFetched) {
    if (!ppFilter) return E_POINTER;
    // Asking for more than one filter requires a place to report the count.
    if (cFilters > 1 && !pcFetched) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    ULONG n = 0;
    while (n < cFilters) {
        ComPtr<IBaseFilter> f;
        bool outOfSync = false;
        if (!graph_->FilterAt(position_, version_, &f, &outOfSync)) {
            if (outOfSync) return VFW_E_ENUM_OUT_OF_SYNC;
            break;
        }
        ++position_;
        ppFilter[n++] = f.Detach();
    }
    if (pcFetched) *pcFetched = n;
    // Asking for 3 with 2 left returns both, with S_FALSE and *pcFetched 2.
    return n == cFilters ? S_OK : S_FALSE;
}

STDMETHODIMP EnumGraphFilters::Skip(ULONG cFilters) {
    if (version_ != graph_->Version()) return VFW_E_ENUM_OUT_OF_SYNC;
    const int count = graph_->FilterCount();
    // A skip past the end stops at the end: position 1, count 3, skip 5 leaves position 3 and
    // S_FALSE.
    if (position_ + static_cast<long>(cFilters) > count) {
        position_ = count;
        return S_FALSE;
    }
    position_ += static_cast<int>(cFilters);
    return S_OK;
}

STDMETHODIMP EnumGraphFilters::Reset() {
    position_ = 0;
    version_ = graph_->Version();
    return S_OK;
}

STDMETHODIMP EnumGraphFilters::Clone(IEnumFilters **ppEnum) {
    if (!ppEnum) return E_POINTER;
    auto *e = new (std::nothrow) EnumGraphFilters(graph_, position_);
    if (!e) return E_OUTOFMEMORY;
    // The clone keeps the original's snapshot, not the graph's current version, so both go out of
    // sync together.
    e->version_ = version_;
    *ppEnum = e;
    return S_OK;
}

CUnknown *CreateFilterGraph(LPUNKNOWN outer, HRESULT *phr) {
    auto *g = new (std::nothrow) FilterGraph(outer);
    // *phr is written only on failure.
    if (!g && phr) *phr = E_OUTOFMEMORY;
    return g;
}

}  // namespace

void MediaRegisterGraphBuiltins() {
    ComRegisterBuiltinClass(CLSID_FilterGraph, &MediaCreateVia<&CreateFilterGraph>, "Filter Graph");
    // Registering the graph registers the system clock too.
    MediaRegisterClockBuiltin();
}
