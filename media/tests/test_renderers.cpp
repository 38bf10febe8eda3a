// The stock video renderer: the kept picture and the video surface.
#include <gtest/gtest.h>

#include <thread>

#include "harness.h"

using namespace mediatest;

namespace {

// Keeps every setting under one mutex, because the renderer may call it from its streaming thread
// while the test reads it. Present records each picture it is given.
class RecordingSurface final : public platform::VideoSurface {
public:
    void SetOwner(HWND owner) override { std::lock_guard<std::mutex> g(m); owner_ = owner; }
    HWND Owner() const override { std::lock_guard<std::mutex> g(m); return owner_; }
    void SetVisible(bool v) override { std::lock_guard<std::mutex> g(m); visible_ = v; }
    bool Visible() const override { std::lock_guard<std::mutex> g(m); return visible_; }
    void SetGeometry(int l, int t, int w, int h) override { std::lock_guard<std::mutex> g(m); rect_ = RECT{l, t, l + w, t + h}; }
    RECT Geometry() const override { std::lock_guard<std::mutex> g(m); return rect_; }
    void Present(const platform::VideoPicture &p) override {
        std::lock_guard<std::mutex> g(m);
        pictures.push_back(p);
    }
    // Public so that a test can hold the lock while it reads pictures directly.
    mutable std::mutex m;
    std::vector<platform::VideoPicture> pictures;
private:
    HWND owner_ = nullptr;
    bool visible_ = false;
    RECT rect_;
};

// Accepts every window and reports a 320x240 client area. last lets a test reach the surface the
// renderer asked for.
class RecordingWindows final : public platform::WindowSystem {
public:
    bool PostMessage(HWND, UINT, WPARAM, LPARAM) override { return true; }
    bool GetClientRect(HWND, RECT *r) override { *r = RECT{0, 0, 320, 240}; return true; }
    bool IsWindow(HWND) override { return true; }
    // The caller owns the surface; last is a pointer that does not own it and is valid only while
    // that owner lives.
    std::unique_ptr<platform::VideoSurface> CreateVideoSurface() override {
        auto s = std::make_unique<RecordingSurface>();
        last = s.get();
        return s;
    }
    RecordingSurface *last = nullptr;
};

struct DibCase {
    const char *name;
    GUID subtype;
    int width, height;   // height < 0: top-down input
};

// gtest uses this overload to print a failing parameter by its name.
void PrintTo(const DibCase &c, std::ostream *os) { *os << c.name; }

// Paused, the renderer keeps the picture it was given: same pixels as a
// bottom-up DIB with a 40-byte header, rows padded to 4 bytes.
class VideoRendererDib : public ::testing::TestWithParam<DibCase> {};

}  // namespace

TEST_P(VideoRendererDib, KeepsTheCurrentPictureAsABottomUpDib) {
    const DibCase c = GetParam();
    const int rows = c.height < 0 ? -c.height : c.height;
    // RGB24 has 3 bytes per pixel; every other subtype used here is taken as 4.
    const int bpp = c.subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
    // DIB rows are rounded up to whole 32-bit words. For width 3 at 24 bpp: 72 bits gives
    // (72+31)/32 = 3 words = 12 bytes, which is 9 pixel bytes plus 3 padding bytes.
    const int stride = ((c.width * bpp * 8 + 31) / 32) * 4;
    std::vector<BYTE> px(static_cast<std::size_t>(stride) * rows);
    // The value y*16+x, padding included, makes each row differ, so a wrong row order or flip
    // shows up in the compare.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < stride; ++x) px[static_cast<std::size_t>(y * stride + x)] = static_cast<BYTE>(y * 16 + x);

    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(c.subtype, c.width, c.height)});
    ComPtr<IBaseFilter> vr;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, vr.PutVoid()), S_OK);
    Chain chain({src.Filter(), vr.Get()});
    ASSERT_TRUE(chain.connected);
    chain.Pause();
    // Push runs on its own thread because delivery to a paused renderer may not return until the
    // graph stops. That is why it is joined only after Stop.
    std::thread pusher([&] { out->Push(px, 0, 1); });
    OAFilterState s;
    // GetState waits until the pause completes, that is, until the renderer holds the pushed
    // sample.
    ASSERT_EQ(chain.control->GetState(5000, &s), S_OK);
    ComPtr<IBasicVideo> bv;
    chain.graph.As(IID_IBasicVideo, &bv);
    long size = 0;
    ASSERT_EQ(bv->GetCurrentImage(&size, nullptr), S_OK);
    ASSERT_EQ(size, static_cast<long>(40 + px.size()));
    // A buffer one byte short must be refused with E_OUTOFMEMORY.
    long small = size - 1;
    // Rounds the byte size up to whole longs.
    std::vector<long> dib(static_cast<std::size_t>(size + 3) / 4);
    EXPECT_EQ(bv->GetCurrentImage(&small, dib.data()), E_OUTOFMEMORY);
    ASSERT_EQ(bv->GetCurrentImage(&size, dib.data()), S_OK);
    const BYTE *b = reinterpret_cast<const BYTE *>(dib.data());
    BITMAPINFOHEADER h;
    std::memcpy(&h, b, sizeof h);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, c.width);
    // A positive height means bottom-up, so even top-down input comes back bottom-up.
    EXPECT_EQ(h.biHeight, rows);
    EXPECT_EQ(h.biBitCount, bpp * 8);
    EXPECT_EQ(h.biSizeImage, px.size());
    // Each DIB row is compared with its source row; for top-down input, the first DIB row is the
    // last source row.
    for (int y = 0; y < rows; ++y) {
        const int srcRow = c.height < 0 ? rows - 1 - y : y;   // top-down input is turned
        EXPECT_EQ(0, std::memcmp(b + 40 + y * stride, px.data() + srcRow * stride, static_cast<std::size_t>(stride))) << "row " << y;
    }
    chain.Stop();
    pusher.join();
}

// The name lambda makes gtest name each instance after the case, such as rgb24_padded_rows.
INSTANTIATE_TEST_SUITE_P(Formats, VideoRendererDib,
                         ::testing::Values(DibCase{"rgb32_topdown", MEDIASUBTYPE_RGB32, 4, -3},
                                           DibCase{"rgb32_bottomup", MEDIASUBTYPE_RGB32, 2, 2},
                                           DibCase{"rgb24_padded_rows", MEDIASUBTYPE_RGB24, 3, 2},
                                           DibCase{"rgb24_topdown", MEDIASUBTYPE_RGB24, 5, -4}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VideoRenderer, RefusesWhatItCannotShow) {
    ComPtr<IBaseFilter> vr;
    CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, vr.PutVoid());
    ComPtr<IPin> in = FirstPin(vr.Get(), PINDIR_INPUT);
    // Each of the following types must be refused: zero width, a width of 100000, YV12 rather than
    // RGB, no format block, and RGB32 with a bit count of 24.
    CMediaType zero = MakeVideoType(MEDIASUBTYPE_RGB32, 0, 10);
    CMediaType huge = MakeVideoType(MEDIASUBTYPE_RGB32, 100000, 10);
    CMediaType yuv = MakeVideoType(MEDIASUBTYPE_YV12, 16, 16);
    CMediaType noFormat = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16);
    noFormat.ResetFormatBuffer();
    CMediaType wrongBits = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16);
    GetBitmapHeader(&wrongBits)->biBitCount = 24;
    for (CMediaType *mt : {&zero, &huge, &yuv, &noFormat, &wrongBits}) EXPECT_EQ(in->QueryAccept(mt), S_FALSE) << MediaTypeText(mt);
    // A top-down RGB24 type, given by its negative height, is accepted.
    CMediaType ok = MakeVideoType(MEDIASUBTYPE_RGB24, 16, -16);
    EXPECT_EQ(in->QueryAccept(&ok), S_OK);
}

TEST(VideoRenderer, PresentsOnItsSurfaceOnlyWhileVisible) {
    RecordingWindows windows;
    // The window system is installed before the renderer is made, because the renderer makes its
    // surface when it is created. It is removed only after the inner scope has released the
    // renderer.
    platform::InstallWindowSystem(&windows);
    {
        FakeSource src;
        FakeOutputPin *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2)});
        ComPtr<IBaseFilter> vr;
        ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, vr.PutVoid()), S_OK);
        RecordingSurface *surface = windows.last;
        ASSERT_NE(surface, nullptr);
        Chain chain({src.Filter(), vr.Get()});
        ComPtr<IVideoWindow> vw;
        chain.graph.As(IID_IVideoWindow, &vw);
        const HWND owner = reinterpret_cast<HWND>(0x99);
        vw->put_Owner(ToOAHWND(owner));
        vw->SetWindowPosition(10, 20, 160, 120);
        EXPECT_EQ(surface->Owner(), owner);
        EXPECT_EQ(surface->Geometry().left, 10);
        // The bottom is the top plus the height: 20 + 120 = 140.
        EXPECT_EQ(surface->Geometry().bottom, 140);

        // Bottom-up input: the first row in memory is the bottom of the picture.
        std::vector<BYTE> px = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 4, 4, 4, 0};
        // The first push happens while the window is still invisible.
        chain.Run();
        ASSERT_EQ(out->Push(px, 0, 1), S_OK);
        EXPECT_TRUE(surface->pictures.empty());   // invisible: nothing painted
        vw->put_Visible(OATRUE);                  // shows the kept picture at once
        ASSERT_EQ(out->Push(px, 1, 2), S_OK);
        std::lock_guard<std::mutex> g(surface->m);
        // Two pictures: the kept one, shown when the window became visible, and the one from the
        // second push.
        ASSERT_EQ(surface->pictures.size(), 2u);
        const auto &p = surface->pictures.back();
        EXPECT_EQ(p.width, 2);
        EXPECT_EQ(p.height, 2);
        // Memory holds the bottom row (1s then 2s) first, so the top row, which starts with 3,
        // comes out first and pixels[8] starts the bottom row. The fourth byte becomes 0xFF even
        // though the input had 0.
        EXPECT_EQ(p.pixels[0], 3);      // top row first
        EXPECT_EQ(p.pixels[3], 0xFF);   // opaque
        EXPECT_EQ(p.pixels[8], 1);
    }
    platform::InstallWindowSystem(nullptr);
}

namespace {
// The type of the same picture with its displayed aspect (VIDEOINFOHEADER2).
CMediaType WithAspect(const CMediaType &plain, DWORD x, DWORD y) {
    // Reads plain's format block as VIDEOINFOHEADER. The copied fields keep the stored size, and
    // only the aspect ratio is new.
    const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(plain.pbFormat);
    VIDEOINFOHEADER2 v2{};
    v2.rcSource = vih->rcSource;
    v2.rcTarget = vih->rcTarget;
    v2.AvgTimePerFrame = vih->AvgTimePerFrame;
    v2.dwPictAspectRatioX = x;
    v2.dwPictAspectRatioY = y;
    v2.bmiHeader = vih->bmiHeader;
    // The copy keeps the major and sub type; only the format type and its block are replaced.
    CMediaType mt = plain;
    mt.SetFormatType(&FORMAT_VideoInfo2);
    std::memcpy(mt.AllocFormatBuffer(sizeof v2), &v2, sizeof v2);
    return mt;
}
}  // namespace

// Pixels that are not square (a 72x57 stand-in for a PAL picture seen 16:9)
// are fitted into the window at their displayed shape, centred; square
// pixels fill the window as the caller sized it. The kept picture stays at
// its stored size.
TEST(VideoRenderer, FitsPicturesOfWidePixelsAtTheirDisplayedShape) {
    RecordingWindows windows;
    platform::InstallWindowSystem(&windows);
    {
        // Stored as 72x57 but shown at 16:9.
        const CMediaType pal = WithAspect(MakeVideoType(MEDIASUBTYPE_RGB32, 72, 57), 16, 9);
        FakeSource src;
        FakeOutputPin *out = src.AddPin({pal});
        ComPtr<IBaseFilter> vr;
        ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, vr.PutVoid()), S_OK);
        RecordingSurface *surface = windows.last;
        ASSERT_NE(surface, nullptr);
        ComPtr<IPin> in = FirstPin(vr.Get(), PINDIR_INPUT);
        EXPECT_EQ(in->QueryAccept(&pal), S_OK);
        Chain chain({src.Filter(), vr.Get()});
        ASSERT_TRUE(chain.connected);
        ComPtr<IVideoWindow> vw;
        chain.graph.As(IID_IVideoWindow, &vw);
        auto geometry = [&] {
            const RECT r = surface->Geometry();
            return std::vector<long>{r.left, r.top, r.right - r.left, r.bottom - r.top};
        };
        // At 16:9 a 250-wide picture is 250*9/16 = 140.6 high, rounded to 141. Centred in 200
        // rows, that leaves (200-141)/2 = 29 rows above.
        vw->SetWindowPosition(10, 20, 250, 200);   // 5:4, as sized for the stored shape
        EXPECT_EQ(geometry(), (std::vector<long>{10, 20 + 29, 250, 141}));   // 250 x 140.6, bars above and below
        // At 180 high, 16:9 needs 180*16/9 = 320 wide, centred as (400-320)/2 = 40.
        vw->SetWindowPosition(0, 0, 400, 180);     // wider than 16:9
        EXPECT_EQ(geometry(), (std::vector<long>{40, 0, 320, 180}));
        long l = 0, t = 0, w = 0, h = 0;
        vw->GetWindowPosition(&l, &t, &w, &h);
        EXPECT_EQ(w, 400);   // the window is where the caller put it
        ComPtr<IBasicVideo> bv;
        chain.graph.As(IID_IBasicVideo, &bv);
        EXPECT_EQ(bv->GetVideoSize(&w, &h), S_OK);
        // GetVideoSize reports the stored size, not the displayed one.
        EXPECT_EQ(w, 72);
        EXPECT_EQ(h, 57);

        // A format change to square pixels fills the window again.
        ASSERT_EQ(chain.Run(), S_OK);
        ComPtr<IMemInputPin> input;
        in.As(IID_IMemInputPin, &input);
        IMediaSample *sample = nullptr;
        // The sample comes from the source's allocator, carries the new type itself, and goes
        // straight to the renderer's input. 4x3 pixels at 4 bytes each are 48 bytes.
        ASSERT_EQ(out->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
        CMediaType square = MakeVideoType(MEDIASUBTYPE_RGB32, 4, 3);
        sample->SetMediaType(&square);
        sample->SetActualDataLength(48);
        REFERENCE_TIME t0 = 0, t1 = 1;
        sample->SetTime(&t0, &t1);
        EXPECT_EQ(input->Receive(sample), S_OK);
        sample->Release();
        // Square pixels fill the whole 400x180 the caller set.
        EXPECT_EQ(geometry(), (std::vector<long>{0, 0, 400, 180}));
        chain.Stop();
    }
    platform::InstallWindowSystem(nullptr);
}

TEST(VideoRenderer, FollowsAFormatChangeCarriedByASample) {
    FakeSource src;
    FakeOutputPin *out = src.AddPin({MakeVideoType(MEDIASUBTYPE_RGB32, 2, 2)});
    ComPtr<IBaseFilter> vr;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, vr.PutVoid()), S_OK);
    Chain chain({src.Filter(), vr.Get()});
    ASSERT_EQ(chain.Run(), S_OK);
    ComPtr<IMemInputPin> input;
    FirstPin(vr.Get(), PINDIR_INPUT).As(IID_IMemInputPin, &input);
    // Takes a buffer, sets its length and times, attaches a type if one is given, delivers it to
    // the renderer's input and returns what Receive returned.
    auto send = [&](CMediaType *type, long bytes) {
        IMediaSample *s = nullptr;
        EXPECT_EQ(out->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
        s->SetActualDataLength(bytes);
        REFERENCE_TIME t0 = 0, t1 = 1;
        s->SetTime(&t0, &t1);
        if (type) s->SetMediaType(type);
        HRESULT hr = input->Receive(s);
        s->Release();
        return hr;
    };
    CMediaType bigger = MakeVideoType(MEDIASUBTYPE_RGB32, 4, 3);
    // A 4x3 RGB32 picture is 48 bytes, and the renderer adopts this new type.
    ASSERT_EQ(send(&bigger, 48), S_OK);
    ComPtr<IBasicVideo> bv;
    chain.graph.As(IID_IBasicVideo, &bv);
    long w = 0, h = 0, size = 0;
    EXPECT_EQ(bv->GetVideoSize(&w, &h), S_OK);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(bv->GetCurrentImage(&size, nullptr), S_OK);
    EXPECT_EQ(size, 40 + 48);
    CMediaType yuv = MakeVideoType(MEDIASUBTYPE_YV12, 4, 4);
    // YV12 is refused in a sample as it is in a connection, and the 4x3 picture stays current.
    EXPECT_EQ(send(&yuv, 24), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(send(nullptr, 10), S_OK);   // too short for the picture: dropped, the last one stays
    EXPECT_EQ(bv->GetCurrentImage(&size, nullptr), S_OK);
    EXPECT_EQ(size, 40 + 48);
    // A seek's flush: the picture of the old position is no current image
    // any more, until the first one of the new position arrives.
    ComPtr<IPin> in = FirstPin(vr.Get(), PINDIR_INPUT);
    // Begin and end flush, as a seek does.
    in->BeginFlush();
    in->EndFlush();
    // E_UNEXPECTED means there is no current picture.
    EXPECT_EQ(bv->GetCurrentImage(&size, nullptr), E_UNEXPECTED);
    // A 48-byte sample with no type uses the current 4x3 type and becomes the current picture
    // again.
    ASSERT_EQ(send(nullptr, 48), S_OK);
    EXPECT_EQ(bv->GetCurrentImage(&size, nullptr), S_OK);
    chain.Stop();
}
