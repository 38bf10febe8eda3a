// A media sample that carries one decoded picture by reference: the
// decoder hands its frame's buffers downstream instead of copying them
// into an allocator's buffer. Only a pin that reads planes
// (IPictureInput::ReadsPlanes) is given one; it finds the planes through
// IPlanarSample. The frame's buffers are reference-counted, so the sample
// may be released on any thread, and the decoder never writes into a
// buffer that is still referenced.
#pragma once

#include <atomic>

#include "media/interfaces.h"
#include "mediaff/owners.h"

namespace mediaff {

class FrameSample final : public IMediaSample, public IPlanarSample {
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

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample *>(this);
        } else if (riid == IID_IPlanarSample) {
            *ppv = static_cast<IPlanarSample *>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++ref_); }
    STDMETHODIMP_(ULONG) Release() override {
        const long n = --ref_;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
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
    STDMETHODIMP GetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override {
        if (!timeValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
        if (start) *start = start_;
        if (end) *end = end_;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override {
        timeValid_ = start && end;
        if (start) start_ = *start;
        if (end) end_ = *end;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL b) override { sync_ = b != FALSE; return S_OK; }
    STDMETHODIMP IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL b) override { preroll_ = b != FALSE; return S_OK; }
    STDMETHODIMP_(long) GetActualDataLength() override { return firstPlane_; }
    STDMETHODIMP SetActualDataLength(long length) override { return length == firstPlane_ ? S_OK : VFW_E_BUFFER_OVERFLOW; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL b) override { discontinuity_ = b != FALSE; return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG *, LONGLONG *) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }

private:
    ~FrameSample() = default;
    std::atomic<long> ref_{1};
    FramePtr frame_;
    const BYTE *planes_[4] = {};
    LONG strides_[4] = {};
    long firstPlane_ = 0;
    REFERENCE_TIME start_ = 0, end_ = 0;
    bool timeValid_ = false;
    bool sync_ = false, preroll_ = false, discontinuity_ = false;
};

}  // namespace mediaff
