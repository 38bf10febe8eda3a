// Test harness for filters of the media framework: fake source and sink
// filters whose pins push and record samples, so one filter can be put
// between them and checked (or a small graph built from fakes).
//
//   mediatest::FakeSource src;
//   auto *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_YUY2, 4, 2)});
//   mediatest::FakeSink sink(mediatest::AcceptSubtype(MEDIASUBTYPE_RGB32));
//   mediatest::Chain chain({src.Filter(), myFilter, sink.Filter()});   // a graph, no clock
//   chain.Run(); out->Push(bytes, 0, 400000); out->PushEndOfStream();
//   sink.Input()->WaitForEndOfStream(); ... sink.Input()->Samples() ... chain.DrainEvents()
//
// FakeOutputPin::AutoStream makes the pin stream on a thread of its own from
// the next pause; SetSeekable gives it IMediaSeeking (a seek while active is
// a flush and restart) and records what it was asked.
//
// Header-only; link velorin_testsupport_graph (it brings velorin_media). Objects are reference counted COM
// objects: the wrappers hold one reference and release it on destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media.h"
#include "testsupport/graph.h"

namespace mediatest {

using TypePredicate = std::function<bool(const CMediaType &)>;

// Rejects only types whose major type equals GUID_NULL, so a type that was never filled in cannot
// connect.
inline TypePredicate AcceptAll() {
    return [](const CMediaType &mt) { return mt.majortype != GUID_NULL; };
}
// Compares the subtype alone; the major type and format are not looked at.
inline TypePredicate AcceptSubtype(GUID subtype) {
    return [subtype](const CMediaType &mt) { return mt.subtype == subtype; };
}

// One sample as FakeInputPin::Receive copied it: only the first GetActualDataLength bytes, plus
// the flags read back from the sample.
struct ReceivedSample {
    std::vector<BYTE> data;
    REFERENCE_TIME start = 0, end = 0;
    // False when GetTime failed on the sample; start and end then stay 0.
    bool timed = false;
    bool sync = false;
    bool discontinuity = false;
};

// What a fake filter saw of its state changes, in order ("pause", "run", "stop").
class CallLog {
public:
    // Lock needed because filters log from graph or streaming threads while the test reads.
    void Add(const std::string &s) {
        std::lock_guard<std::mutex> g(m_);
        calls_.push_back(s);
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(m_);
        return calls_;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_);
        calls_.clear();
    }
private:
    std::mutex m_;
    std::vector<std::string> calls_;
};

class FakeSourceFilter;

// An output pin that offers fixed types, pushes samples from the calling
// thread or from a thread of its own, and records seeking requests.
class FakeOutputPin final : public CBaseOutputPin, public IMediaSeeking {
public:
    // Types are offered in the order given; GetMediaType index 0 is the first.
    FakeOutputPin(CBaseFilter *filter, CCritSec *lock, std::vector<CMediaType> types, std::u16string name)
        : CBaseOutputPin("fake output", filter, lock, nullptr, name.c_str()), types_(std::move(types)) {}
    ~FakeOutputPin() override { StopThread(); }

    // All three IUnknown calls go to the non-delegating ones, so this pin answers as itself and
    // does not go through its filter.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
        // IMediaSeeking is handed out only after SetSeekable(true, ...); before that the graph
        // sees a source with no seeking.
        if (riid == IID_IMediaSeeking && seekable_) return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    // Only the major type and subtype must match one offered type; the format block is ignored, so
    // a 4x2 YUY2 pin also accepts an 8x8 YUY2 proposal. S_FALSE is a refusal, not an error.
    HRESULT CheckMediaType(const CMediaType *pmt) override {
        for (auto &t : types_)
            if (t.majortype == pmt->majortype && t.subtype == pmt->subtype) return S_OK;
        return S_FALSE;
    }
    HRESULT GetMediaType(int i, CMediaType *pmt) override {
        if (i < 0) return E_INVALIDARG;
        // VFW_S_NO_MORE_ITEMS is a success code that ends the enumeration; with two types, index 2
        // returns it.
        if (i >= static_cast<int>(types_.size())) return VFW_S_NO_MORE_ITEMS;
        *pmt = types_[static_cast<std::size_t>(i)];
        return S_OK;
    }
    // The downstream request in req is ignored: the allocator is asked for buffers_ buffers of
    // bufferSize_ bytes (4 x 64 KiB unless SetBuffers changed them), alignment 1, no prefix.
    HRESULT DecideBufferSize(IMemAllocator *alloc, ALLOCATOR_PROPERTIES *req) override {
        ALLOCATOR_PROPERTIES want{buffers_, bufferSize_, 1, 0}, got{};
        (void)req;
        return alloc->SetProperties(&want, &got);
    }

    // Synchronous delivery from the caller's thread; returns the flow result.
    HRESULT Push(const std::vector<BYTE> &bytes, REFERENCE_TIME start, REFERENCE_TIME end, bool sync = true) {
        // GetDeliveryBuffer blocks while every buffer is in use and fails once the allocator is
        // decommitted (pin inactive), so a stopped pin returns that failure here.
        IMediaSample *s = nullptr;
        HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE *p = nullptr;
        s->GetPointer(&p);
        // Data longer than the buffer is cut to fit: 100000 bytes into a 65536-byte buffer
        // delivers 65536.
        const long n = std::min<long>(static_cast<long>(bytes.size()), s->GetSize());
        if (n > 0) std::memcpy(p, bytes.data(), static_cast<std::size_t>(n));
        s->SetActualDataLength(n);
        s->SetTime(&start, &end);
        s->SetSyncPoint(sync);
        // Deliver hands the sample to the connected input pin; the Release below drops only this
        // pin's reference, and the result (S_FALSE when downstream wants no more) goes back to the
        // caller.
        hr = Deliver(s);
        s->Release();
        return hr;
    }
    HRESULT PushEndOfStream() { return DeliverEndOfStream(); }

    // From the next pause on: a thread that delivers `count` samples of
    // `duration` each (times from 0) and then ends the stream.
    void AutoStream(int count, REFERENCE_TIME duration) {
        // Only stores the settings; the thread is started by Active, so this must be called before
        // the filter leaves the stopped state.
        autoCount_ = count;
        autoDuration_ = duration;
    }
    void SetBuffers(long count, long size) {
        buffers_ = count;
        bufferSize_ = size;
    }
    void SetSeekable(bool on, LONGLONG duration) {
        seekable_ = on;
        duration_ = duration;
    }
    int SeekCalls() const { return seekCalls_; }
    LONGLONG LastSeekPosition() const { return lastSeek_; }
    DWORD LastSeekFlags() const { return lastSeekFlags_; }

    // The base filter calls Active on the move from stopped to paused; a pause from running does
    // not restart the thread.
    HRESULT Active() override {
        HRESULT hr = CBaseOutputPin::Active();
        if (SUCCEEDED(hr) && autoCount_ > 0) StartThread();
        return hr;
    }
    HRESULT Inactive() override {
        // stop_ is set first so the loop ends after its current Push; base Inactive decommits the
        // allocator, which frees a thread blocked in GetDeliveryBuffer, and only then is it
        // joined. Joining before the decommit could wait forever.
        stop_ = true;
        HRESULT hr = CBaseOutputPin::Inactive();   // wakes a thread blocked in GetBuffer
        StopThread();
        return hr;
    }

    // IMediaSeeking: records; a seek while active is a flush and restart.
    STDMETHODIMP GetCapabilities(DWORD *c) override { *c = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards; return S_OK; }
    STDMETHODIMP CheckCapabilities(DWORD *c) override { return GetCapabilities(c); }
    STDMETHODIMP IsFormatSupported(const GUID *f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
    STDMETHODIMP QueryPreferredFormat(GUID *f) override { *f = TIME_FORMAT_MEDIA_TIME; return S_OK; }
    STDMETHODIMP GetTimeFormat(GUID *f) override { *f = TIME_FORMAT_MEDIA_TIME; return S_OK; }
    STDMETHODIMP IsUsingTimeFormat(const GUID *f) override { return IsFormatSupported(f); }
    STDMETHODIMP SetTimeFormat(const GUID *f) override { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetDuration(LONGLONG *d) override { *d = duration_; return S_OK; }
    STDMETHODIMP GetStopPosition(LONGLONG *s) override { *s = duration_; return S_OK; }
    STDMETHODIMP GetCurrentPosition(LONGLONG *c) override { *c = lastSeek_; return S_OK; }
    // Only media time is supported, so the value is returned unchanged.
    STDMETHODIMP ConvertTimeFormat(LONGLONG *t, const GUID *, LONGLONG s, const GUID *) override { *t = s; return S_OK; }
    STDMETHODIMP SetPositions(LONGLONG *cur, DWORD curFlags, LONGLONG *, DWORD) override {
        // Counted and recorded on every call, stopped or not, so a test can see how often and with
        // what the graph seeked.
        ++seekCalls_;
        lastSeekFlags_ = curFlags;
        if (cur) lastSeek_ = *cur;
        // A stopped or unconnected pin only records. Otherwise BeginFlush goes downstream first so
        // a Receive held by a paused renderer returns and the streaming thread can finish before
        // it is joined.
        if (!m_pFilter->IsStopped() && IsConnected()) {
            DeliverBeginFlush();
            stop_ = true;
            StopThread();
            DeliverEndFlush();
            // The new segment starts at the sought position; the restarted thread again stamps
            // sample times from 0 and begins again at sample 0.
            DeliverNewSegment(lastSeek_, MAX_TIME, 1.0);
            if (autoCount_ > 0) StartThread();
        }
        return S_OK;
    }
    STDMETHODIMP GetPositions(LONGLONG *c, LONGLONG *s) override { if (c) *c = lastSeek_; if (s) *s = duration_; return S_OK; }
    STDMETHODIMP GetAvailable(LONGLONG *e, LONGLONG *l) override { if (e) *e = 0; if (l) *l = duration_; return S_OK; }
    STDMETHODIMP SetRate(double r) override { return r == 1.0 ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetRate(double *r) override { *r = 1.0; return S_OK; }
    STDMETHODIMP GetPreroll(LONGLONG *p) override { *p = 0; return S_OK; }

private:
    void StartThread() {
        // Joins any previous thread first, then clears stop_; clearing it before the join would
        // let the old loop carry on.
        StopThread();
        stop_ = false;
        thread_ = std::thread([this] {
            for (int i = 0; i < autoCount_ && !stop_; ++i) {
                // Each sample is 16 bytes all equal to its index, cast to BYTE, so index 256
                // repeats the bytes of index 0.
                std::vector<BYTE> bytes(16, static_cast<BYTE>(i));
                // Times follow the index: with duration 400000, sample 2 spans 800000 to 1200000.
                REFERENCE_TIME s = i * autoDuration_, e = (i + 1) * autoDuration_;
                HRESULT hr = Push(bytes, s, e);
                // Any result other than S_OK, S_FALSE included, ends the thread without an end of
                // stream.
                if (hr != S_OK) return;
            }
            // An end of stream is sent only when the loop ran out; a stop request skips it.
            if (!stop_) DeliverEndOfStream();
        });
    }
    void StopThread() {
        // The streaming thread can reach here through Push while another call stops the pin, and
        // joining itself would throw, so it is skipped.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    std::vector<CMediaType> types_;
    long buffers_ = 4, bufferSize_ = 64 * 1024;
    int autoCount_ = 0;
    REFERENCE_TIME autoDuration_ = 0;
    // Atomic because the streaming thread reads it while Inactive or SetPositions write it from
    // another thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool seekable_ = false;
    LONGLONG duration_ = 0;
    // Atomic so a test thread can read what the graph's thread recorded.
    std::atomic<int> seekCalls_{0};
    std::atomic<LONGLONG> lastSeek_{0};
    std::atomic<DWORD> lastSeekFlags_{0};
};

class FakeSourceFilter final : public CBaseFilter {
public:
    FakeSourceFilter(REFCLSID clsid, CallLog *log) : CBaseFilter("fake source", nullptr, &lock_, clsid), log_(log) {}
    // The filter owns its pins as raw pointers and deletes them here, not through COM references.
    ~FakeSourceFilter() override {
        for (auto *p : pins_) delete p;
    }
    FakeOutputPin *AddPin(std::vector<CMediaType> types, std::u16string name) {
        auto *p = new FakeOutputPin(this, &lock_, std::move(types), std::move(name));
        pins_.push_back(p);
        // Bumps the pin version so pin enumerators made earlier report out of sync and the new pin
        // is seen.
        IncrementPinVersion();
        return p;
    }
    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    // Out-of-range indexes give nullptr rather than touching the vector.
    CBasePin *GetPin(int n) override { return n >= 0 && n < GetPinCount() ? pins_[static_cast<std::size_t>(n)] : nullptr; }
    // Each state call is logged before the base call runs, so the log records the order the graph
    // asked, whatever the base returns.
    STDMETHODIMP Stop() override { if (log_) log_->Add("source:stop"); return CBaseFilter::Stop(); }
    STDMETHODIMP Pause() override { if (log_) log_->Add("source:pause"); return CBaseFilter::Pause(); }
    STDMETHODIMP Run(REFERENCE_TIME t) override { if (log_) log_->Add("source:run"); return CBaseFilter::Run(t); }
private:
    CCritSec lock_;
    std::vector<FakeOutputPin *> pins_;
    CallLog *log_;
};

class FakeSinkFilter;

class FakeInputPin final : public CRenderedInputPin {
public:
    FakeInputPin(FakeSinkFilter *filter, CCritSec *lock, TypePredicate accept, std::u16string name);
    // The predicate alone decides: S_OK when it returns true, S_FALSE otherwise.
    HRESULT CheckMediaType(const CMediaType *pmt) override { return accept_(*pmt) ? S_OK : S_FALSE; }
    STDMETHODIMP Receive(IMediaSample *s) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override {
        // Counted before the base call, so every flush request is seen even if the base refuses
        // it.
        ++flushes_;
        return CRenderedInputPin::BeginFlush();
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME s, REFERENCE_TIME e, double r) override {
        ++segments_;
        return CRenderedInputPin::NewSegment(s, e, r);
    }

    std::vector<ReceivedSample> Samples() {
        std::lock_guard<std::mutex> g(m_);
        return samples_;
    }
    // eos_ and the other counters are atomic, so these reads need no lock.
    int EndOfStreams() const { return eos_; }
    int Flushes() const { return flushes_; }
    int Segments() const { return segments_; }
    // Returns false if no end of stream arrived within ms; true at once if one already had.
    bool WaitForEndOfStream(int ms = 5000) {
        std::unique_lock<std::mutex> l(m_);
        // eos_ is raised under m_ in EndOfStream, so this predicate cannot miss the notify.
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [this] { return eos_ > 0; });
    }
    // True as soon as at least n samples are recorded, counting ones that came before the call.
    bool WaitForSamples(std::size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return samples_.size() >= n; });
    }
private:
    TypePredicate accept_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ReceivedSample> samples_;
    std::atomic<int> eos_{0}, flushes_{0}, segments_{0};
};

class FakeSinkFilter final : public CBaseFilter {
public:
    // The first input pin, named In, is created here; AddInput adds more.
    FakeSinkFilter(REFCLSID clsid, TypePredicate accept, CallLog *log, bool seekable = true)
        : CBaseFilter("fake sink", nullptr, &lock_, clsid), log_(log) {
        pins_.push_back(new FakeInputPin(this, &lock_, accept, u"In"));
        // With seekable, IMediaSeeking and IMediaPosition on the filter go to a CPosPassThru on
        // pin 0, which passes seek calls to the output pin connected to In; without it the sink
        // offers no seeking.
        if (seekable) position_ = std::make_unique<CPosPassThru>("sink position", GetOwner(), nullptr, static_cast<IPin *>(pins_[0]));
    }
    ~FakeSinkFilter() override {
        // The pass-through refers to pin 0, so it is destroyed before the pins are.
        position_.reset();
        for (auto *p : pins_) delete p;
    }
    FakeInputPin *AddInput(TypePredicate accept, std::u16string name) {
        auto *p = new FakeInputPin(this, &lock_, std::move(accept), std::move(name));
        pins_.push_back(p);
        IncrementPinVersion();
        return p;
    }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
        if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && position_)
            return position_->NonDelegatingQueryInterface(riid, ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    CBasePin *GetPin(int n) override { return n >= 0 && n < GetPinCount() ? pins_[static_cast<std::size_t>(n)] : nullptr; }
    // No bounds check: n must be a valid pin index.
    FakeInputPin *Input(int n = 0) { return pins_[static_cast<std::size_t>(n)]; }
    STDMETHODIMP Stop() override { if (log_) log_->Add("sink:stop"); return CBaseFilter::Stop(); }
    STDMETHODIMP Pause() override { if (log_) log_->Add("sink:pause"); return CBaseFilter::Pause(); }
    STDMETHODIMP Run(REFERENCE_TIME t) override { if (log_) log_->Add("sink:run"); return CBaseFilter::Run(t); }
private:
    CCritSec lock_;
    std::vector<FakeInputPin *> pins_;
    std::unique_ptr<CPosPassThru> position_;
    CallLog *log_;
};

inline FakeInputPin::FakeInputPin(FakeSinkFilter *filter, CCritSec *lock, TypePredicate accept, std::u16string name)
    : CRenderedInputPin("fake input", filter, lock, nullptr, name.c_str()), accept_(std::move(accept)) {}

inline STDMETHODIMP FakeInputPin::Receive(IMediaSample *s) {
    // The base Receive checks the stream state and a flush in progress; a sample it rejects is not
    // recorded and its result is passed back to the sender.
    HRESULT hr = CRenderedInputPin::Receive(s);
    if (hr != S_OK) return hr;
    ReceivedSample r;
    BYTE *p = nullptr;
    s->GetPointer(&p);
    r.data.assign(p, p + s->GetActualDataLength());
    // A sample without times leaves start and end at 0 with timed false.
    r.timed = SUCCEEDED(s->GetTime(&r.start, &r.end));
    r.sync = s->IsSyncPoint() == S_OK;
    r.discontinuity = s->IsDiscontinuity() == S_OK;
    {
        std::lock_guard<std::mutex> g(m_);
        samples_.push_back(std::move(r));
    }
    // Waiters are woken after the lock is dropped, so they can take it at once.
    cv_.notify_all();
    return S_OK;
}

inline STDMETHODIMP FakeInputPin::EndOfStream() {
    // The end is counted whatever the base returns; the base result is what goes back upstream.
    HRESULT hr = CRenderedInputPin::EndOfStream();
    {
        std::lock_guard<std::mutex> g(m_);
        ++eos_;
    }
    cv_.notify_all();
    return hr;
}

// Owning handles (one COM reference each).
class FakeSource {
public:
    // The new filter gets one reference here, matched by the Release in the destructor; adding it
    // to a graph takes separate references.
    explicit FakeSource(REFCLSID clsid = GUID_NULL, CallLog *log = nullptr) : f_(new FakeSourceFilter(clsid, log)) { f_->AddRef(); }
    ~FakeSource() { f_->Release(); }
    // Copies are deleted since each would release the same reference again.
    FakeSource(const FakeSource &) = delete;
    FakeSource &operator=(const FakeSource &) = delete;
    FakeOutputPin *AddPin(std::vector<CMediaType> types, std::u16string name = u"Out") { return f_->AddPin(std::move(types), std::move(name)); }
    // Every pin on this filter comes from AddPin, so the cast to FakeOutputPin holds.
    FakeOutputPin *Pin(int n) { return static_cast<FakeOutputPin *>(f_->GetPin(n)); }
    IBaseFilter *Filter() { return f_; }
private:
    FakeSourceFilter *f_;
};

class FakeSink {
public:
    // Defaults: accept any filled-in type, seeking exposed through the sink.
    explicit FakeSink(TypePredicate accept = AcceptAll(), REFCLSID clsid = GUID_NULL, CallLog *log = nullptr, bool seekable = true)
        : f_(new FakeSinkFilter(clsid, std::move(accept), log, seekable)) {
        f_->AddRef();
    }
    ~FakeSink() { f_->Release(); }
    FakeSink(const FakeSink &) = delete;
    FakeSink &operator=(const FakeSink &) = delete;
    FakeInputPin *Input(int n = 0) { return f_->Input(n); }
    IBaseFilter *Filter() { return f_; }
    FakeSinkFilter *Impl() { return f_; }
private:
    FakeSinkFilter *f_;
};

using testsupport::FirstPin;

// A graph holding the given filters connected in a line (first output to
// next input), without a clock unless asked.
class Chain {
public:
    explicit Chain(std::vector<IBaseFilter *> filters, bool clock = false) {
        // The graph is created and queried without checking the results; a failure shows up later
        // as a null pointer.
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
        graph.As(IID_IMediaControl, &control);
        graph.As(IID_IMediaEventEx, &events);
        int i = 0;
        // Filters are named "filter 0", "filter 1" and so on in the order given.
        for (auto *f : filters) graph->AddFilter(f, Utf8ToWide("filter " + std::to_string(i++)).c_str());
        for (std::size_t k = 0; k + 1 < filters.size(); ++k) {
            ComPtr<IPin> out = FirstPin(filters[k], PINDIR_OUTPUT, true);
            ComPtr<IPin> in = FirstPin(filters[k + 1], PINDIR_INPUT, true);
            // The && short-circuits: after one pair fails to connect, later pairs are not tried
            // and connected stays false.
            connected = connected && out && in && SUCCEEDED(graph->ConnectDirect(out.Get(), in.Get(), nullptr));
        }
        if (!clock) {
            ComPtr<IMediaFilter> mf;
            graph.As(IID_IMediaFilter, &mf);
            // Without a sync source, renderers do not wait for sample times and samples flow as
            // fast as they are taken.
            if (mf) mf->SetSyncSource(nullptr);
        }
    }
    HRESULT Run() { return control->Run(); }
    HRESULT Pause() { return control->Pause(); }
    HRESULT Stop() { return control->Stop(); }
    // Drains the event queue; returns the codes taken.
    std::vector<long> DrainEvents(long firstWaitMs = 0) {
        std::vector<long> codes;
        long code;
        LONG_PTR p1, p2;
        long wait = firstWaitMs;
        while (events->GetEvent(&code, &p1, &p2, wait) == S_OK) {
            // Every taken event's parameters are freed before its code is kept.
            events->FreeEventParams(code, p1, p2);
            codes.push_back(code);
            wait = 0;
        }
        return codes;
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    // True only if every adjacent pair connected; a single filter leaves it true.
    bool connected = true;
};

}  // namespace mediatest
