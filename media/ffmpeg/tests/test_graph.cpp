// The stock filters in real graphs: RenderFile on every container, the
// RealMedia and QuickTime modules the way the graph library uses them,
// seeking and the stop position through the graph, a conversion-style
// rewiring with converter insertion, and bad input.
#include <gtest/gtest.h>

#include <cstdlib>

#include "chain.h"
#include "fixtures.h"
#include "testsupport/modules.h"

using namespace mediaff;
using namespace mediaff::fixtures;

namespace {

// The class IDs of the external module filters, added and created by ID in the module tests below.
constexpr CLSID kRealMediaSplitter{0xE21BE468, 0x5C18, 0x43EB, {0xB0, 0xCC, 0xDB, 0x93, 0xA8, 0x47, 0xD7, 0x69}};
constexpr CLSID kRealMediaAudioDecoder{0x941A4793, 0xA705, 0x4312, {0x8D, 0xFC, 0xC1, 0x1C, 0xA0, 0x5F, 0x39, 0x7E}};
constexpr CLSID kRealMediaVideoDecoder{0x238D0F23, 0x5DC9, 0x45A6, {0x9B, 0xE2, 0x66, 0x61, 0x60, 0xC3, 0x24, 0xDD}};
constexpr CLSID kQuickTimeSource{0xE41C6AFE, 0x738D, 0x4A56, {0x95, 0x7C, 0xC3, 0x52, 0xF4, 0x1B, 0x32, 0x75}};

// The graph manager with what these tests ask of it.
struct Graph : testsupport::Graph {
    // RunToEnd waits up to 30 seconds by default and returns the event code that ended the run,
    // which every test compares with EC_COMPLETE.
    long RunToEnd(long ms = 30000) { return testsupport::Graph::RunToEnd(ms); }
    // Has scans the graph's filters by class ID. A filter whose GetClassID fails is skipped rather
    // than ending the search.
    bool Has(REFCLSID clsid) {
        for (auto &f : Filters()) {
            CLSID c;
            if (SUCCEEDED(f->GetClassID(&c)) && c == clsid) return true;
        }
        return false;
    }
    // Add returns null both when creation fails and when AddFilter refuses the filter, so callers
    // need to test only the one pointer.
    ComPtr<IBaseFilter> Add(REFCLSID clsid, const char16_t *name) {
        ComPtr<IBaseFilter> f = CreateFilter(clsid);
        if (f && FAILED(builder->AddFilter(f.Get(), name))) f = nullptr;
        return f;
    }
};

// Connected is true if any input or output pin has a peer. A filter that sits in the graph without
// any connection reports false.
bool Connected(IBaseFilter *f) {
    for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT})
        for (auto &p : Pins(f, d)) {
            ComPtr<IPin> peer;
            if (SUCCEEDED(p->ConnectedTo(peer.PutAddr())) && peer) return true;
        }
    return false;
}

using testsupport::RegisterModule;

class Rendering : public ::testing::TestWithParam<ContainerCase> {};

// The thread count is taken before the graph exists, and the graph is destroyed at the inner
// scope's closing brace, so the final check catches streaming threads that outlive teardown.
TEST_P(Rendering, RenderFilePlaysToCompletion) {
    const auto &c = GetParam();
    std::string path = FixtureDir::Get().Make(c.name, c.options);
    ASSERT_FALSE(path.empty());
    const int threads = ThreadCount();
    {
        Graph g;
        ASSERT_TRUE(g.builder);
        std::u16string wide = Utf8ToWide(path);
        ASSERT_EQ(g.builder->RenderFile(wide.c_str(), nullptr), S_OK);
        EXPECT_TRUE(g.Has(CLSID_AsyncReader));
        EXPECT_TRUE(g.Has(CLSID_FfSplitter));
        EXPECT_TRUE(g.Has(CLSID_VideoRenderer));
        EXPECT_TRUE(g.Has(CLSID_DSoundRender));
        LONGLONG duration = 0;
        ASSERT_EQ(g.seeking->GetDuration(&duration), S_OK);
        // GetDuration reports 100 ns units, so dividing by 1e7 gives seconds; 20,000,000 becomes
        // 2.0, the fixture length, allowed to be 0.3 s off.
        EXPECT_NEAR(duration / 1e7, 2.0, 0.3);
        g.Unclock();
        EXPECT_EQ(g.RunToEnd(), EC_COMPLETE);
    }
    EXPECT_EQ(ThreadCount(), threads) << "a streaming thread outlived the graph";
}

// Creates one test instance per entry in kContainers, each named by FileCaseName.
INSTANTIATE_TEST_SUITE_P(Files, Rendering, ::testing::ValuesIn(kContainers), FileCaseName());

TEST(Modules, RealMediaFiltersAddedBeforeRenderingAreUsed) {
    // Registration failure means the module is absent, so the test is skipped rather than failed.
    if (!RegisterModule("rmsp.ax")) GTEST_SKIP() << "rmsp.ax not found in VELORIN_BIN";
    std::string path = FixtureDir::Get().Make("clip.rm", kContainers[6].options);
    ASSERT_FALSE(path.empty());
    // The same content is rendered under both extensions. The .rmvb file is a copy overwritten on
    // every run, so a leftover from an earlier run does not change the result.
    for (const char *ext : {"rm", "rmvb"}) {
        SCOPED_TRACE(ext);
        std::string file = path;
        if (std::string(ext) == "rmvb") {
            file = (FixtureDir::Get().Path() / "clip.rmvb").string();
            std::filesystem::copy_file(path, file, std::filesystem::copy_options::overwrite_existing);
        }
        Graph g;
        // The module filters are added before RenderFile, so RenderFile can reuse them. The three
        // connection checks and the absence of CLSID_FfSplitter then show it did.
        auto splitter = g.Add(kRealMediaSplitter, u"RealMedia SP");
        auto audio = g.Add(kRealMediaAudioDecoder, u"RealMedia Audio Decoder");
        auto video = g.Add(kRealMediaVideoDecoder, u"RealMedia Video Decoder");
        ASSERT_TRUE(splitter && audio && video);
        std::u16string wide = Utf8ToWide(file);
        ASSERT_EQ(g.builder->RenderFile(wide.c_str(), nullptr), S_OK);
        EXPECT_TRUE(Connected(splitter.Get()));
        EXPECT_TRUE(Connected(audio.Get()));
        EXPECT_TRUE(Connected(video.Get()));
        EXPECT_FALSE(g.Has(CLSID_FfSplitter)) << "the splitter already in the graph should be used";
        g.Unclock();
        EXPECT_EQ(g.RunToEnd(), EC_COMPLETE);
    }
}

TEST(Modules, QuickTimeSourceLoadsAndRendersItsPins) {
    if (!RegisterModule("qtalt.ax")) GTEST_SKIP() << "qtalt.ax not found in VELORIN_BIN";
    std::string path = FixtureDir::Get().Make(kContainers[3].name, kContainers[3].options);  // mov
    Graph g;
    auto source = g.Add(kQuickTimeSource, u"CyberlinkQuicktimeSource");
    ASSERT_TRUE(source);
    ComPtr<IFileSourceFilter> fs;
    // Loading through IFileSourceFilter uses the source directly instead of letting RenderFile
    // pick one.
    ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid()), S_OK);
    std::u16string wide = Utf8ToWide(path);
    ASSERT_EQ(fs->Load(wide.c_str(), nullptr), S_OK);
    LPOLESTR name = nullptr;
    // GetCurFile hands back a COM-allocated string that must be released with CoTaskMemFree. It
    // must round-trip to exactly the UTF-8 path that was loaded.
    ASSERT_EQ(fs->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(WideToUtf8(name), path);
    CoTaskMemFree(name);
    auto outs = Pins(source.Get(), PINDIR_OUTPUT);
    // The source has to expose two output pins. Each is rendered on its own, and the two renderer
    // checks show one was video and one audio.
    ASSERT_EQ(outs.size(), 2u);
    for (auto &pin : outs) EXPECT_EQ(g.builder->Render(pin.Get()), S_OK);
    EXPECT_TRUE(g.Has(CLSID_VideoRenderer));
    EXPECT_TRUE(g.Has(CLSID_DSoundRender));
    g.Unclock();
    EXPECT_EQ(g.RunToEnd(), EC_COMPLETE);

    // A file it cannot read is an error, and the source stays usable.
    auto other = CreateFilter(kQuickTimeSource);
    ComPtr<IFileSourceFilter> fs2;
    other->QueryInterface(IID_IFileSourceFilter, fs2.PutVoid());
    std::u16string noise = Utf8ToWide(FixtureDir::Get().RandomFile("noise.mov", 100000, 9));
    EXPECT_TRUE(FAILED(fs2->Load(noise.c_str(), nullptr)));
    // After a failed load the source must expose no output pins.
    EXPECT_TRUE(Pins(other.Get(), PINDIR_OUTPUT).empty());
}

// Remove the renderers and connect the decoders to sinks that accept one
// type each, as the conversion graph does with the encoder: the graph has to
// insert the converters.
TEST(Graph, ConversionRewiringInsertsConverters) {
    std::string path = FixtureDir::Get().Make(kContainers[0].name, kContainers[0].options);
    Graph g;
    std::u16string wide = Utf8ToWide(path);
    ASSERT_EQ(g.builder->RenderFile(wide.c_str(), nullptr), S_OK);
    // freed keeps the decoders' output pins through ComPtr, so they stay valid after the renderers
    // they fed are removed from the graph.
    std::vector<ComPtr<IPin>> freed;
    for (auto &f : g.Filters()) {
        CLSID c;
        f->GetClassID(&c);
        if (c != CLSID_VideoRenderer && c != CLSID_DSoundRender) continue;
        ComPtr<IPin> peer;
        // A renderer's only input pin is connected to the decoder output that will be rewired.
        Pins(f.Get(), PINDIR_INPUT)[0]->ConnectedTo(peer.PutAddr());
        ASSERT_TRUE(peer);
        ASSERT_EQ(g.builder->RemoveFilter(f.Get()), S_OK);
        freed.push_back(peer);
    }
    // Exactly one video and one audio renderer are expected, so exactly two pins are freed.
    ASSERT_EQ(freed.size(), 2u);
    // Each sink accepts a single type: RGB32 pictures, or 16-bit stereo PCM at 48000 Hz. Connect
    // can only succeed by inserting converters for any other type.
    auto rgb32 = [](const CMediaType &mt) {
        PictureType t;
        return ParsePictureType(mt, &t) && t.format == PictureFormat::RGB32;
    };
    auto stereo48k = [](const CMediaType &mt) {
        PcmType p;
        return ParsePcmType(mt, &p) && p.channels == 2 && p.sampleRate == 48000 && p.bitsPerSample == 16;
    };
    ComPtr<SinkFilter> video(new SinkFilter(rgb32), false), audio(new SinkFilter(stereo48k), false);
    ASSERT_EQ(g.builder->AddFilter(video.Get(), u"Video Sink"), S_OK);
    ASSERT_EQ(g.builder->AddFilter(audio.Get(), u"Audio Sink"), S_OK);
    for (auto &pin : freed) {
        // Pins are routed by major type, so the video output reaches the RGB32 sink and the audio
        // output reaches the PCM sink.
        bool isVideo = MajorOf(pin.Get()) == MEDIATYPE_Video;
        EXPECT_EQ(g.builder->Connect(pin.Get(), (isVideo ? video : audio)->Pin()), S_OK);
    }
    EXPECT_TRUE(g.Has(CLSID_ACMWrapper)) << "48 kHz needs the audio converter";
    g.Unclock();
    // Run is called directly instead of RunToEnd because the sinks report their own end of stream
    // through WaitForEnd.
    ASSERT_EQ(g.control->Run(), S_OK);
    ASSERT_TRUE(video->WaitForEnd());
    ASSERT_TRUE(audio->WaitForEnd());
    // Expects 50 frames for the two-second clip, that is 25 per second, with 2 frames of slack.
    EXPECT_NEAR(static_cast<double>(video->Count()), 50.0, 2.0);
    long bytes = 0;
    for (const Received &r : audio->Samples()) bytes += r.length;
    // Each stereo 16-bit sample frame is 4 bytes, so bytes / 4 / 48000 gives seconds; 384,000
    // bytes gives 2.0 s.
    EXPECT_NEAR(bytes / 4.0 / 48000.0, 2.0, 0.15);
}

TEST(Graph, SeekAndStopPositionThroughTheGraph) {
    // A six-second AVI, long enough for both the start and the stop positions to fall inside the
    // file.
    std::string path = FixtureDir::Get().Make("long.avi", kContainers[0].options, 6.0);
    Graph g;
    std::u16string wide = Utf8ToWide(path);
    ASSERT_EQ(g.builder->RenderFile(wide.c_str(), nullptr), S_OK);
    g.Unclock();
    // These are 2.5 s and 4.0 s in 100 ns units.
    LONGLONG start = 25000000, stop = 40000000;
    // The start snaps to a keyframe, so playback may begin before 2.5 s. The stop is absolute, so
    // the run must end at 4.0 s.
    ASSERT_EQ(g.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame, &stop,
                                      AM_SEEKING_AbsolutePositioning),
              S_OK);
    EXPECT_EQ(g.RunToEnd(), EC_COMPLETE);
    LONGLONG cur = 0;
    ASSERT_EQ(g.seeking->GetCurrentPosition(&cur), S_OK);
    // Once the run completes, the current position reports the stop position, 4.0 s.
    EXPECT_NEAR(cur / 1e7, 4.0, 0.3);
}

TEST(Graph, BadInputFailsToRenderOrEndsCleanly) {
    auto &dir = FixtureDir::Get();
    std::string good = dir.Make(kContainers[0].name, kContainers[0].options);
    // A directory given a media file name, so it is opened like a file.
    std::filesystem::create_directories(dir.Path() / "graphdir.mp4");
    // Covers an empty file, random bytes under several extensions, a missing path, a directory,
    // truncated and damaged copies of a good file, and a named pipe.
    const std::string cases[] = {
        dir.WriteBytes("empty.flv", ""),
        dir.RandomFile("garbage.avi", 250000, 21),
        dir.RandomFile("garbage.mpg", 250000, 22),
        dir.RandomFile("garbage.rm", 250000, 23),
        (dir.Path() / "nothing-here.avi").string(),
        (dir.Path() / "graphdir.mp4").string(),
        dir.Truncated(good, "halfway.avi"),
        dir.Damaged(good, "middle-noise.avi"),
        dir.Fifo("named-pipe.mpg"),
    };
    const int threads = ThreadCount();
    for (const std::string &path : cases) {
        SCOPED_TRACE(path);
        Graph g;
        std::u16string wide = Utf8ToWide(path);
        HRESULT hr = g.builder->RenderFile(wide.c_str(), nullptr);
        if (hr != S_OK) {
            // A success code other than S_OK is allowed only for the truncated and damaged copies.
            // Every other case must either fail or render fully.
            EXPECT_TRUE(FAILED(hr) || path.find("halfway") != std::string::npos || path.find("middle") != std::string::npos)
                << MediaResultName(hr);
            continue;
        }
        g.Unclock();
        // Any case that renders must still finish playing, within 20 seconds.
        EXPECT_EQ(g.RunToEnd(20000), EC_COMPLETE);
    }
    // No case may leave a thread running after its graph is gone.
    EXPECT_EQ(ThreadCount(), threads);
}

}  // namespace
