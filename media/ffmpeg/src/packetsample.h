// A media sample that carries one demuxed packet by reference, so the
// splitter hands compressed data downstream without copying it and without
// a size limit. The decoder recognises it (IID_IPacketSample) and takes
// the packet's reference directly; any other consumer reads it as an
// ordinary sample.
#pragma once

#include "media/interfaces.h"
#include "mediaff/owners.h"
#include "refsample.h"

namespace mediaff {

// {6C1E5A60-3B8F-4E55-9A0C-5645524C494E}
inline constexpr IID IID_IPacketSample{0x6C1E5A60, 0x3B8F, 0x4E55, {0x9A, 0x0C, 0x56, 0x45, 0x52, 0x4C, 0x49, 0x4E}};

struct IPacketSample : IUnknown {
    // The packet (owned by the sample); its pts/dts are in 100-ns units
    // relative to the segment start.
    virtual const AVPacket *Packet() = 0;
};

class PacketSample final : public RefSampleBase<IPacketSample, IID_IPacketSample> {
public:
    // Takes over `pkt`. Created with one reference.
    explicit PacketSample(PacketPtr pkt) : pkt_(std::move(pkt)) {}

    const AVPacket *Packet() override { return pkt_.get(); }

    STDMETHODIMP GetPointer(BYTE **pp) override {
        if (!pp) return E_POINTER;
        *pp = pkt_->data;
        return S_OK;
    }
    STDMETHODIMP_(long) GetSize() override { return pkt_->size; }

private:
    ~PacketSample() override = default;
    PacketPtr pkt_;
};

}  // namespace mediaff
