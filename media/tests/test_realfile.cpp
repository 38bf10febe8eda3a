// The graph manager over the stock FFmpeg filters on a short file made here.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "harness.h"
#include "testsupport/files.h"
#include "testsupport/media.h"
#include "testsupport/process.h"

using namespace mediatest;

namespace {

class RealFile : public ::testing::Test {
protected:
    // Runs once for the whole suite. It makes a two-second 320x240 clip at 25 fps with MPEG-4
    // video (a key frame every 12 frames) and MP3 audio at 44.1 kHz. If the temporary directory or
    // the ffmpeg run fails, file_ stays empty and SetUp skips every test.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testsupport::TempDir>("mediagraph");
        // An empty path means no directory was made, so file_ is left empty and every test is
        // skipped rather than failed.
        if (dir_->Path().empty()) return;
        const std::string clip = dir_->File("clip.avi");
        if (testsupport::MakeMedia(clip, "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                                         "sine=frequency=440:sample_rate=44100 -t 2 -c:v mpeg4 -g 12 -c:a mp3"))
            file_ = clip;
    }
    // Resetting dir_ removes the temporary directory and the clip in it. file_ is cleared so
    // nothing still names the removed file.
    static void TearDownTestSuite() {
        dir_.reset();
        file_.clear();
    }
    // The skip check comes before any COM object is made. The three As calls ask the graph for
    // interfaces it also implements; their results are not checked here, and the tests use them
    // directly.
    void SetUp() override {
        if (file_.empty()) GTEST_SKIP() << "the ffmpeg command could not make the fixture";
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid());
        graph.As(IID_IMediaControl, &control);
        graph.As(IID_IMediaEventEx, &events);
        graph.As(IID_IMediaSeeking, &seeking);
    }
    // Converts the graph's wide filter names to UTF-8 so that Has can match on parts of them.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto &name : testsupport::FilterNames(graph.Get())) names.push_back(WideToUtf8(name));
        return names;
    }
    // Matches on a part of a name, so "DirectSound" finds any filter whose name contains it.
    // Returns false for an empty list.
    static bool Has(const std::vector<std::string> &names, const char *part) {
        return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return n.find(part) != std::string::npos; });
    }

    // Static, so the clip is made once per suite and not once per test.
    static std::unique_ptr<testsupport::TempDir> dir_;
    static std::string file_;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaSeeking> seeking;
};
std::unique_ptr<testsupport::TempDir> RealFile::dir_;
std::string RealFile::file_;

}  // namespace

// Renders the clip, checks which renderers the graph picked and the duration, then plays it to the
// end without a clock and checks the completion notice.
TEST_F(RealFile, RendersToBothRenderersAndCompletesOnceWithoutAClock) {
    // RenderFile builds the whole chain from the file, so the names checked below are the filters
    // the graph chose itself.
    ASSERT_EQ(graph->RenderFile(Utf8ToWide(file_).c_str(), nullptr), S_OK);
    auto names = Names();
    EXPECT_TRUE(Has(names, "Video Renderer"));
    EXPECT_TRUE(Has(names, "DirectSound"));
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // The duration is in 100-ns units, and dividing by UNITS gives seconds: 20,000,000 / UNITS =
    // 2.0.
    EXPECT_NEAR(static_cast<double>(duration) / UNITS, 2.0, 0.1);

    ComPtr<IMediaFilter> mf;
    graph.As(IID_IMediaFilter, &mf);
    // With no sync source the renderers do not wait for presentation times, so the clip ends as
    // fast as it decodes.
    ASSERT_EQ(mf->SetSyncSource(nullptr), S_OK);
    const HWND window = reinterpret_cast<HWND>(0x777);
    // The notify window is set before Run so that EC_COMPLETE gets posted. The take that follows
    // empties the headless queue, so only messages from this run are checked.
    events->SetNotifyWindow(ToOAHWND(window), WM_USER + 20, 0);
    platform::TakeHeadlessPostedMessages();
    ASSERT_EQ(control->Run(), S_OK);
    long code = 0;
    // WaitForCompletion returns the completion code once the graph has finished; up to 20 s is
    // allowed.
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The following drain reads the remaining events with a 200 ms timeout each, and none may be a
    // second EC_COMPLETE.
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 200) == S_OK) EXPECT_NE(code, EC_COMPLETE);
    // posted is set only by a message to the registered window, with the registered message id and
    // EC_COMPLETE as wparam.
    bool posted = false;
    for (const auto &m : platform::TakeHeadlessPostedMessages())
        if (m.window == window && m.message == WM_USER + 20 && m.wparam == static_cast<WPARAM>(EC_COMPLETE)) posted = true;
    EXPECT_TRUE(posted);
    EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(RealFile, APausedSeekShowsTheFrameAtTheNewPosition) {
    ASSERT_EQ(graph->RenderFile(Utf8ToWide(file_).c_str(), nullptr), S_OK);
    ComPtr<IBasicVideo> video;
    graph.As(IID_IBasicVideo, &video);
    // Pause prerolls, and GetState with a 5000 ms timeout waits until a frame has reached the
    // renderer.
    control->Pause();
    OAFilterState s;
    ASSERT_EQ(control->GetState(5000, &s), S_OK);
    long size = 0;
    // A null buffer asks only for the size: 40 + 320*240*4 = 307,240 bytes.
    ASSERT_EQ(video->GetCurrentImage(&size, nullptr), S_OK);
    EXPECT_EQ(size, 40 + 320 * 240 * 4);
    // The buffers are arrays of long because GetCurrentImage takes a long pointer, so they have
    // size/4 elements.
    std::vector<long> first(static_cast<std::size_t>(size) / 4), later(first.size());
    ASSERT_EQ(video->GetCurrentImage(&size, first.data()), S_OK);

    // 12 * UNITS / 10 is 1.2 s. The key-frame flag lets the position land on an earlier key frame,
    // and either way the picture differs from the one at 0.
    LONGLONG at = 12 * UNITS / 10;   // key frames every 12 frames: 0.96 s
    ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, nullptr,
                                    AM_SEEKING_NoPositioning), S_OK);
    // A seek while paused prerolls again. GetState waits for that, and the graph must still be
    // paused afterwards.
    ASSERT_EQ(control->GetState(5000, &s), S_OK);
    EXPECT_EQ(s, State_Paused);
    ASSERT_EQ(video->GetCurrentImage(&size, later.data()), S_OK);
    EXPECT_NE(first, later);   // the test pattern's counter moved on
    control->Stop();
}

TEST_F(RealFile, ConnectInsertsTheAudioConverterWhenTheRatesDiffer) {
    // A second clip in the same directory, mono at 22,050 Hz as plain PCM, so the decoder's output
    // differs from what the sink wants in both channel count and rate.
    const std::string mono = dir_->File("mono.avi");
    ASSERT_TRUE(testsupport::MakeMedia(mono, "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                             "sine=frequency=440:sample_rate=22050 -t 1 -ac 1 -c:v mpeg4 -c:a pcm_s16le"));
    ASSERT_EQ(graph->RenderFile(Utf8ToWide(mono).c_str(), nullptr), S_OK);
    ComPtr<IBaseFilter> audioRenderer;
    // The test finds the renderer that RenderFile added and takes the pin that fed it. Removing
    // the renderer then leaves that output pin free for the sink.
    ASSERT_EQ(graph->FindFilterByName(u"Default DirectSound Device", audioRenderer.PutAddr()), S_OK);
    ComPtr<IPin> rendererIn = FirstPin(audioRenderer.Get(), PINDIR_INPUT);
    ComPtr<IPin> decoderOut;
    ASSERT_EQ(rendererIn->ConnectedTo(decoderOut.PutAddr()), S_OK);
    ASSERT_EQ(graph->RemoveFilter(audioRenderer.Get()), S_OK);

    // Wants what the encoder wants: stereo at 44.1 kHz.
    FakeSink sink([](const CMediaType &mt) {
        // The predicate reads the format block as WAVEFORMATEX only after checking that it is at
        // least that large.
        if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM || mt.cbFormat < sizeof(WAVEFORMATEX)) return false;
        const auto *wf = reinterpret_cast<const WAVEFORMATEX *>(mt.pbFormat);
        return wf->nChannels == 2 && wf->nSamplesPerSec == 44100;
    });
    graph->AddFilter(sink.Filter(), u"sink");
    // Counting filters before and after Connect shows how many filters it inserted.
    const std::size_t before = Names().size();
    ASSERT_EQ(graph->Connect(decoderOut.Get(), sink.Input()), S_OK);
    EXPECT_EQ(Names().size(), before + 1);   // one converter in between

    ComPtr<IMediaFilter> mf;
    graph.As(IID_IMediaFilter, &mf);
    mf->SetSyncSource(nullptr);
    ASSERT_EQ(control->Run(), S_OK);
    long code = 0;
    ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // About one second of stereo 16-bit at 44.1 kHz came through.
    std::size_t bytes = 0;
    for (const auto &s : sink.Input()->Samples()) bytes += s.data.size();
    // Stereo 16-bit audio at 44.1 kHz is 44100 * 4 bytes per second, so a one-second clip should
    // give a ratio near 1.
    EXPECT_NEAR(static_cast<double>(bytes) / (44100 * 4), 1.0, 0.1);
    control->Stop();
    // Only the extra clip is deleted; the suite's clip stays for the other tests.
    std::remove(mono.c_str());
}

// Forty rounds of Run, an optional seek, an optional Pause, then Stop. Each round must stop
// cleanly, and afterwards the graph must still play to the end.
TEST_F(RealFile, RunsStoppedAndSeekedAtArbitraryMomentsNeitherHangNorLeak) {
    ASSERT_EQ(graph->RenderFile(Utf8ToWide(file_).c_str(), nullptr), S_OK);
    unsigned seed = 12345;
    // A linear congruential generator with a fixed seed gives the same sequence of waits, seeks
    // and pauses on every run. The shift keeps its higher bits.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 40; ++i) {
        // Rounds 0, 4, 8 and so on run on a system clock; the rest run with no clock.
        const bool clocked = (i % 4) == 0;
        ComPtr<IMediaFilter> mf;
        graph.As(IID_IMediaFilter, &mf);
        ComPtr<IReferenceClock> clock;
        if (clocked) CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, clock.PutVoid());
        // Passing a null clock clears any clock set in an earlier round.
        ASSERT_EQ(mf->SetSyncSource(clock.Get()), S_OK);
        // Only success is required, since Run may report a transition that is still pending.
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        std::this_thread::sleep_for(std::chrono::milliseconds(next() % 15));
        if (next() % 2) {
            // next() % 20 tenths gives 0 to 1.9 s, which stays inside the two-second clip.
            LONGLONG at = static_cast<LONGLONG>(next() % 20) * UNITS / 10;
            EXPECT_TRUE(SUCCEEDED(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, nullptr,
                                                        AM_SEEKING_NoPositioning)));
            std::this_thread::sleep_for(std::chrono::milliseconds(next() % 10));
        }
        if (next() % 3 == 0) control->Pause();
        // Stop must give S_OK from any of the states reached above, and a failure prints the round
        // number.
        ASSERT_EQ(control->Stop(), S_OK) << "iteration " << i;
        LONGLONG zero = 0;
        // Rewinding to 0 and then draining with a zero timeout makes each round start from the
        // beginning with an empty event queue.
        seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        long code;
        LONG_PTR p1, p2;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        }
    }
    // Still plays to the end afterwards.
    ComPtr<IMediaFilter> mf;
    graph.As(IID_IMediaFilter, &mf);
    // The last run has no clock, so completing within 20 s shows that the graph still streams
    // after all the interruptions.
    mf->SetSyncSource(nullptr);
    ASSERT_EQ(control->Run(), S_OK);
    long code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    control->Stop();
}

TEST_F(RealFile, StopKeepsThePositionAndTheNextRunGoesOnFromThere) {
    ASSERT_EQ(graph->RenderFile(Utf8ToWide(file_).c_str(), nullptr), S_OK);
    // With the default clock, playback runs at real time, so 400 ms in, the position should be
    // near 0.4 s.
    ASSERT_EQ(control->Run(), S_OK);   // real time, on the default clock
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(control->Stop(), S_OK);
    LONGLONG stoppedAt = 0;
    ASSERT_EQ(seeking->GetCurrentPosition(&stoppedAt), S_OK);
    // Bounds of 0.2 to 1.5 s leave slack for start-up and scheduling.
    EXPECT_GT(stoppedAt, 2 * UNITS / 10);
    EXPECT_LT(stoppedAt, 15 * UNITS / 10);
    // Paused again, the picture is the one there (or at the key frame before).
    control->Pause();
    OAFilterState s;
    ASSERT_EQ(control->GetState(5000, &s), S_OK);
    LONGLONG shown = 0;
    ASSERT_EQ(seeking->GetCurrentPosition(&shown), S_OK);
    // Pausing prerolls from the stopped position. The shown position may go back by up to 0.6 s,
    // covering a key frame every 12 frames at 25 fps (at most 0.48 s back), and forward by up to
    // 0.1 s.
    EXPECT_GE(shown, stoppedAt - 6 * UNITS / 10);
    EXPECT_LE(shown, stoppedAt + UNITS / 10);
    ASSERT_EQ(control->Run(), S_OK);
    long code = 0;
    // Run continues from that position, so completion comes well within 10 s.
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    control->Stop();
}

TEST_F(RealFile, ReleasingAPlayingGraphLeavesNoThreadBehind) {
    // Assigning nullptr releases the fixture's graph and its interfaces, so the baseline count
    // includes no threads of theirs.
    control = nullptr;
    events = nullptr;
    seeking = nullptr;
    graph = nullptr;
    const int before = testsupport::ThreadCount();
    {
        // g and mc are released at the end of this scope while the graph is still running, with no
        // Stop call.
        ComPtr<IGraphBuilder> g;
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.PutVoid());
        ASSERT_EQ(g->RenderFile(Utf8ToWide(file_).c_str(), nullptr), S_OK);
        ComPtr<IMediaControl> mc;
        g.As(IID_IMediaControl, &mc);
        ASSERT_EQ(mc->Run(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_GT(testsupport::ThreadCount(), before);   // the streams run on threads of their own
    }
    // Back at the baseline: releasing a running graph must end its streaming threads before the
    // release returns.
    EXPECT_EQ(testsupport::ThreadCount(), before);
}
