// libavfilter, opened when a picture first needs filtering.
//
// Only deinterlacing, tone mapping and subtitles use libavfilter, and most
// conversions need none of them; linking it would load it and the thirty
// libraries it brings (about 11 MiB per process) into every conversion and
// every thumbnail. So it is opened on the first call here and its functions
// are reached through avf::, under their own names.
//
// When it cannot be opened, that is said once to the FFmpeg log and every
// call fails as a filter graph that cannot be built does: allocations give
// null, the rest AVERROR(ENOSYS). Thread-safe.
#pragma once

#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace mediaff::avf {

// True once libavfilter is open (opens it on the first call).
bool Available();

AVFilterGraph *avfilter_graph_alloc();
void avfilter_graph_free(AVFilterGraph **graph);
AVFilterInOut *avfilter_inout_alloc();
void avfilter_inout_free(AVFilterInOut **inout);
const AVFilter *avfilter_get_by_name(const char *name);
int avfilter_graph_create_filter(AVFilterContext **filt_ctx, const AVFilter *filt, const char *name, const char *args,
                                 void *opaque, AVFilterGraph *graph_ctx);
AVFilterContext *avfilter_graph_alloc_filter(AVFilterGraph *graph, const AVFilter *filter, const char *name);
int avfilter_graph_config(AVFilterGraph *graph, void *log_ctx);
int avfilter_graph_parse_ptr(AVFilterGraph *graph, const char *filters, AVFilterInOut **inputs,
                             AVFilterInOut **outputs, void *log_ctx);
int avfilter_init_dict(AVFilterContext *ctx, AVDictionary **options);
int avfilter_link(AVFilterContext *src, unsigned srcpad, AVFilterContext *dst, unsigned dstpad);
int av_buffersrc_add_frame(AVFilterContext *ctx, AVFrame *frame);
int av_buffersrc_add_frame_flags(AVFilterContext *ctx, AVFrame *frame, int flags);
int av_buffersink_get_frame(AVFilterContext *ctx, AVFrame *frame);
AVRational av_buffersink_get_time_base(const AVFilterContext *ctx);

}  // namespace mediaff::avf
