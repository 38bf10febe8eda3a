/*
 * Measures a finished output with libavformat. The size comes from the filesystem. Every packet is
 * then read to total the bytes of the best video and audio streams, count video packets and find
 * the latest packet end time. The duration comes from the container, else from the longest stream,
 * else from that packet end. Bit rates are bytes over that duration in kbit/s. ProbeStoppedOutput
 * adds these measures across all pieces of an output to judge whether it plays.
 */
#include "convcore/OutputProbe.h"

#include <filesystem>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace velorin::conv {

namespace {
struct InputCloser {
    // avformat_close_input needs a pointer to the pointer; it gets the parameter's copy here.
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
}  // namespace

std::optional<ProbedOutput> ProbeOutputFile(const std::string &path) {
    std::error_code error;
    // A missing or non-regular path gives no result at all, so ProbeStoppedOutput skips it.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    ProbedOutput result;
    result.bytes = std::filesystem::file_size(path, error);
    // An unreadable size counts as 0, and probing still goes on.
    if (error) result.bytes = 0;

    AVFormatContext *raw = nullptr;
    // A file libavformat cannot open still returns its size, with no duration or rates.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return result;
    InputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return result;
    // A missing stream gives a negative index, which no packet's stream_index matches, so its
    // bytes stay 0.
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // The bit rates come from the packets themselves: what a player reads.
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(av_packet_alloc(), [](AVPacket *p) {
        av_packet_free(&p);
    });
    // If the packet cannot be allocated, only the size is returned.
    if (!packet) return result;
    std::uint64_t videoBytes = 0, audioBytes = 0;
    double end = 0;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const AVStream *stream = input->streams[packet->stream_index];
        if (packet->stream_index == video) {
            videoBytes += std::uint64_t(packet->size);
            ++result.videoPackets;
        }
        if (packet->stream_index == audio) audioBytes += std::uint64_t(packet->size);
        if (packet->pts != AV_NOPTS_VALUE) {
            // End in seconds is pts minus the stream start plus the packet duration. With time
            // base 1/90000, start 0, pts 900000 and duration 3600 it is 903600/90000 = 10.04 s.
            const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            end = std::max(end, double(packet->pts - start + std::max<std::int64_t>(packet->duration, 0)) *
                                    av_q2d(stream->time_base));
        }
        av_packet_unref(packet.get());
    }
    auto rate = [&](std::uint64_t bytes) -> std::optional<double> {
        const double seconds = result.duration ? *result.duration : end;
        if (seconds <= 0) return std::nullopt;
        return double(bytes) * 8 / seconds / 1000;
    };
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
        // The container duration is in AV_TIME_BASE units (microseconds).
        result.duration = double(input->duration) / AV_TIME_BASE;
    } else {
        // Some containers only carry per-stream durations.
        double longest = 0;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream *stream = input->streams[i];
            if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
                longest = std::max(longest, stream->duration * av_q2d(stream->time_base));
        }
        // Containers without any duration field (SWF): the end of the last
        // packet read.
        if (longest > 0) result.duration = longest;
        else if (end > 0) result.duration = end;
    }
    // A rate is set only for a stream that exists and a positive duration; otherwise it stays
    // empty.
    if (video >= 0) result.videoKbps = rate(videoBytes);
    if (audio >= 0) result.audioKbps = rate(audioBytes);
    return result;
}

StoppedOutput ProbeStoppedOutput(const std::vector<std::string> &pieces, bool music) {
    StoppedOutput result;
    std::uint64_t pictures = 0;
    for (const auto &piece : pieces) {
        // Pieces that cannot be probed add nothing to the totals.
        if (const auto probed = ProbeOutputFile(piece)) {
            result.bytes += probed->bytes;
            result.duration += probed->duration.value_or(0);
            pictures += probed->videoPackets;
        }
    }
    // Playing needs at least one piece and a positive total duration. For non-music it also needs
    // at least one video packet.
    result.plays = !pieces.empty() && result.duration > 0 && (music || pictures > 0);
    return result;
}

}  // namespace velorin::conv
