#include "mediaff/picturefilter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

namespace mediaff {

void FilterGraphDeleter::operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }

namespace {

struct InOutDeleter { void operator()(AVFilterInOut *io) const { avfilter_inout_free(&io); } };
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

std::atomic<std::uint64_t> graphsBuilt{0};

// Where HDR reference white sits (BT.2408): it becomes linear 1.0, SDR white.
constexpr double kReferenceWhiteNits = 203.0;
// Assumed peak of content that does not state its own: the usual HDR10
// mastering peak, and HLG's nominal display peak.
constexpr double kDefaultPeakNits = 1000.0;

bool IsHdr(int trc) { return trc == AVCOL_TRC_SMPTE2084 || trc == AVCOL_TRC_ARIB_STD_B67; }

bool IsFullRangeFormat(int format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return false;
    }
}

// The brightest the content gets, in units of reference white.
double SignalPeak(const AVFrame *frame) {
    double nits = 0;
    if (frame->color_trc == AVCOL_TRC_SMPTE2084) {
        if (const AVFrameSideData *sd = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL))
            nits = reinterpret_cast<const AVContentLightMetadata *>(sd->data)->MaxCLL;
        if (nits <= 0)
            if (const AVFrameSideData *sd = av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
                const auto *md = reinterpret_cast<const AVMasteringDisplayMetadata *>(sd->data);
                if (md->has_luminance && md->max_luminance.den) nits = av_q2d(md->max_luminance);
            }
    }
    if (!(nits > 0)) nits = kDefaultPeakNits;
    // Content no brighter than reference white needs no compression.
    return std::max(1.0, nits / kReferenceWhiteNits);
}

}  // namespace

std::uint64_t PictureFilter::GraphsBuilt() { return graphsBuilt.load(); }

bool PictureFilter::Key::operator==(const Key &o) const {
    return width == o.width && height == o.height && format == o.format && av_cmp_q(sar, o.sar) == 0 && trc == o.trc &&
           primaries == o.primaries && matrix == o.matrix && range == o.range && deinterlace == o.deinterlace &&
           toneMap == o.toneMap;
}

PictureFilter::Key PictureFilter::KeyOf(const AVFrame *frame, bool deinterlace) const {
    Key k;
    k.width = frame->width;
    k.height = frame->height;
    k.format = frame->format;
    k.sar = frame->sample_aspect_ratio;
    k.trc = frame->color_trc;
    k.primaries = frame->color_primaries;
    k.matrix = frame->colorspace;
    k.range = frame->color_range;
    k.deinterlace = deinterlace;
    k.toneMap = IsHdr(frame->color_trc);
    return k;
}

std::string PictureFilter::Chain(const Key &key, const AVFrame *frame) const {
    std::string chain;
    if (key.deinterlace) {
        // One picture per picture; the field order comes from each frame,
        // and frames the codec calls progressive are left alone.
        chain = "bwdif=mode=send_frame:parity=auto:deint=interlaced";
    }
    if (key.toneMap) {
        // zimg takes the H.273 code points, as the AVColor* values are.
        // What the stream leaves unsaid is what HDR streams are.
        const int primaries = key.primaries == AVCOL_PRI_UNSPECIFIED ? AVCOL_PRI_BT2020 : key.primaries;
        const int matrix = key.matrix == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT2020_NCL : key.matrix;
        const bool full = key.range == AVCOL_RANGE_JPEG || (key.range == AVCOL_RANGE_UNSPECIFIED && IsFullRangeFormat(key.format));
        char buf[512];
        // Linear light with reference white at 1.0, BT.709 primaries,
        // Möbius roll-off: linear up to 0.9, highlights compressed up to
        // the content's peak, no desaturation; then BT.709 limited range.
        std::snprintf(buf, sizeof buf,
                      "zscale=tin=%d:pin=%d:min=%d:rin=%s:t=linear:p=%d:npl=%g,format=gbrpf32le,"
                      "zscale=tin=linear:pin=%d:p=709,"
                      "tonemap=mobius:param=0.9:desat=0:peak=%.4f,"
                      "zscale=tin=linear:pin=709:t=709:m=709:r=limited:d=ordered,format=yuv420p",
                      key.trc, primaries, matrix, full ? "full" : "limited", primaries, kReferenceWhiteNits, primaries,
                      SignalPeak(frame));
        if (!chain.empty()) chain += ',';
        chain += buf;
    }
    return chain;
}

void PictureFilter::Fail(const char *what, int err) {
    if (!reported_) {
        char msg[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, msg, sizeof msg);
        av_log(nullptr, AV_LOG_WARNING, "picture filter: %s (%s); pictures pass through unfiltered\n", what, msg);
        reported_ = true;
    }
}

bool PictureFilter::Build(const Key &key, const AVFrame *frame) {
    graph_.reset();
    source_ = sink_ = nullptr;
    inFlight_.clear();
    FilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph) return false;
    const AVFilter *buffer = avfilter_get_by_name("buffer"), *buffersink = avfilter_get_by_name("buffersink");
    if (!buffer || !buffersink) {
        Fail("libavfilter has no buffer source or sink", AVERROR_FILTER_NOT_FOUND);
        return false;
    }
    // Times stay in the decoder's 100-ns units: nothing is rounded.
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", key.width, key.height, key.format,
                  kRefTimeBase.num, kRefTimeBase.den, key.sar.num, std::max(1, key.sar.den));
    AVFilterContext *src = nullptr, *sink = nullptr;
    int err = avfilter_graph_create_filter(&src, buffer, "in", args, nullptr, graph.get());
    if (err >= 0) err = avfilter_graph_create_filter(&sink, buffersink, "out", nullptr, nullptr, graph.get());
    if (err < 0) {
        Fail("cannot create the buffer source or sink", err);
        return false;
    }
    InOutPtr outputs(avfilter_inout_alloc()), inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) return false;
    outputs->name = av_strdup("in");
    outputs->filter_ctx = src;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    const std::string chain = Chain(key, frame);
    AVFilterInOut *in = inputs.release(), *out = outputs.release();
    err = avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &in, &out, nullptr);
    inputs.reset(in);
    outputs.reset(out);
    if (err >= 0) err = avfilter_graph_config(graph.get(), nullptr);
    if (err < 0) {
        Fail(("cannot build \"" + chain + "\"").c_str(), err);
        return false;
    }
    graph_ = std::move(graph);
    source_ = src;
    sink_ = sink;
    key_ = key;
    ++graphsBuilt;
    return true;
}

void PictureFilter::PassThrough(const AVFrame *frame) {
    FramePtr f = MakeFrame();
    if (f && av_frame_ref(f.get(), frame) == 0) ready_.push_back(std::move(f));
}

bool PictureFilter::Feed(const AVFrame *frame) {
    FramePtr held = MakeFrame();
    if (!held || av_frame_ref(held.get(), frame) < 0) return false;
    inFlight_.push_back(std::move(held));
    int err = av_buffersrc_add_frame_flags(source_, const_cast<AVFrame *>(frame), AV_BUFFERSRC_FLAG_KEEP_REF);
    if (err < 0) {
        Fail("the filter graph refused a picture", err);
        return false;
    }
    return Collect();
}

bool PictureFilter::Collect() {
    for (;;) {
        if (!out_) out_ = MakeFrame();
        if (!out_) return false;
        int err = av_buffersink_get_frame(sink_, out_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) {
            // zimg, say, finding no path between the stream's colours.
            Fail("the filter graph failed on a picture", err);
            return false;
        }
        // bwdif counts in half the input's time base; back to ours, exactly.
        if (out_->pts != AV_NOPTS_VALUE) out_->pts = av_rescale_q(out_->pts, av_buffersink_get_time_base(sink_), kRefTimeBase);
        // The picture keeps the times of the one it came from.
        while (!inFlight_.empty() && inFlight_.front()->pts < out_->pts) inFlight_.pop_front();
        if (!inFlight_.empty() && inFlight_.front()->pts == out_->pts) {
            out_->pkt_duration = inFlight_.front()->pkt_duration;
            inFlight_.pop_front();
        }
        if (key_.toneMap) {
            out_->color_primaries = AVCOL_PRI_BT709;
            out_->color_trc = AVCOL_TRC_BT709;
            out_->colorspace = AVCOL_SPC_BT709;
            out_->color_range = AVCOL_RANGE_MPEG;
            av_frame_remove_side_data(out_.get(), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
            av_frame_remove_side_data(out_.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
        }
        if (key_.deinterlace) out_->interlaced_frame = 0;
        ready_.push_back(std::move(out_));
    }
}

void PictureFilter::Abandon() {
    // The pictures the graph still held come out as they went in, in order:
    // a stream is never lost to its filter.
    graph_.reset();
    source_ = sink_ = nullptr;
    for (FramePtr &f : inFlight_) ready_.push_back(std::move(f));
    inFlight_.clear();
    failed_ = true;
    failedKey_ = key_;
}

void PictureFilter::EndGraph() {
    if (!graph_) return;
    if (av_buffersrc_add_frame_flags(source_, nullptr, 0) < 0 || !Collect()) {
        Abandon();
        return;
    }
    graph_.reset();
    source_ = sink_ = nullptr;
    inFlight_.clear();
}

void PictureFilter::Filter(const AVFrame *frame) {
    const Key key = KeyOf(frame, interlacedSeen_);
    if (!key.deinterlace && !key.toneMap) {
        // A stream that stopped needing the graph gets its held pictures
        // first.
        EndGraph();
        PassThrough(frame);
        return;
    }
    if (graph_ && !(key == key_)) EndGraph();
    if (!graph_) {
        if (failed_ && key == failedKey_) {
            PassThrough(frame);
            return;
        }
        if (!Build(key, frame)) {
            failed_ = true;
            failedKey_ = key;
            PassThrough(frame);
            return;
        }
        failed_ = false;
    }
    if (!Feed(frame)) Abandon();
}

void PictureFilter::Push(const AVFrame *frame) {
    if (!frame) return;
    FramePtr primed = std::move(primed_);
    if (frame->interlaced_frame || (primed && primed->interlaced_frame)) interlacedSeen_ = true;
    // The primed picture matters only as a deinterlacer's neighbour; its own
    // output ends before the start and is dropped by the caller.
    if (primed && interlacedSeen_) Filter(primed.get());
    Filter(frame);
}

void PictureFilter::Prime(const AVFrame *frame) {
    if (!frame) return;
    if (!primed_) primed_ = MakeFrame();
    if (!primed_) return;
    av_frame_unref(primed_.get());
    if (av_frame_ref(primed_.get(), frame) < 0) primed_.reset();
}

bool PictureFilter::Pull(AVFrame *out) {
    if (ready_.empty() || !out) return false;
    av_frame_move_ref(out, ready_.front().get());
    ready_.pop_front();
    return true;
}

void PictureFilter::Drain() {
    EndGraph();
    primed_.reset();
}

void PictureFilter::Reset() {
    graph_.reset();
    source_ = sink_ = nullptr;
    inFlight_.clear();
    ready_.clear();
    primed_.reset();
    interlacedSeen_ = false;
    failed_ = false;
}

}  // namespace mediaff
