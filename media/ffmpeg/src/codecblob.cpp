/*
 * Packs an AVCodecParameters into a flat byte vector and unpacks it again: a fixed header of plain
 * integers followed by the codec's extradata bytes. SerializeCodecParameters copies each field,
 * maps enum values outside their range to unspecified through Known, and stores a rotation in
 * degrees beside them. ParseCodecParameters checks the tag, the extradata length, the channel
 * count and the rotation before it writes anything into its target, then rebuilds the channel
 * layout and a padded copy of the extradata. The header is copied byte for byte in host layout, so
 * both functions must be built with the same BlobHeader.
 */
#include "mediaff/codecblob.h"

#include <cstring>
#include <type_traits>

namespace mediaff {

namespace {

// Eight bytes at the head of every blob; ParseCodecParameters rejects a blob whose first eight
// bytes differ.
constexpr std::uint8_t kMagic[8] = {'V', 'L', 'F', 'F', 'C', 'P', '0', '1'};

// Fixed part, little-endian host layout (the blob never leaves the process).
struct BlobHeader {
    // Written and read whole with memcpy, so any change to these fields changes the layout for
    // both functions at once.
    std::uint8_t magic[8];
    std::int32_t codecType;
    std::int32_t codecId;
    std::uint32_t codecTag;
    std::int32_t format;
    std::int64_t bitRate;
    std::int32_t bitsPerCodedSample;
    std::int32_t bitsPerRawSample;
    std::int32_t profile;
    std::int32_t level;
    std::int32_t width;
    std::int32_t height;
    std::int32_t sarNum;
    std::int32_t sarDen;
    std::int32_t fieldOrder;
    std::int32_t colorRange;
    std::int32_t colorPrimaries;
    std::int32_t colorTrc;
    std::int32_t colorSpace;
    std::int32_t chromaLocation;
    std::int32_t videoDelay;
    std::int32_t sampleRate;
    // Only the count is stored; the layout itself is rebuilt on parse from channelMask, or from
    // the default for this count.
    std::int32_t channels;
    std::int32_t rotation;      // clockwise quarter turns to show upright, in degrees
    std::uint64_t channelMask;  // 0 when the layout has no native mask
    std::int32_t blockAlign;
    std::int32_t frameSize;
    std::int32_t initialPadding;
    std::int32_t trailingPadding;
    std::int32_t seekPreroll;
    // Number of extradata bytes that follow the header directly; zero when there are none.
    std::int32_t extradataSize;
};

// A demuxer may leave a value a file stores outside its enum (a colour
// atom copied as it is): the field's bytes are read, not the enum, and
// such a value travels as unspecified.
template <class E>
std::int32_t Known(const E &field, int count, E unspecified) {
    // The bytes are read as the underlying integer, so an out-of-range value is seen as it is
    // instead of passing through the enum type.
    std::underlying_type_t<E> raw;
    std::memcpy(&raw, &field, sizeof raw);
    const long long value = static_cast<long long>(raw);
    // Values from 0 to count-1 pass through; a negative value, or one at or above count (for
    // example AVCOL_RANGE_NB itself), becomes the given unspecified value.
    return static_cast<std::int32_t>(value >= 0 && value < count ? value : static_cast<long long>(unspecified));
}

}  // namespace

// par must be non-null; the result is sizeof(BlobHeader) bytes plus the stored extradata length.
std::vector<std::uint8_t> SerializeCodecParameters(const AVCodecParameters *par, int rotation) {
    BlobHeader h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.codecType = par->codec_type;
    h.codecId = par->codec_id;
    h.codecTag = par->codec_tag;
    h.format = par->format;
    h.bitRate = par->bit_rate;
    h.bitsPerCodedSample = par->bits_per_coded_sample;
    h.bitsPerRawSample = par->bits_per_raw_sample;
    h.profile = par->profile;
    h.level = par->level;
    h.width = par->width;
    h.height = par->height;
    h.sarNum = par->sample_aspect_ratio.num;
    h.sarDen = par->sample_aspect_ratio.den;
    h.fieldOrder = Known(par->field_order, AV_FIELD_BT + 1, AV_FIELD_UNKNOWN);
    h.colorRange = Known(par->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    h.colorPrimaries = Known(par->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    h.colorTrc = Known(par->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    h.colorSpace = Known(par->color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    h.chromaLocation = Known(par->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
    h.videoDelay = par->video_delay;
    h.sampleRate = par->sample_rate;
    h.channels = par->ch_layout.nb_channels;
    h.rotation = rotation;
    // A mask is only meaningful in native order; other orders store 0, which the parser reads as
    // "use the default layout".
    h.channelMask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
    h.blockAlign = par->block_align;
    h.frameSize = par->frame_size;
    h.initialPadding = par->initial_padding;
    h.trailingPadding = par->trailing_padding;
    h.seekPreroll = par->seek_preroll;
    // Null extradata and a non-positive size both store 0, so nothing is appended and the parser
    // allocates nothing.
    h.extradataSize = par->extradata && par->extradata_size > 0 ? par->extradata_size : 0;
    std::vector<std::uint8_t> out(sizeof h + static_cast<std::size_t>(h.extradataSize));
    std::memcpy(out.data(), &h, sizeof h);
    if (h.extradataSize) std::memcpy(out.data() + sizeof h, par->extradata, static_cast<std::size_t>(h.extradataSize));
    return out;
}

// Returns false without touching out when the blob fails its checks; once they pass, out's fields
// are overwritten and its old extradata is freed. rotation may be null.
bool ParseCodecParameters(const std::uint8_t *data, std::size_t size, AVCodecParameters *out, int *rotation) {
    // The header must fit before any field is read.
    if (!data || !out || size < sizeof(BlobHeader)) return false;
    BlobHeader h;
    // Copied out because data need not be aligned for the header's integer fields.
    std::memcpy(&h, data, sizeof h);
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return false;
    // size is at least sizeof h after the first check, so the subtraction cannot wrap; bytes past
    // the extradata are ignored.
    if (h.extradataSize < 0 || static_cast<std::size_t>(h.extradataSize) > size - sizeof h) return false;
    // Counts from 0 to 64 are accepted; anything else rejects the whole blob.
    if (h.channels < 0 || h.channels > 64) return false;
    // Only the four right-angle turns are accepted.
    if (h.rotation != 0 && h.rotation != 90 && h.rotation != 180 && h.rotation != 270) return false;
    if (rotation) *rotation = h.rotation;
    // The old extradata is freed here, so a later allocation failure leaves extradata null with
    // size 0 rather than stale.
    av_freep(&out->extradata);
    out->extradata_size = 0;
    out->codec_type = static_cast<AVMediaType>(h.codecType);
    out->codec_id = static_cast<AVCodecID>(h.codecId);
    out->codec_tag = h.codecTag;
    out->format = h.format;
    out->bit_rate = h.bitRate;
    out->bits_per_coded_sample = h.bitsPerCodedSample;
    out->bits_per_raw_sample = h.bitsPerRawSample;
    out->profile = h.profile;
    out->level = h.level;
    out->width = h.width;
    out->height = h.height;
    out->sample_aspect_ratio = {h.sarNum, h.sarDen};
    out->field_order = static_cast<AVFieldOrder>(h.fieldOrder);
    out->color_range = static_cast<AVColorRange>(h.colorRange);
    out->color_primaries = static_cast<AVColorPrimaries>(h.colorPrimaries);
    out->color_trc = static_cast<AVColorTransferCharacteristic>(h.colorTrc);
    out->color_space = static_cast<AVColorSpace>(h.colorSpace);
    out->chroma_location = static_cast<AVChromaLocation>(h.chromaLocation);
    out->video_delay = h.videoDelay;
    out->sample_rate = h.sampleRate;
    // The old layout is released first; with zero channels it stays empty.
    av_channel_layout_uninit(&out->ch_layout);
    if (h.channels > 0) {
        // The mask is used only when its bit count equals the channel count: a mask with 6 bits
        // set and 6 channels gives that layout, while 0, or 2 bits for 6 channels, falls back to
        // the default layout for 6.
        if (h.channelMask && av_popcount64(h.channelMask) == h.channels)
            av_channel_layout_from_mask(&out->ch_layout, h.channelMask);
        else
            av_channel_layout_default(&out->ch_layout, h.channels);
    }
    out->block_align = h.blockAlign;
    out->frame_size = h.frameSize;
    out->initial_padding = h.initialPadding;
    out->trailing_padding = h.trailingPadding;
    out->seek_preroll = h.seekPreroll;
    if (h.extradataSize > 0) {
        // The extra zeroed padding past the data is what libavcodec requires at the end of
        // extradata.
        out->extradata = static_cast<std::uint8_t *>(av_mallocz(static_cast<std::size_t>(h.extradataSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        // On failure every other field has already been written.
        if (!out->extradata) return false;
        std::memcpy(out->extradata, data + sizeof h, static_cast<std::size_t>(h.extradataSize));
        // The size is set only after the copy, so it never counts bytes that were not filled.
        out->extradata_size = h.extradataSize;
    }
    return true;
}

}  // namespace mediaff
