// What an output file reports about itself, read back after conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velorin::conv {

struct ProbedOutput {
    std::uint64_t bytes = 0;
    std::optional<double> duration;  // seconds, as the container reports it
    // Average bit rates of the first video and audio streams, from their
    // packets; empty for a stream the file does not have.
    std::optional<double> videoKbps, audioKbps;
    // Pictures stored: a file stopped before its first picture has a video
    // stream no player can open.
    std::uint64_t videoPackets = 0;
};

// Empty when the file does not exist. A file the demuxer cannot read gives
// its size and no duration.
std::optional<ProbedOutput> ProbeOutputFile(const std::string &path);

// The pieces of an output whose conversion was stopped, summed. They play
// when they hold a picture or a sound beyond the header, and for a video
// category at least one picture: a picture stream stopped before its first
// picture cannot be opened.
struct StoppedOutput {
    std::uint64_t bytes = 0;
    double duration = 0;
    bool plays = false;
};
StoppedOutput ProbeStoppedOutput(const std::vector<std::string> &pieces, bool music);

}  // namespace velorin::conv
