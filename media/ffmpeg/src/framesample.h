// A media sample that carries one decoded picture by reference: the
// decoder hands its frame's buffers downstream instead of copying them
// into an allocator's buffer. Only a pin that reads planes
// (IPictureInput::ReadsPlanes) is given one; it finds the planes through
// IPlanarSample. The frame's buffers are reference-counted, so the sample
// may be released on any thread, and the decoder never writes into a
// buffer that is still referenced.
#pragma once

#include "mediaff/owners.h"
#include "refsample.h"

namespace mediaff {

class FrameSample final : public RefSampleBase<IPlanarSample, IID_IPlanarSample> {
public:
    // Takes over `frame` (a reference of its own) with its planes in the
    // order the consumer's layout has them. Created with one reference.
    FrameSample(FramePtr frame, const BYTE *const planes[4], const LONG strides[4]) : frame_(std::move(frame)) {
        for (int i = 0; i < 4; ++i) {
            planes_[i] = planes[i];
            strides_[i] = strides[i];
        }
        firstPlane_ = strides_[0] > 0 ? static_cast<long>(strides_[0]) * frame_->height : 0;
    }

    STDMETHODIMP GetPlanes(const BYTE *planes[4], LONG strides[4]) override {
        if (!planes || !strides) return E_POINTER;
        for (int i = 0; i < 4; ++i) {
            planes[i] = planes_[i];
            strides[i] = strides_[i];
        }
        return S_OK;
    }

    STDMETHODIMP GetPointer(BYTE **pp) override {
        if (!pp) return E_POINTER;
        *pp = const_cast<BYTE *>(planes_[0]);
        return S_OK;
    }
    STDMETHODIMP_(long) GetSize() override { return firstPlane_; }
    // A picture's time is whole or not at all: a start without a stop is
    // not kept.
    STDMETHODIMP SetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override {
        return RefSampleBase::SetTime(end ? start : nullptr, end);
    }

private:
    ~FrameSample() override = default;
    FramePtr frame_;
    const BYTE *planes_[4] = {};
    LONG strides_[4] = {};
    long firstPlane_ = 0;
};

}  // namespace mediaff
