// The codec description a compressed stream carries from the splitter to the
// decoder: the stream's AVCodecParameters (with extradata) and its packet
// time base, and for video the clockwise turn (0, 90, 180, 270 degrees)
// that shows the pictures upright, flattened into bytes so it can ride at the end of a media
// type's format block and be copied with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediaff/owners.h"

namespace mediaff {

std::vector<std::uint8_t> SerializeCodecParameters(const AVCodecParameters *par, int rotation = 0);
// Fills `out` (allocated by the caller) from a blob; false when the bytes
// are not a complete, well-formed blob.
bool ParseCodecParameters(const std::uint8_t *data, std::size_t size, AVCodecParameters *out, int *rotation = nullptr);

}  // namespace mediaff
