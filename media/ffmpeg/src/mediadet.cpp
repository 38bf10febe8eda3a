// The media detector: stream information and single frames of a file,
// straight from the demuxer and decoder, without a playback graph. Nothing
// of the file stays open once the detector is released.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "media/baseclasses.h"
#include "mediaff/codec.h"
#include "mediaff/demuxer.h"
#include "mediaff/filters.h"
#include "mediaff/mediatypes.h"
#include "mediaff/picturefilter.h"

namespace mediaff {

namespace {

// Caps each side of a grabbed bitmap. At 16384 by 16384, a 24-bit image is about 805 million
// bytes, so the size plus header still fits a 32-bit long.
constexpr long kMaxGrabSide = 16384;

// Answers IMediaDet queries from a demuxer opened on the named file. put_Filename must succeed
// before any stream query, and put_CurrentStream picks the stream the getters describe. The bitmap
// methods decode one video frame into frame_, turn it upright and convert it to 24-bit RGB at the
// caller's size. The filter and sample-grabber methods are not offered.
class MediaDetector final : public CUnknown, public IMediaDet {
public:
    // The HRESULT out-parameter is never written; construction cannot fail here.
    MediaDetector(LPUNKNOWN outer, HRESULT *) : CUnknown("MediaDet", outer) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IMediaDet) return GetInterface(static_cast<IMediaDet *>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP get_Filter(IUnknown **p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP put_Filter(IUnknown *) override { return E_NOTIMPL; }
    STDMETHODIMP GetSampleGrabber(IUnknown **p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        return E_NOTIMPL;
    }

    STDMETHODIMP put_Filename(BSTR name) override {
        if (!name) return E_POINTER;
        // Close runs first, so a name that fails to open leaves the detector with no file at all
        // rather than the previous one still loaded.
        Close();
        std::string path = WideToUtf8(name);
        auto reader = std::make_unique<FileByteReader>();
        if (!reader->Open(path)) return HRESULT_FILE_NOT_FOUND;
        auto demux = std::make_unique<Demuxer>();
        int err = demux->Open(reader.get(), path);
        // A file with no usable stream maps to an unsupported-stream error, and any other demuxer
        // failure maps to an invalid file format. The reader and demuxer are kept only after both
        // have opened.
        if (err < 0) return err == AVERROR_STREAM_NOT_FOUND ? VFW_E_UNSUPPORTED_STREAM : VFW_E_INVALID_FILE_FORMAT;
        reader_ = std::move(reader);
        demux_ = std::move(demux);
        name_ = name;
        // Stream 0 becomes current for each new file.
        current_ = 0;
        return S_OK;
    }
    STDMETHODIMP get_Filename(BSTR *p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        if (!demux_) return E_INVALIDARG;
        *p = CoTaskWideDup(name_.c_str());
        return *p ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP get_OutputStreams(long *p) override {
        if (!p) return E_POINTER;
        *p = 0;
        // Without an opened file, this and the other getters report invalid argument.
        if (!demux_) return E_INVALIDARG;
        *p = static_cast<long>(demux_->Streams().size());
        return S_OK;
    }
    STDMETHODIMP get_CurrentStream(long *p) override {
        if (!p) return E_POINTER;
        *p = current_;
        return demux_ ? S_OK : E_INVALIDARG;
    }
    STDMETHODIMP put_CurrentStream(long n) override {
        // Valid indices run from 0 to the stream count minus one.
        if (!demux_ || n < 0 || static_cast<std::size_t>(n) >= demux_->Streams().size()) return E_INVALIDARG;
        current_ = n;
        return S_OK;
    }
    STDMETHODIMP get_StreamType(GUID *p) override {
        if (!p) return E_POINTER;
        const DemuxStream *s = Current();
        if (!s) return E_INVALIDARG;
        *p = s->type == AVMEDIA_TYPE_VIDEO ? MEDIATYPE_Video : MEDIATYPE_Audio;
        return S_OK;
    }
    STDMETHODIMP get_StreamTypeB(BSTR *p) override {
        if (!p) return E_POINTER;
        *p = nullptr;
        GUID g;
        HRESULT hr = get_StreamType(&g);
        if (FAILED(hr)) return hr;
        // The text is the string form of the same GUID that get_StreamType returns.
        std::u16string text = Utf8ToWide(GuidToString(g));
        *p = CoTaskWideDup(text.c_str());
        return *p ? S_OK : E_OUTOFMEMORY;
    }
    // The uncompressed type a consumer of the stream gets: a 24-bit picture
    // of the displayed (upright) size, or 16-bit PCM of the source's
    // channels and rate.
    STDMETHODIMP get_StreamMediaType(AM_MEDIA_TYPE *p) override {
        if (!p) return E_POINTER;
        const DemuxStream *s = Current();
        if (!s) return E_INVALIDARG;
        int w = 0, h = 0;
        // DisplayedSize takes the rotation into account, so a quarter turn gives the upright width
        // and height.
        DisplayedSize(s->rotation, s->codecpar->width, s->codecpar->height, &w, &h);
        // Pixels that are not square come with their displayed aspect, as
        // the decoder offers them.
        AVRational sar = s->codecpar->sample_aspect_ratio;
        // A quarter turn also turns the pixel shape: a 1:2 pixel stored sideways shows as 2:1
        // upright.
        if (s->rotation == 90 || s->rotation == 270) std::swap(sar.num, sar.den);
        int ax = 0, ay = 0;
        // Example: 720 by 576 with 16:15 pixels gives 11520:8640, which reduces to 4:3. That
        // differs from the stored 5:4, so a VIDEOINFOHEADER2 type carries 4:3. Square pixels get
        // the plain picture type, and audio always gets 16-bit PCM.
        CMediaType mt = s->type != AVMEDIA_TYPE_VIDEO
                            ? MakePcmMediaType(s->codecpar->ch_layout.nb_channels, s->codecpar->sample_rate, 16,
                                               ChannelMaskOf(s->codecpar->ch_layout))
                        : DisplayAspect(w, h, sar, &ax, &ay) ? MakePictureType2(PictureFormat::RGB24, w, h, FrameTime(*s), ax, ay)
                                                             : MakePictureType(PictureFormat::RGB24, w, h, FrameTime(*s));
        if (!mt.IsValid()) return E_OUTOFMEMORY;
        // The caller's structure is zeroed before the copy fills it.
        std::memset(p, 0, sizeof *p);
        return CopyMediaType(p, &mt);
    }
    STDMETHODIMP get_StreamLength(double *p) override {
        if (!p) return E_POINTER;
        const DemuxStream *s = Current();
        if (!s) return E_INVALIDARG;
        // A stream length of zero or less counts as unknown, and the container's duration stands
        // in. Values are in UNITS, so 25,000,000 reads as 2.5 seconds.
        std::int64_t d = s->duration > 0 ? s->duration : demux_->Duration();
        *p = static_cast<double>(d) / UNITS;
        return S_OK;
    }
    STDMETHODIMP get_FrameRate(double *p) override {
        if (!p) return E_POINTER;
        const DemuxStream *s = Current();
        if (!s) return E_INVALIDARG;
        *p = s->type == AVMEDIA_TYPE_VIDEO && s->frameRate.num > 0 && s->frameRate.den > 0 ? av_q2d(s->frameRate) : 0.0;
        return S_OK;
    }
    STDMETHODIMP EnterBitmapGrabMode(double) override {
        // The time argument is unused; the call only checks that the file has a video stream.
        return VideoStream() ? S_OK : VFW_E_INVALIDMEDIATYPE;
    }

    STDMETHODIMP GetBitmapBits(double time, long *size, char *buffer, long width, long height) override {
        if (!buffer && !size) return E_POINTER;
        if (!demux_) return E_INVALIDARG;
        if (!VideoStream()) return VFW_E_INVALIDMEDIATYPE;
        if (width <= 0 || height <= 0 || width > kMaxGrabSide || height > kMaxGrabSide) return E_INVALIDARG;
        const std::size_t image = LayoutOf(PictureFormat::RGB24, width, height).imageSize;
        const std::size_t needed = sizeof(BITMAPINFOHEADER) + image;
        // With a null buffer, only the size needed (header plus image) is written to *size, and
        // nothing is decoded. With a buffer, the frame at time is decoded and written as a
        // BITMAPINFOHEADER followed by the pixels.
        if (!buffer) {
            *size = static_cast<long>(needed);
            return S_OK;
        }
        // A null size means the caller vouches for the buffer's room. A given size smaller than
        // header plus image fails.
        if (size && static_cast<std::size_t>(*size) < needed) return E_OUTOFMEMORY;
        // Checked only once pixels are wanted, so NaN or infinity never becomes a seek target.
        if (!std::isfinite(time)) return E_INVALIDARG;
        HRESULT hr = DecodeAt(time);
        if (FAILED(hr)) return hr;
        BITMAPINFOHEADER bih{};
        bih.biSize = sizeof bih;
        bih.biWidth = width;
        bih.biHeight = height;
        bih.biPlanes = 1;
        bih.biBitCount = 24;
        bih.biCompression = BI_RGB;
        bih.biSizeImage = static_cast<DWORD>(image);
        auto *out = reinterpret_cast<std::uint8_t *>(buffer);
        std::memcpy(out, &bih, sizeof bih);
        std::memset(out + sizeof bih, 0, image);  // row padding stays defined
        // The decoded frame is turned upright first, then scaled and converted to the requested
        // width and height, which need not match the stream's.
        const AVFrame *upright = rotator_.Rotate(frame_.get(), VideoStream()->rotation);
        if (!upright || !converter_.Convert(upright, PictureFormat::RGB24, width, height, out + sizeof bih)) return E_FAIL;
        return S_OK;
    }

    STDMETHODIMP WriteBitmapBits(double time, long width, long height, BSTR file) override {
        if (!file) return E_POINTER;
        long size = 0;
        // The first call only sizes the buffer. The second decodes into it, so a failed decode
        // leaves no file created.
        HRESULT hr = GetBitmapBits(time, &size, nullptr, width, height);
        if (FAILED(hr)) return hr;
        std::vector<char> dib(static_cast<std::size_t>(size));
        hr = GetBitmapBits(time, &size, dib.data(), width, height);
        if (FAILED(hr)) return hr;
        // The 14-byte BMP file header holds the signature, the total file size at offset 2, and at
        // offset 10 where the pixels start, after this header and the 40-byte info header. Bytes 6
        // to 9 stay zero.
        std::uint8_t header[14] = {'B', 'M'};
        auto put32 = [&](int at, std::uint32_t v) {
            // Writes v lowest byte first, the little-endian order BMP uses.
            for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put32(2, static_cast<std::uint32_t>(dib.size() + 14));
        put32(10, 14 + static_cast<std::uint32_t>(sizeof(BITMAPINFOHEADER)));
        std::string path = WideToUtf8(file);
        std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
        if (!f) return E_ACCESSDENIED;
        if (std::fwrite(header, 1, sizeof header, f.get()) != sizeof header || std::fwrite(dib.data(), 1, dib.size(), f.get()) != dib.size())
            return E_FAIL;
        // release takes the stream out of the unique_ptr so it is closed only once, here.
        if (std::fclose(f.release()) != 0) return E_FAIL;  // a full disk shows here
        return S_OK;
    }

private:
    void Close() {
        // The decoder was opened from the demuxer's stream parameters and the demuxer reads
        // through the reader, so they are let go in that order. decoderFrameThreads_ is left as
        // is; the next grab reopens the decoder anyway.
        decoder_ = Decoder();
        frame_.reset();
        demux_.reset();
        reader_.reset();
        name_.clear();
        current_ = 0;
    }
    const DemuxStream *Current() const {
        // Null when no file is open or the index is out of range; every getter turns that into
        // invalid argument.
        if (!demux_ || current_ < 0 || static_cast<std::size_t>(current_) >= demux_->Streams().size()) return nullptr;
        return &demux_->Streams()[static_cast<std::size_t>(current_)];
    }
    // The current stream when it is video, else the first video stream.
    const DemuxStream *VideoStream() const {
        const DemuxStream *s = Current();
        if (s && s->type == AVMEDIA_TYPE_VIDEO) return s;
        if (!demux_) return nullptr;
        for (const DemuxStream &v : demux_->Streams())
            if (v.type == AVMEDIA_TYPE_VIDEO) return &v;
        return nullptr;
    }
    static REFERENCE_TIME FrameTime(const DemuxStream &s) {
        // Frame duration in UNITS. 25 fps gives 400,000, and 30000/1001 gives 333,666.67, rounded
        // to 333,667. An unknown rate gives 0.
        return s.frameRate.num > 0 && s.frameRate.den > 0 ? av_rescale(UNITS, s.frameRate.den, s.frameRate.num) : 0;
    }

    // Leaves in frame_ the frame shown at `seconds` (the last one when the
    // time lies past the end).
    HRESULT DecodeAt(double seconds) {
        const DemuxStream *vs = VideoStream();
        if (!vs) return VFW_E_INVALIDMEDIATYPE;
        // The first picture is one key frame: frame threads would only hold
        // it back behind pictures decoded for nothing (a thumbnail took
        // twice as long). Deeper in, a whole GOP may stand before the
        // picture, and frame threads decode it sooner.
        const bool frameThreads = seconds > 0;
        // A decoder opened with the other threading choice is discarded and reopened.
        if (decoder_.IsOpen() && frameThreads != decoderFrameThreads_) decoder_ = Decoder();
        if (!decoder_.IsOpen()) {
            if (decoder_.Open(vs->codecpar, vs->timeBase, frameThreads) < 0) return VFW_E_NO_DECOMPRESSOR;
            decoderFrameThreads_ = frameThreads;
        }
        // Flush drops anything left from a previous grab before seeking.
        decoder_.Flush();
        // Times at or before zero seek to the start. The cap of 1e9 seconds keeps the product
        // within 64 bits (at most 1e16 units).
        const std::int64_t target = seconds <= 0 ? 0 : static_cast<std::int64_t>(std::min(seconds, 1e9) * UNITS);
        if (demux_->SeekTo(target, vs->index) < 0) return E_FAIL;
        FramePtr candidate = MakeFrame(), best, before;
        PacketPtr pkt = MakePacket();
        if (!candidate || !pkt) return E_OUTOFMEMORY;
        // Half a frame of tolerance for rounded timestamps.
        const std::int64_t slack = std::max<std::int64_t>(FrameTime(*vs) / 2, 1);
        bool draining = false;
        for (;;) {
            int err = decoder_.Receive(candidate.get());
            if (err == 0) {
                std::int64_t t = demux_->ToMediaTime(vs->index, candidate->best_effort_timestamp);
                // Each new frame pushes the previous best into before, so before is always the
                // picture decoded just ahead of best.
                before = std::move(best);
                best = std::move(candidate);
                candidate = MakeFrame();
                if (!candidate) return E_OUTOFMEMORY;
                // A frame without a timestamp is taken as it comes. Otherwise decoding goes on
                // until a frame reaches the target less the slack.
                if (t == AV_NOPTS_VALUE || t + slack >= target) break;
                continue;
            }
            // Once draining, any result other than a frame ends the loop. So does a decoder error
            // other than needing more input, keeping whatever best holds.
            if (err == AVERROR_EOF || draining) break;
            if (err != AVERROR(EAGAIN)) break;
            err = demux_->ReadPacket(pkt.get());
            // At the end of input, a null packet asks the decoder to give up the frames it still
            // holds.
            if (err < 0) {
                decoder_.Send(nullptr);
                draining = true;
                continue;
            }
            // Packets of other streams are dropped. Each packet is unreferenced so pkt can be
            // reused for the next read.
            if (pkt->stream_index == vs->index) decoder_.Send(pkt.get());
            av_packet_unref(pkt.get());
        }
        if (!best) return E_FAIL;
        // The still is made like a played picture: deinterlaced against the
        // one before it, HDR tone-mapped.
        PictureFilter pictures;
        if (before) pictures.Prime(before.get());
        pictures.Push(best.get());
        pictures.Drain();
        FramePtr shown = MakeFrame();
        // If the filter yields nothing, or shown could not be allocated, the unfiltered decoded
        // frame is kept.
        if (shown && pictures.Pull(shown.get())) best = std::move(shown);
        frame_ = std::move(best);
        // The decoder was drained to the end, or it holds frames after the
        // one taken: a fresh flush before the next grab either way.
        decoder_.Flush();
        return S_OK;
    }

    // Declared before demux_ so it is destroyed after it, since the demuxer reads through this
    // reader.
    std::unique_ptr<FileByteReader> reader_;
    std::unique_ptr<Demuxer> demux_;
    std::u16string name_;
    long current_ = 0;
    Decoder decoder_;
    // The threading choice of the open decoder_, compared on each grab.
    bool decoderFrameThreads_ = true;
    // The last grabbed picture, held until the next grab or Close.
    FramePtr frame_;
    PictureConverter converter_;
    PictureRotator rotator_;

public:
    // Releases the file, demuxer and decoder together with the detector.
    ~MediaDetector() override { Close(); }
};

}  // namespace

CUnknown *NewMediaDetector(LPUNKNOWN outer, HRESULT *phr) {
    // Nothing here can fail, and phr is not written.
    return new MediaDetector(outer, phr);
}

}  // namespace mediaff
