// Makes decoded pictures fit to leave the decoder: progressive and SDR.
//
// Every picture the decoder hands on passes through one PictureFilter. It
// looks at each frame and decides what it needs:
//   - a frame the codec marks interlaced is deinterlaced with bwdif, one
//     output picture per input picture at the same rate, the field order
//     taken from the frame itself;
//   - a frame in PQ (SMPTE ST 2084) or HLG is tone-mapped to SDR BT.709
//     with zscale and tonemap, HDR reference white (203 cd/m², BT.2408)
//     landing near SDR white and highlights rolled off up to the content's
//     peak;
//     that chain is costly per pixel, so it runs once per stream over an
//     identity Hald CLUT (64 steps a channel) and the pictures go through
//     the resulting table (haldclut, tetrahedral) in R'G'B' instead; when
//     the table cannot be made, the chain runs on every picture;
//   - anything else passes through untouched and costs nothing: no filter
//     graph exists until a frame needs one.
// The graph is built lazily from the first frame that needs it and rebuilt
// when the size, pixel format or colour properties change. Once a frame of a
// stream has been interlaced, deinterlacing stays in the graph until the
// next Reset, so pictures are never reordered or lost by switching it in and
// out (bwdif passes progressive frames through unchanged).
//
// Times: frames carry pts and pkt_duration in 100-ns units (the decoder's
// own); every output picture keeps the pts and duration of the input picture
// it came from. bwdif holds one picture back: Drain at the end of a stream
// hands it out, Reset (seek, restart) drops it.
//
// A graph that cannot be built (a filter missing from the installed FFmpeg,
// say) is reported once to the FFmpeg log and the pictures pass through
// unchanged rather than failing the stream.
//
// One PictureFilter per streaming thread; not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "mediaff/owners.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace mediaff {

struct FilterGraphDeleter { void operator()(AVFilterGraph *g) const; };
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

class PictureFilter {
public:
    // Takes `frame` in (the filter keeps its own reference; the caller's
    // frame is left as it was). Pictures that are ready go to Pull.
    void Push(const AVFrame *frame);
    // Keeps `frame` as the picture before the next one pushed, without
    // producing a picture of its own: a decoder skipping to a start position
    // primes with the last skipped frame so the first kept one is
    // deinterlaced against its real neighbour, and pictures that only need
    // tone mapping are not converted just to be thrown away.
    void Prime(const AVFrame *frame);
    // Moves the next ready picture into `out` (an empty frame); false when
    // none is ready.
    bool Pull(AVFrame *out);
    // End of stream: the pictures still held come out through Pull, and the
    // graph is gone.
    void Drain();
    // Drops held pictures and the graph (seek, flush, restart).
    void Reset();

    bool HasGraph() const { return graph_ != nullptr; }
    bool Deinterlacing() const { return graph_ && key_.deinterlace; }
    bool ToneMapping() const { return graph_ && key_.toneMap; }
    // Tone mapping goes through the colour table rather than the chain.
    bool ToneMappingByTable() const { return ToneMapping() && byTable_; }
    // Graphs built from now on tone-map by the full chain on every picture
    // (true) or through the table (false, the default); for comparing the
    // two.
    static void SetExactToneMapping(bool exact);
    // Graphs built by all PictureFilters of the process so far.
    static std::uint64_t GraphsBuilt();

private:
    // What a graph was built for; a frame that differs needs a new one.
    struct Key {
        int width = 0, height = 0, format = -1;
        AVRational sar{0, 1};
        int trc = 0, primaries = 0, matrix = 0, range = 0;
        bool deinterlace = false, toneMap = false;
        bool operator==(const Key &o) const;
    };
    Key KeyOf(const AVFrame *frame, bool deinterlace) const;
    std::string Chain(const Key &key, const AVFrame *frame, bool byTable) const;
    bool Build(const Key &key, const AVFrame *frame);
    bool BuildGraph(const Key &key, const AVFrame *frame, bool byTable);
    // The tone-mapping table for the frame's transfer, primaries and peak,
    // made once and kept; false when it cannot be made.
    bool MakeTable(const Key &key, const AVFrame *frame);
    // Into the graph, or straight to the ready queue when it needs none.
    void Filter(const AVFrame *frame);
    // false when the graph failed: Abandon then.
    bool Feed(const AVFrame *frame);
    bool Collect();
    void Abandon();
    void EndGraph();
    void PassThrough(const AVFrame *frame);
    void Fail(const char *what, int err);

    FilterGraphPtr graph_;
    AVFilterContext *source_ = nullptr;  // owned by graph_
    AVFilterContext *sink_ = nullptr;    // owned by graph_
    Key key_;
    bool byTable_ = false;
    std::int64_t standIns_ = 0;  // pictures without a time fed to a table graph
    // The tone-mapping table (a Hald CLUT image) and what it was made for.
    FramePtr table_;
    int tableTrc_ = -1, tablePrimaries_ = -1;
    double tablePeak_ = 0;
    bool tableReported_ = false;
    bool interlacedSeen_ = false;
    // Set after a failure for the key that failed, so a stream is not
    // rebuilt and re-reported for every frame.
    bool failed_ = false;
    Key failedKey_;
    bool reported_ = false;
    FramePtr primed_;
    FramePtr out_;
    std::deque<FramePtr> inFlight_;  // pictures inside the graph, oldest first
    std::deque<FramePtr> ready_;
};

// Where the lines to draw come from: a subtitle stream of a file.
struct SubtitleSource {
    std::string file;
    int track = 0;          // among the file's subtitle streams
    std::string charenc;    // the text's code page when it is not UTF-8
    bool styled = false;    // ASS/SSA: drawn with the file's own styles
    std::int64_t offset = 0;  // 100-ns: media time 0 on the file's time line
    bool operator==(const SubtitleSource &o) const {
        return file == o.file && track == o.track && charenc == o.charenc && styled == o.styled && offset == o.offset;
    }
};

// Checks stream `track` of `file` and describes it for a SubtitleBurner;
// false with a sentence for the user in `problem` (mediaff/subtitles.h).
bool ResolveSubtitleSource(const std::string &file, int track, SubtitleSource *out, std::string *problem);

// Draws text subtitles into pictures through libavfilter's subtitles filter
// (libass). The graph is made from the first picture and kept while the
// pictures keep their size and format: seeks and restarts do not reload the
// subtitles, as the filter draws each picture from its time alone. A graph
// that cannot be made is reported once and the pictures pass through.
// Text that does not look like a styled script gets a larger font than
// libass's default, so a line stays readable once the picture is scaled
// down to a phone's.
//
// One SubtitleBurner per streaming thread; not thread-safe.
class SubtitleBurner {
public:
    // Null: off.
    void SetSource(const SubtitleSource *source);
    // The frame the pictures end up in (0, 0: not known): plain text is
    // drawn large enough to stay readable once scaled down into it.
    void SetOutputSize(int width, int height);
    bool Active() const { return active_; }
    // `picture` with the lines showing at `time` (100-ns units on the
    // source's media time line) drawn in; `picture` itself when off or
    // failed. What it returns stays valid until the next call.
    const AVFrame *Burn(const AVFrame *picture, std::int64_t time);
    // Graphs built by all SubtitleBurners of the process so far.
    static std::uint64_t GraphsBuilt();

private:
    bool Build(const AVFrame *picture);
    void Fail(const char *what, int err);

    bool active_ = false;
    SubtitleSource source_;
    int outWidth_ = 0, outHeight_ = 0;
    FilterGraphPtr graph_;
    AVFilterContext *src_ = nullptr;   // owned by graph_
    AVFilterContext *sink_ = nullptr;  // owned by graph_
    int width_ = 0, height_ = 0, format_ = -1;
    AVRational sar_{0, 1};
    bool failed_ = false;  // for the size and format above
    bool reported_ = false;
    FramePtr in_, out_;
};

}  // namespace mediaff
