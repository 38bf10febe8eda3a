// The stock renderers of the framework (built-in classes, creatable with
// CoCreateInstance):
//   CLSID_VideoRenderer  "Video Renderer": RGB32 and RGB24 input; paints the
//                        video surface (platform::CreateVideoSurface), keeps
//                        the current picture for IBasicVideo::GetCurrentImage;
//                        offers IVideoWindow, IBasicVideo, IMediaSeeking.
//   CLSID_DSoundRender   "Default DirectSound Device": PCM input (8, 16, 24
//                        or 32 bits); plays through the platform's audio sink
//                        (platform::CreateAudioSink), each sample written when
//                        the clock reaches its start less the sink's latency;
//                        silent without a device, still paced by the clock;
//                        silent without a clock.
//                        Pause holds the sound, flush and stop drop what the
//                        sink holds, EC_COMPLETE follows the end of the sound.
//                        Offers IBasicAudio (volume and balance are kept, not
//                        applied) and IMediaSeeking.
//   CLSID_NullRenderer   "Null Renderer": accepts any type, discards samples
//                        (paced by the clock when there is one).
// Each has one input pin named "In" (a CRenderedInputPin): it reports
// EC_COMPLETE at end of stream.
#pragma once

#include "media/mtypes.h"

inline constexpr const char16_t *kVideoRendererName = u"Video Renderer";
inline constexpr const char16_t *kAudioRendererName = u"Default DirectSound Device";
inline constexpr const char16_t *kNullRendererName = u"Null Renderer";
