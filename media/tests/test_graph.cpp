// The Filter Graph Manager with fake filters and the stock renderers.
#include <gtest/gtest.h>

#include <thread>

#include "harness.h"
#include "testsupport/files.h"
#include "testsupport/process.h"

using namespace mediatest;
using testsupport::FilterNames;
using testsupport::ThreadCount;

namespace {

ComPtr<IGraphBuilder> NewGraph() {
    ComPtr<IGraphBuilder> g;
    // EXPECT rather than ASSERT: a failed creation is reported and the test goes on with a null
    // pointer.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid()), S_OK);
    return g;
}

ComPtr<IBaseFilter> NewFilter(REFCLSID clsid) {
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid()), S_OK);
    return f;
}

// Counts how many times code occurs among the drained codes.
long CountEvents(const std::vector<long> &codes, long code) { return std::count(codes.begin(), codes.end(), code); }

// A handle value the test only compares against the recorded posted messages; it is never used as
// a real window.
const HWND kNotifyWindow = reinterpret_cast<HWND>(0x4140);
constexpr long kNotifyMessage = WM_USER + 20;

}  // namespace

TEST(Graph, AddFindEnumAndRemoveFilters) {
    auto g = NewGraph();
    FakeSource a, b;
    FakeSink sink;
    EXPECT_EQ(g->AddFilter(a.Filter(), u"Source"), S_OK);
    // A second filter under a taken name is added under a suffixed name and reports so with a
    // success code.
    EXPECT_EQ(g->AddFilter(b.Filter(), u"Source"), VFW_S_DUPLICATE_NAME);   // renamed
    // Adding a filter that is already in the graph fails whatever name is given.
    EXPECT_EQ(g->AddFilter(a.Filter(), u"Again"), VFW_E_DUPLICATE_NAME);   // already in
    // A null name is accepted; the graph picks one.
    EXPECT_EQ(g->AddFilter(sink.Filter(), nullptr), S_OK);
    EXPECT_EQ(g->AddFilter(nullptr, u"x"), E_POINTER);
    auto names = FilterNames(g.Get());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], u"Source");
    // The renamed filter carries the suffix " 0001"; this and the line above check that names come
    // back in the order the filters were added.
    EXPECT_EQ(names[1], u"Source 0001");

    ComPtr<IBaseFilter> found;
    ASSERT_EQ(g->FindFilterByName(u"Source 0001", found.PutAddr()), S_OK);
    EXPECT_EQ(found.Get(), b.Filter());
    EXPECT_EQ(g->FindFilterByName(u"nobody", found.PutAddr()), VFW_E_NOT_FOUND);
    FILTER_INFO info{};
    b.Filter()->QueryFilterInfo(&info);
    EXPECT_NE(info.pGraph, nullptr);
    // QueryFilterInfo returns a referenced graph pointer, which must be released.
    if (info.pGraph) info.pGraph->Release();

    // Removing while enumerating puts the enumerator out of sync until Reset.
    ComPtr<IEnumFilters> e;
    g->EnumFilters(e.PutAddr());
    IBaseFilter *first = nullptr;
    ULONG n = 0;
    // The first enumerated filter is a, as the RemoveFilter(a) result below shows.
    ASSERT_EQ(e->Next(1, &first, &n), S_OK);
    EXPECT_EQ(g->RemoveFilter(first), S_OK);
    first->Release();
    IBaseFilter *next = nullptr;
    // The removal changed the graph's filter list, so the existing enumerator refuses to go on.
    EXPECT_EQ(e->Next(1, &next, &n), VFW_E_ENUM_OUT_OF_SYNC);
    e->Reset();
    // After Reset the enumerator walks the current list, which now starts with b.
    ASSERT_EQ(e->Next(1, &next, &n), S_OK);
    next->Release();
    EXPECT_EQ(g->RemoveFilter(a.Filter()), VFW_E_NOT_FOUND);
    EXPECT_EQ(FilterNames(g.Get()).size(), 2u);
    a.Filter()->QueryFilterInfo(&info);
    // A removed filter no longer points back to a graph.
    EXPECT_EQ(info.pGraph, nullptr);
}

TEST(Graph, RemoveFilterDisconnectsBothSides) {
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 4, 4)});
    FakeSink sink;
    Chain chain({src.Filter(), sink.Filter()});
    ASSERT_TRUE(chain.connected);
    ASSERT_EQ(chain.Pause(), S_OK);
    // Removing from a paused graph stops it first.
    EXPECT_EQ(chain.graph->RemoveFilter(sink.Filter()), S_OK);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(sink.Input()->IsConnected());
    OAFilterState s;
    chain.control->GetState(0, &s);
    EXPECT_EQ(s, State_Stopped);
}

TEST(Graph, StateChangesGoDownstreamFirstAndRunPassesThroughPause) {
    CallLog log;
    FakeSource src(GUID_NULL, &log);
    src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 4, 4)});
    FakeSink sink(AcceptAll(), GUID_NULL, &log);
    // Added source first so list order alone would be wrong.
    Chain chain({src.Filter(), sink.Filter()});
    ASSERT_TRUE(chain.connected);
    // Run from stopped passes through pause, giving the two pause entries before the two run
    // entries.
    ASSERT_EQ(chain.Run(), S_OK);
    // Running again adds nothing to the log, as the expected list below shows.
    EXPECT_EQ(chain.Run(), S_OK);   // already running: nothing again
    ASSERT_EQ(chain.Stop(), S_OK);
    // Every transition reaches the sink before the source even though the source was added first.
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"sink:pause", "source:pause", "sink:run", "source:run", "sink:stop",
                                                      "source:stop"}));
    OAFilterState s = -1;
    EXPECT_EQ(chain.control->GetState(10, &s), S_OK);
    EXPECT_EQ(s, State_Stopped);
}

TEST(Graph, PauseIsIntermediateUntilTheRendererHoldsAPicture) {
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 4, 2)});
    ComPtr<IBaseFilter> vr = NewFilter(CLSID_VideoRenderer);
    Chain chain({src.Filter(), vr.Get()});
    ASSERT_TRUE(chain.connected);
    // S_FALSE: the renderer has no picture yet, so the pause is not complete.
    EXPECT_EQ(chain.Pause(), S_FALSE);
    OAFilterState s = -1;
    EXPECT_EQ(chain.control->GetState(10, &s), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(s, State_Paused);
    ComPtr<IBasicVideo> bv;
    chain.graph.As(IID_IBasicVideo, &bv);
    long size = 0;
    // GetCurrentImage fails while nothing has been rendered.
    EXPECT_TRUE(FAILED(bv->GetCurrentImage(&size, nullptr)));   // nothing shown yet

    // Top-down rows 0..1: the DIB comes back bottom-up, at native size.
    std::vector<BYTE> px(4 * 2 * 4);
    // 4x2 RGB32 is 8 pixels of 4 bytes; the first byte of pixels 0 to 3 (top row) is 10 and of
    // pixels 4 to 7 (bottom row) is 20.
    for (int i = 0; i < 8; ++i) px[static_cast<std::size_t>(i) * 4] = static_cast<BYTE>(i < 4 ? 10 : 20);
    // A negative height marks the type as top-down.
    CMediaType topDown = MakeVideoType(MEDIASUBTYPE_RGB32, 4, -2);
    // Reconnect with a top-down type.
    chain.Stop();
    // Both pins are disconnected before reconnecting with the top-down type.
    chain.graph->Disconnect(out);
    chain.graph->Disconnect(FirstPin(vr.Get(), PINDIR_INPUT).Get());
    ASSERT_EQ(chain.graph->ConnectDirect(out, FirstPin(vr.Get(), PINDIR_INPUT).Get(), &topDown), S_OK);
    EXPECT_EQ(chain.Pause(), S_FALSE);
    // Push runs on its own thread because a paused renderer keeps Receive waiting until the graph
    // runs or stops.
    std::thread pusher([&] { out->Push(px, 0, 400000); });   // a paused renderer holds the thread
    // GetState returns S_OK once the pushed picture has reached the renderer.
    EXPECT_EQ(chain.control->GetState(5000, &s), S_OK);
    ASSERT_EQ(bv->GetCurrentImage(&size, nullptr), S_OK);
    // 40 bytes of BITMAPINFOHEADER plus 4 x 2 x 4 = 32 bytes of pixels.
    ASSERT_EQ(size, 40 + 32);
    // Longs, so the buffer is 4-byte aligned; (72 + 3) / 4 = 18 longs.
    std::vector<long> dib((static_cast<std::size_t>(size) + 3) / 4);
    ASSERT_EQ(bv->GetCurrentImage(&size, dib.data()), S_OK);
    const auto *bytes = reinterpret_cast<const BYTE *>(dib.data());
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes, sizeof h);
    EXPECT_EQ(h.biWidth, 4);
    // The positive height shows the image comes back bottom-up.
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biBitCount, 32);
    // The bottom row (20) is stored first, at byte 40; the top row (10) follows 16 bytes later.
    EXPECT_EQ(bytes[40], 20);        // first stored row is the bottom one
    EXPECT_EQ(bytes[40 + 16], 10);
    long w = 0, hh = 0;
    EXPECT_EQ(bv->GetVideoSize(&w, &hh), S_OK);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(hh, 2);
    chain.Stop();   // releases the held thread
    pusher.join();
}

TEST(Graph, VideoWindowGoesToTheRendererAndFailsWithoutOne) {
    auto g = NewGraph();
    ComPtr<IVideoWindow> vw;
    ASSERT_EQ(g.As(IID_IVideoWindow, &vw), S_OK);
    // The graph hands out IVideoWindow even with no renderer, but its calls fail with
    // E_NOINTERFACE.
    EXPECT_EQ(vw->put_Visible(OATRUE), E_NOINTERFACE);
    ComPtr<IBasicVideo> bv;
    g.As(IID_IBasicVideo, &bv);
    long w, h;
    EXPECT_EQ(bv->GetVideoSize(&w, &h), E_NOINTERFACE);

    ComPtr<IBaseFilter> vr = NewFilter(CLSID_VideoRenderer);
    g->AddFilter(vr.Get(), u"Video Renderer");
    // Once a video renderer is in the graph, window calls succeed even with its pin unconnected.
    EXPECT_EQ(vw->put_Owner(ToOAHWND(kNotifyWindow)), S_OK);
    EXPECT_EQ(vw->put_WindowStyle(static_cast<long>(WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN)), S_OK);
    EXPECT_EQ(vw->SetWindowPosition(1, 2, 30, 40), S_OK);
    EXPECT_EQ(vw->put_Visible(OATRUE), S_OK);
    EXPECT_EQ(vw->put_MessageDrain(ToOAHWND(kNotifyWindow)), S_OK);
    long l, t, vis;
    OAHWND owner;
    EXPECT_EQ(vw->GetWindowPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ((std::vector<long>{l, t, w, h}), (std::vector<long>{1, 2, 30, 40}));
    vw->get_Visible(&vis);
    EXPECT_EQ(vis, OATRUE);
    vw->get_Owner(&owner);
    EXPECT_EQ(FromOAHWND(owner), kNotifyWindow);
    EXPECT_EQ(vw->NotifyOwnerMessage(ToOAHWND(kNotifyWindow), 3, 0, 0), S_OK);
    // The video size needs a connected renderer pin.
    EXPECT_EQ(bv->GetVideoSize(&w, &h), VFW_E_NOT_CONNECTED);
}

TEST(Graph, CompleteIsQueuedOnceWhenEveryRendererHasEnded) {
    FakeSource src;
    FakeOutputPin *video = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2)}, u"Video");
    FakeOutputPin *audio = src.AddPin({MakePcmType(2, 44100)}, u"Audio");
    auto g = NewGraph();
    ComPtr<IBaseFilter> r1 = NewFilter(CLSID_NullRenderer), r2 = NewFilter(CLSID_NullRenderer);
    g->AddFilter(src.Filter(), u"src");
    g->AddFilter(r1.Get(), u"r1");
    g->AddFilter(r2.Get(), u"r2");
    ASSERT_EQ(g->ConnectDirect(video, FirstPin(r1.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
    ASSERT_EQ(g->ConnectDirect(audio, FirstPin(r2.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
    ComPtr<IMediaFilter> mf;
    g.As(IID_IMediaFilter, &mf);
    // No clock, so the pushed samples are not held back by their times.
    mf->SetSyncSource(nullptr);
    ComPtr<IMediaControl> mc;
    ComPtr<IMediaEventEx> me;
    g.As(IID_IMediaControl, &mc);
    g.As(IID_IMediaEventEx, &me);
    me->SetNotifyWindow(ToOAHWND(kNotifyWindow), kNotifyMessage, 0);
    // Takes any messages posted earlier so the checks below see only this test's.
    platform::TakeHeadlessPostedMessages();

    ASSERT_EQ(mc->Run(), S_OK);
    ASSERT_EQ(video->Push({1}, 0, 10), S_OK);
    video->PushEndOfStream();
    long code;
    LONG_PTR p1, p2;
    // E_ABORT is the 50 ms timeout: with one renderer still going, nothing is queued and nothing
    // posted.
    EXPECT_EQ(me->GetEvent(&code, &p1, &p2, 50), E_ABORT);   // one stream still going
    EXPECT_TRUE(platform::TakeHeadlessPostedMessages().empty());
    audio->PushEndOfStream();
    ASSERT_EQ(me->GetEvent(&code, &p1, &p2, 2000), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    me->FreeEventParams(code, p1, p2);
    // The second end of stream produces one EC_COMPLETE, and nothing more is queued.
    EXPECT_EQ(me->GetEvent(&code, &p1, &p2, 50), E_ABORT);   // exactly once

    auto posted = platform::TakeHeadlessPostedMessages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].window, kNotifyWindow);
    EXPECT_EQ(posted[0].message, static_cast<UINT>(kNotifyMessage));
    // One message is posted for the event, carrying the event code in wparam and 0 in lparam.
    EXPECT_EQ(posted[0].wparam, static_cast<WPARAM>(EC_COMPLETE));
    EXPECT_EQ(posted[0].lparam, 0);

    // A null window stops the posting; events are still queued.
    me->SetNotifyWindow(0, 0, 0);
    ComPtr<IMediaEventSink> sink;
    g.As(IID_IMediaEventSink, &sink);
    // Notify through IMediaEventSink places an event in the queue the same way a filter would.
    sink->Notify(EC_USERABORT, 0, 0);
    EXPECT_TRUE(platform::TakeHeadlessPostedMessages().empty());
    EXPECT_EQ(me->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_USERABORT);
    mc->Stop();
}

TEST(Graph, AnEndWhilePausedIsReportedAtRun) {
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2)});
    ComPtr<IBaseFilter> r = NewFilter(CLSID_NullRenderer);
    Chain chain({src.Filter(), r.Get()});
    ASSERT_TRUE(chain.connected);
    chain.Pause();
    out->PushEndOfStream();
    // An end of stream while paused queues no EC_COMPLETE yet.
    EXPECT_TRUE(chain.DrainEvents(50).empty());
    OAFilterState s;
    // The ended stream lets the pause finish even though no sample came.
    EXPECT_EQ(chain.control->GetState(100, &s), S_OK);   // an ended stream completes the pause
    ASSERT_EQ(chain.Run(), S_OK);
    auto events = chain.DrainEvents(2000);
    // The end that came while paused is reported once the graph runs.
    EXPECT_EQ(CountEvents(events, EC_COMPLETE), 1);
    // Stop and run again: a fresh run can complete again.
    chain.Stop();
    // Stop and Run reset completion, so the new end of stream gives exactly one more EC_COMPLETE.
    chain.Run();
    out->PushEndOfStream();
    EXPECT_EQ(CountEvents(chain.DrainEvents(2000), EC_COMPLETE), 1);
}

TEST(Graph, WaitForCompletionReturnsTheEndEvent) {
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2)});
    // 50 samples of 400000 units each, delivered by the pin's thread from the first pause on.
    out->AutoStream(50, 400000);
    ComPtr<IBaseFilter> r = NewFilter(CLSID_NullRenderer);
    Chain chain({src.Filter(), r.Get()});
    long code = 0;
    // WaitForCompletion refuses with VFW_E_WRONG_STATE while the graph is stopped.
    EXPECT_EQ(chain.events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
    ASSERT_EQ(chain.Run(), S_OK);
    // No clock: 20 s of samples play as fast as they can.
    EXPECT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    chain.Stop();
}

TEST(Graph, WithAClockSamplesArePacedToTheirTimes) {
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2)});
    // With a clock the renderer holds each sample until its start time.
    out->AutoStream(5, 400000);   // 5 x 40 ms
    ComPtr<IBaseFilter> r = NewFilter(CLSID_NullRenderer);
    Chain chain({src.Filter(), r.Get()}, /*clock=*/true);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(chain.Run(), S_OK);
    long code = 0;
    ASSERT_EQ(chain.events->WaitForCompletion(10000, &code), S_OK);
    auto elapsed = std::chrono::steady_clock::now() - t0;
    // The last sample starts at 160 ms of stream time.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 150);
    ComPtr<IReferenceClock> clock;
    ComPtr<IMediaFilter> mf;
    chain.graph.As(IID_IMediaFilter, &mf);
    mf->GetSyncSource(clock.PutAddr());
    // No clock was set by Chain, yet the graph has one after running.
    EXPECT_TRUE(clock);   // a default clock was chosen at the first pause
    chain.Stop();
}

TEST(Graph, SeekingReachesTheSourceOncePerSourceThroughTheRenderers) {
    FakeSource src;
    FakeOutputPin *video = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2)}, u"Video");
    FakeOutputPin *audio = src.AddPin({MakePcmType(2, 44100)}, u"Audio");
    // Both pins expose IMediaSeeking with the same 90 s duration.
    video->SetSeekable(true, 90 * UNITS);
    audio->SetSeekable(true, 90 * UNITS);
    FakeSink v, a;
    auto g = NewGraph();
    g->AddFilter(src.Filter(), u"src");
    g->AddFilter(v.Filter(), u"v");
    g->AddFilter(a.Filter(), u"a");
    ASSERT_EQ(g->ConnectDirect(video, v.Input(), nullptr), S_OK);
    ASSERT_EQ(g->ConnectDirect(audio, a.Input(), nullptr), S_OK);
    ComPtr<IMediaSeeking> ms;
    ASSERT_EQ(g.As(IID_IMediaSeeking, &ms), S_OK);
    // Only media time is accepted as a time format.
    EXPECT_EQ(ms->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(ms->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
    LONGLONG d = 0;
    ASSERT_EQ(ms->GetDuration(&d), S_OK);
    EXPECT_EQ(d, 90 * UNITS);
    // 125000000 units is 12.5 s and 300000000 is 30 s.
    LONGLONG pos = 125000000, stop = 300000000;
    ASSERT_EQ(ms->SetPositions(&pos, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, &stop,
                               AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame), S_OK);
    // The two sinks pass the seek up to pins of one source filter, and the filter's pins receive
    // one SetPositions in total.
    EXPECT_EQ(video->SeekCalls() + audio->SeekCalls(), 1);
    EXPECT_EQ(video->SeekCalls() ? video->LastSeekPosition() : audio->LastSeekPosition(), 125000000);
    // The flags requested by the caller reach the source unchanged.
    EXPECT_TRUE((video->SeekCalls() ? video->LastSeekFlags() : audio->LastSeekFlags()) & AM_SEEKING_SeekToKeyFrame);
    LONGLONG cur = 0;
    // The current position is read back from the pin that took the seek.
    EXPECT_EQ(ms->GetCurrentPosition(&cur), S_OK);
    EXPECT_EQ(cur, 125000000);
    // The seconds view says the same.
    ComPtr<IMediaPosition> mp;
    ASSERT_EQ(g.As(IID_IMediaPosition, &mp), S_OK);
    REFTIME secs = 0;
    EXPECT_EQ(mp->get_Duration(&secs), S_OK);
    // 90 * UNITS is 90 seconds in the seconds-based IMediaPosition view.
    EXPECT_DOUBLE_EQ(secs, 90.0);
    EXPECT_EQ(mp->put_CurrentPosition(-0.5), S_OK);
    // -0.5 s becomes -0.5 x 10000000 = -5000000 units at the source.
    EXPECT_EQ(video->SeekCalls() ? video->LastSeekPosition() : audio->LastSeekPosition(), -5000000);

    // A graph without renderers has nothing to seek.
    auto empty = NewGraph();
    ComPtr<IMediaSeeking> none;
    empty.As(IID_IMediaSeeking, &none);
    // With no filter to forward to, even GetDuration fails.
    EXPECT_TRUE(FAILED(none->GetDuration(&d)));
}

TEST(Graph, ASeekWhileRunningFlushesAndPlaysToTheEndAgain) {
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2)});
    out->SetSeekable(true, 10 * UNITS);
    // 40 samples of 250000 units, 1 s of stream, all played before the seek.
    out->AutoStream(40, 250000);
    FakeSink sink;
    Chain chain({src.Filter(), sink.Filter()});
    ASSERT_EQ(chain.Run(), S_OK);
    ASSERT_TRUE(sink.Input()->WaitForEndOfStream());
    EXPECT_EQ(CountEvents(chain.DrainEvents(2000), EC_COMPLETE), 1);
    ComPtr<IMediaSeeking> ms;
    chain.graph.As(IID_IMediaSeeking, &ms);
    LONGLONG pos = 2 * UNITS;
    // The graph is running and the pin connected, so FakeOutputPin::SetPositions flushes, sends a
    // new segment and restarts the thread.
    ASSERT_EQ(ms->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    // Exactly one flush reaches the sink for one seek.
    EXPECT_EQ(sink.Input()->Flushes(), 1);
    // The restarted thread ends its stream again, and the graph reports one more completion.
    EXPECT_EQ(CountEvents(chain.DrainEvents(3000), EC_COMPLETE), 1);   // the new segment ends too
    OAFilterState s;
    chain.control->GetState(0, &s);
    // The graph is still running after the seek; the seek did not change its state.
    EXPECT_EQ(s, State_Running);
    chain.Stop();
}

// A converter from a private subtype to RGB32, registered in the mapper.
const GUID kOddSubtype = FourccGuid(MakeFourcc('O', 'D', 'D', '1'));
// Distinct class ids for the two registrations of the same converter.
const CLSID kGoodConverter = FourccGuid(0x0C0DE001);
const CLSID kBannedConverter = FourccGuid(0x0C0DE002);

class OddToRgb final : public CTransformFilter {
public:
    explicit OddToRgb(REFCLSID clsid) : CTransformFilter("odd to rgb", nullptr, clsid) {}
    // Only the private subtype is accepted as input.
    HRESULT CheckInputType(const CMediaType *mt) override { return mt->subtype == kOddSubtype ? S_OK : S_FALSE; }
    HRESULT CheckTransform(const CMediaType *, const CMediaType *out) override {
        return out->subtype == MEDIASUBTYPE_RGB32 ? S_OK : S_FALSE;
    }
    HRESULT DecideBufferSize(IMemAllocator *a, ALLOCATOR_PROPERTIES *) override {
        // Two buffers of 64 bytes, enough for a 2x2 RGB32 frame of 16 bytes.
        ALLOCATOR_PROPERTIES want{2, 64, 1, 0}, got{};
        return a->SetProperties(&want, &got);
    }
    // One output type only: a 2x2 RGB32 frame.
    HRESULT GetMediaType(int i, CMediaType *mt) override {
        if (i > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2);
        return S_OK;
    }
    HRESULT Transform(IMediaSample *, IMediaSample *out) override {
        // Marks 16 bytes (2 x 2 x 4) as filled without writing pixels; the tests check only that
        // the converter is placed.
        out->SetActualDataLength(16);
        return S_OK;
    }
    // The two factories differ only in the class id they give the filter.
    static CUnknown *Good(LPUNKNOWN, HRESULT *) { return new OddToRgb(kGoodConverter); }
    static CUnknown *Banned(LPUNKNOWN, HRESULT *) { return new OddToRgb(kBannedConverter); }
};

class ConverterRegistration {
public:
    ConverterRegistration() {
        // Static storage keeps the tables alive past the constructor, whatever the registry holds
        // on to.
        static const REGPINTYPES in[] = {{&MEDIATYPE_Video, &kOddSubtype}};
        static const REGPINTYPES out[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
        // Both pins share the same flags except the output flag, which is TRUE only for Out.
        static const AMOVIESETUP_PIN pins[] = {{u"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, in},
                                               {u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, out}};
        // MERIT_DO_NOT_USE keeps the graph from picking the filter on its own during intelligent
        // connect.
        static const AMOVIESETUP_FILTER banned = {&kBannedConverter, u"Banned converter", MERIT_DO_NOT_USE, 2, pins};
        static const AMOVIESETUP_FILTER good = {&kGoodConverter, u"Good converter", MERIT_NORMAL, 2, pins};
        MediaRegisterBuiltinFilter(kBannedConverter, &MediaCreateVia<&OddToRgb::Banned>, &banned, "banned");
        MediaRegisterBuiltinFilter(kGoodConverter, &MediaCreateVia<&OddToRgb::Good>, &good, "good");
    }
    ~ConverterRegistration() {
        // Both are unregistered on scope exit, including after a test already unregistered one.
        FilterMapperUnregister(kGoodConverter);
        FilterMapperUnregister(kBannedConverter);
    }
};

TEST(Graph, ConnectInsertsARegisteredConverterButNeverADoNotUseOne) {
    ConverterRegistration reg;
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(kOddSubtype, 2, 2)});
    FakeSink sink(AcceptSubtype(MEDIASUBTYPE_RGB32));
    auto g = NewGraph();
    g->AddFilter(src.Filter(), u"src");
    g->AddFilter(sink.Filter(), u"sink");
    // The sink accepts only RGB32, so a direct connection of the private subtype fails.
    EXPECT_TRUE(FAILED(g->ConnectDirect(out, sink.Input(), nullptr)));
    // Connect looks up a converter in the mapper and inserts it between the pins.
    ASSERT_EQ(g->Connect(out, sink.Input()), S_OK);
    auto names = FilterNames(g.Get());
    ASSERT_EQ(names.size(), 3u);
    // The inserted converter is added third, under its registered name.
    EXPECT_EQ(names[2], u"Good converter");

    // Without the good one, only the banned one could help: nothing is inserted.
    auto g2 = NewGraph();
    FakeSource src2;
    FakeOutputPin *out2 = src2.AddPin({MakeVideoType(kOddSubtype, 2, 2)});
    FakeSink sink2(AcceptSubtype(MEDIASUBTYPE_RGB32));
    g2->AddFilter(src2.Filter(), u"src");
    g2->AddFilter(sink2.Filter(), u"sink");
    FilterMapperUnregister(kGoodConverter);
    // Only the banned converter could bridge the types, and it is never chosen, so Connect fails.
    EXPECT_TRUE(FAILED(g2->Connect(out2, sink2.Input())));
    // Filters tried during the failed Connect are removed again.
    EXPECT_EQ(FilterNames(g2.Get()).size(), 2u);   // nothing left behind
}

TEST(Graph, RenderBuildsDownToAStockRendererUsingFiltersInTheGraphFirst) {
    ConverterRegistration reg;
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(kOddSubtype, 2, 2)});
    auto g = NewGraph();
    g->AddFilter(src.Filter(), u"src");
    // Pre-added by hand under its own name: it must be the one used.
    ComPtr<IBaseFilter> mine;
    ASSERT_EQ(CoCreateInstance(kGoodConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, mine.PutVoid()), S_OK);
    // The converter is added under its own name before Render so Render has one in the graph to
    // find.
    g->AddFilter(mine.Get(), u"Mine");
    ASSERT_EQ(g->Render(out), S_OK);
    auto names = FilterNames(g.Get());
    ASSERT_EQ(names.size(), 3u);
    // The hand-added instance is reused; no second converter appears.
    EXPECT_EQ(names[1], u"Mine");
    // The renderer is added third, and its name contains "Video Renderer".
    EXPECT_NE(WideToUtf8(names[2]).find("Video Renderer"), std::string::npos);
    // A pin that is already connected cannot be rendered again.
    EXPECT_EQ(g->Render(out), VFW_E_ALREADY_CONNECTED);

    FakeSource lonely;
    // A subtype nothing is registered for.
    FakeOutputPin *nothing = lonely.AddPin({MakeVideoType(FourccGuid(MakeFourcc('N', 'O', 'P', 'E')), 2, 2)});
    g->AddFilter(lonely.Filter(), u"lonely");
    EXPECT_EQ(g->Render(nothing), VFW_E_CANNOT_RENDER);
    // Four filters means Render left nothing behind after failing.
    EXPECT_EQ(FilterNames(g.Get()).size(), 4u);
}

TEST(Graph, RenderFileRefusesMissingAndBrokenFilesAndLeavesTheGraphEmpty) {
    const testsupport::TempDir temp("mediatest");
    ASSERT_FALSE(temp.Path().empty());
    const std::string dir = temp.Path();
    // Both broken files are made in a temporary directory, the missing one never exists.
    const std::string empty = std::string(dir) + "/empty.avi";
    const std::string noise = std::string(dir) + "/noise.mp4";
    if (FILE *f = fopen(empty.c_str(), "wb")) fclose(f);
    if (FILE *f = fopen(noise.c_str(), "wb")) {
        // 4096 bytes of a fixed non-constant pattern.
        for (int i = 0; i < 4096; ++i) fputc((i * 7919) & 0xFF, f);
        fclose(f);
    }
    // A file that is there but no splitter can read is unreadable, which
    // neither a missing file nor a missing decoder is.
    const std::pair<std::string, bool> cases[] = {
        {std::string(dir) + "/missing.avi", false}, {empty, true}, {noise, true}};
    // Each case gets a fresh graph.
    for (const auto &[path, unreadable] : cases) {
        auto g = NewGraph();
        HRESULT hr = g->RenderFile(Utf8ToWide(path).c_str(), nullptr);
        EXPECT_TRUE(FAILED(hr)) << path << " " << MediaResultName(hr);
        // Only the empty and noise files must fail with VFW_E_INVALID_FILE_FORMAT; the missing one
        // must fail with another code.
        EXPECT_EQ(hr == VFW_E_INVALID_FILE_FORMAT, unreadable) << path << " " << MediaResultName(hr);
        // Every failure leaves the graph with no filters.
        EXPECT_TRUE(FilterNames(g.Get()).empty()) << path;
    }
}

TEST(Graph, ReleasingARunningGraphLeavesNoThreadBehind) {
    // Counted before any fake or graph exists.
    const int before = ThreadCount();
    {
        FakeSource src;
        FakeOutputPin *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2)});
        // So many samples that the stream is still running, waiting on the clock, when the scope
        // ends.
        out->AutoStream(1000000, 400000);
        ComPtr<IBaseFilter> r = NewFilter(CLSID_NullRenderer);
        Chain chain({src.Filter(), r.Get()}, /*clock=*/true);
        ASSERT_EQ(chain.Run(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }   // graph released while its stream runs and waits on the clock
    // Every thread the running graph started is gone by now.
    EXPECT_EQ(ThreadCount(), before);
}

TEST(Graph, StopWhilePausedReleasesAHeldStream) {
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2)});
    // The video renderer holds the first sample in pause, so the source thread waits in Deliver.
    out->AutoStream(100, 400000);
    ComPtr<IBaseFilter> vr = NewFilter(CLSID_VideoRenderer);
    Chain chain({src.Filter(), vr.Get()});
    chain.Pause();
    OAFilterState s;
    EXPECT_EQ(chain.control->GetState(5000, &s), S_OK);   // first picture arrived
    // Stop makes the pin inactive, which frees the held Deliver and joins the source thread.
    EXPECT_EQ(chain.Stop(), S_OK);                          // joins the source thread
    // Run from stopped passes through pause, so the pin starts a new thread from sample 0.
    chain.Run();
    // Without a clock the 100 samples play out quickly and give one EC_COMPLETE.
    EXPECT_EQ(CountEvents(chain.DrainEvents(10000), EC_COMPLETE), 1);
    chain.Stop();
}
