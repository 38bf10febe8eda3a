// The "Dravik" encoder filter: a sink with a video and an audio input that
// encodes both into one output file through the Engine.
//
// Object shape: EncoderObject is the COM object the class factory makes; it
// aggregates an EncoderFilter (the CBaseFilter), the two rendered input pins
// and, on first demand, the position pass-through, and implements
// IFFEncoderSettings, IFFEncoderInfo and ISpecifyPropertyPages itself.
//
// Threads and locks. The application thread changes state and calls the
// interfaces; each upstream decoder calls Receive/EndOfStream/NewSegment on
// its pin from its own streaming thread; one encoding thread of the filter
// (see encodequeue.h) scales and encodes what the pins queued, so the
// decoders go on while a picture is encoded. FilterLock guards state
// changes, queries and the settings accessors; ReceiveLock guards the turn
// taking and the order in which samples enter the queue; EngineLock guards
// the engine and the file: the encoding thread holds it for each sample,
// state changes touch the engine under it or with the encoding thread
// ended. The order is FilterLock, ReceiveLock, EngineLock, the queue's own
// lock. No lock of ours is held while calling upstream, and no wait for
// room in the queue or for a turn holds a lock.
//
// Turn taking. The inputs are kept in step by end time with two
// manual-reset events: each Receive first waits for its own event without
// any lock, and the stream that gets ahead hands the turn to the other. An
// input that reaches its end of stream drops out of the comparison and
// signals the other input's event, so the remaining input never waits for a
// turn that cannot come. An input whose stream has a stretch without
// samples (a late start, a gap, an end whose end of stream the source has
// not yet read) holds the other back only briefly: the waiting input goes
// on alone until samples come again, so the source never stalls on a full
// queue. Pause resets both events (samples block until Run); Run, Stop and
// a flush signal them.
//
// The queue. After its turn a sample waits, holding no lock, for room in
// the queue (the encoding thread makes room without any lock of the
// pins), is copied (upstream reuses its buffers; a picture upstream lets go
// of, IPlanarSample, is kept by reference instead) and, under ReceiveLock,
// goes through the same checks and time keeping as before and enters the
// queue with what was decided for it (pad the other stream, the progress
// it makes). A failure of the encoder is returned by the input's next
// Receive, and what that input queued after the failing sample is dropped,
// as upstream sends nothing more after a failure. An end of stream waits
// until everything its input queued is encoded before it counts as
// complete (raising the failure if no Receive could return it).
//
// Pacing ahead. The engine keeps a picture only if an output slot before
// its midpoint is still free; every slot before the midpoint of the last
// picture queued is taken once that picture is encoded. So a picture whose
// midpoint has no slot after that one is dropped for certain, and the video
// input says so when upstream asks (IPictureInput) before converting it.
// It answers "used" when that cannot be certain: no picture queued since
// the run or the flush began, the sound has ended (each picture carries it
// on), or a file split may come (its file restarts the slots).
//
// Fields. Pausing from stopped asks the filter upstream of the video input
// (before it streams: the graph pauses downstream first) for the source's
// field order, builds the encoders with it, and tells that filter whether
// the build codes the fields as they are (woven pictures wanted) or not
// (deinterlaced pictures wanted), every time, so no earlier run's choice
// stays. Stop wakes
// every waiter, lets the queue drain, so everything received is in the
// file, and ends the encoding thread before finishing the file; a flush
// drops what its input queued.
//
// Exceptions. Nothing thrown (a failed allocation above all) leaves an
// interface call or a thread of ours: state changes, queries and the
// settings return it as their result (E_OUTOFMEMORY for a failed
// allocation); a streaming thread's Receive or end of stream, or the
// encoding thread, makes it that input's refusal and the graph's error
// event, so the run ends with the failure told and the process goes on.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "contract/mpeg2parameter.h"
#include "encodequeue.h"
#include "engine.h"
#include "media/media.h"
#include "settings.h"

namespace dravik {

class EncoderObject;

class EncoderFilter final : public CBaseFilter {
public:
    EncoderFilter(EncoderObject *owner, LPUNKNOWN outer, CCritSec *lock);
    int GetPinCount() override { return 2; }
    CBasePin *GetPin(int n) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

private:
    // Pause under our locks, with the source's field order when pausing
    // from stopped.
    HRESULT PauseLocked(bool fromStopped, Fields order);
    // The state changes; the overrides above turn what these throw into
    // their result.
    HRESULT PauseGuarded();
    HRESULT RunGuarded(REFERENCE_TIME tStart);
    HRESULT StopGuarded();
    EncoderObject *owner_;
};

class VideoInputPin final : public CRenderedInputPin, public IPictureInput {
public:
    VideoInputPin(EncoderObject *owner, CBaseFilter *filter, CCritSec *lock, HRESULT *phr);
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    // S_FALSE for a picture the engine's pacing will drop (see The queue).
    STDMETHODIMP UsesPicture(REFERENCE_TIME start, REFERENCE_TIME end) override;
    // S_OK for 4:2:0 planes, which the engine reads where they lie.
    STDMETHODIMP ReadsPlanes() override;
    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT SetMediaType(const CMediaType *pmt) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    std::optional<VideoInput> Input() const { return input_; }

private:
    // Receive's work; Receive turns what this throws into the stream's error.
    HRESULT ReceiveSample(IMediaSample *sample);
    EncoderObject *owner_;
    std::optional<VideoInput> input_;
    REFERENCE_TIME frameTime_ = 333667;   // from the format, for untimed samples
    REFERENCE_TIME lastEnd_ = 0;
    // Start plus end of the last picture queued (twice its midpoint), or
    // kNoPicture: what the pacing of the next one is judged against.
    static constexpr REFERENCE_TIME kNoPicture = INT64_MIN;
    std::atomic<REFERENCE_TIME> lastTwiceMid_{kNoPicture};
};

class AudioInputPin final : public CRenderedInputPin {
public:
    AudioInputPin(EncoderObject *owner, CBaseFilter *filter, CCritSec *lock, HRESULT *phr);
    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT SetMediaType(const CMediaType *pmt) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    std::optional<AudioInput> Input() const { return input_; }

private:
    HRESULT ReceiveSample(IMediaSample *sample);
    EncoderObject *owner_;
    std::optional<AudioInput> input_;
    REFERENCE_TIME lastEnd_ = 0;
};

class EncoderObject final : public CUnknown,
                            public IFFEncoderSettings,
                            public IFFEncoderInfo,
                            public ISpecifyPropertyPages {
public:
    static CUnknown *CreateInstance(LPUNKNOWN outer, HRESULT *phr);
    EncoderObject(LPUNKNOWN outer, HRESULT *phr);
    ~EncoderObject() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IFFEncoderSettings
    STDMETHODIMP SetOutputType(LONG v) override;
    STDMETHODIMP GetOutputType(LONG *v) override;
    STDMETHODIMP SetOutputPath(const char *t) override;
    STDMETHODIMP GetOutputPath(char *b) override;
    STDMETHODIMP SetMaxFileSize(LONG v) override;
    STDMETHODIMP GetMaxFileSize(LONG *v) override;
    STDMETHODIMP SetFrameRate(LONG v) override;
    STDMETHODIMP GetFrameRate(LONG *v) override;
    STDMETHODIMP SetFrameRateBase(LONG v) override;
    STDMETHODIMP GetFrameRateBase(LONG *v) override;
    STDMETHODIMP SetFrameRateMode(LONG v) override;
    STDMETHODIMP GetFrameRateMode(LONG *v) override;
    STDMETHODIMP SetAspectRatio(LONG v) override;
    STDMETHODIMP GetAspectRatio(LONG *v) override;
    STDMETHODIMP SetVbrType(LONG v) override;
    STDMETHODIMP GetVbrType(LONG *v) override;
    STDMETHODIMP SetVideoBitsPerSec(LONG v) override;
    STDMETHODIMP GetVideoBitsPerSec(LONG *v) override;
    STDMETHODIMP SetChannelMode(LONG v) override;
    STDMETHODIMP GetChannelMode(LONG *v) override;
    STDMETHODIMP SetAudioBitsPerSec(LONG v) override;
    STDMETHODIMP GetAudioBitsPerSec(LONG *v) override;
    STDMETHODIMP SetSampleRate(LONG v) override;
    STDMETHODIMP GetSampleRate(LONG *v) override;
    STDMETHODIMP SetVolumeScale(LONG v) override;
    STDMETHODIMP GetVolumeScale(LONG *v) override;
    STDMETHODIMP SetFrameWidth(LONG v) override;
    STDMETHODIMP GetFrameWidth(LONG *v) override;
    STDMETHODIMP SetFrameHeight(LONG v) override;
    STDMETHODIMP GetFrameHeight(LONG *v) override;
    STDMETHODIMP SetKeepInputRatio(LONG v) override;
    STDMETHODIMP GetKeepInputRatio(LONG *v) override;
    STDMETHODIMP SetReversal(LONG v) override;
    STDMETHODIMP GetReversal(LONG *v) override;
    STDMETHODIMP SetReserved4(LONG v) override;
    STDMETHODIMP GetReserved4(LONG *v) override;
    STDMETHODIMP SetOutputQuality(LONG v) override;
    STDMETHODIMP GetOutputQuality(LONG *v) override;
    STDMETHODIMP SetReserved1(const char *t) override;
    STDMETHODIMP GetReserved1(char *b) override;
    STDMETHODIMP SetTitle(const char *t) override;
    STDMETHODIMP GetTitle(char *b) override;
    STDMETHODIMP SetReserved2(const char *t) override;
    STDMETHODIMP GetReserved2(char *b) override;
    STDMETHODIMP SetThreeGpSize(LONG v) override;
    STDMETHODIMP GetThreeGpSize(LONG *v) override;

    // IFFEncoderInfo
    STDMETHODIMP GetEncodedPosition(LONGLONG *position) override;
    STDMETHODIMP GetSourceDuration(LONGLONG *duration) override;
    STDMETHODIMP GetVersionText(char *buffer) override;
    STDMETHODIMP GetLastErrorText(char *buffer, LONG size) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID *pages) override;

    // For tests: `hook` runs on the encoding thread before each queued
    // sample (it may block, holding the queue full); set it while stopped.
    void SetEncodeHook(std::function<void(bool video)> hook) { encodeHook_ = std::move(hook); }
    // Samples of one input queued or being encoded.
    std::size_t QueuedSamples(bool video) const { return queue_.Pending(video); }

private:
    friend class EncoderFilter;
    friend class VideoInputPin;
    friend class AudioInputPin;

    template <class Fn>
    HRESULT Set(Fn &&fn) {
        try {
            CAutoLock lock(&filterLock_);
            settings_.With(fn);
            return S_OK;
        } catch (...) {
            return HResultFromCurrentException();
        }
    }
    HRESULT QueryInterfaceGuarded(REFIID riid, void **ppv);
    // Builds the encoders for the connected pins (under both locks).
    HRESULT BuildForPins();
    // The field control of the filter feeding the video input, if it has
    // one, and the source's field order it states (Progressive without).
    // Calls upstream: no lock of ours may be held.
    ComPtr<IFieldControl> UpstreamFields(Fields *order);
    // The tags and cover of the source feeding the sound input (else the
    // picture input): the first filter upstream that tells them, found
    // through the pins within a few filters. Empty without one. Calls
    // upstream: no lock of ours may be held.
    SourceMetadata UpstreamTags();
    void QueryDuration();
    // Waits, holding no lock, until this input may go on (see Turn taking).
    void WaitForTurn(bool video);
    // Under ReceiveLock, after an input's time moved: an input now ahead of
    // a partner that still delivers hands the turn to it.
    void PassTurnIfAhead(bool video);
    // Waits, holding no lock, for room in the queue and copies the sample's
    // data into `job` (see The queue).
    void TakeRoom(bool video, CBaseInputPin *pin, const BYTE *data, long len, EncodeJob *job);
    // Same for a picture held by reference: the job keeps the sample
    // instead of a copy of it.
    void TakeReference(CBaseInputPin *pin, IMediaSample *sample, IPlanarSample *planar, std::size_t bytes, EncodeJob *job);
    // A flush of one input: drops what it queued and wakes its waiters.
    void DropQueued(bool video);
    // The result for a sample the encoder cannot take from this input, or
    // S_OK; a failure returned here is not raised again at end of stream.
    HRESULT Refusal(bool video);
    // An input's end of stream, once its queued samples are encoded.
    HRESULT EndOfInput(CRenderedInputPin *pin, bool video);
    HRESULT EndOfInputGuarded(CRenderedInputPin *pin, bool video);
    // An exception on a streaming or the encoding thread: the input
    // refuses everything after it with `hr`, leaves the turn taking, and
    // (once, when `tell`) the graph gets the error event. Returns `hr`.
    HRESULT StreamFailed(CBaseInputPin *pin, bool video, HRESULT hr, bool tell = true);
    // Encoding thread: one queued sample into the engine.
    void Encode(EncodeJob &job);
    // Under EngineLock: the engine's output state for the streaming threads.
    void PublishOutputState();

    CCritSec filterLock_;
    CCritSec receiveLock_;
    std::mutex engineLock_;
    CAMManualEvent videoTurn_;
    CAMManualEvent audioTurn_;
    SettingsBlock settings_;
    // The source's field order as upstream stated it at the last pause
    // from stopped (FilterLock).
    Fields sourceFields_ = Fields::Progressive;
    Engine engine_;
    std::unique_ptr<EncoderFilter> filter_;
    std::unique_ptr<VideoInputPin> videoPin_;
    std::unique_ptr<AudioInputPin> audioPin_;
    std::vector<std::unique_ptr<CPosPassThru>> passThrus_;   // the last one answers
    CPosPassThru *passThru_ = nullptr;
    IPin *passThruPin_ = nullptr;

    std::atomic<bool> stopping_{true};
    std::atomic<bool> videoEnded_{false};
    std::atomic<bool> audioEnded_{false};
    // Samples (and ends of stream) each input has brought, and whether it
    // has gone quiet so that the other input stopped waiting for it.
    std::atomic<std::uint64_t> videoSamples_{0};
    std::atomic<std::uint64_t> audioSamples_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> videoIdle_{false};
    std::atomic<bool> audioIdle_{false};
    std::atomic<REFERENCE_TIME> videoTime_{0};
    std::atomic<REFERENCE_TIME> audioTime_{0};
    std::atomic<REFERENCE_TIME> currentTime_{0};
    std::atomic<REFERENCE_TIME> sourceDuration_{-1};
    // The engine's output state as the encoding thread last left it.
    std::atomic<bool> outputOpen_{false};
    std::atomic<bool> outputFailed_{false};
    // The output picture time while a picture's fate can be told ahead
    // (0/0 otherwise: no video encoder, or a file split may be near, after
    // which pictures are paced from the new file's start).
    std::atomic<int> pacingNum_{0};
    std::atomic<int> pacingDen_{0};
    // The first result other than S_OK the encoder gave for each input's
    // samples, and whether a Receive or an error event has reported it.
    std::atomic<HRESULT> videoRefusal_{S_OK};
    std::atomic<HRESULT> audioRefusal_{S_OK};
    std::atomic<bool> videoRefusalTold_{false};
    std::atomic<bool> audioRefusalTold_{false};
    std::function<void(bool video)> encodeHook_;
    // Last, so it goes first: its thread uses everything above.
    EncodeQueue queue_;
};

}  // namespace dravik
