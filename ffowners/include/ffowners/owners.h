// Owners for FFmpeg objects: each one frees its object with FFmpeg's own
// call, so no error path leaks it and nothing is freed twice. One set for
// the whole program: the media framework's stock filters and the encoder
// engine both take theirs from here. Plain deleters only; an owner that
// needs a module's own knowledge stays in that module.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ffowners {

struct PacketDeleter { void operator()(AVPacket *p) const { av_packet_free(&p); } };
struct FrameDeleter { void operator()(AVFrame *f) const { av_frame_free(&f); } };
struct CodecContextDeleter { void operator()(AVCodecContext *c) const { avcodec_free_context(&c); } };
struct CodecParametersDeleter { void operator()(AVCodecParameters *p) const { avcodec_parameters_free(&p); } };
struct SwsDeleter { void operator()(SwsContext *s) const { sws_freeContext(s); } };
struct SwrDeleter { void operator()(SwrContext *s) const { swr_free(&s); } };
struct FifoDeleter { void operator()(AVFifo *f) const { av_fifo_freep2(&f); } };
struct BufferPoolDeleter { void operator()(AVBufferPool *p) const { av_buffer_pool_uninit(&p); } };
// Memory from av_malloc and its kin.
struct AvFreeDeleter { void operator()(void *p) const { av_free(p); } };
// The buffer of an AVIOContext we allocated is ours to free as well: the
// context may have replaced it, so free whatever it holds now.
struct AvioDeleter {
    void operator()(AVIOContext *io) const {
        if (!io) return;
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
// An input opened with avformat_open_input; closing it frees the context.
struct InputFormatDeleter { void operator()(AVFormatContext *f) const { avformat_close_input(&f); } };
// An output context: its byte writer is normally closed by the writer's own
// finishing path; the deleter closes it only when that did not happen (an
// owner destroyed with the file still open).
struct OutputContextDeleter {
    void operator()(AVFormatContext *c) const {
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FifoPtr = std::unique_ptr<AVFifo, FifoDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;
using AvBytesPtr = std::unique_ptr<std::uint8_t, AvFreeDeleter>;
using AvioPtr = std::unique_ptr<AVIOContext, AvioDeleter>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

}  // namespace ffowners
