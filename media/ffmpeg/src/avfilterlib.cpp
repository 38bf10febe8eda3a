/*
 * Loads libavfilter at run time rather than linking it, and forwards the avf:: wrappers to it. The
 * first call to any wrapper runs Open exactly once through Lib(). Open opens the library, fills a
 * Library of function pointers (one for each name in the function list), and checks the major
 * version. Each wrapper then calls through that table. When the table is null, allocating wrappers
 * return nullptr and the int-returning ones return AVERROR(ENOSYS). A failed open is kept as null
 * and never retried.
 */
#include "avfilterlib.h"

#include <dlfcn.h>

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace mediaff::avf {

namespace {

// Every function used, by its libavfilter name.
#define MEDIAFF_AVFILTER_FUNCTIONS(X) \
    X(avfilter_version)               \
    X(avfilter_graph_alloc)           \
    X(avfilter_graph_free)            \
    X(avfilter_inout_alloc)           \
    X(avfilter_inout_free)            \
    X(avfilter_get_by_name)           \
    X(avfilter_graph_create_filter)   \
    X(avfilter_graph_alloc_filter)    \
    X(avfilter_graph_config)          \
    X(avfilter_graph_parse_ptr)       \
    X(avfilter_init_dict)             \
    X(avfilter_link)                  \
    X(av_buffersrc_add_frame)         \
    X(av_buffersrc_add_frame_flags)   \
    X(av_buffersink_get_frame)        \
    X(av_buffersink_get_time_base)

// One pointer per listed name, typed with decltype of the header's own declaration, so every call
// through it is checked against the signature the code was compiled with. All pointers start null.
struct Library {
#define MEDIAFF_AVFILTER_MEMBER(name) decltype(&::name) name = nullptr;
    MEDIAFF_AVFILTER_FUNCTIONS(MEDIAFF_AVFILTER_MEMBER)
#undef MEDIAFF_AVFILTER_MEMBER
};

// The library the headers were compiled against: its soname carries the
// major version, which is the ABI.
constexpr const char *kSoname = "libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR);

// Returns the filled table, or nullptr if the library is missing, lacks any listed function, or
// reports another major version. The table is static storage, so the pointer stays valid for the
// whole process.
const Library *Open() {
    // Never closed: graphs and filters may live until the process ends.
    void *handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror can return null, hence the fallback text below.
        const char *why = dlerror();
        av_log(nullptr, AV_LOG_WARNING, "picture filter: cannot open %s (%s); pictures pass through unfiltered\n", kSoname,
               why ? why : "unknown error");
        return nullptr;
    }
    // Static so the returned pointer outlives this call. It is written only here, and Lib() calls
    // Open just once.
    static Library lib;
    // Every name is resolved before giving up, so a single run logs all missing functions, not
    // just the first.
    bool complete = true;
#define MEDIAFF_AVFILTER_RESOLVE(name)                                                         \
    lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                      \
    if (!lib.name) {                                                                           \
        av_log(nullptr, AV_LOG_WARNING, "picture filter: %s has no %s\n", kSoname, #name);     \
        complete = false;                                                                      \
    }
    // Expands to one resolve block per listed name, each doing a dlsym by the function's own name.
    MEDIAFF_AVFILTER_FUNCTIONS(MEDIAFF_AVFILTER_RESOLVE)
#undef MEDIAFF_AVFILTER_RESOLVE
    if (!complete) return nullptr;
    // The soname only names the file. This compares the major version the loaded library reports
    // with the one the headers were built for.
    if (AV_VERSION_MAJOR(lib.avfilter_version()) != LIBAVFILTER_VERSION_MAJOR) {
        av_log(nullptr, AV_LOG_WARNING, "picture filter: %s is version %u, not %d\n", kSoname,
               AV_VERSION_MAJOR(lib.avfilter_version()), LIBAVFILTER_VERSION_MAJOR);
        return nullptr;
    }
    return &lib;
}

// call_once makes concurrent first callers wait for a single Open, and every caller then sees the
// same result, including a cached null after a failure.
const Library *Lib() {
    static std::once_flag once;
    static const Library *lib = nullptr;
    std::call_once(once, [] { lib = Open(); });
    return lib;
}

}  // namespace

// Opens the library on first use, so callers can ask before building a graph and skip filtering
// when this is false.
bool Available() { return Lib() != nullptr; }

// Like every wrapper below, this gets the table first, so the first wrapper call of any kind is
// what opens the library.
AVFilterGraph *avfilter_graph_alloc() {
    const Library *l = Lib();
    return l ? l->avfilter_graph_alloc() : nullptr;
}

void avfilter_graph_free(AVFilterGraph **graph) {
    // A graph exists only if the library was opened.
    if (graph && *graph) Lib()->avfilter_graph_free(graph);
}

AVFilterInOut *avfilter_inout_alloc() {
    const Library *l = Lib();
    return l ? l->avfilter_inout_alloc() : nullptr;
}

void avfilter_inout_free(AVFilterInOut **inout) {
    // Same reasoning as avfilter_graph_free: a non-null inout can only have come from the opened
    // library.
    if (inout && *inout) Lib()->avfilter_inout_free(inout);
}

const AVFilter *avfilter_get_by_name(const char *name) {
    const Library *l = Lib();
    return l ? l->avfilter_get_by_name(name) : nullptr;
}

int avfilter_graph_create_filter(AVFilterContext **filt_ctx, const AVFilter *filt, const char *name, const char *args,
                                 void *opaque, AVFilterGraph *graph_ctx) {
    const Library *l = Lib();
    // ENOSYS makes a missing library look like any other failure to build a filter.
    return l ? l->avfilter_graph_create_filter(filt_ctx, filt, name, args, opaque, graph_ctx) : AVERROR(ENOSYS);
}

AVFilterContext *avfilter_graph_alloc_filter(AVFilterGraph *graph, const AVFilter *filter, const char *name) {
    const Library *l = Lib();
    return l ? l->avfilter_graph_alloc_filter(graph, filter, name) : nullptr;
}

int avfilter_graph_config(AVFilterGraph *graph, void *log_ctx) {
    const Library *l = Lib();
    return l ? l->avfilter_graph_config(graph, log_ctx) : AVERROR(ENOSYS);
}

int avfilter_graph_parse_ptr(AVFilterGraph *graph, const char *filters, AVFilterInOut **inputs,
                             AVFilterInOut **outputs, void *log_ctx) {
    const Library *l = Lib();
    return l ? l->avfilter_graph_parse_ptr(graph, filters, inputs, outputs, log_ctx) : AVERROR(ENOSYS);
}

int avfilter_init_dict(AVFilterContext *ctx, AVDictionary **options) {
    const Library *l = Lib();
    return l ? l->avfilter_init_dict(ctx, options) : AVERROR(ENOSYS);
}

int avfilter_link(AVFilterContext *src, unsigned srcpad, AVFilterContext *dst, unsigned dstpad) {
    const Library *l = Lib();
    return l ? l->avfilter_link(src, srcpad, dst, dstpad) : AVERROR(ENOSYS);
}

int av_buffersrc_add_frame(AVFilterContext *ctx, AVFrame *frame) {
    const Library *l = Lib();
    return l ? l->av_buffersrc_add_frame(ctx, frame) : AVERROR(ENOSYS);
}

int av_buffersrc_add_frame_flags(AVFilterContext *ctx, AVFrame *frame, int flags) {
    const Library *l = Lib();
    return l ? l->av_buffersrc_add_frame_flags(ctx, frame, flags) : AVERROR(ENOSYS);
}

int av_buffersink_get_frame(AVFilterContext *ctx, AVFrame *frame) {
    const Library *l = Lib();
    return l ? l->av_buffersink_get_frame(ctx, frame) : AVERROR(ENOSYS);
}

// With no library the result is a zero time base with denominator 1, not an error code, since the
// return type is a rational.
AVRational av_buffersink_get_time_base(const AVFilterContext *ctx) {
    const Library *l = Lib();
    return l ? l->av_buffersink_get_time_base(ctx) : AVRational{0, 1};
}

}  // namespace mediaff::avf
