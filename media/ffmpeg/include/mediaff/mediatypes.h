// Media types of the FFmpeg stock filters.
//
// Compressed streams leave the splitter as MEDIATYPE_Video / MEDIATYPE_Audio
// with a subtype made from the FFmpeg codec id (CodecSubtype) and a standard
// format block (FORMAT_VideoInfo with a VIDEOINFOHEADER, or
// FORMAT_WaveFormatEx with a WAVEFORMATEX) followed by the codec blob of
// mediaff/codecblob.h, which is what the decoder opens its codec from, and
// which carries the display rotation of a video stream. The headers describe
// the stored pictures; the decoder's output types have the displayed size. So
// any filter that reads the usual headers sees the picture size, frame
// rate, channels and rate, and the decoder gets the exact parameters.
//
// Uncompressed pictures use the platform's subtypes (RGB32, IYUV, ...) with
// the bitmap layouts of mediaff/codec.h.
#pragma once

#include "media/mtypes.h"
#include "mediaff/codec.h"
#include "mediaff/demuxer.h"

namespace mediaff {

// {<codec id>-4646-6D66-8E2C-5645524C494E}
GUID CodecSubtype(AVCodecID id);
// The codec id of a CodecSubtype, AV_CODEC_ID_NONE for any other GUID.
AVCodecID CodecIdOfSubtype(const GUID &subtype);

// The media type of a demuxed stream (see above).
CMediaType MakeCompressedType(const DemuxStream &stream);
// Fills `out` from a compressed type made by MakeCompressedType; false for
// any other type (uncompressed, damaged, unknown codec). `rotation`, when
// given, receives the clockwise turn that shows the pictures upright.
bool ParseCompressedType(const AM_MEDIA_TYPE &mt, AVCodecParameters *out, int *rotation = nullptr);
// The size pictures of `width` × `height` are shown at after a turn.
inline void DisplayedSize(int rotation, int width, int height, int *shownWidth, int *shownHeight) {
    const bool swap = rotation == 90 || rotation == 270;
    *shownWidth = swap ? height : width;
    *shownHeight = swap ? width : height;
}

GUID SubtypeOf(PictureFormat f);
PictureFormat PictureFormatOf(const GUID &subtype);

struct PictureType {
    PictureFormat format = PictureFormat::None;
    int width = 0;
    int height = 0;        // always positive
    bool topDown = false;  // RGB stored top row first (negative biHeight)
    REFERENCE_TIME avgTimePerFrame = 0;
    // Displayed aspect (VIDEOINFOHEADER2's picture aspect); 0 when the type
    // does not give one, which means square pixels.
    int aspectX = 0;
    int aspectY = 0;
};

// FORMAT_VideoInfo type of an uncompressed picture (bottom-up RGB).
CMediaType MakePictureType(PictureFormat f, int width, int height, REFERENCE_TIME avgTimePerFrame);
// FORMAT_VideoInfo2 type of the same picture shown at aspectX:aspectY.
CMediaType MakePictureType2(PictureFormat f, int width, int height, REFERENCE_TIME avgTimePerFrame, int aspectX, int aspectY);
// The displayed aspect, reduced, of upright pictures of width × height
// stored with sample aspect `sar` (0/x or 1:1 = square pixels); false when
// the pixels are square or the shape is not plausible.
bool DisplayAspect(int width, int height, AVRational sar, int *aspectX, int *aspectY);
// The displayed size of a picture type: the stored height, the width
// stretched to the aspect (even, at least 2), as players show it.
void DisplayedShape(const PictureType &t, int *width, int *height);
// Reads an uncompressed picture type (FORMAT_VideoInfo or FORMAT_VideoInfo2
// with a subtype of PictureFormat); false for anything else.
bool ParsePictureType(const AM_MEDIA_TYPE &mt, PictureType *out);
// Plane pointers of a picture honouring topDown for RGB.
void PlanesOfPicture(const PictureType &t, std::uint8_t *buffer, std::uint8_t *data[4], int linesize[4]);

struct PcmType {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    // Which speakers the channels are (WAVEFORMATEXTENSIBLE's dwChannelMask,
    // the same bits as FFmpeg's native layouts); 0: the usual layout of
    // that many channels.
    std::uint32_t channelMask = 0;
};
// PCM type (16-bit unless told otherwise): plain WAVEFORMATEX, or
// WAVEFORMATEXTENSIBLE carrying the speakers when a mask of more than two
// channels is given, so that 2.1 is not read as 3.0 or quad as 4.0.
CMediaType MakePcmMediaType(int channels, int sampleRate, int bitsPerSample = 16, std::uint32_t channelMask = 0);
// Reads PCM (integer 8/16/32-bit or 32-bit float, plain or extensible);
// false for anything else.
bool ParsePcmType(const AM_MEDIA_TYPE &mt, PcmType *out);
AVSampleFormat SampleFormatOf(const PcmType &t);
// The speaker mask of a layout for a PCM type; 0 when it has none that a
// mask can say (an unspecified or custom order).
std::uint32_t ChannelMaskOf(const AVChannelLayout &layout);
// The layout of a PCM type's channels: its mask when that names as many
// channels, else the usual layout of the count. Uninit the result.
void ChannelLayoutOf(const PcmType &t, AVChannelLayout *out);

}  // namespace mediaff
