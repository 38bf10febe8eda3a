#include "filter.h"

#include <algorithm>
#include <cstring>

#include "platform/testpoint.h"

namespace dravik {

namespace {

constexpr char kVersionText[] = "Version2008101A)";

// An input waiting for its turn while the other input delivers nothing at
// all for kQuietSlices × kTurnSliceMs goes on without it (see WaitForTurn).
constexpr DWORD kTurnSliceMs = 50;
constexpr int kQuietSlices = 4;
// An input hands the turn to the other once it is this far ahead (100 ns
// units): each goes on for a stretch instead of the two threads waking
// each other for every sample. The output does not depend on it.
constexpr REFERENCE_TIME kTurnLead = 1000000;
// A few pictures keep both threads busy through the jitter of decoding and
// encoding; the byte bound keeps large pictures few. A picture taken by
// reference keeps a buffer of the decoder's pool alive, and the pool grows
// to what is held at once, so two 1080p pictures (8 MiB) are the most that
// wait: more only made the worker larger, not the conversion faster.
constexpr EncodeQueue::Limits kQueueLimits{6, 32, std::size_t{8} << 20};
static_assert(sizeof(kVersionText) == kEncoderVersionSize);

// Runs `fn` at an interface boundary: nothing it throws (a failed
// allocation above all) may reach the caller, so it becomes the result.
template <class Fn>
HRESULT Guarded(Fn &&fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return HResultFromCurrentException();
    }
}

std::optional<VideoLayout> LayoutOf(const GUID &subtype) {
    if (subtype == MEDIASUBTYPE_RGB32) return VideoLayout::Rgb32;
    if (subtype == MEDIASUBTYPE_RGB24) return VideoLayout::Rgb24;
    if (subtype == MEDIASUBTYPE_RGB565) return VideoLayout::Rgb565;
    if (subtype == MEDIASUBTYPE_RGB555) return VideoLayout::Rgb555;
    if (subtype == MEDIASUBTYPE_YV12) return VideoLayout::Yv12;
    if (subtype == MEDIASUBTYPE_IYUV) return VideoLayout::Iyuv;
    if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_YUYV) return VideoLayout::Yuy2;
    return std::nullopt;
}

const WAVEFORMATEX *WaveFormatOf(const CMediaType *pmt) {
    if (*pmt->FormatType() != FORMAT_WaveFormatEx || !pmt->Format() || pmt->FormatLength() < sizeof(WAVEFORMATEX))
        return nullptr;
    return reinterpret_cast<const WAVEFORMATEX *>(pmt->Format());
}

REFERENCE_TIME AvgTimePerFrameOf(const CMediaType *pmt) {
    if (*pmt->FormatType() == FORMAT_VideoInfo && pmt->FormatLength() >= sizeof(VIDEOINFOHEADER))
        return reinterpret_cast<const VIDEOINFOHEADER *>(pmt->Format())->AvgTimePerFrame;
    if (*pmt->FormatType() == FORMAT_VideoInfo2 && pmt->FormatLength() >= sizeof(VIDEOINFOHEADER2))
        return reinterpret_cast<const VIDEOINFOHEADER2 *>(pmt->Format())->AvgTimePerFrame;
    return 0;
}

}  // namespace

// ---- EncoderFilter ----------------------------------------------------------
EncoderFilter::EncoderFilter(EncoderObject *owner, LPUNKNOWN outer, CCritSec *lock)
    : CBaseFilter("Dravik", outer, lock, CLSID_FFEncoder), owner_(owner) {}

CBasePin *EncoderFilter::GetPin(int n) {
    if (n == 0) return owner_->audioPin_.get();
    if (n == 1) return owner_->videoPin_.get();
    return nullptr;
}

STDMETHODIMP EncoderFilter::Pause() {
    return Guarded([&] { return PauseGuarded(); });
}

HRESULT EncoderFilter::PauseGuarded() {
    // Upstream is asked outside our locks; the graph does not change state
    // from another thread meanwhile.
    const bool fromStopped = State() == State_Stopped;
    Fields order = Fields::Progressive;
    ComPtr<IFieldControl> fields;
    if (fromStopped) {
        fields = owner_->UpstreamFields(&order);
        SourceMetadata tags = owner_->UpstreamTags();
        CAutoLock fl(&owner_->filterLock_);
        std::lock_guard<std::mutex> el(owner_->engineLock_);
        owner_->engine_.SetSourceMetadata(std::move(tags));
    }
    const HRESULT hr = PauseLocked(fromStopped, order);
    if (fields) {
        bool keep;
        {
            CAutoLock fl(&owner_->filterLock_);
            std::lock_guard<std::mutex> el(owner_->engineLock_);
            keep = fromStopped && SUCCEEDED(hr) && owner_->engine_.EncoderReady() && owner_->engine_.KeepsSourceFields();
        }
        fields->SetKeepFields(keep ? TRUE : FALSE);
    }
    return hr;
}

HRESULT EncoderFilter::PauseLocked(bool fromStopped, Fields order) {
    CAutoLock fl(&owner_->filterLock_);
    CAutoLock rl(&owner_->receiveLock_);
    if (fromStopped) owner_->sourceFields_ = order;
    owner_->videoTurn_.Reset();
    owner_->audioTurn_.Reset();
    owner_->stopping_ = false;
    owner_->videoIdle_ = false;
    owner_->audioIdle_ = false;
    owner_->running_ = false;
    if (State() == State_Stopped) {
        {
            std::lock_guard<std::mutex> el(owner_->engineLock_);
            owner_->engine_.ResetTimeline();
        }
        owner_->currentTime_ = 0;
        owner_->videoRefusal_ = S_OK;
        owner_->audioRefusal_ = S_OK;
        owner_->videoRefusalTold_ = false;
        owner_->audioRefusalTold_ = false;
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP EncoderFilter::Run(REFERENCE_TIME tStart) {
    // A failure here (no memory, no thread) leaves the filter paused with
    // its file open; the stop that follows a failed run closes it.
    return Guarded([&] { return RunGuarded(tStart); });
}

HRESULT EncoderFilter::RunGuarded(REFERENCE_TIME tStart) {
    HRESULT hr;
    // The graph always pauses first; a direct Run from stopped builds the
    // encoders through the same path (outside our locks: it asks upstream).
    if (State() == State_Stopped) {
        hr = Pause();
        if (FAILED(hr)) return hr;
    }
    {
        CAutoLock fl(&owner_->filterLock_);
        {
            CAutoLock rl(&owner_->receiveLock_);
            {
                std::lock_guard<std::mutex> el(owner_->engineLock_);
                hr = Guarded([&] { return owner_->engine_.OpenOutputFile(); });
                owner_->PublishOutputState();
            }
            if (FAILED(hr)) return hr;
            owner_->videoTime_ = 0;
            owner_->audioTime_ = 0;
            platform::ThrowPoint("dravik.run");
            EncoderObject *owner = owner_;
            owner_->queue_.Start([owner](EncodeJob &job) { owner->Encode(job); });
        }
        hr = CBaseFilter::Run(tStart);
        owner_->running_ = SUCCEEDED(hr);
        owner_->videoTurn_.Set();
        owner_->audioTurn_.Set();
    }
    // Outside our locks: this calls upstream. A missing duration leaves -1
    // and does not make the run fail (the filter is running by now).
    owner_->QueryDuration();
    return hr;
}

STDMETHODIMP EncoderFilter::Stop() {
    return Guarded([&] { return StopGuarded(); });
}

HRESULT EncoderFilter::StopGuarded() {
    CAutoLock fl(&owner_->filterLock_);
    // Stopping a stopped filter changes nothing and is not a failure (the
    // graph may stop twice: once on completion, once at teardown).
    if (State() == State_Stopped) return S_OK;
    CAutoLock rl(&owner_->receiveLock_);
    owner_->stopping_ = true;
    owner_->running_ = false;
    owner_->videoTurn_.Set();
    owner_->audioTurn_.Set();
    // Samples waiting for room give up (and wait for this lock); ends of
    // stream stop waiting for the queue. What is queued is encoded, so
    // everything received is in the file, and the encoding thread ends.
    owner_->queue_.Wake();
    owner_->queue_.Finish();
    std::unique_lock<std::mutex> el(owner_->engineLock_);
    Engine &e = owner_->engine_;
    // Drains both encoders, so everything received is in the file.
    const HRESULT trailer = Guarded([&] { return e.FinishOutputFile(); });
    if (!e.FileOpen()) {
        owner_->PublishOutputState();
        LogLine("stop without an open output file");
        return E_FAIL;
    }
    // A failed trailer (full disk) still closes the file and stops, so
    // nothing stays open behind a failed stop; the failure is reported.
    const HRESULT closed = Guarded([&] { return e.CloseOutputFile(); });
    e.ResetFileNumber();
    owner_->PublishOutputState();
    el.unlock();
    HRESULT hr = CBaseFilter::Stop();
    if (FAILED(trailer) || FAILED(closed)) return E_FAIL;
    return hr;
}

// ---- VideoInputPin ------------------------------------------------------------
VideoInputPin::VideoInputPin(EncoderObject *owner, CBaseFilter *filter, CCritSec *lock, HRESULT *phr)
    : CRenderedInputPin("Video Input", filter, lock, phr, u"Video Input"), owner_(owner) {}

HRESULT VideoInputPin::CheckMediaType(const CMediaType *pmt) {
    if (!pmt) return E_POINTER;
    if (!IsStopped()) return S_FALSE;
    if (*pmt->Type() != MEDIATYPE_Video) return S_FALSE;
    if (*pmt->FormatType() != FORMAT_VideoInfo && *pmt->FormatType() != FORMAT_VideoInfo2) return S_FALSE;
    if (!LayoutOf(*pmt->Subtype())) return S_FALSE;
    const BITMAPINFOHEADER *bih = GetBitmapHeader(pmt);
    if (!bih || bih->biWidth <= 0 || bih->biHeight == 0) return S_FALSE;
    // The record's size follows the input until Brantel delivers its own.
    owner_->settings_.SetInputSize(bih->biWidth, bih->biHeight < 0 ? -bih->biHeight : bih->biHeight);
    return S_OK;
}

HRESULT VideoInputPin::SetMediaType(const CMediaType *pmt) {
    HRESULT hr = CRenderedInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    const BITMAPINFOHEADER *bih = GetBitmapHeader(pmt);
    auto layout = LayoutOf(*pmt->Subtype());
    if (!bih || !layout) return VFW_E_TYPE_NOT_ACCEPTED;
    input_ = VideoInput{*layout, bih->biWidth, bih->biHeight};
    const REFERENCE_TIME avg = AvgTimePerFrameOf(pmt);
    input_->frameTime = avg > 0 ? avg : 0;
    // A VideoInfo2 type says how the picture is shown; a plain VideoInfo
    // type means square pixels.
    if (*pmt->FormatType() == FORMAT_VideoInfo2 && pmt->FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
        const auto *vih2 = reinterpret_cast<const VIDEOINFOHEADER2 *>(pmt->Format());
        if (vih2->dwPictAspectRatioX > 0 && vih2->dwPictAspectRatioY > 0 && vih2->dwPictAspectRatioX <= INT32_MAX &&
            vih2->dwPictAspectRatioY <= INT32_MAX) {
            input_->aspectX = static_cast<std::int32_t>(vih2->dwPictAspectRatioX);
            input_->aspectY = static_cast<std::int32_t>(vih2->dwPictAspectRatioY);
        }
    }
    frameTime_ = avg > 0 ? avg : 333667;
    return S_OK;
}

HRESULT VideoInputPin::Active() {
    owner_->videoEnded_ = false;
    lastTwiceMid_ = kNoPicture;
    if (!owner_->engine_.EncoderReady()) {
        HRESULT hr = owner_->BuildForPins();
        if (FAILED(hr)) return hr;
    }
    return Guarded([&] { return CRenderedInputPin::Active(); });
}

STDMETHODIMP VideoInputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (riid == IID_IPictureInput) return GetInterface(static_cast<IPictureInput *>(this), ppv);
    return Guarded([&] { return CRenderedInputPin::NonDelegatingQueryInterface(riid, ppv); });
}

STDMETHODIMP VideoInputPin::ReadsPlanes() {
    return input_ && (input_->layout == VideoLayout::Iyuv || input_->layout == VideoLayout::Yv12) ? S_OK : S_FALSE;
}

STDMETHODIMP VideoInputPin::UsesPicture(REFERENCE_TIME start, REFERENCE_TIME end) {
    const int num = owner_->pacingNum_.load(), den = owner_->pacingDen_.load();
    const REFERENCE_TIME last = lastTwiceMid_.load();
    if (num <= 0 || den <= 0 || last == kNoPicture || end <= start || IsFlushing()) return S_OK;
    if (owner_->audioEnded_ && owner_->audioPin_->IsConnected()) return S_OK;
    return SlotsBefore(start + end, num, den) <= SlotsBefore(last, num, den) ? S_FALSE : S_OK;
}

HRESULT VideoInputPin::Inactive() {
    if (owner_->engine_.EncoderReady()) owner_->engine_.TearDownEncoders();
    return CRenderedInputPin::Inactive();
}

STDMETHODIMP VideoInputPin::Receive(IMediaSample *sample) {
    try {
        return ReceiveSample(sample);
    } catch (...) {
        return owner_->StreamFailed(this, true, HResultFromCurrentException());
    }
}

HRESULT VideoInputPin::ReceiveSample(IMediaSample *sample) {
    if (!sample) return E_POINTER;
    owner_->WaitForTurn(true);
    BYTE *data = nullptr;
    const HRESULT got = sample->GetPointer(&data);
    EncodeJob job;
    ComPtr<IPlanarSample> planar;
    if (ReadsPlanes() == S_OK && SUCCEEDED(sample->QueryInterface(IID_IPlanarSample, planar.PutVoid()))) {
        const std::size_t w = static_cast<std::size_t>(input_->width), h = static_cast<std::size_t>(std::abs(input_->height));
        owner_->TakeReference(this, sample, planar.Get(), w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2), &job);
    } else {
        owner_->TakeRoom(true, this, SUCCEEDED(got) ? data : nullptr, sample->GetActualDataLength(), &job);
    }
    CAutoLock rl(&owner_->receiveLock_);
    ++owner_->videoSamples_;
    owner_->videoIdle_ = false;
    if (owner_->stopping_ || IsFlushing()) return S_FALSE;
    if (HRESULT refused = owner_->Refusal(true); refused != S_OK) return refused;
    REFERENCE_TIME start = 0, end = 0;
    HRESULT th = sample->GetTime(&start, &end);
    // Untimed samples follow the previous one at the format's frame rate.
    if (FAILED(th)) start = lastEnd_;
    const bool endKnown = SUCCEEDED(th) && th != VFW_S_NO_STOP_TIME && end > start;
    if (!endKnown) end = start + frameTime_;
    lastEnd_ = end;
    owner_->videoTime_ = end;
    owner_->PassTurnIfAhead(true);
    if (FAILED(got)) return got;
    job.start = start;
    job.end = end;
    job.endKnown = endKnown;
    // Progress is what both streams have covered: the pictures, or the
    // sound where it goes on after them.
    job.progress = end;
    // The sound has ended: carry it on as silence alongside the pictures.
    job.padOther = owner_->audioEnded_ && owner_->audioPin_->IsConnected();
    // Times beyond any real clip are clamped by the engine: no judging by them.
    constexpr REFERENCE_TIME kFar = INT64_MAX / 8;
    lastTwiceMid_ = endKnown && std::abs(start) < kFar && std::abs(end) < kFar ? start + end : kNoPicture;
    owner_->queue_.Push(std::move(job));
    return S_OK;
}

STDMETHODIMP VideoInputPin::EndOfStream() {
    {
        CAutoLock rl(&owner_->receiveLock_);
        ++owner_->videoSamples_;
        owner_->videoEnded_ = true;
        owner_->audioTurn_.Set();
    }
    return owner_->EndOfInput(this, true);
}

STDMETHODIMP VideoInputPin::BeginFlush() {
    HRESULT hr = CRenderedInputPin::BeginFlush();
    owner_->videoTurn_.Set();
    owner_->DropQueued(true);
    return hr;
}

STDMETHODIMP VideoInputPin::EndFlush() {
    owner_->videoEnded_ = false;
    lastTwiceMid_ = kNoPicture;
    owner_->videoRefusal_ = S_OK;
    owner_->videoRefusalTold_ = false;
    return CRenderedInputPin::EndFlush();
}

STDMETHODIMP VideoInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    owner_->videoTime_ = 0;
    lastEnd_ = 0;
    lastTwiceMid_ = kNoPicture;
    return S_OK;
}

// ---- AudioInputPin ------------------------------------------------------------
AudioInputPin::AudioInputPin(EncoderObject *owner, CBaseFilter *filter, CCritSec *lock, HRESULT *phr)
    : CRenderedInputPin("Audio Input", filter, lock, phr, u"Audio Input"), owner_(owner) {}

HRESULT AudioInputPin::CheckMediaType(const CMediaType *pmt) {
    if (!pmt) return E_POINTER;
    if (!IsStopped()) return E_FAIL;
    if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM) return E_FAIL;
    const WAVEFORMATEX *wf = WaveFormatOf(pmt);
    if (!wf || wf->wFormatTag != WAVE_FORMAT_PCM || wf->nChannels != 2) return E_FAIL;
    // 16-bit samples, or 32-bit ones for sound deeper than that.
    if (wf->wBitsPerSample != 16 && wf->wBitsPerSample != 32) return E_FAIL;
    const LONG rate = owner_->settings_.With([](const SettingsValues &v) { return v.SampleRate; });
    if (static_cast<LONG>(wf->nSamplesPerSec) != rate) return E_FAIL;
    return S_OK;
}

HRESULT AudioInputPin::SetMediaType(const CMediaType *pmt) {
    HRESULT hr = CRenderedInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    const WAVEFORMATEX *wf = WaveFormatOf(pmt);
    if (!wf) return VFW_E_TYPE_NOT_ACCEPTED;
    input_ = AudioInput{wf->nChannels, static_cast<std::int32_t>(wf->nSamplesPerSec), wf->wBitsPerSample};
    return S_OK;
}

HRESULT AudioInputPin::Active() {
    owner_->audioEnded_ = false;
    if (!owner_->engine_.EncoderReady()) {
        HRESULT hr = owner_->BuildForPins();
        if (FAILED(hr)) return hr;
    }
    return Guarded([&] { return CRenderedInputPin::Active(); });
}

HRESULT AudioInputPin::Inactive() {
    if (owner_->engine_.EncoderReady()) owner_->engine_.TearDownEncoders();
    return CRenderedInputPin::Inactive();
}

STDMETHODIMP AudioInputPin::Receive(IMediaSample *sample) {
    try {
        return ReceiveSample(sample);
    } catch (...) {
        return owner_->StreamFailed(this, false, HResultFromCurrentException());
    }
}

HRESULT AudioInputPin::ReceiveSample(IMediaSample *sample) {
    if (!sample) return E_POINTER;
    owner_->WaitForTurn(false);
    BYTE *data = nullptr;
    const HRESULT got = sample->GetPointer(&data);
    EncodeJob job;
    owner_->TakeRoom(false, this, SUCCEEDED(got) ? data : nullptr, sample->GetActualDataLength(), &job);
    CAutoLock rl(&owner_->receiveLock_);
    ++owner_->audioSamples_;
    owner_->audioIdle_ = false;
    if (owner_->stopping_ || IsFlushing()) return S_FALSE;
    if (HRESULT refused = owner_->Refusal(false); refused != S_OK) return refused;
    long len = sample->GetActualDataLength();
    if (len < 0) len = 0;
    REFERENCE_TIME start = 0, end = 0;
    HRESULT th = sample->GetTime(&start, &end);
    const bool timed = SUCCEEDED(th);
    if (FAILED(th) || th == VFW_S_NO_STOP_TIME || end < start) {
        // Untimed audio: its length in time after the previous sample.
        if (FAILED(th)) start = lastEnd_;
        const auto frames = static_cast<REFERENCE_TIME>(len / (input_ ? input_->channels * (input_->bitsPerSample / 8) : 4));
        end = start + frames * 10000000 / (input_ && input_->sampleRate > 0 ? input_->sampleRate : 44100);
    }
    lastEnd_ = end;
    owner_->audioTime_ = end;
    if (!owner_->videoPin_->IsConnected() || owner_->videoEnded_ || owner_->videoIdle_) job.progress = end;
    owner_->PassTurnIfAhead(false);
    if (FAILED(got)) return got;
    job.start = start;
    job.end = end;
    job.timed = timed;
    // The pictures have ended: hold the last one alongside the sound.
    job.padOther = owner_->videoEnded_ && owner_->videoPin_->IsConnected();
    owner_->queue_.Push(std::move(job));
    return S_OK;
}

STDMETHODIMP AudioInputPin::EndOfStream() {
    {
        CAutoLock rl(&owner_->receiveLock_);
        ++owner_->audioSamples_;
        owner_->audioEnded_ = true;
        owner_->videoTurn_.Set();
    }
    return owner_->EndOfInput(this, false);
}

STDMETHODIMP AudioInputPin::BeginFlush() {
    HRESULT hr = CRenderedInputPin::BeginFlush();
    owner_->audioTurn_.Set();
    owner_->DropQueued(false);
    return hr;
}

STDMETHODIMP AudioInputPin::EndFlush() {
    owner_->audioEnded_ = false;
    owner_->audioRefusal_ = S_OK;
    owner_->audioRefusalTold_ = false;
    return CRenderedInputPin::EndFlush();
}

STDMETHODIMP AudioInputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    // A new segment restarts the audio clock as well, or a stale end time
    // from before a seek would hold the video input back.
    owner_->audioTime_ = 0;
    lastEnd_ = 0;
    return S_OK;
}

// ---- EncoderObject ----------------------------------------------------------------
CUnknown *EncoderObject::CreateInstance(LPUNKNOWN outer, HRESULT *phr) {
    auto *obj = new (std::nothrow) EncoderObject(outer, phr);
    if (!obj && phr) *phr = E_OUTOFMEMORY;
    return obj;
}

EncoderObject::EncoderObject(LPUNKNOWN outer, HRESULT *phr)
    : CUnknown("EncoderObject", outer), engine_(settings_), queue_(kQueueLimits) {
    HRESULT hr = S_OK;
    filter_.reset(new (std::nothrow) EncoderFilter(this, GetOwner(), &filterLock_));
    if (filter_) videoPin_.reset(new (std::nothrow) VideoInputPin(this, filter_.get(), &filterLock_, &hr));
    if (videoPin_) audioPin_.reset(new (std::nothrow) AudioInputPin(this, filter_.get(), &filterLock_, &hr));
    if (!filter_ || !videoPin_ || !audioPin_) hr = E_OUTOFMEMORY;
    if (phr && FAILED(hr)) *phr = hr;
}

EncoderObject::~EncoderObject() {
    // Destroyed with a file open (no stop): what is queued is dropped, the
    // encoders go without a trailer and the file is closed by the engine's
    // owner.
    queue_.Abandon();
    engine_.TearDownEncoders();
    // Pins before the filter; the pass-throughs only reference the pins.
    passThrus_.clear();
    videoPin_.reset();
    audioPin_.reset();
    filter_.reset();
}

HRESULT EncoderObject::BuildForPins() {
    HRESULT hr = Guarded([&] {
        std::optional<VideoInput> video = videoPin_->IsConnected() ? videoPin_->Input() : std::nullopt;
        if (video) video->fields = sourceFields_;
        engine_.SetVideoInput(video);
        engine_.SetAudioInput(audioPin_->IsConnected() ? audioPin_->Input() : std::nullopt);
        return engine_.BuildEncoders();
    });
    // A build cut short by a throw leaves no half-made encoder behind.
    if (FAILED(hr)) engine_.TearDownEncoders();
    return hr;
}

HRESULT EncoderObject::StreamFailed(CBaseInputPin *pin, bool video, HRESULT hr, bool tell) {
    std::atomic<HRESULT> &refusal = video ? videoRefusal_ : audioRefusal_;
    HRESULT none = S_OK;
    refusal.compare_exchange_strong(none, hr);
    // The failing input drops out of the turn taking, so the other one
    // never waits for it.
    (video ? videoIdle_ : audioIdle_) = true;
    (video ? audioTurn_ : videoTurn_).Set();
    queue_.Wake();
    if (!(video ? videoRefusalTold_ : audioRefusalTold_).exchange(true) && tell) pin->RaiseRuntimeError(hr);
    return hr;
}

ComPtr<IFieldControl> EncoderObject::UpstreamFields(Fields *order) {
    *order = Fields::Progressive;
    ComPtr<IPin> peer;
    if (FAILED(videoPin_->ConnectedTo(peer.PutAddr())) || !peer) return {};
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info))) return {};
    ComPtr<IBaseFilter> upstream;
    upstream.Attach(info.pFilter);
    ComPtr<IFieldControl> fields;
    if (!upstream || FAILED(upstream.As(IID_IFieldControl, &fields)) || !fields) return {};
    LONG stated = FieldOrder_Progressive;
    if (SUCCEEDED(fields->GetFieldOrder(&stated))) {
        if (stated == FieldOrder_TopFirst) *order = Fields::TopFirst;
        else if (stated == FieldOrder_BottomFirst) *order = Fields::BottomFirst;
    }
    return fields;
}

SourceMetadata EncoderObject::UpstreamTags() {
    SourceMetadata out;
    // Sound first: a music output describes the recording it carries.
    CBasePin *start = audioPin_->IsConnected() ? static_cast<CBasePin *>(audioPin_.get())
                                               : static_cast<CBasePin *>(videoPin_.get());
    ComPtr<IPin> first;
    if (!start || FAILED(start->ConnectedTo(first.PutAddr())) || !first) return out;
    // Breadth first from the pin feeding us, through each filter's inputs
    // to what feeds them; a few steps reach any source of a conversion
    // graph, and the bound keeps a strange graph from walking for long.
    constexpr int kMaxDepth = 8;
    constexpr std::size_t kMaxPins = 64;
    std::vector<ComPtr<IPin>> level{first};
    std::vector<IBaseFilter *> seen;
    ComPtr<ISourceTags> tags;
    for (int depth = 0; depth < kMaxDepth && !level.empty() && !tags; ++depth) {
        std::vector<ComPtr<IPin>> next;
        for (const ComPtr<IPin> &pin : level) {
            PIN_INFO info{};
            if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) continue;
            ComPtr<IBaseFilter> owner;
            owner.Attach(info.pFilter);
            if (std::find(seen.begin(), seen.end(), owner.Get()) != seen.end()) continue;
            seen.push_back(owner.Get());
            if (SUCCEEDED(owner.As(IID_ISourceTags, &tags)) && tags) break;
            tags = nullptr;
            ComPtr<IEnumPins> pins;
            if (FAILED(owner->EnumPins(pins.PutAddr())) || !pins) continue;
            IPin *p = nullptr;
            ULONG n = 0;
            while (next.size() < kMaxPins && pins->Next(1, &p, &n) == S_OK && p) {
                ComPtr<IPin> input;
                input.Attach(p);
                PIN_DIRECTION dir;
                ComPtr<IPin> peer;
                if (SUCCEEDED(input->QueryDirection(&dir)) && dir == PINDIR_INPUT &&
                    SUCCEEDED(input->ConnectedTo(peer.PutAddr())) && peer)
                    next.push_back(peer);
            }
        }
        level = std::move(next);
    }
    if (!tags) return out;
    std::vector<char> text(static_cast<std::size_t>(kMaxSourceTagBytes));
    for (const char *key : {"title", "artist", "album", "album_artist", "track", "disc", "date", "genre", "comment"})
        if (tags->GetTag(key, text.data(), kMaxSourceTagBytes) == S_OK && text[0]) out.tags.emplace_back(key, text.data());
    LONG size = 0;
    if (tags->GetCover(nullptr, &size, nullptr, 0) == S_OK && size > 0 && size <= kMaxSourceCoverBytes) {
        out.cover.resize(static_cast<std::size_t>(size));
        if (tags->GetCover(out.cover.data(), &size, nullptr, 0) != S_OK) out.cover.clear();
        else out.cover.resize(static_cast<std::size_t>(size));
    }
    return out;
}

void EncoderObject::PassTurnIfAhead(bool video) {
    const bool ahead = video ? videoTime_ > audioTime_ + kTurnLead : audioTime_ > videoTime_ + kTurnLead;
    const bool otherDelivers = video ? audioPin_->IsConnected() && !audioEnded_ && !audioIdle_
                                     : videoPin_->IsConnected() && !videoEnded_ && !videoIdle_;
    if (!ahead || !otherDelivers) return;
    (video ? audioTurn_ : videoTurn_).Set();
    (video ? videoTurn_ : audioTurn_).Reset();
}

void EncoderObject::WaitForTurn(bool video) {
    CAMManualEvent &turn = video ? videoTurn_ : audioTurn_;
    const std::atomic<std::uint64_t> &other = video ? audioSamples_ : videoSamples_;
    std::uint64_t seen = other.load();
    int quiet = 0;
    while (!turn.Wait(kTurnSliceMs)) {
        const std::uint64_t now = other.load();
        // Paused, a sample waits for Run however long that takes.
        if (now != seen || !running_) {
            seen = now;
            quiet = 0;
            continue;
        }
        if (++quiet < kQuietSlices) continue;
        // The other input has brought nothing for a while: its stream has
        // a stretch without samples (it starts late, pauses, or has ended
        // with its end of stream still queued in the source behind our
        // data). Holding this input back would stall the source, so it goes
        // on alone until the other input delivers again. The output does
        // not depend on this moment: sound is placed by its time stamps and
        // the writer interleaves.
        CAutoLock rl(&receiveLock_);
        if (other.load() != seen) {
            seen = other.load();
            quiet = 0;
            continue;
        }
        (video ? audioIdle_ : videoIdle_) = true;
        turn.Set();
        return;
    }
}

void EncoderObject::TakeRoom(bool video, CBaseInputPin *pin, const BYTE *data, long len, EncodeJob *job) {
    const std::size_t bytes = data && len > 0 ? static_cast<std::size_t>(len) : 0;
    const std::atomic<HRESULT> &refusal = video ? videoRefusal_ : audioRefusal_;
    // Giving up leaves the verdict to the checks under ReceiveLock; should
    // none of them hold by then, the sample goes in over the bound.
    queue_.WaitForRoom(video, bytes, [&] {
        return stopping_.load() || pin->IsFlushing() || refusal.load() != S_OK || outputFailed_.load();
    });
    job->video = video;
    job->data = queue_.TakeBuffer(video);
    platform::ThrowPoint("dravik.queue.copy");
    if (bytes) job->data.assign(data, data + bytes);
}

void EncoderObject::TakeReference(CBaseInputPin *pin, IMediaSample *sample, IPlanarSample *planar, std::size_t bytes,
                                  EncodeJob *job) {
    queue_.WaitForRoom(true, bytes, [&] {
        return stopping_.load() || pin->IsFlushing() || videoRefusal_.load() != S_OK || outputFailed_.load();
    });
    job->video = true;
    const BYTE *planes[4] = {};
    LONG strides[4] = {};
    if (FAILED(planar->GetPlanes(planes, strides))) return;
    for (int p = 0; p < 3; ++p) {
        job->planes[p] = planes[p];
        job->strides[p] = static_cast<int>(strides[p]);
    }
    sample->AddRef();
    job->held = std::shared_ptr<void>(sample, [](void *s) { static_cast<IMediaSample *>(s)->Release(); });
    job->heldBytes = bytes;
}

void EncoderObject::DropQueued(bool video) {
    // A Receive that passed its flushing check before the flush began has
    // queued its sample once this lock is free; it is dropped with the rest.
    { CAutoLock rl(&receiveLock_); }
    queue_.Discard(video);
}

HRESULT EncoderObject::Refusal(bool video) {
    std::atomic<HRESULT> &refusal = video ? videoRefusal_ : audioRefusal_;
    std::atomic<bool> &told = video ? videoRefusalTold_ : audioRefusalTold_;
    // An output that failed (disk full, next file of a split not created)
    // ends the stream with an error instead of refusing samples forever.
    HRESULT hr = refusal.load();
    if (hr == S_OK && !outputOpen_) hr = outputFailed_ ? E_FAIL : S_FALSE;
    if (FAILED(hr)) told = true;
    return hr;
}

HRESULT EncoderObject::EndOfInput(CRenderedInputPin *pin, bool video) {
    try {
        return EndOfInputGuarded(pin, video);
    } catch (...) {
        StreamFailed(pin, video, HResultFromCurrentException());
        // The end still counts, so the graph completes with the error told.
        return Guarded([&] { return pin->CRenderedInputPin::EndOfStream(); });
    }
}

HRESULT EncoderObject::EndOfInputGuarded(CRenderedInputPin *pin, bool video) {
    // Complete only once everything this input brought is in the encoder.
    queue_.WaitDrained(video, [&] { return stopping_.load() || pin->IsFlushing(); });
    // A stop that cut the wait short finishes first, so the end is judged
    // in the state it leaves (stopped: no completion).
    { CAutoLock rl(&receiveLock_); }
    const HRESULT refused = (video ? videoRefusal_ : audioRefusal_).load();
    // The failure came after upstream's last sample: no Receive could
    // return it, so it goes to the graph the way upstream would send it.
    if (FAILED(refused) && !(video ? videoRefusalTold_ : audioRefusalTold_).exchange(true))
        pin->RaiseRuntimeError(refused);
    return pin->CRenderedInputPin::EndOfStream();
}

void EncoderObject::Encode(EncodeJob &job) {
    std::atomic<HRESULT> &refusal = job.video ? videoRefusal_ : audioRefusal_;
    // Upstream sends nothing more after a refused sample; what it sent
    // before learning of it is dropped the same way.
    if (refusal.load() != S_OK) return;
    if (encodeHook_) encodeHook_(job.video);
    HRESULT hr;
    try {
        std::lock_guard<std::mutex> el(engineLock_);
        platform::ThrowPoint("dravik.encode");
        if (job.video) {
            PicturePlanes planes;
            for (int p = 0; p < 3; ++p) {
                planes.plane[p] = job.planes[p];
                planes.stride[p] = job.strides[p];
            }
            planes.held = job.held;
            hr = engine_.EncodeVideo(job.data.data(), job.data.size(), job.start,
                                     job.endKnown ? std::optional<std::int64_t>(job.end) : std::nullopt,
                                     job.held ? &planes : nullptr);
            if (SUCCEEDED(hr) && job.padOther) engine_.PadAudioTo(job.end);
        } else {
            hr = engine_.EncodeAudio(job.data.data(), job.data.size(),
                                     job.timed ? std::optional<std::int64_t>(job.start) : std::nullopt);
            if (SUCCEEDED(hr) && job.padOther) engine_.PadVideoTo(job.end);
        }
        PublishOutputState();
    } catch (...) {
        // The engine may be part way through a sample of either stream:
        // both inputs stop, and the graph hears of it now, as no Receive
        // may come to return it.
        hr = HResultFromCurrentException();
        StreamFailed(job.video ? static_cast<CBaseInputPin *>(videoPin_.get()) : audioPin_.get(), job.video, hr);
        StreamFailed(job.video ? static_cast<CBaseInputPin *>(audioPin_.get()) : videoPin_.get(), !job.video, hr, false);
        return;
    }
    if (hr != S_OK) {
        HRESULT none = S_OK;
        refusal.compare_exchange_strong(none, hr);
    }
    // Only this thread raises the position while running.
    if (job.progress > currentTime_) currentTime_ = job.progress;
}

void EncoderObject::PublishOutputState() {
    outputOpen_ = engine_.FileOpen();
    outputFailed_ = engine_.OutputFailed();
    // Pictures are judged ahead only in the first file and far from its
    // size limit: the few queued behind this one cannot bring a split.
    const AVRational tb = engine_.PictureTime();
    const std::int64_t most = settings_.MaxFileSize();
    const bool steady = engine_.FileNumber() == 1 && (most <= 0 || engine_.FileSize() < most / 2);
    pacingNum_ = steady ? tb.num : 0;
    pacingDen_ = steady ? tb.den : 0;
}

void EncoderObject::QueryDuration() {
    CPosPassThru *pt;
    {
        CAutoLock fl(&filterLock_);
        pt = passThru_;
    }
    LONGLONG d = -1;
    if (!pt || FAILED(pt->GetDuration(&d))) d = -1;
    sourceDuration_ = d;
}

STDMETHODIMP EncoderObject::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    return Guarded([&] { return QueryInterfaceGuarded(riid, ppv); });
}

HRESULT EncoderObject::QueryInterfaceGuarded(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    bool created = false;
    HRESULT hr;
    {
        CAutoLock fl(&filterLock_);
        if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
            return filter_->NonDelegatingQueryInterface(riid, ppv);
        if (riid == IID_IFFEncoderSettings) return GetInterface(static_cast<IFFEncoderSettings *>(this), ppv);
        if (riid == IID_IFFEncoderInfo) return GetInterface(static_cast<IFFEncoderInfo *>(this), ppv);
        if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages *>(this), ppv);
        if (riid != IID_IMediaSeeking && riid != IID_IMediaPosition) return CUnknown::NonDelegatingQueryInterface(riid, ppv);
        // Seeking goes upstream through the video input, or through the
        // audio input when only audio is connected (audio-only outputs
        // must still be trimmed).
        IPin *pin = videoPin_->IsConnected() || !audioPin_->IsConnected() ? static_cast<IPin *>(videoPin_.get())
                                                                            : static_cast<IPin *>(audioPin_.get());
        const bool oldPinConnected = passThruPin_ == static_cast<IPin *>(videoPin_.get()) ? videoPin_->IsConnected()
                                                                                          : audioPin_->IsConnected();
        if (!passThru_ || (pin != passThruPin_ && !oldPinConnected)) {
            HRESULT ph = S_OK;
            auto pt = std::unique_ptr<CPosPassThru>(new (std::nothrow) CPosPassThru("PositionPassThru", GetOwner(), &ph, pin));
            if (!pt) return E_OUTOFMEMORY;
            if (FAILED(ph)) return ph;
            // Kept first: a failed push leaves the current one answering.
            passThrus_.push_back(std::move(pt));
            passThru_ = passThrus_.back().get();
            passThruPin_ = pin;
            created = true;
        }
        hr = passThru_->NonDelegatingQueryInterface(riid, ppv);
    }
    if (created) QueryDuration();
    return hr;
}

#define DRAVIK_NUMBER(Name, field)                                                              \
    STDMETHODIMP EncoderObject::Set##Name(LONG v) {                                             \
        return Set([&](SettingsValues &s) { s.field = v; });                                    \
    }                                                                                           \
    STDMETHODIMP EncoderObject::Get##Name(LONG *v) {                                            \
        return Guarded([&] {                                                                    \
            CAutoLock lock(&filterLock_);                                                       \
            *v = settings_.With([](const SettingsValues &s) { return s.field; });               \
            return S_OK;                                                                        \
        });                                                                                     \
    }
#define DRAVIK_TEXT(Name, field)                                                                \
    STDMETHODIMP EncoderObject::Set##Name(const char *t) {                                      \
        return Set([&](SettingsValues &s) { CopyText(s.field, t); });                           \
    }                                                                                           \
    STDMETHODIMP EncoderObject::Get##Name(char *b) {                                            \
        return Guarded([&] {                                                                    \
            CAutoLock lock(&filterLock_);                                                       \
            settings_.With([&](const SettingsValues &s) { std::memcpy(b, s.field.data(), std::strlen(s.field.data()) + 1); }); \
            return S_OK;                                                                        \
        });                                                                                     \
    }

DRAVIK_NUMBER(OutputType, OutputType)
DRAVIK_TEXT(OutputPath, OutputPath)
DRAVIK_NUMBER(MaxFileSize, MaxFileSize)
DRAVIK_NUMBER(FrameRate, FrameRate)
DRAVIK_NUMBER(FrameRateBase, FrameRateBase)
DRAVIK_NUMBER(FrameRateMode, FrameRateMode)
DRAVIK_NUMBER(AspectRatio, AspectRatio)
DRAVIK_NUMBER(VbrType, VbrType)
DRAVIK_NUMBER(VideoBitsPerSec, VideoBitsPerSec)
DRAVIK_NUMBER(ChannelMode, ChannelMode)
DRAVIK_NUMBER(AudioBitsPerSec, AudioBitsPerSec)
DRAVIK_NUMBER(SampleRate, SampleRate)
DRAVIK_NUMBER(VolumeScale, VolumeScale)
DRAVIK_NUMBER(FrameWidth, FrameWidth)
DRAVIK_NUMBER(FrameHeight, FrameHeight)
DRAVIK_NUMBER(KeepInputRatio, KeepInputRatio)
DRAVIK_NUMBER(Reversal, Reversal)
DRAVIK_NUMBER(Reserved4, Reserved4)
DRAVIK_NUMBER(OutputQuality, OutputQuality)
DRAVIK_TEXT(Reserved1, Reserved1)
DRAVIK_TEXT(Title, Title)
DRAVIK_TEXT(Reserved2, Reserved2)
DRAVIK_NUMBER(ThreeGpSize, ThreeGpSize)

#undef DRAVIK_NUMBER
#undef DRAVIK_TEXT

STDMETHODIMP EncoderObject::GetEncodedPosition(LONGLONG *position) {
    CAutoLock lock(&filterLock_);
    *position = currentTime_;
    return S_OK;
}

STDMETHODIMP EncoderObject::GetSourceDuration(LONGLONG *duration) {
    CAutoLock lock(&filterLock_);
    *duration = sourceDuration_;
    return S_OK;
}

STDMETHODIMP EncoderObject::GetLastErrorText(char *buffer, LONG size) {
    if (!buffer) return E_POINTER;
    if (size <= 0) return E_INVALIDARG;
    return Guarded([&] {
        const std::string text = engine_.LastError();
        const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return S_OK;
    });
}

STDMETHODIMP EncoderObject::GetVersionText(char *buffer) {
    CAutoLock lock(&filterLock_);
    std::memcpy(buffer, kVersionText, sizeof kVersionText);
    return S_OK;
}

STDMETHODIMP EncoderObject::GetPages(CAUUID *pages) {
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->cElems = 1;
    pages->pElems[0] = CLSID_FFEncoderPropertyPage;
    return S_OK;
}

}  // namespace dravik
