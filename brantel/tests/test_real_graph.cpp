// GraphInstance over the media framework's real graph manager, on files
// made by ffmpeg: what stays in the graph after rendering and rewiring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "frame_grabber.h"
#include "graph_instance.h"

using brantel::GraphInstance;
using namespace brantel_test;

namespace {

// Snapshot of one filter as the tests inspect it: its name, each input pin with its name and
// whether it has a peer, and only a count of output pins, whose connection state is not recorded.
struct FilterView {
    std::string name;
    std::vector<std::pair<std::string, bool>> inputs;  // pin name, connected
    int outputs = 0;
};

// Walks the graph's filter enumerator one filter at a time and gathers a FilterView for each; if
// enumeration cannot start, the result is an empty list. A failed pin enumeration leaves that
// filter with no inputs and zero outputs.
std::vector<FilterView> FiltersOf(IGraphBuilder *graph) {
    std::vector<FilterView> out;
    ComPtr<IEnumFilters> e;
    if (FAILED(graph->EnumFilters(e.PutAddr()))) return out;
    IBaseFilter *raw = nullptr;
    ULONG n = 0;
    while (e->Next(1, &raw, &n) == S_OK) {
        ComPtr<IBaseFilter> f(raw, false);
        FilterView v;
        FILTER_INFO info{};
        f->QueryFilterInfo(&info);
        // QueryFilterInfo hands back the graph with a reference added; it is dropped at once so
        // this helper leaves no extra hold on the graph, which TeardownEmptiesTheGraph relies on
        // when it reads the graph after release.
        if (info.pGraph) info.pGraph->Release();
        v.name = WideToUtf8(info.achName);
        ComPtr<IEnumPins> pins;
        f->EnumPins(pins.PutAddr());
        IPin *pin = nullptr;
        while (pins && pins->Next(1, &pin, &n) == S_OK) {
            ComPtr<IPin> p(pin, false);
            PIN_INFO pi{};
            p->QueryPinInfo(&pi);
            // QueryPinInfo likewise adds a reference to the owning filter, released here.
            if (pi.pFilter) pi.pFilter->Release();
            ComPtr<IPin> peer;
            // A pin counts as connected only when ConnectedTo succeeds and also yields a non-null
            // peer.
            const bool connected = SUCCEEDED(p->ConnectedTo(peer.PutAddr())) && peer;
            if (pi.dir == PINDIR_OUTPUT)
                ++v.outputs;
            else
                v.inputs.push_back({WideToUtf8(pi.achName), connected});
        }
        out.push_back(v);
    }
    return out;
}

// Substring match on filter names, so "Video Renderer" matches any filter whose name contains it;
// an empty or unenumerable graph gives false.
bool HasFilterNamed(IGraphBuilder *graph, const std::string &part) {
    for (const auto &f : FiltersOf(graph))
        if (f.name.find(part) != std::string::npos) return true;
    return false;
}

// True when no pin has a peer, which also holds for a filter with no pins or whose pin enumeration
// failed, since the loop then never runs.
bool AllPinsFree(IBaseFilter *filter) {
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.PutAddr());
    IPin *pin = nullptr;
    ULONG n = 0;
    while (pins && pins->Next(1, &pin, &n) == S_OK) {
        ComPtr<IPin> p(pin, false);
        ComPtr<IPin> peer;
        if (SUCCEEDED(p->ConnectedTo(peer.PutAddr())) && peer) return false;
    }
    return true;
}

// The clips are built once per suite in one shared temp dir; each test gets its own GraphInstance
// g, created in SetUp.
class RealGraph : public ::testing::Test {
protected:
    // Three one-second clips with sound and pictures, each in a different container and codec
    // pair. haveEncoder_ and haveRealMedia_ record whether the modules registered, and tests
    // needing them skip otherwise.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        avi_ = dir_->File("clip.avi");
        MakeAudioVideo(avi_, 1.0, "-c:v mpeg4 -c:a mp3");
        wmv_ = dir_->File("clip.wmv");
        MakeAudioVideo(wmv_, 1.0, "-c:v wmv2 -c:a wmav2");
        rm_ = dir_->File("clip.rm");
        MakeAudioVideo(rm_, 1.0, "-c:v rv10 -c:a ac3");
        haveEncoder_ = RegisterModule("dravik.ax");
        haveRealMedia_ = RegisterModule("rmsp.ax");
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override {
        // Checked before CreateGraph so a build without the graph manager skips rather than fails
        // every test.
        if (!ComIsClassRegistered(CLSID_FilterGraph)) GTEST_SKIP() << "libvelorin_media.so has no graph manager";
        ASSERT_TRUE(g.CreateGraph());
    }
    GraphInstance g;
    static TempDir *dir_;
    static std::string avi_, wmv_, rm_;
    static bool haveEncoder_, haveRealMedia_;
};
TempDir *RealGraph::dir_ = nullptr;
std::string RealGraph::avi_, RealGraph::wmv_, RealGraph::rm_;
bool RealGraph::haveEncoder_ = false, RealGraph::haveRealMedia_ = false;

}  // namespace

// SetUp already made a graph, so a second CreateGraph must be refused and leave the first in
// place.
TEST_F(RealGraph, CreateTwiceRefusesTheSecondGraph) {
    EXPECT_FALSE(g.CreateGraph());
    EXPECT_TRUE(g.HasGraph());
}

// Each pre-added filter GraphInstance still reports must be wired into the chain; when it reports
// none, no filter by that name may remain, so unused ones are removed from the graph, not merely
// forgotten.
TEST_F(RealGraph, WmvLeavesNoUnusedPreAddedFilter) {
    ASSERT_TRUE(g.RenderFile(wmv_.c_str()));
    for (IBaseFilter *f : {g.AviDecompressor(), g.ColourSpaceConverter()})
        if (f) {
            EXPECT_FALSE(AllPinsFree(f)) << "an unconnected pre-added filter stayed";
        }
    if (!g.AviDecompressor()) {
        EXPECT_FALSE(HasFilterNamed(g.Graph(), "AVIDecompressor"));
    }
    if (!g.ColourSpaceConverter()) {
        EXPECT_FALSE(HasFilterNamed(g.Graph(), "ColorSpaceConverter"));
    }
    // Rendering still ends in a video renderer.
    EXPECT_TRUE(HasFilterNamed(g.Graph(), "Video Renderer"));
}

TEST_F(RealGraph, RealMediaFiltersStayOnlyWhenUsed) {
    if (!haveRealMedia_) GTEST_SKIP() << "rmsp.ax is not built in " << BinDir();
    // Same rule as for WMV, applied to the splitter and both decoders pre-added for RealMedia.
    ASSERT_TRUE(g.RenderFile(rm_.c_str()));
    for (IBaseFilter *f : {g.RealMediaSplitter(), g.RealMediaAudioDecoder(), g.RealMediaVideoDecoder()})
        if (f) {
            EXPECT_FALSE(AllPinsFree(f));
        }
    // A null splitter here would mean the graph chose some other splitter and the pre-added one
    // was dropped.
    EXPECT_NE(g.RealMediaSplitter(), nullptr) << "the pre-added splitter was not the one used";
}

// A second RenderFile of the same file adds a new chain next to the first instead of replacing it,
// so the filter count must strictly grow.
TEST_F(RealGraph, SecondRenderGoesBesideTheFirst) {
    ASSERT_TRUE(g.RenderFile(avi_.c_str()));
    const std::size_t once = FiltersOf(g.Graph()).size();
    EXPECT_TRUE(g.RenderFile(avi_.c_str()));
    EXPECT_GT(FiltersOf(g.Graph()).size(), once);
}

TEST_F(RealGraph, RewiringToTheEncoder) {
    if (!haveEncoder_) GTEST_SKIP() << "dravik.ax is not built in " << BinDir();
    ASSERT_TRUE(g.RenderFile(avi_.c_str()));
    // Passing false keeps the video path. Afterwards the encoder is present, the null renderer is
    // gone, and neither the video nor the sound renderer remains.
    ASSERT_TRUE(g.ReplaceRenderWithEncoder(false));
    EXPECT_NE(g.EncoderFilter(), nullptr);
    EXPECT_EQ(g.NullRenderer(), nullptr);
    EXPECT_FALSE(HasFilterNamed(g.Graph(), "Video Renderer"));
    EXPECT_FALSE(HasFilterNamed(g.Graph(), "DirectSound"));
    bool found = false;
    // Only the filter named exactly FFEncoder is checked: it must have two inputs, both fed.
    for (const auto &f : FiltersOf(g.Graph())) {
        if (f.name != "FFEncoder") continue;
        found = true;
        ASSERT_EQ(f.inputs.size(), 2u);
        for (const auto &[pin, connected] : f.inputs) EXPECT_TRUE(connected) << pin;
    }
    EXPECT_TRUE(found);
    // The conversion runs without a clock.
    ComPtr<IMediaFilter> mf;
    // A graph with no sync source after GetSyncSource has no clock, so conversion runs as fast as
    // the filters go; the graph must also be left stopped.
    ASSERT_TRUE(SUCCEEDED(g.Graph()->QueryInterface(IID_IMediaFilter, mf.PutVoid())));
    ComPtr<IReferenceClock> clock;
    mf->GetSyncSource(clock.PutAddr());
    EXPECT_FALSE(clock);
    EXPECT_TRUE(g.IsInState(State_Stopped));
}

TEST_F(RealGraph, AudioOnlyRewiringTakesTheVideoDecoderOut) {
    if (!haveEncoder_) GTEST_SKIP() << "dravik.ax is not built in " << BinDir();
    // Each source gets its own GraphInstance rather than g, so both runs start from a fresh graph.
    for (const std::string *source : {&avi_, &wmv_}) {
        SCOPED_TRACE(*source);
        GraphInstance graph;
        ASSERT_TRUE(graph.CreateGraph());
        ASSERT_TRUE(graph.RenderFile(source->c_str()));
        ASSERT_TRUE(graph.ReplaceRenderWithEncoder(true));
        EXPECT_EQ(graph.NullRenderer(), nullptr);
        // No connection carries pictures, compressed or not: no filter is
        // left to decode them.
        ComPtr<IEnumFilters> e;
        ASSERT_TRUE(SUCCEEDED(graph.Graph()->EnumFilters(e.PutAddr())));
        IBaseFilter *raw = nullptr;
        ULONG n = 0;
        int connections = 0;
        // Counts every pin whose ConnectionMediaType succeeds; each link is seen from both ends,
        // so three links (source to splitter, splitter to sound decoder, decoder to encoder) give
        // 2 x 3 = 6.
        while (e->Next(1, &raw, &n) == S_OK) {
            ComPtr<IBaseFilter> f(raw, false);
            ComPtr<IEnumPins> pins;
            f->EnumPins(pins.PutAddr());
            IPin *pin = nullptr;
            while (pins && pins->Next(1, &pin, &n) == S_OK) {
                ComPtr<IPin> p(pin, false);
                AM_MEDIA_TYPE mt{};
                if (FAILED(p->ConnectionMediaType(&mt))) continue;
                ++connections;
                EXPECT_NE(mt.majortype, MEDIATYPE_Video) << "a picture connection stayed";
                // Frees the format block of each connected type; unconnected pins skip this
                // because they continue before any type is held.
                FreeMediaType(mt);
            }
        }
        EXPECT_GE(connections, 6) << "source, splitter, sound decoder and encoder are wired";
        for (const auto &f : FiltersOf(graph.Graph())) {
            if (f.name != "FFEncoder") continue;
            // An encoder input whose name contains "ideo" must be free, every other input fed; the
            // substring catches both Video and video.
            for (const auto &[pin, connected] : f.inputs) EXPECT_EQ(connected, pin.find("ideo") == std::string::npos) << pin;
        }
        EXPECT_EQ(graph.AviDecompressor(), nullptr);
        // The renderers are already gone, so a second rewiring finds nothing to replace and fails.
        EXPECT_FALSE(graph.ReplaceRenderWithEncoder(true));  // nothing left to find
    }
}

TEST_F(RealGraph, TeardownEmptiesTheGraph) {
    ASSERT_TRUE(g.RenderFile(avi_.c_str()));
    // keep holds its own reference to the graph manager so it can still be enumerated after
    // ReleaseGraph; an empty list proves the filters were taken out, not just that the instance
    // let go.
    ComPtr<IGraphBuilder> keep(g.Graph());
    // The graph is paused first, so release must also cope with a graph that has left the stopped
    // state.
    ASSERT_TRUE(g.PauseAndWait());
    g.ReleaseGraph();
    EXPECT_FALSE(g.HasGraph());
    EXPECT_TRUE(FiltersOf(keep.Get()).empty());
}

// ---- the frame grabber on the media detector --------------------------------------------

TEST_F(RealGraph, GrabberKeepsTheLastGoodFrameAndDrawsIt) {
    if (!ComIsClassRegistered(CLSID_MediaDet)) GTEST_SKIP() << "libvelorin_media.so has no media detector";
    brantel::FrameGrabber grabber;
    // A fixed value cast to a handle; the test only checks that the surface records it as its
    // owner.
    const HWND window = reinterpret_cast<HWND>(0x321);
    // Display size 160x120 at offset 4,8, matched later against the surface geometry.
    grabber.SetDisplayWindow(window, 160, 120, 4, 8);
    grabber.Draw();  // no frame: nothing is drawn
    EXPECT_EQ(grabber.Surface(), nullptr);
    ASSERT_TRUE(SUCCEEDED(grabber.Grab(avi_.c_str(), 0.5)));
    ASSERT_TRUE(grabber.HasFrame());
    EXPECT_EQ(grabber.BitmapInfo().bmiHeader.biWidth, 160);
    // The height is compared by magnitude since a top-down bitmap stores it negative.
    EXPECT_EQ(std::abs(grabber.BitmapInfo().bmiHeader.biHeight), 120);
    const std::vector<std::uint8_t> good = grabber.Frame();

    const std::string audio = dir_->File("tone.mp4");
    ASSERT_TRUE(MakeAudioOnly(audio, 1.0, "-c:a aac"));
    // A sound-only file is rejected with VFW_E_INVALIDMEDIATYPE and a missing file fails; after
    // both, the frame must still equal the earlier good one.
    EXPECT_EQ(grabber.Grab(audio.c_str(), 0.5), VFW_E_INVALIDMEDIATYPE);
    EXPECT_TRUE(FAILED(grabber.Grab(dir_->File("missing.avi").c_str(), 0.5)));
    EXPECT_EQ(grabber.Frame(), good);

    // With a frame held, Draw now makes a visible surface owned by the window.
    grabber.Draw();
    ASSERT_NE(grabber.Surface(), nullptr);
    EXPECT_EQ(grabber.Surface()->Owner(), window);
    EXPECT_TRUE(grabber.Surface()->Visible());
    const RECT r = grabber.Surface()->Geometry();
    EXPECT_EQ(r.left, 4);
    EXPECT_EQ(r.top, 8);
    EXPECT_EQ(r.right - r.left, 160);
    EXPECT_EQ(r.bottom - r.top, 120);
}

namespace {

// Mean absolute difference between a packed bitmap (header, then 24- or
// 32-bit rows, bottom-up unless the height is negative) and a top-down BGR
// picture of the same size; huge when the sizes differ.
double BitmapDifference(const std::uint8_t *dib, std::size_t size, const std::vector<std::uint8_t> &bgr, int w, int h) {
    BITMAPINFOHEADER bih;
    if (size < sizeof bih) return 1e9;
    std::memcpy(&bih, dib, sizeof bih);
    const int bits = bih.biBitCount;
    if (bih.biWidth != w || std::abs(bih.biHeight) != h || (bits != 24 && bits != 32)) return 1e9;
    // Rows are padded to four bytes: width 161 at 24 bits gives (3864 + 31) / 32 * 4 = 484 bytes,
    // not 483; width 360 gives exactly 1080.
    const std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
    // Pixels start biSize bytes in, so a header longer than BITMAPINFOHEADER is skipped correctly.
    if (size < bih.biSize + stride * h || bgr.size() != static_cast<std::size_t>(w) * h * 3) return 1e9;
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        // With a positive height the first stored row is the bottom one, so top-down row y comes
        // from stored row h - 1 - y.
        const std::uint8_t *row = dib + bih.biSize + stride * static_cast<std::size_t>(bih.biHeight > 0 ? h - 1 - y : y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(row[x * (bits / 8) + c] - bgr[(static_cast<std::size_t>(y) * w + x) * 3 + c]);
    }
    // Mean per channel on a 0 to 255 scale; callers accept anything below 6 to allow for scaling
    // and colour conversion.
    return sum / (static_cast<double>(w) * h * 3);
}

}  // namespace

// A phone clip: stored 640x360 with a display matrix, shown 360x640 (a width
// 8 past a multiple of 16). The preview size, the snapshot, the quick video
// information and the grabber all see the upright picture ffmpeg shows.
TEST_F(RealGraph, RotatedPhoneClipIsShownUpright) {
    if (!ComIsClassRegistered(CLSID_MediaDet)) GTEST_SKIP() << "libvelorin_media.so has no media detector";
    const std::string stored = dir_->File("stored.mp4"), phone = dir_->File("phone.mp4"), raw = dir_->File("upright.bgr");
    ASSERT_TRUE(MakeMedia(stored, "-f lavfi -i testsrc2=size=640x360:rate=10 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
    // The stream is copied untouched; only the rotate tag is added, so the stored frames stay
    // 640x360.
    ASSERT_TRUE(MakeMedia(phone, "-i '" + stored + "' -c copy -metadata:s:v:0 rotate=90"));
    ASSERT_TRUE(MakeMedia(raw, "-i '" + phone + "' -frames:v 1 -f rawvideo -pix_fmt bgr24"));
    const std::vector<std::uint8_t> upright = ReadFileBytes(raw);
    // ffmpeg applies the rotation, so one bgr24 frame is 360 x 640 x 3 = 691200 bytes.
    ASSERT_EQ(upright.size(), 360u * 640u * 3u) << "ffmpeg turns it upright";

    ASSERT_TRUE(g.RenderFile(phone.c_str()));
    ASSERT_TRUE(g.Pause());
    ASSERT_TRUE(g.WaitForState(State_Paused, 60000));
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(g.GetVideoSize(&w, &h));
    EXPECT_EQ(w, 360);
    EXPECT_EQ(h, 640);
    const std::string bmp = dir_->File("snapshot.bmp");
    ASSERT_TRUE(g.Snapshot(bmp.c_str()));
    const std::vector<std::uint8_t> file = ReadFileBytes(bmp);
    ASSERT_GT(file.size(), 14u);
    // The snapshot skips the 14-byte BMP file header, leaving the packed bitmap BitmapDifference
    // expects.
    EXPECT_LT(BitmapDifference(file.data() + 14, file.size() - 14, upright, 360, 640), 6);

    ComPtr<IMediaDet> det;
    VIDEOINFOHEADER vih{};
    bool hasVideoInfo = false;
    // The quick video information must report the upright shape, 360 wide and 640 high.
    ASSERT_TRUE(SUCCEEDED(brantel::OpenVideoStream(phone.c_str(), CLSCTX_ALL, false, &det, &vih, &hasVideoInfo)));
    ASSERT_TRUE(hasVideoInfo);
    EXPECT_EQ(vih.bmiHeader.biWidth, 360);
    EXPECT_EQ(vih.bmiHeader.biHeight, 640);
    brantel::FrameGrabber grabber;
    grabber.SetDisplayWindow(reinterpret_cast<HWND>(0x321), 360, 640, 0, 0);
    ASSERT_TRUE(SUCCEEDED(grabber.Grab(phone.c_str(), 0.0)));
    EXPECT_LT(BitmapDifference(grabber.Frame().data(), grabber.Frame().size(), upright, 360, 640), 6);
}

// A PAL capture stored 720x576 with pixels flagged for 16:9 (sample aspect
// 64:45), in an MPEG-2 program stream and in MP4: the size stays the
// stored one, the displayed size is 1024x576, and the snapshot is the
// picture ffmpeg shows at that shape.
TEST_F(RealGraph, WidePalPicturesAreSnappedAtTheirDisplayedShape) {
    const struct {
        const char *name, *codec;
    } cases[] = {{"pal169.mpg", "-c:v mpeg2video -q:v 3"}, {"pal169.mp4", "-c:v libx264 -preset ultrafast"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pal = dir_->File(c.name), raw = dir_->File(std::string(c.name) + ".bgr");
        // A sample aspect of 64:45 on 720 stored pixels gives 720 x 64 / 45 = 1024 displayed,
        // hence 1024x576.
        ASSERT_TRUE(MakeMedia(pal, std::string("-f lavfi -i testsrc2=size=720x576:rate=25 -t 1 -vf setsar=64/45 ") +
                                       "-pix_fmt yuv420p " + c.codec));
        // Confirms the container kept the flag, so a failure later is not the encoder dropping it.
        ASSERT_EQ(Probe(pal, "v:0", "sample_aspect_ratio"), "64:45");
        // The reference frame is scaled to 1024x576, the shape ffmpeg displays.
        ASSERT_TRUE(MakeMedia(raw, "-i '" + pal + "' -frames:v 1 -vf scale=1024:576 -f rawvideo -pix_fmt bgr24"));
        const std::vector<std::uint8_t> seen = ReadFileBytes(raw);
        ASSERT_EQ(seen.size(), 1024u * 576u * 3u);

        GraphInstance p;
        ASSERT_TRUE(p.CreateGraph());
        ASSERT_TRUE(p.RenderFile(pal.c_str()));
        ASSERT_TRUE(p.Pause());
        ASSERT_TRUE(p.WaitForState(State_Paused, 60000));
        std::int32_t w = 0, h = 0;
        ASSERT_TRUE(p.GetVideoSize(&w, &h));
        // GetVideoSize reports the stored size while GetDisplaySize applies the aspect.
        EXPECT_EQ(w, 720);
        EXPECT_EQ(h, 576);
        ASSERT_TRUE(p.GetDisplaySize(&w, &h));
        EXPECT_EQ(w, 1024);
        EXPECT_EQ(h, 576);
        const std::string bmp = dir_->File(std::string(c.name) + ".bmp");
        ASSERT_TRUE(p.Snapshot(bmp.c_str()));
        const std::vector<std::uint8_t> file = ReadFileBytes(bmp);
        ASSERT_GT(file.size(), 14u);
        EXPECT_LT(BitmapDifference(file.data() + 14, file.size() - 14, seen, 1024, 576), 6);
    }
}

// The grabber and the quick video information read a stream whose type
// carries its displayed aspect (VIDEOINFOHEADER2) as they read a plain one.
TEST(PictureHeader, PlainAndWithDisplayedAspect) {
    // AvgTimePerFrame is in 100 ns units, so 400000 is 25 frames per second.
    CMediaType plain = MakeVideoType(MEDIASUBTYPE_RGB24, 720, 576, 400000);
    VIDEOINFOHEADER vih{};
    brantel::PictureAspect aspect;
    ASSERT_TRUE(brantel::PictureHeaderOf(plain, &vih, &aspect));
    EXPECT_EQ(vih.bmiHeader.biWidth, 720);
    EXPECT_EQ(vih.AvgTimePerFrame, 400000);
    // With no aspect in the type, the aspect falls back to the stored width and height.
    EXPECT_EQ(aspect.x, 720);  // square pixels: the stored shape
    EXPECT_EQ(aspect.y, 576);

    VIDEOINFOHEADER2 v2{};
    v2.AvgTimePerFrame = 400000;
    v2.dwPictAspectRatioX = 16;
    v2.dwPictAspectRatioY = 9;
    // The bitmap header is copied from the plain type so only the format type and aspect differ
    // between the two cases.
    v2.bmiHeader = reinterpret_cast<const VIDEOINFOHEADER *>(plain.Format())->bmiHeader;
    CMediaType wide = plain;
    wide.SetFormatType(&FORMAT_VideoInfo2);
    std::memcpy(wide.AllocFormatBuffer(sizeof v2), &v2, sizeof v2);
    vih = VIDEOINFOHEADER{};
    // The VIDEOINFOHEADER2 block is read into a plain header, keeping size, bit depth and frame
    // time, while its 16:9 aspect goes to aspect.
    ASSERT_TRUE(brantel::PictureHeaderOf(wide, &vih, &aspect));
    EXPECT_EQ(aspect.x, 16);
    EXPECT_EQ(aspect.y, 9);
    EXPECT_EQ(vih.bmiHeader.biWidth, 720);
    EXPECT_EQ(vih.bmiHeader.biHeight, 576);
    EXPECT_EQ(vih.bmiHeader.biBitCount, 24);
    EXPECT_EQ(vih.AvgTimePerFrame, 400000);

    CMediaType shortBlock = wide;
    // Shrinking the block to a plain header's length leaves it shorter than VIDEOINFOHEADER2, so
    // it must be rejected rather than read past its end.
    shortBlock.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER));   // as long as a plain one: too short
    EXPECT_FALSE(brantel::PictureHeaderOf(shortBlock, &vih));
    // A sound type has no picture header and is rejected.
    CMediaType sound = MakePcmType(2, 44100);
    EXPECT_FALSE(brantel::PictureHeaderOf(sound, &vih));
}
