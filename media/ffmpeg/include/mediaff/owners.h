// The FFmpeg owners of the stock filters: the program's one set (see
// ffowners/owners.h), named here as the filters use them, and the helpers
// that go with them.
#pragma once

#include "ffowners/owners.h"

namespace mediaff {

using ffowners::AvFreeDeleter;
using ffowners::AvioDeleter;
using ffowners::AvioPtr;
using ffowners::CodecContextDeleter;
using ffowners::CodecContextPtr;
using ffowners::CodecParametersDeleter;
using ffowners::CodecParametersPtr;
using ffowners::FrameDeleter;
using ffowners::FramePtr;
using ffowners::InputFormatDeleter;
using ffowners::InputFormatPtr;
using ffowners::PacketDeleter;
using ffowners::PacketPtr;
using ffowners::SwrDeleter;
using ffowners::SwrPtr;
using ffowners::SwsDeleter;
using ffowners::SwsPtr;
using AvMemDeleter = ffowners::AvFreeDeleter;

inline PacketPtr MakePacket() { return PacketPtr(av_packet_alloc()); }
inline FramePtr MakeFrame() { return FramePtr(av_frame_alloc()); }

// 100-ns reference time units as an FFmpeg time base.
inline constexpr AVRational kRefTimeBase{1, 10000000};

}  // namespace mediaff
