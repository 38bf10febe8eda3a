// The filter between fake upstream pins: media types, settings, state
// changes, turn taking, end of stream, stop at any moment.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "contract/mpeg2parameter.h"
#include "fakesource.h"
#include "filter.h"
#include "probe.h"

using namespace dravik;
using namespace dravik::test;
using namespace std::chrono_literals;

namespace {

// Creates the encoder through its factory function and finishes construction through
// ComFinishCreate, asking for IBaseFilter. When `object` is given, it also receives the raw
// EncoderObject pointer so tests can reach hooks and queue counts. That pointer gets no reference
// of its own here, so it is usable only while the returned interface keeps the object alive.
ComPtr<IBaseFilter> NewEncoder(EncoderObject **object = nullptr) {
    HRESULT hr = S_OK;
    CUnknown *obj = EncoderObject::CreateInstance(nullptr, &hr);
    if (object) *object = static_cast<EncoderObject *>(obj);
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(ComFinishCreate(obj, hr, IID_IBaseFilter, f.PutVoid()), S_OK);
    return f;
}

// Steps the enumerator index + 1 times, and each Next replaces the pin held so far. For index 1,
// the second call leaves the second pin. Returns null once the enumerator runs out, which is how
// the test for a third pin expects nothing.
ComPtr<IPin> PinAt(IBaseFilter *f, int index) {
    ComPtr<IEnumPins> e;
    f->EnumPins(e.PutAddr());
    ComPtr<IPin> pin;
    for (int i = 0; i <= index; ++i) {
        ULONG got = 0;
        if (e->Next(1, pin.PutAddr(), &got) != S_OK) return nullptr;
    }
    return pin;
}

// QueryPinInfo hands back an AddRef'd owning filter in PIN_INFO, which must be released here. The
// UTF-16 pin name is then converted to UTF-8 for comparison.
std::string PinName(IPin *p) {
    PIN_INFO info{};
    p->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    return WideToUtf8(std::u16string(info.achName));
}

// Picture i gets the times [i·frameTime, (i+1)·frameTime) in 100 ns units. With the default
// 333667, picture 2 spans 667334 to 1001001, about 29.97 pictures a second. The fill returns -1
// from picture `frames` on, which makes the source send end of stream.
FillFn VideoFill(int w, int h, int frames, REFERENCE_TIME frameTime = 333667) {
    return [=](int i, BYTE *buf, long size, REFERENCE_TIME *st, REFERENCE_TIME *en) -> long {
        if (i >= frames) return -1;
        auto pic = Bgrx(w, h, i);
        // Copies no more than the delivery buffer holds.
        std::memcpy(buf, pic.data(), std::min<std::size_t>(pic.size(), size));
        *st = i * frameTime;
        *en = (i + 1) * frameTime;
        return static_cast<long>(pic.size());
    };
}

// `total` counts sample frames, and each call covers up to `chunk` of them, with a shorter last
// chunk. At 44100 Hz and 3.0 s, total is 132300. Chunk 129 starts at 132096 and carries 204
// frames, and chunk 130 starts at 133120, past the end, so it returns -1. Times are frame
// positions scaled to 100 ns, so chunk 1 starts at 1024·10^7/44100 = 232199 after integer
// division.
FillFn AudioFill(int rate, double seconds, int chunk = 1024) {
    const std::int64_t total = static_cast<std::int64_t>(seconds * rate);
    return [=](int i, BYTE *buf, long, REFERENCE_TIME *st, REFERENCE_TIME *en) -> long {
        const std::int64_t first = static_cast<std::int64_t>(i) * chunk;
        if (first >= total) return -1;
        const int n = static_cast<int>(std::min<std::int64_t>(chunk, total - first));
        auto pcm = Tone(rate, 2, first, n);
        // The returned length is the Tone buffer's element count times two bytes.
        std::memcpy(buf, pcm.data(), pcm.size() * 2);
        *st = first * 10000000 / rate;
        *en = (first + n) * 10000000 / rate;
        return static_cast<long>(pcm.size() * 2);
    };
}

// Pictures of grain, which no encoder can make small.
FillFn NoiseFill(int w, int h, int frames) {
    // Seeding the generator with the picture index makes every picture reproducible between runs
    // while each differs from its neighbours. Only min(buffer size, w·h·4) bytes are written and
    // reported.
    return [=](int i, BYTE *buf, long size, REFERENCE_TIME *st, REFERENCE_TIME *en) -> long {
        if (i >= frames) return -1;
        std::mt19937 rng(i);
        const long n = std::min<long>(size, static_cast<long>(w) * h * 4);
        for (long k = 0; k < n; ++k) buf[k] = static_cast<BYTE>(rng());
        *st = i * 333667LL;
        *en = (i + 1) * 333667LL;
        return n;
    };
}

// Stands in for the graph the encoder joins: records every event with the
// thread that sent it and what the encoder had queued at that moment.
class EventRecorder final : public IFilterGraph, public IMediaEventSink {
public:
    // One recorded notification. It holds both queue sizes read from the encoder on the notifying
    // thread, plus the encoded position at that instant, with -1 until it is read.
    struct Event {
        long code;
        LONG_PTR param1;
        std::thread::id thread;
        std::size_t queuedVideo, queuedAudio;
        LONGLONG position;
    };
    // Both pointers are dereferenced in every Notify, so they must be set before the filter joins
    // this graph.
    EncoderObject *encoder = nullptr;
    IFFEncoderInfo *info = nullptr;

    // Hands out interfaces without counting references, because the recorder lives on the test's
    // stack and its lifetime is managed there.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IMediaEventSink) *ppv = static_cast<IMediaEventSink *>(this);
        else if (riid == IID_IFilterGraph || riid == IID_IUnknown) *ppv = static_cast<IFilterGraph *>(this);
        else return *ppv = nullptr, E_NOINTERFACE;
        return S_OK;
    }
    // Fixed counts that never reach zero, so the filter can never delete the recorder. The
    // recorder must therefore outlive the filter's membership, and tests leave the graph before it
    // goes out of scope.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Graph-building calls are never exercised by these tests, so each reports E_NOTIMPL.
    STDMETHODIMP AddFilter(IBaseFilter *, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter *) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters **) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin *, IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    // The queue sizes and position are read before the lock is taken, on the sender's own thread.
    // That lets a test check what was still queued at the moment an event went out. The second
    // event parameter is dropped.
    STDMETHODIMP Notify(long code, LONG_PTR p1, LONG_PTR) override {
        Event e{code, p1, std::this_thread::get_id(), encoder->QueuedSamples(true), encoder->QueuedSamples(false), -1};
        info->GetEncodedPosition(&e.position);
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        return S_OK;
    }
    // Returns a copy taken under the lock, so callers can iterate while filter threads keep
    // notifying.
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Counts recorded events whose code matches, working on a snapshot from Events.
    int Count(long code) const {
        int n = 0;
        for (const Event &e : Events()) n += e.code == code;
        return n;
    }

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Holds the encoding thread before each sample until opened, so the queue
// fills while the sources go on.
class Gate {
public:
    // Opening is permanent, so every later Pass returns at once. notify_all releases each thread
    // already waiting.
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // `held_` is set only when the caller is really about to block, so Held means a thread reached
    // the gate while it was closed.
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!open_) held_ = true;
        changed_.wait(lock, [this] { return open_; });
    }
    // True once the encoding thread has been stopped here.
    bool Held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Starts closed, so the first encode hook call blocks until Open.
    bool open_ = false;
    bool held_ = false;
};

// Polls a condition that the filter's threads bring about; false after a
// minute, which only a hang takes.
template <class Fn>
bool Eventually(Fn &&done) {
    // Polls every 2 ms and gives up after 60 s. A false result therefore marks a hang rather than
    // slowness.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// One encoder with up to two fake upstreams.
struct Rig {
    // Declaration order matters here. `object` must exist before `encoder` so NewEncoder can fill
    // it, and both pins are looked up after `encoder` is initialised.
    EncoderObject *object = nullptr;
    ComPtr<IBaseFilter> encoder = NewEncoder(&object);
    ComPtr<IFFEncoderSettings> settings;
    ComPtr<IFFEncoderInfo> info;
    // Index 0 is the audio input and index 1 the video input, the order InterfacesPinsAndPages
    // checks.
    ComPtr<IPin> audioIn = PinAt(encoder.Get(), 0);
    ComPtr<IPin> videoIn = PinAt(encoder.Get(), 1);
    // Each source starts with one reference taken in its own constructor, which Destroy drops in
    // the destructor.
    FakeSource *video = nullptr;
    FakeSource *audio = nullptr;

    // The query results are not checked, so a missing interface leaves the pointer null.
    Rig() {
        encoder.As(IID_IFFEncoderSettings, &settings);
        encoder.As(IID_IFFEncoderInfo, &info);
    }
    // The order of teardown matters. Sources are stopped and their threads joined first, so no
    // delivery is in flight. Then both ends of each connection are disconnected, since each pin is
    // told separately. Only after that are the sources released, because their pins are members of
    // the FakeSource objects.
    ~Rig() {
        for (FakeSource *s : {video, audio}) {
            if (!s) continue;
            s->Stop();
            s->Join();
            s->Output()->Disconnect();
        }
        encoder->Stop();
        if (videoIn) videoIn->Disconnect();
        if (audioIn) audioIn->Disconnect();
        if (video) video->Destroy();
        if (audio) audio->Destroy();
    }
    // A source of `frames` generated RGB pictures at w×h, by default RGB32.
    HRESULT AddVideo(int w, int h, int frames, const GUID &subtype = MEDIASUBTYPE_RGB32) {
        return AddVideoFill(w, h, VideoFill(w, h, frames), subtype);
    }
    // Buffers are w·h·4 bytes, which is 307200 for 320×240. That is room for one RGB32 picture and
    // more than any smaller format needs.
    HRESULT AddVideoFill(int w, int h, FillFn fill, const GUID &subtype = MEDIASUBTYPE_RGB32) {
        video = new FakeSource(MakeVideoType(subtype, w, h, 333667), w * h * 4, std::move(fill));
        // With no type given, Connect lets the output pin offer its single type through
        // GetMediaType, and the encoder's input accepts or refuses it.
        return video->Output()->Connect(videoIn.Get(), nullptr);
    }

    // A source whose type is VideoInfo2, shown at aspectX:aspectY.
    HRESULT AddVideoShown(int w, int h, int frames, DWORD aspectX, DWORD aspectY) {
        const CMediaType plain = MakeVideoType(MEDIASUBTYPE_RGB32, w, h, 333667);
        const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(plain.Format());
        VIDEOINFOHEADER2 vih2{};
        vih2.rcSource = vih->rcSource;
        vih2.rcTarget = vih->rcTarget;
        vih2.dwBitRate = vih->dwBitRate;
        vih2.AvgTimePerFrame = vih->AvgTimePerFrame;
        vih2.dwPictAspectRatioX = aspectX;
        vih2.dwPictAspectRatioY = aspectY;
        vih2.bmiHeader = vih->bmiHeader;
        CMediaType mt = plain;
        mt.SetFormatType(&FORMAT_VideoInfo2);
        // SetFormat allocates the format block, and a failed allocation is reported as
        // E_OUTOFMEMORY before any source is made.
        if (!mt.SetFormat(reinterpret_cast<const BYTE *>(&vih2), sizeof vih2)) return E_OUTOFMEMORY;
        video = new FakeSource(mt, w * h * 4, VideoFill(w, h, frames));
        return video->Output()->Connect(videoIn.Get(), nullptr);
    }

    // A stereo PCM source at `rate`, with 65536-byte delivery buffers.
    HRESULT AddAudio(double seconds, int rate = 44100) {
        audio = new FakeSource(MakePcmType(2, rate), 65536, AudioFill(rate, seconds));
        return audio->Output()->Connect(audioIn.Get(), nullptr);
    }
    // Common settings: a 30000/1001 frame rate, 320×240 output and the input's ratio kept. Tests
    // that need another output size override width and height after calling this.
    void Configure(int type, const std::string &path) {
        settings->SetOutputType(type);
        settings->SetOutputPath(path.c_str());
        settings->SetFrameRateMode(1);
        settings->SetFrameRate(30000);
        settings->SetFrameRateBase(1001);
        settings->SetFrameWidth(320);
        settings->SetFrameHeight(240);
        settings->SetKeepInputRatio(1);
    }
    // The encoder pauses before its sources. If it fails, the sources are left stopped and its
    // result is returned unchanged.
    HRESULT Pause() {
        HRESULT hr = encoder->Pause();
        if (FAILED(hr)) return hr;
        for (FakeSource *s : {video, audio})
            if (s) s->Pause();
        return hr;
    }
    // Each source runs before its delivery thread starts, so delivery begins only after the
    // encoder accepted Run.
    HRESULT Run() {
        HRESULT hr = encoder->Run(0);
        if (FAILED(hr)) return hr;
        for (FakeSource *s : {video, audio})
            if (s) {
                s->Run(0);
                s->Start();
            }
        return hr;
    }
    // Joins every delivery thread that was started. It returns once each source has ended, been
    // refused, or failed to get a buffer.
    void WaitSources() {
        for (FakeSource *s : {video, audio})
            if (s) s->Join();
    }
    // Stops downstream first, as the graph does.
    HRESULT Stop() {
        // The encoder's result is returned even though the sources stop after it. Stopping each
        // source before the join lets a thread waiting for a buffer return, so the join can
        // finish.
        HRESULT hr = encoder->Stop();
        for (FakeSource *s : {video, audio})
            if (s) {
                s->Stop();
                s->Join();
            }
        return hr;
    }
};

}  // namespace

// Loads the built module from the directory named by the environment variable, or from the current
// directory. RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than
// later.
TEST(Filter, ModuleRegistersAndCreatesByClassId) {
    const char *bin = std::getenv("VELORIN_BIN");
    std::string path = std::string(bin ? bin : ".") + "/dravik.ax";
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    void *module = dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(module, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    // Registration must succeed before the filter mapper can list the filter.
    ASSERT_EQ(reg(), S_OK);
    // The registered entry lists the video pin before the audio pin. The created filter enumerates
    // audio at index 0, as InterfacesPinsAndPages shows.
    RegisteredFilter entry;
    ASSERT_TRUE(FilterMapperLookup(CLSID_FFEncoder, &entry));
    EXPECT_EQ(entry.name, u"Dravik");
    EXPECT_EQ(entry.merit, MERIT_DO_NOT_USE);
    ASSERT_EQ(entry.pins.size(), 2u);
    EXPECT_EQ(entry.pins[0].name, u"Video Input Pin");
    EXPECT_EQ(entry.pins[1].name, u"Audio Input Pin");
    // Never a candidate for automatic graph building.
    for (const auto &f : FilterMapperMatch({{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}}, false, true))
        EXPECT_NE(f.clsid, CLSID_FFEncoder);

    // The inner scope releases every interface before CoUninitialize.
    CoInitialize(nullptr);
    {
        ComPtr<IBaseFilter> f;
        ASSERT_EQ(CoCreateInstance(CLSID_FFEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid()), S_OK);
        ComPtr<IFFEncoderInfo> info;
        ASSERT_EQ(f.As(IID_IFFEncoderInfo, &info), S_OK);
        char version[32];
        // Filling the buffer with 'x' exposes bytes the call did not write. The expected text is
        // 16 characters plus its terminator at index 16, so index 17 still holding 'x' shows
        // nothing was written past it.
        std::memset(version, 'x', sizeof version);
        EXPECT_EQ(info->GetVersionText(version), S_OK);
        EXPECT_STREQ(version, "Version2008101A)");
        EXPECT_EQ(version[17], 'x');
        CLSID clsid{};
        f->GetClassID(&clsid);
        EXPECT_EQ(clsid, CLSID_FFEncoder);
    }
    CoUninitialize();
    // Unregistering goes through the same function type and must remove the mapper entry, as the
    // lookup afterwards confirms.
    auto unreg = reinterpret_cast<DllRegisterServerFn>(dlsym(module, "DllUnregisterServer"));
    EXPECT_EQ(unreg(), S_OK);
    EXPECT_FALSE(FilterMapperLookup(CLSID_FFEncoder, &entry));
}

TEST(Filter, InterfacesPinsAndPages) {
    ComPtr<IBaseFilter> f = NewEncoder();
    // The filter answers for its own interfaces, including seeking and position. Pin interfaces
    // must be refused at filter level.
    struct Q { const IID *iid; bool ok; } queries[] = {
        {&IID_IUnknown, true},           {&IID_IBaseFilter, true},     {&IID_IMediaFilter, true},
        {&IID_IPersist, true},           {&IID_IFFEncoderSettings, true}, {&IID_IFFEncoderInfo, true},
        {&IID_ISpecifyPropertyPages, true}, {&IID_IMediaSeeking, true}, {&IID_IMediaPosition, true},
        {&IID_IPin, false},              {&IID_IMemInputPin, false},
    };
    for (const auto &q : queries) {
        ComPtr<IUnknown> u;
        EXPECT_EQ(SUCCEEDED(f->QueryInterface(*q.iid, u.PutVoid())), q.ok) << GuidToString(*q.iid);
    }
    // A null out pointer must be rejected before any interface is handed out.
    EXPECT_EQ(f->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // COM identity: every interface leads back to one IUnknown.
    ComPtr<IUnknown> a, b;
    ComPtr<IFFEncoderSettings> s;
    f.As(IID_IFFEncoderSettings, &s);
    // Querying IUnknown from two different interfaces must yield one pointer, or COM identity
    // comparisons would fail.
    f->QueryInterface(IID_IUnknown, a.PutVoid());
    s->QueryInterface(IID_IUnknown, b.PutVoid());
    EXPECT_EQ(a.Get(), b.Get());

    // Exactly two pins exist, audio first, and a third lookup yields null.
    EXPECT_EQ(PinName(PinAt(f.Get(), 0).Get()), "Audio Input");
    EXPECT_EQ(PinName(PinAt(f.Get(), 1).Get()), "Video Input");
    EXPECT_FALSE(PinAt(f.Get(), 2));

    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(f.As(IID_ISpecifyPropertyPages, &pages), S_OK);
    // A null CAUUID is refused, and a valid one receives a single page whose array the caller
    // frees with CoTaskMemFree.
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
    CAUUID uuids{};
    ASSERT_EQ(pages->GetPages(&uuids), S_OK);
    ASSERT_EQ(uuids.cElems, 1u);
    EXPECT_EQ(uuids.pElems[0], CLSID_FFEncoderPropertyPage);
    CoTaskMemFree(uuids.pElems);

    ComPtr<IFFEncoderInfo> info;
    f.As(IID_IFFEncoderInfo, &info);
    // Seeded with 5 so a getter that writes nothing fails the checks. An unconnected filter
    // reports position 0 and duration -1.
    LONGLONG pos = 5, dur = 5;
    info->GetEncodedPosition(&pos);
    info->GetSourceDuration(&dur);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(dur, -1);
}

TEST(Filter, SettingsDefaultsAndRecordDelivery) {
    ComPtr<IBaseFilter> f = NewEncoder();
    ComPtr<IFFEncoderSettings> s;
    ASSERT_EQ(f.As(IID_IFFEncoderSettings, &s), S_OK);
    char text[kEncoderTextSize];
    LONG v = 0;
    // Defaults read straight after creation, before any setter runs.
    s->GetOutputPath(text);
    EXPECT_STREQ(text, "./output.mpg");
    s->GetMaxFileSize(&v);
    EXPECT_EQ(v, 1062207488);
    s->GetThreeGpSize(&v);
    EXPECT_EQ(v, 3);
    s->GetReversal(&v);
    EXPECT_EQ(v, 1);

    // Velorin's record, delivered field by field as Brantel does.
    Mpeg2Parameter p;
    // The record is zeroed first so unset pointer and number fields start empty. Only some of its
    // fields are then passed on, one setter each.
    std::memset(&p, 0, sizeof p);
    // 1023 characters, which the test expects to come back whole through GetTitle.
    std::string title(1023, 't');
    p.OutputPath = "/tmp/x.avi";
    p.Reserved1 = p.Reserved2 = "";
    p.Title = title.c_str();
    p.OutputType = 3;
    // 3145728000 does not fit a 32-bit signed value, so the cast wraps it to 3145728000 −
    // 4294967296 = −1149239296. That is the value the getter table expects back unchanged.
    p.MaxFileSize = static_cast<std::int32_t>(3145728000u);
    p.KeepInputRatio = 1;
    p.Reserved4 = 1;
    p.Reversal = 1;
    p.Padding = 0xFF;
    p.SampleRate = 22050;
    p.VolumeScale = 512;
    s->SetOutputType(p.OutputType);
    s->SetOutputPath(p.OutputPath);
    s->SetTitle(p.Title);
    s->SetMaxFileSize(p.MaxFileSize);
    s->SetKeepInputRatio(p.KeepInputRatio);
    s->SetReserved4(p.Reserved4);
    s->SetReversal(p.Reversal);
    s->SetSampleRate(p.SampleRate);
    s->SetVolumeScale(p.VolumeScale);
    // Pairs each getter, as a pointer to member, with the value the matching setter above stored.
    struct G { HRESULT (STDMETHODCALLTYPE IFFEncoderSettings::*get)(LONG *); LONG want; } gets[] = {
        {&IFFEncoderSettings::GetOutputType, 3},     {&IFFEncoderSettings::GetMaxFileSize, -1149239296},
        {&IFFEncoderSettings::GetKeepInputRatio, 1}, {&IFFEncoderSettings::GetReserved4, 1},
        {&IFFEncoderSettings::GetReversal, 1},       {&IFFEncoderSettings::GetSampleRate, 22050},
        {&IFFEncoderSettings::GetVolumeScale, 512},
    };
    for (const auto &g : gets) {
        // Seeded with 0x7777 so a getter that returns S_OK without writing is caught.
        LONG got = 0x7777;
        EXPECT_EQ(((*s).*g.get)(&got), S_OK);
        EXPECT_EQ(got, g.want);
    }
    s->GetTitle(text);
    EXPECT_EQ(std::string(text), title);
    std::string longer(2000, 'L');
    // A 2000-character string comes back cut to 1023 characters.
    s->SetReserved1(longer.c_str());
    s->GetReserved1(text);
    EXPECT_EQ(std::strlen(text), 1023u);
}

TEST(Filter, MediaTypesAcceptedAndRefused) {
    // The video subtypes the input accepts, and some it refuses, each tried at 720×576.
    struct VCase { GUID sub; bool ok; } vcases[] = {
        {MEDIASUBTYPE_RGB32, true}, {MEDIASUBTYPE_RGB24, true}, {MEDIASUBTYPE_RGB565, true},
        {MEDIASUBTYPE_RGB555, true}, {MEDIASUBTYPE_YV12, true}, {MEDIASUBTYPE_IYUV, true},
        {MEDIASUBTYPE_YUY2, true},  {MEDIASUBTYPE_YUYV, true},  {MEDIASUBTYPE_NV12, false},
        {MEDIASUBTYPE_UYVY, false}, {MEDIASUBTYPE_YVYU, false}, {MEDIASUBTYPE_ARGB32, false},
    };
    ComPtr<IBaseFilter> f = NewEncoder();
    ComPtr<IPin> vin = PinAt(f.Get(), 1), ain = PinAt(f.Get(), 0);
    for (const auto &c : vcases) {
        CMediaType mt = MakeVideoType(c.sub, 720, 576);
        EXPECT_EQ(vin->QueryAccept(&mt) == S_OK, c.ok) << SubtypeName(c.sub);
    }
    // A correct video format carried under the audio major type must be refused.
    CMediaType wrongMajor = MakeVideoType(MEDIASUBTYPE_RGB32, 64, 48);
    wrongMajor.SetType(&MEDIATYPE_Audio);
    EXPECT_NE(vin->QueryAccept(&wrongMajor), S_OK);

    ComPtr<IFFEncoderSettings> s;
    f.As(IID_IFFEncoderSettings, &s);
    // At this point the output size settings read 720 by 576.
    LONG w = 0, h = 0;
    s->GetFrameWidth(&w);
    s->GetFrameHeight(&h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);

    // With default settings only stereo 16-bit at 44100 Hz passes. Other rates, channel counts and
    // sample sizes are refused.
    struct ACase { int ch, rate, bits; bool ok; } acases[] = {
        {2, 44100, 16, true}, {2, 48000, 16, false}, {1, 44100, 16, false}, {6, 44100, 16, false}, {2, 44100, 8, false},
    };
    for (const auto &c : acases) {
        CMediaType mt = MakePcmType(c.ch, c.rate, c.bits);
        EXPECT_EQ(ain->QueryAccept(&mt) == S_OK, c.ok) << c.ch << "ch " << c.rate;
    }
    // After SampleRate is set to 48000, 48 kHz stereo is accepted, so the accepted rate follows
    // that setting.
    s->SetSampleRate(48000);
    CMediaType at48 = MakePcmType(2, 48000);
    EXPECT_EQ(ain->QueryAccept(&at48), S_OK);
    CMediaType truncated = MakePcmType(2, 48000);
    // A 10-byte format block is shorter than the 18-byte WAVEFORMATEX and must be refused.
    truncated.ReallocFormatBuffer(10);
    EXPECT_NE(ain->QueryAccept(&truncated), S_OK);
}

// Each source thread returns only after DeliverEndOfStream has come back, so after WaitSources the
// position covers every picture. That is 90·333667 = 30030030 units of 100 ns, about 3.003 s,
// matching the 3 s of sound.
TEST(Filter, ConvertsBothInputsAndReportsProgress) {
    TempDir dir;
    Rig rig;
    ASSERT_EQ(rig.AddVideo(320, 240, 90), S_OK);
    ASSERT_EQ(rig.AddAudio(3.0), S_OK);
    rig.Configure(6, dir.File("out.mp4"));
    ASSERT_EQ(rig.Pause(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    rig.WaitSources();
    EXPECT_TRUE(rig.video->Ended());
    EXPECT_TRUE(rig.audio->Ended());
    LONGLONG pos = 0;
    rig.info->GetEncodedPosition(&pos);
    EXPECT_EQ(pos, 90 * 333667);
    ASSERT_EQ(rig.Stop(), S_OK);
    ProbeInfo info = Probe(dir.File("out.mp4"));
    ASSERT_TRUE(info.ok);
    ASSERT_NE(info.Find("video"), nullptr);
    ASSERT_NE(info.Find("audio"), nullptr);
    EXPECT_EQ(info.Find("video")->codec, "mpeg4");
    EXPECT_NEAR(info.duration, 3.0, 0.3);
    // Every one of the 90 delivered pictures must reach the file, and the file must decode without
    // errors.
    EXPECT_EQ(CountFrames(dir.File("out.mp4")), 90);
    EXPECT_EQ(DecodeErrors(dir.File("out.mp4")), "");
}

// A VideoInfo2 type gives the shape the picture is shown in: an "Original
// Size" output keeps the stored size and says the pixels' shape, a plain
// VideoInfo type means square pixels.
TEST(Filter, VideoInfo2GivesTheShownShape) {
    // Each case gives width, height, sample aspect and display aspect as ffprobe prints them.
    // Showing 720×576 at 16:9 needs pixels of (16·576):(9·720) = 9216:6480 = 64:45, while square
    // pixels give a display ratio of 720:576 = 5:4.
    struct Case { bool info2; const char *want; } cases[] = {{true, "720,576,64:45,16:9"}, {false, "720,576,1:1,5:4"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.info2 ? "VideoInfo2 16:9" : "VideoInfo");
        TempDir dir;
        Rig rig;
        ASSERT_EQ(c.info2 ? rig.AddVideoShown(720, 576, 10, 16, 9) : rig.AddVideo(720, 576, 10), S_OK);
        rig.Configure(6, dir.File("shown.mp4"));
        // The output is set to the source's own size, so the stored size and pixel shape pass
        // through without scaling.
        rig.settings->SetFrameWidth(720);
        rig.settings->SetFrameHeight(576);
        ASSERT_EQ(rig.Pause(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        rig.WaitSources();
        ASSERT_EQ(rig.Stop(), S_OK);
        const std::string shape = Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                        "stream=width,height,sample_aspect_ratio,display_aspect_ratio -of csv=p=0 " +
                                        Quote(dir.File("shown.mp4")));
        // Only the expected prefix is compared, since ffprobe's line may carry a trailing newline.
        EXPECT_EQ(shape.substr(0, std::strlen(c.want)), c.want) << shape;
    }
}

TEST(Filter, AnInputThatEndsEarlyNeverHoldsTheOtherBack) {
    // Audio 1 s and video 3 s, then the reverse: the longer input runs on
    // after the shorter one ended.
    struct Case { int frames; double audio; } cases[] = {{90, 1.0}, {30, 3.0}, {0, 2.0}, {60, 0.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, " + std::to_string(c.audio) + " s audio");
        TempDir dir;
        Rig rig;
        rig.AddVideo(160, 120, c.frames);
        rig.AddAudio(c.audio);
        rig.Configure(3, dir.File("x.avi"));
        ASSERT_EQ(rig.Pause(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        auto until = std::chrono::steady_clock::now() + 30s;
        // Polls both sources for up to 30 s.
        while ((!rig.video->Ended() || !rig.audio->Ended()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(rig.video->Ended());
        EXPECT_TRUE(rig.audio->Ended());
        ASSERT_EQ(rig.Stop(), S_OK);
        ProbeInfo info = Probe(dir.File("x.avi"));
        ASSERT_TRUE(info.ok);
        // The file lasts as long as the longer input. For 90 pictures and 1 s of sound that is
        // 90/29.97 = 3.003 s, and for 60 pictures and no sound it is 2.002 s.
        EXPECT_NEAR(info.duration, std::max(c.frames / 29.97, c.audio), 0.3);
    }
}

// 2.0 s at 44100 Hz is 88200 sample frames, and the last chunk ends at 88200·10^7/44100 = 20000000
// exactly. The position therefore follows the sound.
TEST(Filter, AudioOnlyOutputFollowsTheAudio) {
    TempDir dir;
    Rig rig;
    ASSERT_EQ(rig.AddAudio(2.0), S_OK);
    rig.Configure(19, dir.File("song.mp3"));
    ASSERT_EQ(rig.Pause(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    rig.WaitSources();
    LONGLONG pos = 0;
    rig.info->GetEncodedPosition(&pos);
    EXPECT_EQ(pos, 20000000);
    ASSERT_EQ(rig.Stop(), S_OK);
    ProbeInfo info = Probe(dir.File("song.mp3"));
    EXPECT_EQ(info.Find("video"), nullptr);
    ASSERT_NE(info.Find("audio"), nullptr);
    EXPECT_NEAR(info.duration, 2.0, 0.2);
}

TEST(Filter, StateChangeResults) {
    TempDir dir;
    {
        // Paused, never run: no file, so Stop fails and the filter stays paused.
        Rig rig;
        rig.AddVideo(160, 120, 10);
        rig.Configure(3, dir.File("p.avi"));
        ASSERT_EQ(rig.Pause(), S_OK);
        // A filter that was paused but never run has opened no file. Stop reports E_FAIL and the
        // filter stays paused. The rig's destructor stops it again.
        EXPECT_EQ(rig.encoder->Stop(), E_FAIL);
        FILTER_STATE st;
        rig.encoder->GetState(0, &st);
        EXPECT_EQ(st, State_Paused);
        EXPECT_FALSE(std::filesystem::exists(dir.File("p.avi")));
    }
    // Each case says whether Pause should already fail. A missing directory passes Pause and is
    // caught only when Run fails.
    struct Case { int type; std::string path; int w; bool pauseOk; } cases[] = {
        {6, dir.File("noext"), 320, false},
        {12, dir.File("h.3gp"), 320, false},   // H.263 cannot code 320x240
        {3, dir.File("no/such/dir/x.avi"), 320, true},
        {30, dir.File("x.avi"), 320, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Rig rig;
        rig.AddVideo(160, 120, 10);
        rig.AddAudio(0.5);
        rig.Configure(c.type, c.path);
        HRESULT hr = rig.encoder->Pause();
        EXPECT_EQ(SUCCEEDED(hr), c.pauseOk);
        if (!c.pauseOk) {
            EXPECT_EQ(hr, E_FAIL);
            continue;
        }
        // Pause succeeded here, so the failure must surface at Run.
        EXPECT_EQ(rig.encoder->Run(0), E_FAIL);
    }
}

// The source is started while the encoder is only paused.
TEST(Filter, ReceiveWhilePausedWaitsForRun) {
    TempDir dir;
    Rig rig;
    rig.AddVideo(160, 120, 30);
    rig.Configure(3, dir.File("w.avi"));
    ASSERT_EQ(rig.Pause(), S_OK);
    // The source thread is started by hand while the encoder is paused, so its first Deliver
    // enters the encoder's Receive before Run.
    rig.video->Start();
    std::this_thread::sleep_for(150ms);
    // After 150 ms the first Deliver has still not returned, so Receive is holding the sample
    // until Run.
    EXPECT_EQ(rig.video->Delivered(), 0);
    // Only the encoder is set to run. Once Run lets Receive go on, all 30 pictures reach the file.
    ASSERT_EQ(rig.encoder->Run(0), S_OK);
    rig.WaitSources();
    EXPECT_TRUE(rig.video->Ended());
    EXPECT_EQ(rig.Stop(), S_OK);
    EXPECT_EQ(CountFrames(dir.File("w.avi")), 30);
}

TEST(Filter, StopInTheMiddleLeavesAPlayableFile) {
    TempDir dir;
    Rig rig;
    // Both sources outlast the test by far, so they are still delivering when Stop comes.
    rig.AddVideo(320, 240, 100000);   // far longer than the test runs
    rig.AddAudio(10000);
    rig.Configure(6, dir.File("cut.mp4"));
    ASSERT_EQ(rig.Pause(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(rig.Stop(), S_OK);
    // Refused means a Deliver returned something other than S_OK after the encoder stopped.
    EXPECT_TRUE(rig.video->Refused());
    ProbeInfo info = Probe(dir.File("cut.mp4"));
    ASSERT_TRUE(info.ok);
    EXPECT_GT(info.duration, 0.1);
    EXPECT_EQ(DecodeErrors(dir.File("cut.mp4")), "");
}

// Verifies that runs cut off at random points still finish cleanly and release every object.
TEST(Filter, ManyRunsStoppedAtRandomMoments) {
    // Small pictures keep this quick; every run must stop, close its file
    // and free every object.
    const long before = ComLiveObjectCount();
    // A fixed seed gives the same sequence of waits on every execution.
    std::mt19937 rng(12345);
    TempDir dir;
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Four file names are reused in turn, so each run overwrites a file from four runs
        // earlier.
        const std::string out = dir.File("r" + std::to_string(run % 4) + ".avi");
        {
            Rig rig;
            rig.AddVideo(64, 48, 100000);
            rig.AddAudio(10000);
            rig.Configure(3, out);
            rig.settings->SetFrameWidth(64);
            rig.settings->SetFrameHeight(48);
            ASSERT_EQ(rig.Pause(), S_OK);
            ASSERT_EQ(rig.Run(), S_OK);
            // Waits 0 to 19.999 ms before stopping, so stops land at varied moments of the run.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
            ASSERT_EQ(rig.Stop(), S_OK);
        }
        // Runs 0, 50, 100 and 150 are probed.
        if (run % 50 == 0) {
            EXPECT_TRUE(Probe(out).ok);
        }
    }
    // After every rig is gone, the live COM object count must match the count before the loop.
    EXPECT_EQ(ComLiveObjectCount(), before);
}

// The encoding thread held: the pins queue what fits, and an end of stream
// completes only once everything its input brought is encoded, whether it
// arrives with all of its input queued or after the inputs waited on a
// full queue and on their turns. The position reported follows what is
// encoded.
TEST(Filter, CompletionWaitsForTheQueue) {
    // The first case queues all its pictures, and the second makes the source wait on a full
    // queue.
    struct Case { int frames; double audio; } cases[] = {{5, 0.15}, {40, 1.3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " pictures");
        TempDir dir;
        // The recorder and gate are declared before the rig, so the rig and its filter threads are
        // destroyed first while the hook's gate still exists.
        EventRecorder graph;
        Gate gate;
        Rig rig;
        graph.encoder = rig.object;
        graph.info = rig.info.Get();
        // Every sample the encoding thread takes passes the gate first, so nothing is encoded
        // until Open.
        rig.object->SetEncodeHook([&](bool) { gate.Pass(); });
        // Joining the recorder as graph makes its Notify receive the filter's events.
        ASSERT_EQ(rig.encoder->JoinFilterGraph(&graph, u"Dravik"), S_OK);
        ASSERT_EQ(rig.AddVideo(320, 240, c.frames), S_OK);
        ASSERT_EQ(rig.AddAudio(c.audio), S_OK);
        rig.Configure(6, dir.File("q.mp4"));
        ASSERT_EQ(rig.Pause(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        // The queue holds at most six pictures, the held one included. With 5 pictures all five
        // wait. With 40, six are taken and the seventh Deliver blocks.
        const int held = std::min(c.frames, 6);
        ASSERT_TRUE(Eventually([&] {
            return rig.object->QueuedSamples(true) == static_cast<std::size_t>(held) && rig.video->Delivered() == held;
        }));
        // With nothing encoded, no completion has been signalled. A source that has sent every
        // picture waits inside its end of stream, which is why Ended is still false.
        EXPECT_EQ(graph.Count(EC_COMPLETE), 0);
        EXPECT_FALSE(rig.video->Ended());
        LONGLONG pos = -1;
        rig.info->GetEncodedPosition(&pos);
        EXPECT_EQ(pos, 0);

        gate.Open();
        rig.WaitSources();
        ASSERT_TRUE(rig.video->Ended());
        ASSERT_TRUE(rig.audio->Ended());
        // One completion per input, each raised on the thread that delivered that input's end of
        // stream.
        ASSERT_EQ(graph.Count(EC_COMPLETE), 2);
        for (const auto &e : graph.Events()) {
            if (e.code != EC_COMPLETE) continue;
            const bool video = e.thread == rig.video->ThreadId();
            ASSERT_TRUE(video || e.thread == rig.audio->ThreadId());
            // At the moment each input's completion went out, that input's queue was already
            // empty.
            EXPECT_EQ(video ? e.queuedVideo : e.queuedAudio, 0u) << (video ? "video" : "audio");
            if (video) {
                // By the video's completion, the position equals the last picture's end time. For
                // 40 pictures that is 40·333667 = 13346680.
                EXPECT_EQ(e.position, c.frames * 333667LL);
            }
        }
        ASSERT_EQ(rig.Stop(), S_OK);
        // Leaves the graph before the recorder goes out of scope.
        rig.encoder->JoinFilterGraph(nullptr, nullptr);
        EXPECT_EQ(CountFrames(dir.File("q.mp4")), c.frames);
        ProbeInfo info = Probe(dir.File("q.mp4"));
        ASSERT_NE(info.Find("audio"), nullptr);
        // The file lasts as long as the pictures, 5/29.97 ≈ 0.167 s or 40/29.97 ≈ 1.335 s.
        EXPECT_NEAR(info.duration, c.frames / 29.97, 0.1);
        EXPECT_EQ(DecodeErrors(dir.File("q.mp4")), "");
    }
}

// Runs a video-only AVI conversion whose encoding thread is held at its
// first picture by `gate` until the queue is full (that picture and 5
// waiting) and the source waits for room.
void FillHeldQueue(Rig &rig, Gate &gate, const std::string &file) {
    // The hook keeps `gate` by reference, so the caller's gate must outlive the rig's encoding
    // thread.
    rig.object->SetEncodeHook([&gate](bool) { gate.Pass(); });
    // The fatal assertions here only return from this helper, so callers check HasFatalFailure
    // afterwards.
    ASSERT_EQ(rig.AddVideo(320, 240, 100000), S_OK);
    rig.Configure(3, file);
    ASSERT_EQ(rig.Pause(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    // The count includes the picture being encoded: wait for the thread to
    // hold it, or all six could still be waiting.
    ASSERT_TRUE(Eventually(
        [&] { return gate.Held() && rig.object->QueuedSamples(true) == 6 && rig.video->Delivered() == 6; }));
}

// Stop while the queue is full and the source waits for room: the source
// is let go, what was queued is encoded, and the file holds every picture
// the filter took.
TEST(Filter, StopWithAFullQueueKeepsWhatWasTaken) {
    TempDir dir;
    Gate gate;
    Rig rig;
    FillHeldQueue(rig, gate, dir.File("full.avi"));
    // Stops here if a fatal assertion inside FillHeldQueue failed.
    if (::testing::Test::HasFatalFailure()) return;
    // Seeded with E_UNEXPECTED so a Stop that never ran cannot pass for S_OK.
    HRESULT stopped = E_UNEXPECTED;
    // Stop waits for the queued pictures to be encoded, which needs the gate open. It runs on its
    // own thread so this thread can open the gate.
    std::thread stopper([&] { stopped = rig.encoder->Stop(); });
    gate.Open();
    stopper.join();
    EXPECT_EQ(stopped, S_OK);
    rig.video->Join();
    // The source's waiting Deliver is released with S_FALSE.
    EXPECT_EQ(rig.video->LastResult(), S_FALSE);
    EXPECT_EQ(rig.object->QueuedSamples(true), 0u);
    // Delivered counts every Deliver call, including the refused seventh, so the file should hold
    // 7 − 1 = 6 pictures: the held one and the five queued.
    EXPECT_EQ(CountFrames(dir.File("full.avi")), rig.video->Delivered() - 1);
    EXPECT_EQ(DecodeErrors(dir.File("full.avi")), "");
}

// A flush drops what its input queued (the picture being encoded stays)
// and lets a source waiting for room go.
TEST(Filter, FlushDropsWhatItsInputQueued) {
    TempDir dir;
    Gate gate;
    Rig rig;
    FillHeldQueue(rig, gate, dir.File("flush.avi"));
    if (::testing::Test::HasFatalFailure()) return;
    // BeginFlush drops the five waiting pictures. The one held at the gate stays, as the count of
    // 1 shows.
    ASSERT_EQ(rig.videoIn->BeginFlush(), S_OK);
    EXPECT_EQ(rig.object->QueuedSamples(true), 1u);
    // The flush also releases the source's waiting Deliver with S_FALSE, which ends its thread.
    rig.video->Join();
    EXPECT_EQ(rig.video->LastResult(), S_FALSE);
    ASSERT_EQ(rig.videoIn->EndFlush(), S_OK);
    gate.Open();
    ASSERT_EQ(rig.Stop(), S_OK);
    // Only the picture that was being encoded reaches the file.
    EXPECT_EQ(CountFrames(dir.File("flush.avi")), 1);
}

namespace {
// The file size limit of the process stands in for a full disk.
class FileSizeLimit {
public:
    // Lowers only the soft file-size limit. SIGXFSZ is ignored so that a write crossing the limit
    // fails with EFBIG instead of ending the process, and the previous handler is kept for Lift.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { Lift(); }
    // Restores the saved limits and handler. It does this at most once, whether called directly or
    // from the destructor.
    void Lift() {
        if (lifted_) return;
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, oldHandler_);
        lifted_ = true;
    }

private:
    rlimit before_{};
    void (*oldHandler_)(int) = nullptr;
    bool lifted_ = false;
};
}  // namespace

// A full disk under a sound-only output: the sound input's Receive returns
// the failure within a queue's length of the first failed write, with the
// message a video output gives, and the source stops there.
TEST(Filter, SoundOnlyOutputsStopAtAFullDisk) {
    // Four output types, each written to a path with the extension shown.
    for (const auto &[type, ext] : {std::pair{19, ".mp3"}, {20, ".aac"}, {21, ".ogg"}, {22, ".wma"}}) {
        SCOPED_TRACE(std::string("type ") + std::to_string(type));
        TempDir dir;
        const std::string full = dir.File(std::string("full") + ext);
        // Writes through this link go to /dev/full, where each write fails with ENOSPC.
        std::filesystem::create_symlink("/dev/full", full);
        Rig rig;
        // 600 s in 1024-frame chunks makes about 25840 samples, far more than the test can take.
        ASSERT_EQ(rig.AddAudio(600.0), S_OK);  // ten minutes in 23 ms samples
        rig.Configure(type, full);
        ASSERT_EQ(rig.Pause(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        rig.audio->Join();
        // The failure comes back as the result of the sound source's last Deliver.
        EXPECT_EQ(rig.audio->LastResult(), E_FAIL);
        // The first failure within a second of sound, plus a full queue.
        EXPECT_LT(rig.audio->Delivered(), 44 + 32);
        char text[256] = {};
        rig.info->GetLastErrorText(text, sizeof text);
        // The error text must carry the system's message for ENOSPC.
        EXPECT_NE(std::string(text).find("No space left"), std::string::npos) << text;
        // After a failed write, Stop reports E_FAIL as well.
        EXPECT_EQ(rig.Stop(), E_FAIL);
    }
}

// The encoder fails on a queued picture: the input's next Receive returns
// the failure, within a queue's length; when the failure comes after the
// source's last picture, the end of stream raises it as an error event.
TEST(Filter, AnEncoderFailureReachesUpstream) {
    {
        SCOPED_TRACE("while streaming");
        TempDir dir;
        Rig rig;
        // Random pictures at a high bit rate make the file grow quickly toward the limit.
        ASSERT_EQ(rig.AddVideoFill(320, 240, NoiseFill(320, 240, 3000)), S_OK);
        rig.Configure(3, dir.File("disk.avi"));
        rig.settings->SetVideoBitsPerSec(8000000);
        rig.settings->SetOutputQuality(2);
        ASSERT_EQ(rig.Pause(), S_OK);
        // Set after Pause and before Run, so the file is cut off at 256 KiB (262144 bytes) once
        // encoding begins.
        FileSizeLimit limit(256 * 1024);
        ASSERT_EQ(rig.Run(), S_OK);
        rig.video->Join();
        // Lifted as soon as the source is done, so the later calls are not limited.
        limit.Lift();
        EXPECT_EQ(rig.video->LastResult(), E_FAIL);
        LONGLONG pos = 0;
        rig.info->GetEncodedPosition(&pos);
        // Whole pictures encoded, taken from the position in units of one picture time.
        const int encoded = static_cast<int>(pos / 333667);
        EXPECT_GT(encoded, 0);
        // Delivery stops within eight pictures of the last one encoded.
        EXPECT_LE(rig.video->Delivered(), encoded + 8);
        char text[256] = {};
        rig.info->GetLastErrorText(text, sizeof text);
        // The error text must carry the system's message for EFBIG.
        EXPECT_NE(std::string(text).find("too large"), std::string::npos) << text;
        EXPECT_EQ(rig.Stop(), E_FAIL);
    }
    {
        SCOPED_TRACE("after the last picture");
        TempDir dir;
        EventRecorder graph;
        Gate gate;
        Rig rig;
        graph.encoder = rig.object;
        graph.info = rig.info.Get();
        rig.object->SetEncodeHook([&](bool) { gate.Pass(); });
        ASSERT_EQ(rig.encoder->JoinFilterGraph(&graph, u"Dravik"), S_OK);
        // Enough for the silent sound track to let the writer go on.
        ASSERT_EQ(rig.AddVideoFill(640, 480, NoiseFill(640, 480, 6)), S_OK);
        rig.Configure(3, dir.File("late.avi"));
        rig.settings->SetFrameWidth(640);
        rig.settings->SetFrameHeight(480);
        rig.settings->SetVideoBitsPerSec(8000000);
        rig.settings->SetOutputQuality(2);
        ASSERT_EQ(rig.Pause(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        // All six pictures are taken while the gate holds the first one, so the failure can only
        // come after the source's last picture.
        ASSERT_TRUE(Eventually([&] { return rig.video->Delivered() == 6; }));
        // Allows one byte beyond the current file size, so writing the first encoded picture
        // fails.
        FileSizeLimit limit(std::filesystem::file_size(dir.File("late.avi")) + 1);
        gate.Open();
        rig.video->Join();
        // Every Deliver succeeded. The failure surfaces only through the events below.
        EXPECT_EQ(rig.video->LastResult(), S_OK);
        EXPECT_TRUE(rig.video->Ended());
        const auto events = graph.Events();
        // Exactly two events arrive: an error abort carrying the failing HRESULT, then completion.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].code, EC_ERRORABORT);
        EXPECT_TRUE(FAILED(static_cast<HRESULT>(events[0].param1)));
        EXPECT_EQ(events[1].code, EC_COMPLETE);
        // Stop reports the earlier failure. The limit is lifted afterwards, and the filter leaves
        // the recorder's graph before the recorder goes out of scope.
        EXPECT_EQ(rig.Stop(), E_FAIL);
        limit.Lift();
        rig.encoder->JoinFilterGraph(nullptr, nullptr);
    }
}

// The video input says ahead which pictures its pacing drops (IPictureInput):
// a source that leaves those out gets the same file, byte for byte, as one
// that delivers every picture, and at a lower output rate it leaves many out.
TEST(Filter, PicturesToldAheadAsDroppedChangeNothing) {
    struct Times { REFERENCE_TIME start, end; };
    // Builds `count` back-to-back time spans of length `frame`, shifting picture gapAt and all
    // later ones by `gap`. For regular(166667, 90, 40, 3000000), picture 40 starts at 40·166667 +
    // 3000000 = 9666680.
    auto regular = [](REFERENCE_TIME frame, int count, REFERENCE_TIME gapAt = -1, REFERENCE_TIME gap = 0) {
        std::vector<Times> t;
        REFERENCE_TIME at = 0;
        for (int i = 0; i < count; ++i) {
            if (i == gapAt) at += gap;
            t.push_back({at, at + frame});
            at += frame;
        }
        return t;
    };
    // `drops` says whether a source that asks first should leave any picture out at the given
    // output rate.
    struct Case {
        const char *name;
        std::vector<Times> pictures;
        int rate, rateBase;
        bool drops;
    } cases[] = {
        {"59.94 to 29.97", regular(166833, 120), 30000, 1001, true},
        {"29.97 to 25", regular(333667, 60), 25, 1, true},
        {"60 with a gap to 15", regular(166667, 90, 40, 3000000), 15, 1, true},
        {"29.97 kept", regular(333667, 45), 30000, 1001, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // File 0 comes from delivering every picture, file 1 from leaving out those the input says
        // it drops.
        std::vector<std::uint8_t> files[2];
        int skipped = 0;
        for (int askFirst = 0; askFirst < 2; ++askFirst) {
            Rig rig;
            ComPtr<IPictureInput> pacing;
            ASSERT_EQ(rig.videoIn.As(IID_IPictureInput, &pacing), S_OK);
            // The fill runs on the source thread and uses these locals by reference. WaitSources
            // joins that thread before they leave scope.
            std::size_t next = 0;
            // The fill ignores its index and uses `next`. Each picture's content is keyed by its
            // own slot, so both passes send identical pictures for the slots they share.
            FillFn fill = [&](int, BYTE *buf, long size, REFERENCE_TIME *st, REFERENCE_TIME *en) -> long {
                // Only an answer of S_FALSE leaves a picture out. Any other answer delivers it.
                while (askFirst && next < c.pictures.size() &&
                       pacing->UsesPicture(c.pictures[next].start, c.pictures[next].end) == S_FALSE) {
                    ++next;
                    ++skipped;
                }
                if (next >= c.pictures.size()) return -1;
                auto pic = Bgrx(320, 240, static_cast<int>(next));
                std::memcpy(buf, pic.data(), std::min<std::size_t>(pic.size(), size));
                *st = c.pictures[next].start;
                *en = c.pictures[next].end;
                ++next;
                return static_cast<long>(pic.size());
            };
            ASSERT_EQ(rig.AddVideoFill(320, 240, fill), S_OK);
            const std::string out = dir.File(askFirst ? "told.mp4" : "all.mp4");
            rig.Configure(6, out);
            rig.settings->SetFrameRate(c.rate);
            rig.settings->SetFrameRateBase(c.rateBase);
            ASSERT_EQ(rig.Pause(), S_OK);
            ASSERT_EQ(rig.Run(), S_OK);
            rig.WaitSources();
            ASSERT_TRUE(rig.video->Ended());
            ASSERT_EQ(rig.Stop(), S_OK);
            std::ifstream in(out, std::ios::binary);
            files[askFirst].assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_FALSE(files[0].empty());
        // The two files must match byte for byte.
        EXPECT_TRUE(files[0] == files[1]) << "the file changed when dropped pictures were left out";
        // At least an eighth of the pictures must be left out when the rate drops, for example
        // more than 15 of 120, and none at 29.97 kept.
        if (c.drops) EXPECT_GT(skipped, static_cast<int>(c.pictures.size()) / 8);
        else EXPECT_EQ(skipped, 0);
    }
}

namespace {
// A picture held by reference, as a decoder hands on its frame: each plane
// in a buffer of its own, rows padded past the picture.
std::atomic<int> g_planarSamples{0};

// A sample that owns three plane buffers and counts live instances in g_planarSamples. A count of
// zero after Stop shows the filter let every reference go.
class PlanarTestSample final : public IMediaSample, public IPlanarSample {
public:
    // The plane vectors are moved out of the caller's array, which leaves the caller's vectors
    // empty. The reference count starts at 1, owned by the creator.
    PlanarTestSample(std::vector<std::uint8_t> planes[3], const int strides[3]) {
        for (int p = 0; p < 3; ++p) {
            planes_[p] = std::move(planes[p]);
            strides_[p] = strides[p];
        }
        ++g_planarSamples;
    }
    // Every interface handed out carries a reference of its own.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_IMediaSample) *ppv = static_cast<IMediaSample *>(this);
        else if (riid == IID_IPlanarSample) *ppv = static_cast<IPlanarSample *>(this);
        else return *ppv = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++ref_); }
    // The last Release lowers the live count and deletes the sample.
    STDMETHODIMP_(ULONG) Release() override {
        const long n = --ref_;
        if (n == 0) {
            --g_planarSamples;
            delete this;
        }
        return static_cast<ULONG>(n);
    }
    // Fills four slots: three planes with their strides, and a null fourth with stride 0.
    STDMETHODIMP GetPlanes(const BYTE *planes[4], LONG strides[4]) override {
        for (int p = 0; p < 4; ++p) {
            planes[p] = p < 3 ? planes_[p].data() : nullptr;
            strides[p] = p < 3 ? strides_[p] : 0;
        }
        return S_OK;
    }
    // Only the first plane is visible through GetPointer and GetSize, and the data length reported
    // follows that size.
    STDMETHODIMP GetPointer(BYTE **pp) override { return *pp = planes_[0].data(), S_OK; }
    STDMETHODIMP_(long) GetSize() override { return static_cast<long>(planes_[0].size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME *s, REFERENCE_TIME *e) override { return *s = start_, *e = end_, S_OK; }
    STDMETHODIMP SetTime(REFERENCE_TIME *s, REFERENCE_TIME *e) override { return start_ = *s, end_ = *e, S_OK; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(long) GetActualDataLength() override { return GetSize(); }
    // The length cannot be changed. It always equals the first plane's size.
    STDMETHODIMP SetActualDataLength(long) override { return S_OK; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **pp) override { return *pp = nullptr, S_FALSE; }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG *, LONGLONG *) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }

private:
    // A private destructor means the object can only be deleted through Release.
    ~PlanarTestSample() = default;
    std::atomic<long> ref_{1};
    std::vector<std::uint8_t> planes_[3];
    int strides_[3] = {};
    REFERENCE_TIME start_ = 0, end_ = 0;
};

// The average PSNR of two videos' pictures (dB; 0 when unreadable).
double Psnr(const std::string &a, const std::string &b) {
    // Runs ffmpeg's psnr filter on the two files and extracts the text after "average:".
    const std::string log = Capture("ffmpeg -nostdin -hide_banner -i " + Quote(a) + " -i " + Quote(b) +
                                  " -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
    // Identical pictures print "inf", which becomes 100.
    if (log.find("inf") != std::string::npos) return 100;
    // The first 8 characters are "average:". A shorter log means no value was found, which gives
    // 0.
    return log.size() > 8 ? std::atof(log.c_str() + 8) : 0;
}

// A byte that depends on plane, position and picture index, with different weights per plane.
// Plane 0 at x=2, y=1 in picture 3 gives 2·3 + 1·5 + 3·7 = 32.
std::uint8_t PlaneValue(int plane, int x, int y, int i) {
    static const int k[3][3] = {{3, 5, 7}, {1, 2, 11}, {3, 1, 13}};
    return static_cast<std::uint8_t>((x * k[plane][0] + y * k[plane][1] + i * k[plane][2]) & 0xFF);
}
}  // namespace

// Pictures taken by reference (planes where their producer keeps them, rows
// padded) encode to the same file as the same pictures copied and packed,
// for both 4:2:0 layouts, odd sizes and the output's own size (where the
// picture goes to the encoder as it is); every reference is let go, also of
// pictures still queued when the filter stops.
TEST(Filter, PicturesByReferenceEncodeAsCopies) {
    // Both 4:2:0 subtypes are covered, with an odd size of 175×99 and the 320×240 output size.
    struct Case { GUID subtype; int w, h; } cases[] = {{MEDIASUBTYPE_IYUV, 192, 108}, {MEDIASUBTYPE_YV12, 192, 108}, {MEDIASUBTYPE_YV12, 175, 99},
                                                       {MEDIASUBTYPE_IYUV, 320, 240}, {MEDIASUBTYPE_YV12, 320, 240}};
    constexpr int kPictures = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        TempDir dir;
        // Chroma planes are half size rounded up, so 175×99 has 88×50 chroma.
        const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        const int widths[3] = {c.w, cw, cw}, heights[3] = {c.h, ch, ch};
        std::vector<std::uint8_t> files[2];
        for (int byReference = 0; byReference < 2; ++byReference) {
            Rig rig;
            // A packed picture is the luma plane plus both chroma planes. For 192×108 that is
            // 20736 + 2·96·54 = 31104 bytes.
            const long packed = static_cast<long>(c.w) * c.h + 2L * cw * ch;
            // The fill ends at once and the thread is never started. This test delivers every
            // picture itself through the source's pin.
            rig.video = new FakeSource(MakeVideoType(c.subtype, c.w, c.h, 333667), packed, [](int, BYTE *, long, REFERENCE_TIME *, REFERENCE_TIME *) { return -1L; });
            ASSERT_EQ(rig.video->Output()->Connect(rig.videoIn.Get(), nullptr), S_OK);
            ComPtr<IPictureInput> input;
            ASSERT_EQ(rig.videoIn.As(IID_IPictureInput, &input), S_OK);
            EXPECT_EQ(input->ReadsPlanes(), S_OK);
            const std::string out = dir.File(byReference ? "ref.mp4" : "copy.mp4");
            rig.Configure(6, out);
            // The source is paused and run by hand so its allocator is committed for
            // GetDeliveryBuffer in the copy pass.
            ASSERT_EQ(rig.encoder->Pause(), S_OK);
            rig.video->Pause();
            ASSERT_EQ(rig.encoder->Run(0), S_OK);
            rig.video->Run(0);
            for (int i = 0; i < kPictures; ++i) {
                REFERENCE_TIME st = i * 333667LL, en = (i + 1) * 333667LL;
                IMediaSample *s = nullptr;
                if (byReference) {
                    std::vector<std::uint8_t> planes[3];
                    int strides[3];
                    for (int p = 0; p < 3; ++p) {
                        // Strides are wider than each plane and differ per plane. The padding
                        // bytes, 0xEE, must never show up in the picture.
                        strides[p] = widths[p] + 48 + p;
                        planes[p].assign(static_cast<std::size_t>(strides[p]) * heights[p], 0xEE);
                        for (int y = 0; y < heights[p]; ++y)
                            for (int x = 0; x < widths[p]; ++x) planes[p][y * strides[p] + x] = PlaneValue(p, x, y, i);
                    }
                    // The creator's reference is dropped after Deliver, so from then on only the
                    // filter's references keep the sample alive.
                    s = new PlanarTestSample(planes, strides);
                } else {
                    ASSERT_EQ(rig.video->Output()->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
                    BYTE *buf = nullptr;
                    s->GetPointer(&buf);
                    // The copy writes the planes one after another in index order, the same order
                    // the by-reference sample exposes them.
                    for (int p = 0; p < 3; ++p)
                        for (int y = 0; y < heights[p]; ++y)
                            for (int x = 0; x < widths[p]; ++x) *buf++ = PlaneValue(p, x, y, i);
                    s->SetActualDataLength(packed);
                }
                s->SetTime(&st, &en);
                EXPECT_EQ(rig.video->Output()->Deliver(s), S_OK);
                s->Release();
            }
            ASSERT_EQ(rig.Stop(), S_OK);
            // After Stop no sample from this pass is still alive.
            EXPECT_EQ(g_planarSamples.load(), 0);
            std::ifstream in(out, std::ios::binary);
            files[byReference].assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_FALSE(files[0].empty());
        // Rows of an odd width start at odd addresses in a packed copy,
        // which takes the scaler down other paths that round differently.
        if (c.w % 32 == 0) EXPECT_TRUE(files[0] == files[1]) << "pictures by reference encoded differently from their copies";
        else EXPECT_GT(Psnr(dir.File("ref.mp4"), dir.File("copy.mp4")), 40.0);
        EXPECT_EQ(CountFrames(dir.File("ref.mp4")), kPictures);
    }
    // Stopped with pictures queued: those encoded and those dropped alike
    // are let go.
    TempDir dir;
    Gate gate;
    Rig rig;
    // A 64×48 IYUV picture packs into 64·48·3/2 = 4608 bytes.
    rig.video = new FakeSource(MakeVideoType(MEDIASUBTYPE_IYUV, 64, 48, 333667), 64 * 48 * 3 / 2,
                               [](int, BYTE *, long, REFERENCE_TIME *, REFERENCE_TIME *) { return -1L; });
    ASSERT_EQ(rig.video->Output()->Connect(rig.videoIn.Get(), nullptr), S_OK);
    rig.Configure(3, dir.File("held.avi"));
    // Holds the encoding thread at its first picture so that more pictures queue behind it.
    rig.object->SetEncodeHook([&](bool) { gate.Pass(); });
    ASSERT_EQ(rig.encoder->Pause(), S_OK);
    rig.video->Pause();
    ASSERT_EQ(rig.encoder->Run(0), S_OK);
    rig.video->Run(0);
    // Delivers up to 20 pictures from a thread of its own and stops at the first refused delivery.
    std::thread source([&] {
        for (int i = 0; i < 20; ++i) {
            std::vector<std::uint8_t> planes[3] = {std::vector<std::uint8_t>(64 * 48, 16), std::vector<std::uint8_t>(32 * 24, 128),
                                                   std::vector<std::uint8_t>(32 * 24, 128)};
            const int strides[3] = {64, 32, 32};
            IMediaSample *s = new PlanarTestSample(planes, strides);
            REFERENCE_TIME st = i * 333667LL, en = (i + 1) * 333667LL;
            s->SetTime(&st, &en);
            const HRESULT hr = rig.video->Output()->Deliver(s);
            s->Release();
            if (hr != S_OK) break;
        }
    });
    // Waits until at least three are queued, so references are held when Stop comes.
    ASSERT_TRUE(Eventually([&] { return rig.object->QueuedSamples(true) >= 3; }));
    EXPECT_GT(g_planarSamples.load(), 0);
    // Stop runs on its own thread, and the gate is opened here so the held picture can finish.
    std::thread stopper([&] { rig.encoder->Stop(); });
    gate.Open();
    stopper.join();
    source.join();
    // Every sample is gone, whether it was encoded or dropped at the stop.
    EXPECT_EQ(g_planarSamples.load(), 0);
}
