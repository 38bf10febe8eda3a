// The decoder filter: compressed video or audio from the splitter in,
// uncompressed pictures or PCM out (16-bit, or 32-bit first for a lossless
// source deeper than 16 bits so that its depth can be kept). It decodes on the thread that
// delivers to it (the splitter pin's streaming thread), with the codec's
// own worker threads, and converts straight into the output sample, or
// hands the frame on by reference when it needs no conversion (to a pin
// that reads planes). Pictures the consumer's pacing would drop are dropped
// before any of that.
// Pictures leave progressive and SDR: a PictureFilter deinterlaces and
// tone-maps the frames that need it before they are turned upright; chosen
// subtitles are drawn into the upright picture before it is converted.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/transform.h"
#include "mediaff/codec.h"
#include "mediaff/filters.h"
#include "mediaff/mediatypes.h"
#include "mediaff/picturefilter.h"
#include "mediaff/subtitles.h"
#include "framesample.h"
#include "packetsample.h"

extern "C" {
#include <libavcodec/version.h>
}

namespace mediaff {

namespace {

// A stream that fails this many packets in a row is given up: the decoder
// ends the stream cleanly instead of spinning on garbage.
constexpr int kMaxConsecutiveErrors = 64;

bool IsVfwCodec(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MSMPEG4V1:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_CINEPAK:
    case AV_CODEC_ID_INDEO2:
    case AV_CODEC_ID_INDEO3:
    case AV_CODEC_ID_INDEO4:
    case AV_CODEC_ID_INDEO5:
    case AV_CODEC_ID_HUFFYUV:
    case AV_CODEC_ID_FFVHUFF:
    case AV_CODEC_ID_MSVIDEO1:
    case AV_CODEC_ID_MSRLE:
    case AV_CODEC_ID_DVVIDEO:
    case AV_CODEC_ID_ZLIB:
    case AV_CODEC_ID_H263:
        return true;
    default:
        return false;
    }
}

const PictureFormat kPictureOrder[] = {
    PictureFormat::IYUV, PictureFormat::YV12,  PictureFormat::NV12,  PictureFormat::YUY2,   PictureFormat::UYVY,
    PictureFormat::YVYU, PictureFormat::RGB32, PictureFormat::RGB24, PictureFormat::RGB565, PictureFormat::RGB555,
};

class DecoderFilter final : public CTransformFilter, public IFieldControl, public ISubtitleBurn {
public:
    DecoderFilter(LPUNKNOWN outer, HRESULT *phr, REFCLSID clsid, const char *name, DecoderKind kind)
        : CTransformFilter(name, outer, clsid), kind_(kind), par_(avcodec_parameters_alloc()) {
        if (!par_ && phr) *phr = E_OUTOFMEMORY;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IFieldControl) return GetInterface(static_cast<IFieldControl *>(this), ppv);
        if (riid == IID_ISubtitleBurn) return GetInterface(static_cast<ISubtitleBurn *>(this), ppv);
        return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetFieldOrder(LONG *order) override {
        if (!order) return E_POINTER;
        CAutoLock lock(&m_csFilter);
        *order = FieldOrder_Progressive;
        if (!video_ || !InputPin() || !InputPin()->IsConnected()) return S_OK;
        // The order fields are shown in; the coded order does not matter here.
        switch (par_->field_order) {
        case AV_FIELD_TT:
        case AV_FIELD_BT: *order = FieldOrder_TopFirst; break;
        case AV_FIELD_BB:
        case AV_FIELD_TB: *order = FieldOrder_BottomFirst; break;
        default:
            // DV leaves the order out of its headers; it is always bottom
            // field first at 525 and 625 lines.
            if (par_->codec_id == AV_CODEC_ID_DVVIDEO && (par_->height == 480 || par_->height == 576)) *order = FieldOrder_BottomFirst;
            break;
        }
        return S_OK;
    }
    STDMETHODIMP SetKeepFields(BOOL keep) override {
        CAutoLock lock(&m_csFilter);
        keepFields_ = keep != FALSE;
        return S_OK;
    }

    STDMETHODIMP SetSubtitles(const char *file, LONG track) override {
        std::lock_guard<std::mutex> lock(subtitleLock_);
        subtitleProblem_.clear();
        subtitleChanged_ = true;
        wantedSubtitles_.reset();
        if (!file || !*file) return S_OK;
        if (InputPin() && InputPin()->IsConnected() && !video_) return S_FALSE;
        SubtitleSource source;
        if (!ResolveSubtitleSource(file, track, &source, &subtitleProblem_))
            return subtitleProblem_.find("are pictures") != std::string::npos ? VFW_E_UNSUPPORTED_STREAM : E_INVALIDARG;
        wantedSubtitles_ = std::make_unique<SubtitleSource>(std::move(source));
        return S_OK;
    }
    STDMETHODIMP SetOutputSize(LONG width, LONG height) override {
        outputWidth_ = width > 0 && height > 0 ? static_cast<int>(width) : 0;
        outputHeight_ = width > 0 && height > 0 ? static_cast<int>(height) : 0;
        subtitleChanged_ = true;
        return S_OK;
    }
    STDMETHODIMP GetSubtitleProblem(char *buffer, LONG size) override {
        if (!buffer) return E_POINTER;
        if (size <= 0) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(subtitleLock_);
        std::size_t n = std::min(subtitleProblem_.size(), static_cast<std::size_t>(size - 1));
        while (n > 0 && n < subtitleProblem_.size() && (static_cast<unsigned char>(subtitleProblem_[n]) & 0xC0) == 0x80) --n;
        std::memcpy(buffer, subtitleProblem_.data(), n);
        buffer[n] = 0;
        return S_OK;
    }

    HRESULT CheckInputType(const CMediaType *in) override {
        if (!in) return E_POINTER;
        const bool video = *in->Type() == MEDIATYPE_Video;
        if ((kind_ == DecoderKind::VideoOnly || kind_ == DecoderKind::VfwVideo) && !video) return VFW_E_TYPE_NOT_ACCEPTED;
        if (kind_ == DecoderKind::AudioOnly && video) return VFW_E_TYPE_NOT_ACCEPTED;
        CodecParametersPtr par(avcodec_parameters_alloc());
        if (!par) return E_OUTOFMEMORY;
        if (!ParseCompressedType(*in, par.get())) return VFW_E_TYPE_NOT_ACCEPTED;
        if (kind_ == DecoderKind::VfwVideo && !IsVfwCodec(par->codec_id)) return VFW_E_TYPE_NOT_ACCEPTED;
#if LIBAVCODEC_VERSION_MAJOR < 60
        // These libraries frame no 32-bit FLAC: the stream would decode to
        // nothing and convert to an empty file. Refused, it is a stream no
        // decoder here reads.
        if (par->codec_id == AV_CODEC_ID_FLAC && par->bits_per_raw_sample > 24) return VFW_E_TYPE_NOT_ACCEPTED;
#endif
        return S_OK;
    }

    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType *mt) override {
        if (dir == PINDIR_INPUT) {
            if (!ParseCompressedType(*mt, par_.get(), &rotation_)) return VFW_E_TYPE_NOT_ACCEPTED;
            // A codec that refuses these parameters is found out now, so
            // rendering fails cleanly instead of the graph failing to run.
            Decoder trial;
            if (trial.Open(par_.get(), kRefTimeBase) < 0) return VFW_E_TYPE_NOT_ACCEPTED;
            video_ = par_->codec_type == AVMEDIA_TYPE_VIDEO;
            avgTimePerFrame_ = 0;
            if (video_ && mt->FormatLength() >= sizeof(VIDEOINFOHEADER))
                avgTimePerFrame_ = reinterpret_cast<const VIDEOINFOHEADER *>(mt->Format())->AvgTimePerFrame;
            BuildOutputList();
        } else if (video_) {
            if (!ParsePictureType(*mt, &picture_)) return VFW_E_TYPE_NOT_ACCEPTED;
            outSize_ = LayoutOf(picture_.format, picture_.width, picture_.height).imageSize;
        } else {
            if (!ParsePcmType(*mt, &pcm_)) return VFW_E_TYPE_NOT_ACCEPTED;
        }
        return S_OK;
    }

    HRESULT BreakConnect(PIN_DIRECTION dir) override {
        if (dir == PINDIR_INPUT) outputs_.clear();
        return S_OK;
    }

    HRESULT GetMediaType(int i, CMediaType *out) override {
        if (i < 0) return E_INVALIDARG;
        if (!InputPin() || !InputPin()->IsConnected()) return E_UNEXPECTED;
        if (static_cast<std::size_t>(i) >= outputs_.size()) return VFW_S_NO_MORE_ITEMS;
        *out = outputs_[static_cast<std::size_t>(i)];
        return S_OK;
    }

    HRESULT CheckTransform(const CMediaType *in, const CMediaType *out) override {
        if (!in || !out) return E_POINTER;
        if (*in->Type() != *out->Type()) return VFW_E_TYPE_NOT_ACCEPTED;
        if (*out->Type() == MEDIATYPE_Video) {
            PictureType t;
            if (!ParsePictureType(*out, &t)) return VFW_E_TYPE_NOT_ACCEPTED;
            int w = 0, h = 0;
            DisplayedSize(rotation_, par_->width, par_->height, &w, &h);
            return t.width == w && t.height == h ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        PcmType p;
        if (!ParsePcmType(*out, &p) || p.isFloat || (p.bitsPerSample != 16 && !(p.bitsPerSample == 32 && DeepSound())))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return p.channels == par_->ch_layout.nb_channels && p.sampleRate == par_->sample_rate ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT DecideBufferSize(IMemAllocator *alloc, ALLOCATOR_PROPERTIES *req) override {
        ALLOCATOR_PROPERTIES want = *req, got{};
        if (video_) {
            want.cbBuffer = static_cast<long>(std::max<std::size_t>(outSize_, static_cast<std::size_t>(std::max(1L, req->cbBuffer))));
            // A consumer that takes the decoder's frames by reference needs
            // these buffers only for pictures that are turned or drawn on.
            ComPtr<IPictureInput> input;
            const bool planar = picture_.format == PictureFormat::IYUV || picture_.format == PictureFormat::YV12;
            const bool byReference = planar && OutputPin() && OutputPin()->GetConnected() &&
                                     SUCCEEDED(OutputPin()->GetConnected()->QueryInterface(IID_IPictureInput, input.PutVoid())) &&
                                     input->ReadsPlanes() == S_OK && rotation_ == 0;
            want.cBuffers = std::max(req->cBuffers, byReference ? 1L : 3L);
        } else {
            // A quarter second per sample holds any codec's frame.
            long quarter = static_cast<long>(pcm_.sampleRate / 4) * pcm_.channels * (pcm_.bitsPerSample / 8);
            want.cbBuffer = std::max({req->cbBuffer, quarter, 16384L});
            want.cBuffers = std::max(req->cBuffers, 4L);
        }
        want.cbAlign = std::max(req->cbAlign, 1L);
        HRESULT hr = alloc->SetProperties(&want, &got);
        if (FAILED(hr)) return hr;
        return got.cbBuffer >= (video_ ? static_cast<long>(outSize_) : 4096L) ? S_OK : E_FAIL;
    }

    HRESULT StartStreaming() override {
        int err = decoder_.Open(par_.get(), kRefTimeBase);
        if (err < 0) return video_ ? VFW_E_UNSUPPORTED_VIDEO : VFW_E_UNSUPPORTED_AUDIO;
        frame_ = MakeFrame();
        filtered_ = MakeFrame();
        packet_ = MakePacket();
        audio_.reset();
        pictures_.Reset();
        errors_ = 0;
        discontinuity_ = true;
        nextAudioTime_ = AV_NOPTS_VALUE;
        pacing_.Reset();
        if (video_ && OutputPin() && OutputPin()->GetConnected())
            OutputPin()->GetConnected()->QueryInterface(IID_IPictureInput, pacing_.PutVoid());
        readsPlanes_ = pacing_ && pacing_->ReadsPlanes() == S_OK;
        return frame_ && filtered_ && packet_ ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT StopStreaming() override {
        pacing_.Reset();
        decoder_ = Decoder();
        audio_.reset();
        pictures_.Reset();
        return S_OK;
    }

    HRESULT Receive(IMediaSample *sample) override {
        if (!decoder_.IsOpen()) return VFW_E_WRONG_STATE;
        if (!MakePacketFrom(sample)) return S_OK;  // nothing to decode in it
        int err = decoder_.Send(packet_.get());
        av_packet_unref(packet_.get());
        if (err == AVERROR(EAGAIN)) {
            // Should not happen as every output is drained, but never lose
            // the packet: drain and send again.
            HRESULT hr = DrainFrames();
            if (hr != S_OK) return hr;
            MakePacketFrom(sample);
            err = decoder_.Send(packet_.get());
            av_packet_unref(packet_.get());
        }
        if (err < 0 && err != AVERROR_EOF) {
            if (++errors_ >= kMaxConsecutiveErrors) return S_FALSE;  // the stream ends here
            return S_OK;
        }
        errors_ = 0;
        return DrainFrames();
    }

    HRESULT EndOfStream() override {
        if (decoder_.IsOpen()) {
            decoder_.Send(nullptr);
            DrainFrames();
            if (video_) {
                // The deinterlacer's last picture.
                pictures_.Drain();
                DeliverFiltered();
            }
            FlushAudio();
            decoder_.Flush();
        }
        return CTransformFilter::EndOfStream();
    }

    HRESULT EndFlush() override {
        if (decoder_.IsOpen()) decoder_.Flush();
        if (audio_) audio_->Reset();
        pictures_.Reset();
        discontinuity_ = true;
        nextAudioTime_ = AV_NOPTS_VALUE;
        errors_ = 0;
        return CTransformFilter::EndFlush();
    }

    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        segmentStart_ = start;
        segmentLength_ = stop == MAX_TIME || stop <= start ? MAX_TIME : stop - start;
        return CTransformFilter::NewSegment(start, stop, rate);
    }

private:
    void BuildOutputList() {
        outputs_.clear();
        if (video_) {
            PictureFormat native = FromPixelFormat(static_cast<AVPixelFormat>(par_->format));
            REFERENCE_TIME avg = avgTimePerFrame_;
            // Pictures leave upright: a turned stream is offered at its
            // displayed size.
            int w = 0, h = 0;
            DisplayedSize(rotation_, par_->width, par_->height, &w, &h);
            // Pixels that are not square are offered with their displayed
            // aspect first; a consumer that takes the plain types sees the
            // stored shape, as before.
            AVRational sar = par_->sample_aspect_ratio;
            if (rotation_ == 90 || rotation_ == 270) std::swap(sar.num, sar.den);
            int ax = 0, ay = 0;
            if (DisplayAspect(w, h, sar, &ax, &ay)) {
                if (native != PictureFormat::None) outputs_.push_back(MakePictureType2(native, w, h, avg, ax, ay));
                for (PictureFormat f : kPictureOrder)
                    if (f != native) outputs_.push_back(MakePictureType2(f, w, h, avg, ax, ay));
            }
            if (native != PictureFormat::None) outputs_.push_back(MakePictureType(native, w, h, avg));
            for (PictureFormat f : kPictureOrder)
                if (f != native) outputs_.push_back(MakePictureType(f, w, h, avg));
        } else {
            if (DeepSound())
                outputs_.push_back(MakePcmMediaType(par_->ch_layout.nb_channels, par_->sample_rate, 32,
                                                    ChannelMaskOf(par_->ch_layout)));
            outputs_.push_back(MakePcmMediaType(par_->ch_layout.nb_channels, par_->sample_rate, 16,
                                                ChannelMaskOf(par_->ch_layout)));
        }
    }

    // Lossless sound of more than 16 bits (24-bit FLAC, ALAC or WAV): its
    // depth is worth carrying on. A lossy codec's samples have none of
    // their own.
    bool DeepSound() const {
        if (!par_ || par_->codec_type != AVMEDIA_TYPE_AUDIO) return false;
        const AVCodecDescriptor *d = avcodec_descriptor_get(par_->codec_id);
        if (!d || !(d->props & AV_CODEC_PROP_LOSSLESS)) return false;
        return par_->bits_per_raw_sample > 16 || av_get_exact_bits_per_sample(par_->codec_id) > 16;
    }

    // Fills packet_ from the sample; false when it carries nothing.
    bool MakePacketFrom(IMediaSample *sample) {
        ComPtr<IPacketSample> ps;
        if (SUCCEEDED(sample->QueryInterface(IID_IPacketSample, ps.PutVoid()))) {
            // Our splitter's packet: share its buffer, no copy.
            return av_packet_ref(packet_.get(), ps->Packet()) == 0 && packet_->size > 0;
        }
        BYTE *data = nullptr;
        long len = sample->GetActualDataLength();
        if (FAILED(sample->GetPointer(&data)) || !data || len <= 0) return false;
        if (av_new_packet(packet_.get(), static_cast<int>(len)) < 0) return false;
        std::memcpy(packet_->data, data, static_cast<std::size_t>(len));
        REFERENCE_TIME start = 0, end = 0;
        HRESULT hr = sample->GetTime(&start, &end);
        packet_->pts = SUCCEEDED(hr) ? start : AV_NOPTS_VALUE;
        packet_->dts = AV_NOPTS_VALUE;
        if (hr == S_OK && end > start) packet_->duration = end - start;
        if (sample->IsSyncPoint() == S_OK) packet_->flags |= AV_PKT_FLAG_KEY;
        return true;
    }

    HRESULT DrainFrames() {
        for (;;) {
            int err = decoder_.Receive(frame_.get());
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
            if (err < 0) return S_OK;  // a damaged frame: the next packet may be fine
            HRESULT hr = video_ ? FilterPicture() : DeliverAudio();
            av_frame_unref(frame_.get());
            if (hr != S_OK) return hr;
        }
    }

    // Times the decoded frame_ (pts, pkt_duration in 100-ns units) and
    // passes it through the picture filter.
    HRESULT FilterPicture() {
        REFERENCE_TIME start = frame_->best_effort_timestamp;
        REFERENCE_TIME duration = frame_->pkt_duration > 0 ? frame_->pkt_duration : avgTimePerFrame_;
        if (start == AV_NOPTS_VALUE) start = nextVideoTime_;
        if (start == AV_NOPTS_VALUE) start = 0;
        nextVideoTime_ = start + std::max<REFERENCE_TIME>(duration, 1);
        frame_->pts = start;
        frame_->pkt_duration = duration;
        // An encoder that writes fields asked for them: the picture filter
        // sees the frame as progressive and leaves it woven (still tone-mapped).
        if (keepFields_) frame_->interlaced_frame = 0;
        // Frames that end before the start position were decoded only to
        // reach it: none is filtered, the last is kept as the neighbour a
        // deinterlacer needs for the first picture shown.
        if (start + std::max<REFERENCE_TIME>(duration, 1) <= 0) {
            pictures_.Prime(frame_.get());
            return S_OK;
        }
        pictures_.Push(frame_.get());
        return DeliverFiltered();
    }

    HRESULT DeliverFiltered() {
        while (pictures_.Pull(filtered_.get())) {
            HRESULT hr = DeliverPicture(filtered_.get());
            av_frame_unref(filtered_.get());
            if (hr != S_OK) return hr;
        }
        return S_OK;
    }

    HRESULT DeliverPicture(const AVFrame *picture) {
        REFERENCE_TIME start = picture->pts;
        REFERENCE_TIME duration = picture->pkt_duration;
        // The one showing at the start is kept.
        if (start + std::max<REFERENCE_TIME>(duration, 1) <= 0 || start >= segmentLength_) return S_OK;
        REFERENCE_TIME end = start + (duration > 0 ? duration : 1);
        // A picture the consumer's pacing drops is not turned, drawn on or
        // converted; the next one delivered carries the discontinuity.
        if (pacing_ && pacing_->UsesPicture(start, end) == S_FALSE) return S_OK;
        const AVFrame *upright = rotator_.Rotate(picture, rotation_);
        if (!upright) return S_OK;
        upright = Subtitled(upright, start);
        IMediaSample *out = nullptr;
        ComPtr<IMediaSample> hold;
        // A picture that would only be copied goes on as it is (the
        // rotator's and the subtitle burner's pictures are theirs to reuse).
        if (readsPlanes_ && upright == picture) {
            HRESULT hr = ReferenceSample(picture, &out);
            if (FAILED(hr)) return hr;
            if (out) {
                hold.Attach(out);
                return DeliverSample(out, start, end);
            }
        }
        HRESULT hr = OutputPin()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;  // stopping
        hold.Attach(out);
        BYTE *buf = nullptr;
        out->GetPointer(&buf);
        if (static_cast<std::size_t>(out->GetSize()) < outSize_) return E_FAIL;
        std::uint8_t *data[4];
        int linesize[4];
        PlanesOfPicture(picture_, buf, data, linesize);
        if (!ConvertPicture(upright, data, linesize)) return S_OK;
        out->SetActualDataLength(static_cast<long>(outSize_));
        return DeliverSample(out, start, end);
    }

    HRESULT DeliverSample(IMediaSample *out, REFERENCE_TIME start, REFERENCE_TIME end) {
        out->SetTime(&start, &end);
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(discontinuity_ ? TRUE : FALSE);
        out->SetPreroll(FALSE);
        discontinuity_ = false;
        return OutputPin()->Deliver(out);
    }

    // A sample holding a reference to `picture` when the connection's
    // layout is the frame's own (4:2:0 planes, same size and colours);
    // *out stays null when a conversion is needed.
    HRESULT ReferenceSample(const AVFrame *picture, IMediaSample **out) {
        *out = nullptr;
        const bool planar = picture_.format == PictureFormat::IYUV || picture_.format == PictureFormat::YV12;
        if (!planar || !picture->buf[0] || !PictureConverter::CopiesOnly(picture, picture_.format, picture_.width, picture_.height))
            return S_OK;
        for (int i = 0; i < 3; ++i)
            if (!picture->data[i] || picture->linesize[i] <= 0) return S_OK;
        FramePtr ref = MakeFrame();
        if (!ref || av_frame_ref(ref.get(), picture) < 0) return E_OUTOFMEMORY;
        const BYTE *planes[4] = {ref->data[0], ref->data[1], ref->data[2], nullptr};
        LONG strides[4] = {ref->linesize[0], ref->linesize[1], ref->linesize[2], 0};
        if (picture_.format == PictureFormat::YV12) {
            std::swap(planes[1], planes[2]);
            std::swap(strides[1], strides[2]);
        }
        *out = new FrameSample(std::move(ref), planes, strides);
        return S_OK;
    }

    // The picture with the chosen subtitles of its time drawn in.
    const AVFrame *Subtitled(const AVFrame *picture, REFERENCE_TIME start) {
        if (subtitleChanged_.exchange(false)) {
            std::lock_guard<std::mutex> lock(subtitleLock_);
            subtitles_.SetSource(wantedSubtitles_.get());
            subtitles_.SetOutputSize(outputWidth_, outputHeight_);
        }
        if (!subtitles_.Active()) return picture;
        return subtitles_.Burn(picture, segmentStart_ + start);
    }

    // Woven fields kept for an encoder are converted one field at a time, so
    // a vertical colour resampling (4:2:2 to 4:2:0, say) never mixes them.
    bool ConvertPicture(const AVFrame *src, std::uint8_t *const data[4], const int linesize[4]) {
        if (!keepFields_ || picture_.height % 4 != 0 || src->height != picture_.height || src->width != picture_.width)
            return converter_.ConvertToPlanes(src, picture_.format, picture_.width, picture_.height, data, linesize);
        for (int field = 0; field < 2; ++field) {
            // A view of every other row; it owns no buffer.
            FramePtr view = MakeFrame();
            if (!view) return false;
            view->format = src->format;
            view->width = src->width;
            view->height = src->height / 2;
            view->color_range = src->color_range;
            view->colorspace = src->colorspace;
            view->color_primaries = src->color_primaries;
            view->color_trc = src->color_trc;
            std::uint8_t *d[4] = {};
            int dl[4] = {};
            for (int i = 0; i < 4; ++i) {
                if (src->data[i]) {
                    view->data[i] = src->data[i] + static_cast<std::ptrdiff_t>(field) * src->linesize[i];
                    view->linesize[i] = 2 * src->linesize[i];
                }
                if (data[i]) {
                    d[i] = data[i] + static_cast<std::ptrdiff_t>(field) * linesize[i];
                    dl[i] = 2 * linesize[i];
                }
            }
            if (!converter_.ConvertToPlanes(view.get(), picture_.format, picture_.width, picture_.height / 2, d, dl)) return false;
        }
        return true;
    }

    HRESULT DeliverAudio() {
        if (!audio_ || audioFormat_ != frame_->format || audioRate_ != frame_->sample_rate ||
            av_channel_layout_compare(&audioLayout_, &frame_->ch_layout) != 0) {
            auto conv = std::make_unique<AudioConverter>();
            if (conv->Open(static_cast<AVSampleFormat>(frame_->format), frame_->ch_layout, frame_->sample_rate, pcm_.channels,
                           pcm_.sampleRate, pcm_.bitsPerSample == 32 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16) < 0)
                return S_OK;  // a frame we cannot convert is skipped
            audio_ = std::move(conv);
            audioFormat_ = frame_->format;
            audioRate_ = frame_->sample_rate;
            av_channel_layout_uninit(&audioLayout_);
            av_channel_layout_copy(&audioLayout_, &frame_->ch_layout);
        }
        REFERENCE_TIME t = frame_->best_effort_timestamp;
        if (t != AV_NOPTS_VALUE) {
            // The resampler may hold samples back; they come first.
            t -= av_rescale(audio_->Delay(), UNITS, pcm_.sampleRate);
        } else {
            t = nextAudioTime_ != AV_NOPTS_VALUE ? nextAudioTime_ : 0;
        }
        pending_.clear();
        if (audio_->Convert(frame_->extended_data, frame_->nb_samples, pending_) < 0) return S_OK;
        return DeliverPcm(t);
    }

    HRESULT FlushAudio() {
        if (!audio_) return S_OK;
        pending_.clear();
        if (audio_->Convert(nullptr, 0, pending_) <= 0) return S_OK;
        return DeliverPcm(nextAudioTime_ != AV_NOPTS_VALUE ? nextAudioTime_ : 0);
    }

    // Delivers pending_ from time t, split into as many samples as it takes.
    // Sound before the segment start or past its stop is cut off to the
    // sample, so a range starts and ends with its picture.
    HRESULT DeliverPcm(REFERENCE_TIME t) {
        const std::size_t block = static_cast<std::size_t>(pcm_.channels) * static_cast<std::size_t>(pcm_.bitsPerSample / 8);
        const std::size_t total = pending_.size() / block;
        std::size_t first = 0, last = total;
        if (t < 0) first = std::min<std::size_t>(total, static_cast<std::size_t>(av_rescale_rnd(-t, pcm_.sampleRate, UNITS, AV_ROUND_UP)));
        if (segmentLength_ != MAX_TIME) {
            const REFERENCE_TIME room = segmentLength_ - t;
            last = room <= 0 ? 0 : std::min<std::size_t>(total, static_cast<std::size_t>(av_rescale_rnd(room, pcm_.sampleRate, UNITS, AV_ROUND_UP)));
        }
        nextAudioTime_ = t + av_rescale(static_cast<std::int64_t>(total), UNITS, pcm_.sampleRate);
        if (first >= last) return S_OK;
        std::size_t offset = first * block;
        const std::size_t endByte = last * block;
        while (offset < endByte) {
            IMediaSample *out = nullptr;
            HRESULT hr = OutputPin()->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
            if (FAILED(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;  // stopping
            ComPtr<IMediaSample> hold;
            hold.Attach(out);
            BYTE *buf = nullptr;
            out->GetPointer(&buf);
            std::size_t room = static_cast<std::size_t>(out->GetSize()) / block * block;
            std::size_t n = std::min(room, endByte - offset);
            if (n == 0) return E_FAIL;
            std::memcpy(buf, pending_.data() + offset, n);
            out->SetActualDataLength(static_cast<long>(n));
            REFERENCE_TIME start = t + av_rescale(static_cast<std::int64_t>(offset / block), UNITS, pcm_.sampleRate);
            REFERENCE_TIME end = t + av_rescale(static_cast<std::int64_t>((offset + n) / block), UNITS, pcm_.sampleRate);
            offset += n;
            out->SetTime(&start, &end);
            out->SetSyncPoint(TRUE);
            out->SetDiscontinuity(discontinuity_ ? TRUE : FALSE);
            discontinuity_ = false;
            hr = OutputPin()->Deliver(out);
            if (hr != S_OK) return hr;
        }
        return S_OK;
    }

    DecoderKind kind_;
    CodecParametersPtr par_;
    bool video_ = true;
    int rotation_ = 0;  // clockwise turn of the stream's display matrix
    REFERENCE_TIME avgTimePerFrame_ = 0;
    std::vector<CMediaType> outputs_;
    PictureType picture_;
    std::size_t outSize_ = 0;
    PcmType pcm_;

    // Streaming state (receive lock).
    Decoder decoder_;
    FramePtr frame_;
    FramePtr filtered_;
    PacketPtr packet_;
    PictureFilter pictures_;
    // The consumer's pacing, when it tells it (held while streaming).
    ComPtr<IPictureInput> pacing_;
    bool readsPlanes_ = false;  // it takes pictures by reference
    // Set while stopped (filter lock), read while streaming.
    std::atomic<bool> keepFields_{false};
    PictureConverter converter_;
    PictureRotator rotator_;
    std::unique_ptr<AudioConverter> audio_;
    int audioFormat_ = -1;
    int audioRate_ = 0;
    AVChannelLayout audioLayout_{};
    std::vector<std::uint8_t> pending_;
    int errors_ = 0;
    bool discontinuity_ = true;
    REFERENCE_TIME nextVideoTime_ = AV_NOPTS_VALUE;
    REFERENCE_TIME nextAudioTime_ = AV_NOPTS_VALUE;
    REFERENCE_TIME segmentLength_ = MAX_TIME;
    REFERENCE_TIME segmentStart_ = 0;  // media time of the segment's time 0
    // The subtitles asked for (subtitle lock), taken up by the streaming
    // thread at its next picture.
    std::mutex subtitleLock_;
    std::unique_ptr<SubtitleSource> wantedSubtitles_;
    std::string subtitleProblem_;
    std::atomic<bool> subtitleChanged_{false};
    std::atomic<int> outputWidth_{0}, outputHeight_{0};
    SubtitleBurner subtitles_;

public:
    ~DecoderFilter() override { av_channel_layout_uninit(&audioLayout_); }
};

}  // namespace

CUnknown *NewDecoder(LPUNKNOWN outer, HRESULT *phr, REFCLSID clsid, const char *name, DecoderKind kind) {
    return new DecoderFilter(outer, phr, clsid, name, kind);
}

}  // namespace mediaff
