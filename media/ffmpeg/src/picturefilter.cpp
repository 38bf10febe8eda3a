#include "mediaff/picturefilter.h"

#include <algorithm>
#include <array>
#include <optional>
#include <atomic>
#include <cstdio>

#include "avfilterlib.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

namespace mediaff {

void FilterGraphDeleter::operator()(AVFilterGraph *g) const { avf::avfilter_graph_free(&g); }

namespace {

struct InOutDeleter { void operator()(AVFilterInOut *io) const { avf::avfilter_inout_free(&io); } };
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

// The tone-mapping table: a level-8 Hald CLUT, 64 steps a channel in a
// 512x512 picture; with tetrahedral interpolation it stays within a step
// or two of the full chain.
constexpr int kTableLevel = 8;
constexpr int kTableSide = kTableLevel * kTableLevel * kTableLevel;
// Float, so the table keeps what falls outside BT.709 (below 0, above 1)
// and the clipping happens after interpolation, as in the chain.
constexpr AVPixelFormat kTableFormat = AV_PIX_FMT_GBRPF32LE;
// Before any picture, so every picture finds the table.
constexpr std::int64_t kTablePts = -(std::int64_t{1} << 40);
// haldclut passes a picture without a time by untouched, as one from before
// the table: such pictures get stand-in times from here on, after the
// table's and before any real one, and lose them again on the way out.
// Spaced apart as haldclut does not keep the times exactly.
constexpr std::int64_t kStandInPts = -(std::int64_t{1} << 39);
constexpr std::int64_t kStandInStep = std::int64_t{1} << 16;
constexpr std::int64_t kStandInSpan = std::int64_t{1} << 38;

std::atomic<bool> exactToneMapping{false};

// What the stream leaves unsaid is what HDR streams are.
int PrimariesOf(int primaries) { return primaries == AVCOL_PRI_UNSPECIFIED ? AVCOL_PRI_BT2020 : primaries; }
int MatrixOf(int matrix) { return matrix == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT2020_NCL : matrix; }
bool IsFull(int range, int format) {
    return range == AVCOL_RANGE_JPEG || (range == AVCOL_RANGE_UNSPECIFIED && IsFullRangeFormat(format));
}

// From linear light with reference white at 1.0 in the source primaries:
// BT.709 primaries, Möbius roll-off (linear up to 0.9, highlights
// compressed up to the content's peak, no desaturation), BT.709 transfer,
// then `out` (the matrix and range).
std::string ToneMapTail(int primaries, double peak, const char *out) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "zscale=tin=linear:pin=%d:p=709,tonemap=mobius:param=0.9:desat=0:peak=%.4f,zscale=tin=linear:pin=709:t=709:%s",
                  primaries, peak, out);
    return buf;
}

// Links `chain` ("[in]...[out]", and "[table]" when `table`) to the graph's
// buffer sources and sink.
bool Link(AVFilterGraph *graph, const char *chain, AVFilterContext *src, AVFilterContext *table, AVFilterContext *sink) {
    InOutPtr outputs(avf::avfilter_inout_alloc()), inputs(avf::avfilter_inout_alloc());
    if (!outputs || !inputs) return false;
    outputs->name = av_strdup("in");
    outputs->filter_ctx = src;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    if (table) {
        AVFilterInOut *t = avf::avfilter_inout_alloc();
        if (!t) return false;
        t->name = av_strdup("table");
        t->filter_ctx = table;
        t->pad_idx = 0;
        t->next = nullptr;
        outputs->next = t;
    }
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    AVFilterInOut *in = inputs.release(), *out = outputs.release();
    const int err = avf::avfilter_graph_parse_ptr(graph, chain, &in, &out, nullptr);
    inputs.reset(in);
    outputs.reset(out);
    return err >= 0;
}

// An identity Hald CLUT of `level` (level² steps a channel in a level³
// square picture), red fastest, then green, then blue.
FramePtr IdentityTable(int level) {
    const int steps = level * level, side = steps * level;
    FramePtr f = MakeFrame();
    if (!f) return nullptr;
    f->format = kTableFormat;
    f->width = f->height = side;
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    auto value = [steps](int step) { return static_cast<float>(step) / static_cast<float>(steps - 1); };
    for (int y = 0; y < side; ++y) {
        auto *g = reinterpret_cast<float *>(f->data[0] + y * f->linesize[0]);
        auto *b = reinterpret_cast<float *>(f->data[1] + y * f->linesize[1]);
        auto *r = reinterpret_cast<float *>(f->data[2] + y * f->linesize[2]);
        for (int x = 0; x < side; ++x) {
            const int i = y * side + x;
            r[x] = value(i % steps);
            g[x] = value(i / steps % steps);
            b[x] = value(i / (steps * steps));
        }
    }
    return f;
}

// The planes of a planar table as haldclut reads them: FFmpeg 5.1 takes a
// 16-bit one in R, G, B order rather than the format's G, B, R (pictures
// come out with their colours rotated), so the order is not trusted but
// found once by running pure red, green and blue through an identity table:
// plane k of a table haldclut reads right is plane order[k] of the table as
// made. Empty when haldclut cannot run.
std::optional<std::array<int, 3>> TablePlaneOrder() {
    static const std::optional<std::array<int, 3>> order = []() -> std::optional<std::array<int, 3>> {
        FilterGraphPtr graph(avf::avfilter_graph_alloc());
        const AVFilter *buffer = avf::avfilter_get_by_name("buffer"), *buffersink = avf::avfilter_get_by_name("buffersink");
        if (!graph || !buffer || !buffersink) return std::nullopt;
        const int side = 8;  // level 2
        char args[128];
        AVFilterContext *src = nullptr, *table = nullptr, *sink = nullptr;
        std::snprintf(args, sizeof args, "video_size=3x1:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kTableFormat);
        if (avf::avfilter_graph_create_filter(&src, buffer, "in", args, nullptr, graph.get()) < 0) return std::nullopt;
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", side, side, kTableFormat);
        if (avf::avfilter_graph_create_filter(&table, buffer, "table", args, nullptr, graph.get()) < 0 ||
            avf::avfilter_graph_create_filter(&sink, buffersink, "out", nullptr, nullptr, graph.get()) < 0 ||
            !Link(graph.get(), "[in][table]haldclut=interp=nearest[out]", src, table, sink) || avf::avfilter_graph_config(graph.get(), nullptr) < 0)
            return std::nullopt;
        FramePtr identity = IdentityTable(2), probe = MakeFrame(), out = MakeFrame();
        if (!identity || !probe || !out) return std::nullopt;
        probe->format = kTableFormat;
        probe->width = 3;
        probe->height = 1;
        if (av_frame_get_buffer(probe.get(), 0) < 0) return std::nullopt;
        // Pixel k lit in plane k only.
        for (int k = 0; k < 3; ++k)
            for (int x = 0; x < 3; ++x) reinterpret_cast<float *>(probe->data[k])[x] = x == k ? 1.0f : 0.0f;
        identity->pts = probe->pts = 0;
        if (avf::av_buffersrc_add_frame(table, identity.get()) < 0 || avf::av_buffersrc_add_frame(table, nullptr) < 0 ||
            avf::av_buffersrc_add_frame(src, probe.get()) < 0 || avf::av_buffersrc_add_frame(src, nullptr) < 0 ||
            avf::av_buffersink_get_frame(sink, out.get()) < 0 || out->format != kTableFormat || out->width != 3)
            return std::nullopt;
        std::array<int, 3> found{-1, -1, -1};
        for (int k = 0; k < 3; ++k)
            for (int p = 0; p < 3; ++p)
                if (reinterpret_cast<const float *>(out->data[p])[k] > 0.5f) {
                    if (found[k] >= 0) return std::nullopt;
                    found[k] = p;
                }
        if (std::find(found.begin(), found.end(), -1) != found.end() || found[0] == found[1] || found[1] == found[2] ||
            found[0] == found[2])
            return std::nullopt;
        return found;
    }();
    return order;
}

}  // namespace

std::uint64_t PictureFilter::GraphsBuilt() { return graphsBuilt.load(); }

void PictureFilter::SetExactToneMapping(bool exact) { exactToneMapping = exact; }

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

std::string PictureFilter::Chain(const Key &key, const AVFrame *frame, bool byTable) const {
    std::string chain = "[in]";
    if (key.deinterlace) {
        // One picture per picture; the field order comes from each frame,
        // and frames the codec calls progressive are left alone.
        chain += "bwdif=mode=send_frame:parity=auto:deint=interlaced";
        if (key.toneMap) chain += ',';
    }
    if (key.toneMap) {
        const bool full = IsFull(key.range, key.format);
        char buf[512];
        if (byTable) {
            // Into R'G'B' as it is (primaries and transfer untouched),
            // through the table, then BT.709 limited range by zimg as in
            // the chain: what falls outside BT.709 is not clipped before
            // the matrix.
            std::snprintf(buf, sizeof buf,
                          "zscale=min=%d:rin=%s:m=gbr:r=full,format=gbrpf32le[rgb];"
                          "[rgb][table]haldclut=interp=tetrahedral,"
                          "zscale=tin=709:pin=709:min=gbr:rin=full:t=709:p=709:m=709:r=limited:d=ordered,format=yuv420p",
                          MatrixOf(key.matrix), full ? "full" : "limited");
        } else {
            // zimg takes the H.273 code points, as the AVColor* values are.
            std::snprintf(buf, sizeof buf, "zscale=tin=%d:pin=%d:min=%d:rin=%s:t=linear:p=%d:npl=%g,format=gbrpf32le,%s,format=yuv420p",
                          key.trc, PrimariesOf(key.primaries), MatrixOf(key.matrix), full ? "full" : "limited", PrimariesOf(key.primaries),
                          kReferenceWhiteNits, ToneMapTail(PrimariesOf(key.primaries), SignalPeak(frame), "m=709:r=limited:d=ordered").c_str());
        }
        chain += buf;
    }
    if (!key.deinterlace && !key.toneMap) chain += "null";
    return chain + "[out]";
}

bool PictureFilter::MakeTable(const Key &key, const AVFrame *frame) {
    const double peak = SignalPeak(frame);
    if (table_ && tableTrc_ == key.trc && tablePrimaries_ == PrimariesOf(key.primaries) && tablePeak_ == peak) return true;
    table_.reset();
    const std::optional<std::array<int, 3>> order = TablePlaneOrder();
    if (!order) return false;
    FramePtr identity = IdentityTable(kTableLevel);
    if (!identity) return false;
    FilterGraphPtr graph(avf::avfilter_graph_alloc());
    if (!graph) return false;
    char args[128];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kTableSide, kTableSide,
                  kTableFormat);
    AVFilterContext *src = nullptr, *sink = nullptr;
    if (avf::avfilter_graph_create_filter(&src, avf::avfilter_get_by_name("buffer"), "in", args, nullptr, graph.get()) < 0 ||
        avf::avfilter_graph_create_filter(&sink, avf::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get()) < 0)
        return false;
    // The same steps as the chain, from R'G'B' to R'G'B'.
    char chain[512];
    std::snprintf(chain, sizeof chain, "[in]zscale=tin=%d:pin=%d:min=gbr:rin=full:t=linear:p=%d:npl=%g,format=gbrpf32le,%s,format=gbrpf32le[out]",
                  key.trc, PrimariesOf(key.primaries), PrimariesOf(key.primaries), kReferenceWhiteNits,
                  ToneMapTail(PrimariesOf(key.primaries), peak, "m=gbr:r=full").c_str());
    if (!Link(graph.get(), chain, src, nullptr, sink) || avf::avfilter_graph_config(graph.get(), nullptr) < 0) return false;
    identity->pts = 0;
    FramePtr out = MakeFrame();
    if (!out || avf::av_buffersrc_add_frame(src, identity.get()) < 0 || avf::av_buffersrc_add_frame(src, nullptr) < 0 ||
        avf::av_buffersink_get_frame(sink, out.get()) < 0 || out->format != kTableFormat || out->width != kTableSide ||
        out->height != kTableSide)
        return false;
    // Planes where haldclut looks for them.
    std::uint8_t *data[3];
    int linesize[3];
    for (int k = 0; k < 3; ++k) {
        data[k] = out->data[(*order)[k]];
        linesize[k] = out->linesize[(*order)[k]];
    }
    for (int k = 0; k < 3; ++k) {
        out->data[k] = data[k];
        out->linesize[k] = linesize[k];
    }
    table_ = std::move(out);
    tableTrc_ = key.trc;
    tablePrimaries_ = PrimariesOf(key.primaries);
    tablePeak_ = peak;
    return true;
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
    bool byTable = key.toneMap && !exactToneMapping.load();
    if (byTable && !MakeTable(key, frame)) {
        if (!tableReported_) {
            av_log(nullptr, AV_LOG_INFO, "picture filter: no tone-mapping table for this stream; tone-mapping every picture in full\n");
            tableReported_ = true;
        }
        byTable = false;
    }
    if (byTable && BuildGraph(key, frame, true)) return true;
    return BuildGraph(key, frame, false);
}

bool PictureFilter::BuildGraph(const Key &key, const AVFrame *frame, bool byTable) {
    graph_.reset();
    source_ = sink_ = nullptr;
    inFlight_.clear();
    FilterGraphPtr graph(avf::avfilter_graph_alloc());
    if (!graph) return false;
    const AVFilter *buffer = avf::avfilter_get_by_name("buffer"), *buffersink = avf::avfilter_get_by_name("buffersink");
    if (!buffer || !buffersink) {
        Fail("libavfilter has no buffer source or sink", AVERROR_FILTER_NOT_FOUND);
        return false;
    }
    // Times stay in the decoder's 100-ns units: nothing is rounded.
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", key.width, key.height, key.format,
                  kRefTimeBase.num, kRefTimeBase.den, key.sar.num, std::max(1, key.sar.den));
    AVFilterContext *src = nullptr, *sink = nullptr, *table = nullptr;
    int err = avf::avfilter_graph_create_filter(&src, buffer, "in", args, nullptr, graph.get());
    if (err >= 0) err = avf::avfilter_graph_create_filter(&sink, buffersink, "out", nullptr, nullptr, graph.get());
    if (err >= 0 && byTable) {
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1", kTableSide, kTableSide,
                      kTableFormat, kRefTimeBase.num, kRefTimeBase.den);
        err = avf::avfilter_graph_create_filter(&table, buffer, "table", args, nullptr, graph.get());
    }
    if (err < 0) {
        if (!byTable) Fail("cannot create the buffer source or sink", err);
        return false;
    }
    const std::string chain = Chain(key, frame, byTable);
    if (!Link(graph.get(), chain.c_str(), src, table, sink)) err = AVERROR(EINVAL);
    if (err >= 0) err = avf::avfilter_graph_config(graph.get(), nullptr);
    if (err >= 0 && byTable) {
        // The table once, before any picture, then its end: haldclut keeps
        // using the last table it had.
        FramePtr t = MakeFrame();
        err = t && av_frame_ref(t.get(), table_.get()) == 0 ? 0 : AVERROR(ENOMEM);
        if (err >= 0) {
            t->pts = kTablePts;
            err = avf::av_buffersrc_add_frame(table, t.get());
        }
        if (err >= 0) err = avf::av_buffersrc_add_frame(table, nullptr);
    }
    if (err < 0) {
        if (byTable) {
            if (!tableReported_) {
                av_log(nullptr, AV_LOG_INFO, "picture filter: cannot tone-map through a table; tone-mapping every picture in full\n");
                tableReported_ = true;
            }
        } else {
            Fail(("cannot build \"" + chain + "\"").c_str(), err);
        }
        return false;
    }
    graph_ = std::move(graph);
    source_ = src;
    sink_ = sink;
    key_ = key;
    byTable_ = byTable;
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
    FramePtr timed;
    if (byTable_ && frame->pts == AV_NOPTS_VALUE) {
        timed = MakeFrame();
        if (!timed || av_frame_ref(timed.get(), frame) < 0) return false;
        timed->pts = kStandInPts + standIns_++ * kStandInStep % kStandInSpan;
        frame = timed.get();
    }
    int err = avf::av_buffersrc_add_frame_flags(source_, const_cast<AVFrame *>(frame), AV_BUFFERSRC_FLAG_KEEP_REF);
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
        int err = avf::av_buffersink_get_frame(sink_, out_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) {
            // zimg, say, finding no path between the stream's colours.
            Fail("the filter graph failed on a picture", err);
            return false;
        }
        // bwdif counts in half the input's time base; back to ours, exactly.
        if (out_->pts != AV_NOPTS_VALUE) out_->pts = av_rescale_q(out_->pts, avf::av_buffersink_get_time_base(sink_), kRefTimeBase);
        if (byTable_ && out_->pts > kStandInPts - kStandInStep && out_->pts < kStandInPts + kStandInSpan) out_->pts = AV_NOPTS_VALUE;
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
    if (avf::av_buffersrc_add_frame_flags(source_, nullptr, 0) < 0 || !Collect()) {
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

// ---- subtitles ----

namespace {

std::atomic<std::uint64_t> subtitleGraphsBuilt{0};

struct DictDeleter { void operator()(AVDictionary *d) const { av_dict_free(&d); } };

// libass's default for text without styles is a 16-point font on a
// 288-line script; 20 keeps a line about 7 % of the picture height.
constexpr double kPlainFontSize = 20;
constexpr double kScriptLines = 288;
// Pixels of the final frame a line is never smaller than, and the most a
// line may take of a tiny frame (in script units).
constexpr double kMinLinePixels = 12;
constexpr double kMaxFontSize = 44;

}  // namespace

std::uint64_t SubtitleBurner::GraphsBuilt() { return subtitleGraphsBuilt.load(); }

void SubtitleBurner::SetSource(const SubtitleSource *source) {
    const bool active = source != nullptr;
    if (active == active_ && (!active || *source == source_)) return;
    active_ = active;
    source_ = active ? *source : SubtitleSource{};
    graph_.reset();
    src_ = sink_ = nullptr;
    failed_ = reported_ = false;
    format_ = -1;
}

void SubtitleBurner::SetOutputSize(int width, int height) {
    if (width == outWidth_ && height == outHeight_) return;
    outWidth_ = width;
    outHeight_ = height;
    // Rebuilt at the next picture with the new size.
    graph_.reset();
    src_ = sink_ = nullptr;
    failed_ = false;
    format_ = -1;
}

void SubtitleBurner::Fail(const char *what, int err) {
    if (!reported_) {
        char msg[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, msg, sizeof msg);
        av_log(nullptr, AV_LOG_WARNING, "subtitles: %s (%s); pictures pass through without them\n", what, msg);
        reported_ = true;
    }
}

bool SubtitleBurner::Build(const AVFrame *picture) {
    graph_.reset();
    src_ = sink_ = nullptr;
    width_ = picture->width;
    height_ = picture->height;
    format_ = picture->format;
    sar_ = picture->sample_aspect_ratio;
    FilterGraphPtr graph(avf::avfilter_graph_alloc());
    const AVFilter *buffer = avf::avfilter_get_by_name("buffer"), *buffersink = avf::avfilter_get_by_name("buffersink"),
                   *subtitles = avf::avfilter_get_by_name("subtitles");
    if (!graph || !buffer || !buffersink || !subtitles) {
        Fail("libavfilter has no subtitles filter", AVERROR_FILTER_NOT_FOUND);
        return false;
    }
    // Nothing in it works in slices: no thread pool for it.
    graph->nb_threads = 1;
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", width_, height_, format_,
                  kRefTimeBase.num, kRefTimeBase.den, std::max(0, sar_.num), std::max(1, sar_.den));
    AVFilterContext *src = nullptr, *sink = nullptr;
    int err = avf::avfilter_graph_create_filter(&src, buffer, "in", args, nullptr, graph.get());
    if (err >= 0) err = avf::avfilter_graph_create_filter(&sink, buffersink, "out", nullptr, nullptr, graph.get());
    if (err < 0) {
        Fail("cannot create the buffer source or sink", err);
        return false;
    }
    // Options are set one by one rather than parsed from a description, so
    // a path with ':' ',' quotes or backslashes needs no escaping. The
    // "file:" prefix keeps a colon in the name from naming a protocol.
    AVFilterContext *draw = avf::avfilter_graph_alloc_filter(graph.get(), subtitles, "subtitles");
    if (!draw) {
        Fail("cannot create the subtitles filter", AVERROR(ENOMEM));
        return false;
    }
    AVDictionary *raw = nullptr;
    av_dict_set(&raw, "filename", ("file:" + source_.file).c_str(), 0);
    av_dict_set_int(&raw, "stream_index", source_.track, 0);
    if (!source_.charenc.empty()) av_dict_set(&raw, "charenc", source_.charenc.c_str(), 0);
    if (!source_.styled) {
        // How tall the picture ends up in the output frame (it is fitted in
        // at its seen aspect); a line must keep its pixels there.
        double size = kPlainFontSize;
        if (outWidth_ > 0 && outHeight_ > 0) {
            const double seenWidth = sar_.num > 0 && sar_.den > 0 ? width_ * av_q2d(sar_) : width_;
            const double shown = height_ * std::min(outWidth_ / seenWidth, static_cast<double>(outHeight_) / height_);
            if (shown > 0) size = std::clamp(kScriptLines * kMinLinePixels / shown, kPlainFontSize, kMaxFontSize);
        }
        char style[128];
        std::snprintf(style, sizeof style, "Fontsize=%.1f,Outline=%.2f,MarginV=12", size, 1.2 * size / kPlainFontSize);
        av_dict_set(&raw, "force_style", style, 0);
    }
    // Pixels that are not square: the script is laid out for the picture as
    // seen, so letters keep their shape once it is shown at its aspect.
    if (sar_.num > 0 && sar_.den > 0 && sar_.num != sar_.den) {
        const int seenWidth = static_cast<int>(av_rescale(width_, sar_.num, sar_.den));
        std::snprintf(args, sizeof args, "%dx%d", std::max(1, seenWidth), height_);
        av_dict_set(&raw, "original_size", args, 0);
    }
    std::unique_ptr<AVDictionary, DictDeleter> options(raw);
    raw = options.release();
    err = avf::avfilter_init_dict(draw, &raw);
    options.reset(raw);
    if (err < 0) {
        Fail(("cannot load the subtitles of " + source_.file).c_str(), err);
        return false;
    }
    if ((err = avf::avfilter_link(src, 0, draw, 0)) < 0 || (err = avf::avfilter_link(draw, 0, sink, 0)) < 0 ||
        (err = avf::avfilter_graph_config(graph.get(), nullptr)) < 0) {
        Fail("cannot build the subtitles graph", err);
        return false;
    }
    graph_ = std::move(graph);
    src_ = src;
    sink_ = sink;
    ++subtitleGraphsBuilt;
    return true;
}

const AVFrame *SubtitleBurner::Burn(const AVFrame *picture, std::int64_t time) {
    if (!active_ || !picture) return picture;
    if (picture->width != width_ || picture->height != height_ || picture->format != format_ ||
        av_cmp_q(picture->sample_aspect_ratio, sar_) != 0) {
        failed_ = !Build(picture);
    }
    if (failed_ || !graph_) return picture;
    if (!in_) in_ = MakeFrame();
    if (!out_) out_ = MakeFrame();
    if (!in_ || !out_) return picture;
    av_frame_unref(in_.get());
    av_frame_unref(out_.get());
    if (av_frame_ref(in_.get(), picture) < 0) return picture;
    // The filter draws what shows at the picture's time on the subtitles'
    // own time line.
    in_->pts = time + source_.offset;
    int err = avf::av_buffersrc_add_frame(src_, in_.get());
    if (err >= 0) err = avf::av_buffersink_get_frame(sink_, out_.get());
    if (err < 0) {
        Fail("the subtitles graph failed on a picture", err);
        // Not rebuilt for every picture: that would reload the subtitles.
        graph_.reset();
        src_ = sink_ = nullptr;
        failed_ = true;
        return picture;
    }
    out_->pts = picture->pts;
    out_->pkt_duration = picture->pkt_duration;
    return out_.get();
}

}  // namespace mediaff
