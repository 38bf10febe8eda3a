// The decoder hands a picture that needs no conversion on by reference to
// a pin that reads planes, and does not convert pictures the pin says its
// pacing would drop. Checked against the packed copies a plain sink gets.
// Also: colour fields read as stored in a file are made sound first.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>

#include "chain.h"
#include "fixtures.h"
#include "mediaff/codec.h"

using namespace mediaff;
using namespace mediaff::fixtures;

namespace {

// One delivered picture: its start time, whether it came as an IPlanarSample, and a hash that both
// delivery paths build over the same packed byte sequence, so the two can be compared directly.
struct Picture {
    REFERENCE_TIME start = 0;
    bool byReference = false;
    std::uint64_t hash = 0;  // over the packed layout's bytes
};

// Folds n bytes into h one byte at a time, xor then multiply. Because h carries over between
// calls, hashing a plane row by row gives the same value as hashing those bytes laid end to end.
std::uint64_t Fnv(std::uint64_t h, const BYTE *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// A sink that answers as a pacing, plane-reading consumer does.
class PlanesSink final : public CBaseFilter {
public:
    using Uses = std::function<bool(REFERENCE_TIME start)>;
    // The reference taken here is the creation reference that PlanarPictures adopts with
    // ComPtr(..., false).
    explicit PlanesSink(Uses uses) : CBaseFilter("PlanesSink", nullptr, &lock_, GUID_NULL), pin_(this), uses_(std::move(uses)) {
        NonDelegatingAddRef();
    }
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    IPin *Pin() { return &pin_; }
    // Returns a copy taken under mu_, because Receive may still be appending from the streaming
    // thread.
    std::vector<Picture> Pictures() {
        std::lock_guard l(mu_);
        return pictures_;
    }
    // Waits until EndOfStream sets ended_. Returns false if that has not happened within 60
    // seconds.
    bool WaitForEnd() {
        std::unique_lock l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(60), [&] { return ended_; });
    }
    int Asked() {
        std::lock_guard l(mu_);
        return asked_;
    }

private:
    // Answers IPictureInput so the decoder can ask about pacing and plane reading. The pin owns no
    // outer object, so QueryInterface, AddRef and Release go straight to the non-delegating
    // versions.
    class InPin final : public CBaseInputPin, public IPictureInput {
    public:
        explicit InPin(PlanesSink *f) : CBaseInputPin("PlanesIn", f, &f->lock_, &f->hr_, u"In"), sink_(f) {}
        STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
        STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
            if (riid == IID_IPictureInput) return GetInterface(static_cast<IPictureInput *>(this), ppv);
            return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
        }
        // Only IYUV is accepted. A null type, a type that does not parse or any other format gets
        // S_FALSE.
        HRESULT CheckMediaType(const CMediaType *mt) override {
            PictureType t;
            return mt && ParsePictureType(*mt, &t) && t.format == PictureFormat::IYUV ? S_OK : S_FALSE;
        }
        // Every question is counted, including those answered S_FALSE. The drop test relies on
        // this count to check that each picture is asked about once.
        STDMETHODIMP UsesPicture(REFERENCE_TIME start, REFERENCE_TIME) override {
            std::lock_guard l(sink_->mu_);
            ++sink_->asked_;
            return sink_->uses_(start) ? S_OK : S_FALSE;
        }
        STDMETHODIMP ReadsPlanes() override { return S_OK; }
        // If the base Receive returns anything other than S_OK, for example because the pin is
        // stopped or flushing, that result is passed back and nothing is recorded.
        STDMETHODIMP Receive(IMediaSample *s) override {
            HRESULT hr = CBaseInputPin::Receive(s);
            if (hr != S_OK) return hr;
            PictureType t;
            ParsePictureType(CurrentMediaType(), &t);
            // Chroma is half size, rounded up: 322x182 gives 161x91, and an odd 33 gives 17.
            const int cw = (t.width + 1) / 2, ch = (t.height + 1) / 2;
            const int widths[3] = {t.width, cw, cw}, heights[3] = {t.height, ch, ch};
            Picture p;
            REFERENCE_TIME end = 0;
            s->GetTime(&p.start, &end);
            p.hash = 1469598103934665603ull;
            ComPtr<IPlanarSample> planar;
            // By reference: each row is hashed over its width only, which skips stride padding.
            // The planes go in Y, planes[1], planes[2] order, so a picture whose pixels match its
            // packed I420 copy hashes equal to it.
            if (SUCCEEDED(s->QueryInterface(IID_IPlanarSample, planar.PutVoid()))) {
                p.byReference = true;
                const BYTE *planes[4];
                LONG strides[4];
                planar->GetPlanes(planes, strides);
                for (int i = 0; i < 3; ++i)
                    for (int y = 0; y < heights[i]; ++y) p.hash = Fnv(p.hash, planes[i] + static_cast<std::ptrdiff_t>(y) * strides[i], widths[i]);
            } else {
                // Copy path: the whole packed buffer up to its actual length is hashed in one
                // call.
                BYTE *data = nullptr;
                s->GetPointer(&data);
                p.hash = Fnv(p.hash, data, static_cast<std::size_t>(s->GetActualDataLength()));
            }
            // The lock is taken only after hashing, so Pictures() and Asked() are not held up by
            // the pixel work.
            std::lock_guard l(sink_->mu_);
            sink_->pictures_.push_back(p);
            return S_OK;
        }
        // Wakes WaitForEnd.
        STDMETHODIMP EndOfStream() override {
            std::lock_guard l(sink_->mu_);
            sink_->ended_ = true;
            sink_->cv_.notify_all();
            return S_OK;
        }

    private:
        PlanesSink *sink_;
    };

    // The filter lock, handed to both the base filter and the pin.
    CCritSec lock_;
    HRESULT hr_ = S_OK;
    InPin pin_;
    Uses uses_;
    // Guards pictures_, ended_ and asked_, separately from the filter lock.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Picture> pictures_;
    bool ended_ = false;
    int asked_ = 0;
};

// Every picture of the file's video, as a plain sink gets it (packed I420).
std::vector<Picture> PackedPictures(const std::string &path) {
    auto chain = BuildChain(path, IsIyuv, IsPcm, SIZE_MAX);
    EXPECT_EQ(chain->result, S_OK);
    // On failure the result is empty, so the callers' size assertions fail rather than the code
    // reading a missing video sink.
    if (chain->result != S_OK || !chain->video) return {};
    EXPECT_EQ(chain->Run(), S_OK);
    EXPECT_TRUE(chain->WaitForEnd());
    std::vector<Picture> out;
    // A plain sink gets packed copies only, so byReference stays false.
    for (const Received &r : chain->video->Samples()) out.push_back({r.start, false, r.hash});
    return out;
}

// The same through a PlanesSink.
std::vector<Picture> PlanarPictures(const std::string &path, PlanesSink::Uses uses, int *asked = nullptr) {
    // Builds the graph by hand: file source, then splitter, then the first video output, then
    // decoder, then PlanesSink.
    ComPtr<IBaseFilter> source = CreateFilter(CLSID_AsyncReader), splitter = CreateFilter(CLSID_FfSplitter),
                        decoder = CreateFilter(CLSID_FfDecoder);
    ComPtr<PlanesSink> sink(new PlanesSink(std::move(uses)), false);
    ComPtr<IFileSourceFilter> fs;
    source->QueryInterface(IID_IFileSourceFilter, fs.PutVoid());
    std::u16string wide = Utf8ToWide(path);
    EXPECT_EQ(fs->Load(wide.c_str(), nullptr), S_OK);
    EXPECT_EQ(Pins(source.Get(), PINDIR_OUTPUT)[0]->Connect(Pins(splitter.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
    // Only the first video pin is connected; every other stream stays unconnected.
    for (auto &pin : Pins(splitter.Get(), PINDIR_OUTPUT)) {
        if (MajorOf(pin.Get()) != MEDIATYPE_Video) continue;
        EXPECT_EQ(pin->Connect(Pins(decoder.Get(), PINDIR_INPUT)[0].Get(), nullptr), S_OK);
        EXPECT_EQ(Pins(decoder.Get(), PINDIR_OUTPUT)[0]->Connect(sink->Pin(), nullptr), S_OK);
        break;
    }
    // Downstream first, so each filter is already paused or running before the filter above it
    // starts delivering.
    IBaseFilter *order[] = {sink.Get(), decoder.Get(), splitter.Get(), source.Get()};
    for (IBaseFilter *f : order) EXPECT_EQ(f->Pause(), S_OK);
    for (IBaseFilter *f : order) EXPECT_EQ(f->Run(0), S_OK);
    EXPECT_TRUE(sink->WaitForEnd());
    // Every pin is disconnected because a connection holds its peer, and without this the filters
    // would keep one another alive.
    for (IBaseFilter *f : order) f->Stop();
    for (IBaseFilter *f : order)
        for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT})
            for (auto &pin : Pins(f, d)) pin->Disconnect();
    if (asked) *asked = sink->Asked();
    return sink->Pictures();
}

}  // namespace

// Pictures by reference are the very pictures a copy would hold; a turned
// source still gets converted copies.
TEST(PicturesByReference, SameAsCopiesAndCopiedWhereTurned) {
    const std::string odd =
        FixtureDir::Get().Make("byref-odd.mp4", "-vf scale=322:182 -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -an", 1.0);
    ASSERT_FALSE(odd.empty());
    // turned.mp4 rewraps odd.mp4's stream unchanged (-c copy) and adds only a rotation, so its
    // pixels are the same but the decoder must still hand over converted copies.
    struct Case { const char *name, *options; bool byReference; } cases[] = {
        {"odd.mp4", "", true},
        {"turned.mp4", "-c copy -metadata:s:v:0 rotate=90", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empty options mean the odd-sized file is used as it is.
        const std::string path = *c.options ? FixtureDir::Get().Make(std::string("byref-") + c.name, c.options, 1.0, "-i '" + odd + "'") : odd;
        ASSERT_FALSE(path.empty());
        const auto packed = PackedPictures(path);
        // Accepting every picture means all of them are delivered.
        const auto planar = PlanarPictures(path, [](REFERENCE_TIME) { return true; });
        ASSERT_EQ(planar.size(), packed.size());
        ASSERT_EQ(packed.size(), 25u);
        for (std::size_t i = 0; i < packed.size(); ++i) {
            EXPECT_EQ(planar[i].start, packed[i].start) << i;
            EXPECT_EQ(planar[i].hash, packed[i].hash) << i;
            EXPECT_EQ(planar[i].byReference, c.byReference) << i;
        }
    }
}

// A picture the consumer says it would drop is never delivered; the others
// come as they would have.
TEST(PicturesByReference, PicturesTheConsumerDropsAreNotDelivered) {
    // Two seconds of 25 fps give 50 pictures. B-frames (-bf 2) make decode order differ from
    // presentation order, so dropped pictures sit between ones that are still needed as
    // references.
    const std::string path =
        FixtureDir::Get().Make("byref-drop.mp4", "-c:v libx264 -preset ultrafast -g 12 -bf 2 -pix_fmt yuv420p -an", 2.0);
    ASSERT_FALSE(path.empty());
    const auto packed = PackedPictures(path);
    ASSERT_EQ(packed.size(), 50u);
    // Every third picture only (25 fps: 120 ms apart).
    auto uses = [](REFERENCE_TIME start) { return (start / 400000) % 3 == 0; };
    int asked = 0;
    const auto planar = PlanarPictures(path, uses, &asked);
    // Every picture is asked about exactly once, whether it is kept or dropped.
    EXPECT_EQ(asked, 50);
    // Expected: the packed pictures filtered by the same rule. At 400000 per picture, start 0 is
    // kept, 400000 and 800000 are dropped, and 1200000 is kept. Equal hashes show that skipping
    // conversion does not change the pictures that are kept.
    std::vector<Picture> want;
    for (const Picture &p : packed)
        if (uses(p.start)) want.push_back(p);
    ASSERT_EQ(planar.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(planar[i].start, want[i].start) << i;
        EXPECT_EQ(planar[i].hash, want[i].hash) << i;
    }
}

// A file's colour atom is copied into the frame as stored: a number outside
// an enum's range reads as unspecified before anything looks at it, and the
// values the enums know are kept.
TEST(ColourFields, NumbersOutsideTheirEnumsReadAsUnspecified) {
    FramePtr frame = MakeFrame();
    ASSERT_TRUE(frame);
    // Copies an int's bytes into the enum field, so numbers outside the enum can be placed there.
    auto store = [](auto &field, int value) { std::memcpy(&field, &value, sizeof(int)); };
    static_assert(sizeof(AVColorPrimaries) == sizeof(int));
    store(frame->color_primaries, 205);
    store(frame->color_trc, -3);
    // AVCOL_SPC_NB lies just past the last valid value, so it is out of range too.
    store(frame->colorspace, AVCOL_SPC_NB);
    store(frame->color_range, 77);
    // An in-range location must come through unchanged.
    store(frame->chroma_location, AVCHROMA_LOC_TOPLEFT);
    SanitizeColours(frame.get());
    EXPECT_EQ(frame->color_primaries, AVCOL_PRI_UNSPECIFIED);
    EXPECT_EQ(frame->color_trc, AVCOL_TRC_UNSPECIFIED);
    EXPECT_EQ(frame->colorspace, AVCOL_SPC_UNSPECIFIED);
    EXPECT_EQ(frame->color_range, AVCOL_RANGE_UNSPECIFIED);
    EXPECT_EQ(frame->chroma_location, AVCHROMA_LOC_TOPLEFT);
    // High values the enums do know are kept, which shows that sanitizing does more than cap at a
    // low bound.
    frame->color_primaries = AVCOL_PRI_EBU3213;
    frame->color_trc = AVCOL_TRC_ARIB_STD_B67;
    frame->colorspace = AVCOL_SPC_ICTCP;
    frame->color_range = AVCOL_RANGE_JPEG;
    SanitizeColours(frame.get());
    EXPECT_EQ(frame->color_primaries, AVCOL_PRI_EBU3213);
    EXPECT_EQ(frame->color_trc, AVCOL_TRC_ARIB_STD_B67);
    EXPECT_EQ(frame->colorspace, AVCOL_SPC_ICTCP);
    EXPECT_EQ(frame->color_range, AVCOL_RANGE_JPEG);
}
