// The converters that intelligent connection inserts: the Colour Space
// Converter between uncompressed picture layouts (swscale) and the audio
// format converter between PCM formats (swresample).
#include <atomic>
#include <cstring>
#include <vector>

#include "media/transform.h"
#include "mediaff/codec.h"
#include "mediaff/filters.h"
#include "mediaff/mediatypes.h"

namespace mediaff {

namespace {

// Offered output layouts, the ones renderers and the encoder ask for first.
const PictureFormat kColourOrder[] = {
    PictureFormat::RGB32, PictureFormat::RGB24, PictureFormat::YUY2, PictureFormat::RGB565, PictureFormat::RGB555,
    PictureFormat::IYUV,  PictureFormat::YV12,  PictureFormat::NV12, PictureFormat::UYVY,   PictureFormat::YVYU,
};

// A transform filter that converts between picture layouts without changing size; its
// IFieldControl calls are forwarded to the filter feeding its input, and when fields are kept
// there it converts each field on its own.
class ColourConverter final : public CTransformFilter, public IFieldControl {
public:
    ColourConverter(LPUNKNOWN outer, HRESULT *) : CTransformFilter("ColourSpaceConverter", outer, CLSID_Colour) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
        // IFieldControl is answered here; every other interface goes to the base class.
        if (riid == IID_IFieldControl) return GetInterface(static_cast<IFieldControl *>(this), ppv);
        return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    // Between a decoder and an encoder the converter passes the question
    // on, and converts kept fields one at a time.
    STDMETHODIMP GetFieldOrder(LONG *order) override {
        // Reports progressive unless an upstream filter answers, in which case its answer and its
        // result are returned instead.
        if (!order) return E_POINTER;
        *order = FieldOrder_Progressive;
        ComPtr<IFieldControl> up = Upstream();
        return up ? up->GetFieldOrder(order) : S_OK;
    }
    STDMETHODIMP SetKeepFields(BOOL keep) override {
        ComPtr<IFieldControl> up = Upstream();
        const HRESULT hr = up ? up->SetKeepFields(keep) : S_OK;
        // Fields are split only when an upstream filter exists, keeping was asked for and the
        // upstream call succeeded.
        keepFields_ = up && keep && SUCCEEDED(hr);
        return hr;
    }

    // Any type ParsePictureType can read is accepted as input.
    HRESULT CheckInputType(const CMediaType *in) override {
        PictureType t;
        return in && ParsePictureType(*in, &t) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The list depends on the connected input. For a YUY2 input with an aspect, indices 0 to 8 are
    // the other nine layouts with that aspect (RGB32 first) and 9 to 17 are the same without it;
    // with no aspect, only 0 to 8 exist.
    HRESULT GetMediaType(int i, CMediaType *out) override {
        if (i < 0) return E_INVALIDARG;
        if (!InputPin() || !InputPin()->IsConnected()) return E_UNEXPECTED;
        PictureType in;
        if (!ParsePictureType(InputPin()->CurrentMediaType(), &in)) return E_UNEXPECTED;
        // The displayed aspect passes through: offered with it first, then
        // as plain types for consumers that take only those.
        const bool shaped = in.aspectX > 0 && in.aspectY > 0;
        // k counts offers across both passes, so the second pass continues the numbering of the
        // first.
        for (int pass = shaped ? 0 : 1, k = 0; pass < 2; ++pass) {
            for (PictureFormat f : kColourOrder) {
                if (f == in.format) continue;  // offering the input's own layout is of no use
                if (k++ == i) {
                    *out = pass == 0 ? MakePictureType2(f, in.width, in.height, in.avgTimePerFrame, in.aspectX, in.aspectY)
                                     : MakePictureType(f, in.width, in.height, in.avgTimePerFrame);
                    return S_OK;
                }
            }
        }
        // Reached once i is past every offer in both passes.
        return VFW_S_NO_MORE_ITEMS;
    }
    HRESULT CheckTransform(const CMediaType *in, const CMediaType *out) override {
        PictureType a, b;
        if (!in || !out || !ParsePictureType(*in, &a) || !ParsePictureType(*out, &b)) return VFW_E_TYPE_NOT_ACCEPTED;
        // Only the width and height must match; any layout pair is allowed.
        return a.width == b.width && a.height == b.height ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType *mt) override {
        PictureType t;
        if (!ParsePictureType(*mt, &t)) return VFW_E_TYPE_NOT_ACCEPTED;
        (dir == PINDIR_INPUT ? in_ : out_) = t;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator *alloc, ALLOCATOR_PROPERTIES *req) override {
        ALLOCATOR_PROPERTIES want = *req, got{};
        // One whole output picture must fit in each buffer.
        const long size = static_cast<long>(LayoutOf(out_.format, out_.width, out_.height).imageSize);
        want.cbBuffer = std::max(req->cbBuffer, size);
        want.cBuffers = std::max(req->cBuffers, 2L);
        want.cbAlign = std::max(req->cbAlign, 1L);
        HRESULT hr = alloc->SetProperties(&want, &got);
        if (FAILED(hr)) return hr;
        // E_FAIL when the allocator granted less than one picture, since Transform would then drop
        // every sample.
        return got.cbBuffer >= size ? S_OK : E_FAIL;
    }
    HRESULT Transform(IMediaSample *in, IMediaSample *out) override {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // Sizes come from the negotiated types, not from the samples, so the checks below compare
        // each buffer against a full picture.
        const std::size_t inSize = LayoutOf(in_.format, in_.width, in_.height).imageSize;
        const std::size_t outSize = LayoutOf(out_.format, out_.width, out_.height).imageSize;
        if (!src || !dst || static_cast<std::size_t>(in->GetActualDataLength()) < inSize || static_cast<std::size_t>(out->GetSize()) < outSize)
            return S_FALSE;  // a short picture is dropped, not read past its end
        std::uint8_t *sd[4], *dd[4];
        int sl[4], dl[4];
        PlanesOfPicture(in_, src, sd, sl);
        PlanesOfPicture(out_, dst, dd, dl);
        // Fields are used only when they were asked for, the picture is not scaled vertically, and
        // the height is a multiple of 4, so each field's height is even: 480 rows give two fields
        // of 240.
        const bool fields = keepFields_ && in_.height % 4 == 0 && in_.height == out_.height;
        for (int field = 0; field < (fields ? 2 : 1); ++field) {
            // Fields: every other row of both pictures, at half the height.
            std::uint8_t *fs[4] = {}, *fd[4] = {};
            int fsl[4] = {}, fdl[4] = {};
            for (int i = 0; i < 4; ++i) {
                // Field 1 starts one row down, and the doubled stride skips the other field's
                // rows: with a 1280-byte stride it starts at byte 1280 and steps 2560.
                if (sd[i]) fs[i] = sd[i] + static_cast<std::ptrdiff_t>(field) * sl[i], fsl[i] = fields ? 2 * sl[i] : sl[i];
                if (dd[i]) fd[i] = dd[i] + static_cast<std::ptrdiff_t>(field) * dl[i], fdl[i] = fields ? 2 * dl[i] : dl[i];
            }
            const int inH = fields ? in_.height / 2 : in_.height, outH = fields ? out_.height / 2 : out_.height;
            // A failed conversion drops the picture in the same way as a short one.
            if (!converter_.ConvertPackedToPlanes(fs, fsl, in_.format, in_.width, inH, out_.format, out_.width, outH, fd, fdl))
                return S_FALSE;
        }
        // The length is always a full output picture.
        out->SetActualDataLength(static_cast<long>(outSize));
        return S_OK;
    }

private:
    // Follows the input pin to its peer's filter and asks that filter for IFieldControl; the
    // result is empty when unconnected or when the filter lacks the interface.
    ComPtr<IFieldControl> Upstream() {
        ComPtr<IFieldControl> fields;
        ComPtr<IPin> peer;
        if (!InputPin() || FAILED(InputPin()->ConnectedTo(peer.PutAddr())) || !peer) return fields;
        PIN_INFO info{};
        if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return fields;
        ComPtr<IBaseFilter> filter;
        // Attach takes over the reference QueryPinInfo added to pFilter, so it is released when
        // filter goes out of scope.
        filter.Attach(info.pFilter);
        filter->QueryInterface(IID_IFieldControl, fields.PutVoid());
        return fields;
    }

    PictureType in_, out_;
    PictureConverter converter_;
    std::atomic<bool> keepFields_{false};  // set while stopped, read while streaming
};

// Rates offered after the input's own, in this order, first for stereo and then for mono.
const int kRates[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000, 88200, 96000};

// Converts PCM to 16-bit integer samples (32-bit is allowed when the input is deeper), possibly
// changing channels and rate. Receive is overridden, so each input sample may produce any number
// of output samples through DeliverPending.
class AudioFormatConverter final : public CTransformFilter {
public:
    AudioFormatConverter(LPUNKNOWN outer, HRESULT *) : CTransformFilter("AudioConverter", outer, CLSID_ACMWrapper) {}

    HRESULT CheckInputType(const CMediaType *in) override {
        PcmType p;
        // The input must also map to a sample format the resampler knows.
        return in && ParsePcmType(*in, &p) && SampleFormatOf(p) != AV_SAMPLE_FMT_NONE ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int i, CMediaType *out) override {
        if (i < 0) return E_INVALIDARG;
        if (!InputPin() || !InputPin()->IsConnected()) return E_UNEXPECTED;
        PcmType in;
        if (!ParsePcmType(InputPin()->CurrentMediaType(), &in)) return E_UNEXPECTED;
        // Most useful first: the same sound as 16-bit, then stereo, then
        // stereo and mono at the usual rates. Sound deeper than 16 bits is
        // offered as 32-bit first at each, for a consumer that keeps depth.
        std::vector<std::pair<int, int>> list;
        // Skips a pair that is already listed, so the input's own rate is not offered twice.
        auto add = [&](int ch, int rate) {
            for (auto &e : list)
                if (e.first == ch && e.second == rate) return;
            list.emplace_back(ch, rate);
        };
        add(in.channels, in.sampleRate);
        add(2, in.sampleRate);
        for (int r : kRates) add(2, r);
        add(1, in.sampleRate);
        for (int r : kRates) add(1, r);
        // Deep input doubles every entry: an even index is 32-bit and an odd index is 16-bit.
        const std::size_t widths = in.bitsPerSample > 16 ? 2 : 1;
        if (static_cast<std::size_t>(i) >= list.size() * widths) return VFW_S_NO_MORE_ITEMS;
        // For 24-bit, 6-channel, 48000 Hz input: i=0 is 6 channels at 48000 in 32-bit, i=1 the
        // same in 16-bit, and i=2 is stereo at 48000 in 32-bit; 48000 is not repeated from kRates.
        const auto &[channels, rate] = list[static_cast<std::size_t>(i) / widths];
        const bool deep = widths == 2 && i % 2 == 0;
        *out = MakePcmMediaType(channels, rate, deep ? 32 : 16, channels == in.channels ? in.channelMask : 0);
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType *in, const CMediaType *out) override {
        PcmType a, b;
        if (!in || !out || !ParsePcmType(*in, &a) || !ParsePcmType(*out, &b)) return VFW_E_TYPE_NOT_ACCEPTED;
        // The output must be integer samples at a rate from 4000 to 192000 Hz.
        if (b.isFloat || b.sampleRate < 4000 || b.sampleRate > 192000) return VFW_E_TYPE_NOT_ACCEPTED;
        // A 32-bit output is allowed only when the input has more than 16 bits.
        if (b.bitsPerSample != 16 && !(b.bitsPerSample == 32 && a.bitsPerSample > 16)) return VFW_E_TYPE_NOT_ACCEPTED;
        return SampleFormatOf(a) != AV_SAMPLE_FMT_NONE ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType *mt) override {
        PcmType p;
        if (!ParsePcmType(*mt, &p)) return VFW_E_TYPE_NOT_ACCEPTED;
        (dir == PINDIR_INPUT ? in_ : out_) = p;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator *alloc, ALLOCATOR_PROPERTIES *req) override {
        ALLOCATOR_PROPERTIES want = *req, got{};
        // A quarter second of output: stereo 16-bit at 48000 Hz gives 12000 × 2 × 2 = 48000 bytes.
        long quarter = static_cast<long>(out_.sampleRate / 4) * out_.channels * (out_.bitsPerSample / 8);
        // 8192 bytes is the smallest buffer asked for, whatever the format.
        want.cbBuffer = std::max({req->cbBuffer, quarter, 8192L});
        want.cBuffers = std::max(req->cBuffers, 4L);
        want.cbAlign = std::max(req->cbAlign, 1L);
        return alloc->SetProperties(&want, &got);
    }
    HRESULT StartStreaming() override {
        // The speakers the type names, so that 2.1's LFE or quad's rear
        // channels are mixed as what they are.
        AVChannelLayout layout{};
        ChannelLayoutOf(in_, &layout);
        // A failure to open refuses to run, rather than failing each sample.
        int err = swr_.Open(SampleFormatOf(in_), layout, in_.sampleRate, out_.channels, out_.sampleRate, SampleFormatOf(out_));
        av_channel_layout_uninit(&layout);
        // Timing and the discontinuity flag restart with each run.
        next_ = AV_NOPTS_VALUE;
        discontinuity_ = true;
        return err < 0 ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
    }
    HRESULT StopStreaming() override {
        swr_.Reset();
        return S_OK;
    }
    HRESULT Receive(IMediaSample *in) override {
        BYTE *src = nullptr;
        in->GetPointer(&src);
        // Bytes per frame of all channels: 4 for 16-bit stereo.
        const int inBlock = in_.channels * in_.bitsPerSample / 8;
        const long len = in->GetActualDataLength();
        // A sample shorter than one frame is ignored.
        if (!src || len < inBlock) return S_OK;
        REFERENCE_TIME start = 0, end = 0;
        REFERENCE_TIME t = next_;
        // Samples the resampler still holds come out first, so their time is moved earlier: 480
        // held samples at 48000 Hz move t back by 480 × UNITS / 48000 = 100000.
        if (SUCCEEDED(in->GetTime(&start, &end))) t = start - av_rescale(swr_.Delay(), UNITS, out_.sampleRate);
        if (t == AV_NOPTS_VALUE) t = 0;
        if (in->IsDiscontinuity() == S_OK) discontinuity_ = true;
        pending_.clear();
        const std::uint8_t *planes[1] = {src};
        // Only whole frames are converted; trailing partial bytes are dropped, as is the whole
        // sample when Convert fails.
        if (swr_.Convert(planes, static_cast<int>(len / inBlock), pending_) < 0) return S_OK;
        return DeliverPending(t);
    }
    HRESULT EndOfStream() override {
        pending_.clear();
        // Null input drains what the resampler holds; that sound is timed to continue from the
        // last delivered end.
        if (swr_.IsOpen() && swr_.Convert(nullptr, 0, pending_) > 0) DeliverPending(next_ == AV_NOPTS_VALUE ? 0 : next_);
        swr_.Reset();
        return CTransformFilter::EndOfStream();
    }
    HRESULT EndFlush() override {
        // Held samples from before the flush are dropped, and the next output is marked as a
        // discontinuity.
        swr_.Reset();
        next_ = AV_NOPTS_VALUE;
        discontinuity_ = true;
        return CTransformFilter::EndFlush();
    }

private:
    HRESULT DeliverPending(REFERENCE_TIME t) {
        const std::size_t block = static_cast<std::size_t>(out_.channels) * static_cast<std::size_t>(out_.bitsPerSample / 8);
        std::size_t offset = 0;
        while (offset < pending_.size()) {
            IMediaSample *out = nullptr;
            HRESULT hr = OutputPin()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
            // VFW_E_NOT_COMMITTED means the allocator is stopping; it is reported as a wrong
            // state.
            if (FAILED(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;  // stopping
            ComPtr<IMediaSample> hold;
            hold.Attach(out);
            BYTE *buf = nullptr;
            out->GetPointer(&buf);
            // Whole frames that fit in the buffer: 8190 bytes with 4-byte frames gives 8188.
            std::size_t n = std::min(static_cast<std::size_t>(out->GetSize()) / block * block, pending_.size() - offset);
            // A buffer smaller than one frame would loop forever, so delivery stops here.
            if (n == 0) return E_FAIL;
            std::memcpy(buf, pending_.data() + offset, n);
            out->SetActualDataLength(static_cast<long>(n));
            // Start and end are computed from frame offsets within pending_, so split samples join
            // without gaps.
            REFERENCE_TIME s = t + av_rescale(static_cast<std::int64_t>(offset / block), UNITS, out_.sampleRate);
            REFERENCE_TIME e = t + av_rescale(static_cast<std::int64_t>((offset + n) / block), UNITS, out_.sampleRate);
            out->SetTime(&s, &e);
            out->SetSyncPoint(TRUE);
            out->SetDiscontinuity(discontinuity_ ? TRUE : FALSE);
            discontinuity_ = false;
            offset += n;
            // EndOfStream uses next_ as the start of the drained tail when Receive gave no time.
            next_ = e;
            hr = OutputPin()->Deliver(out);
            // Any result other than S_OK, S_FALSE included, stops delivery of the rest.
            if (hr != S_OK) return hr;
        }
        return S_OK;
    }

    PcmType in_, out_;
    AudioConverter swr_;
    std::vector<std::uint8_t> pending_;
    REFERENCE_TIME next_ = AV_NOPTS_VALUE;
    bool discontinuity_ = true;
};

}  // namespace

// Neither constructor writes phr.
CUnknown *NewColourConverter(LPUNKNOWN outer, HRESULT *phr) {
    return new ColourConverter(outer, phr);
}

CUnknown *NewAudioConverter(LPUNKNOWN outer, HRESULT *phr) {
    return new AudioFormatConverter(outer, phr);
}

}  // namespace mediaff
