// What the samples that hand a producer's buffer downstream by reference
// (a decoder's picture, a demuxed packet) have in common, instead of a copy
// into an allocator's buffer: a reference count that may be let go on any
// thread, the interfaces they answer, and the properties a deliverer sets.
// The payload is fixed when the sample is made, so its actual length is its
// size and can only be confirmed; there is no media type or media time.
#pragma once

#include <atomic>

#include "media/interfaces.h"

namespace mediaff {

// Extra is the sample's own interface, answered for ExtraIid. A derived
// class holds the payload: it supplies GetPointer, GetSize and Extra's
// methods, and keeps its destructor private (the last Release deletes it).
// Created with one reference. The properties are set by the one deliverer
// before the sample is handed on, and read after; only the count is shared
// between threads.
template <class Extra, const IID &ExtraIid>
class RefSampleBase : public IMediaSample, public Extra {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample *>(this);
        } else if (riid == ExtraIid) {
            *ppv = static_cast<Extra *>(this);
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

    // A start without a stop is kept; its stop reads as start + 1.
    STDMETHODIMP GetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override {
        if (!timeValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
        if (start) *start = start_;
        if (!stopValid_) {
            if (end) *end = start_ + 1;
            return VFW_S_NO_STOP_TIME;
        }
        if (end) *end = end_;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override {
        timeValid_ = start != nullptr;
        stopValid_ = start && end;
        if (start) start_ = *start;
        if (end) end_ = *end;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL b) override { sync_ = b != FALSE; return S_OK; }
    STDMETHODIMP IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL b) override { preroll_ = b != FALSE; return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL b) override { discontinuity_ = b != FALSE; return S_OK; }

    STDMETHODIMP_(long) GetActualDataLength() override { return GetSize(); }
    STDMETHODIMP SetActualDataLength(long length) override { return length == GetSize() ? S_OK : VFW_E_BUFFER_OVERFLOW; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG *, LONGLONG *) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }

protected:
    RefSampleBase() = default;
    virtual ~RefSampleBase() = default;
    RefSampleBase(const RefSampleBase &) = delete;
    RefSampleBase &operator=(const RefSampleBase &) = delete;

private:
    std::atomic<long> ref_{1};
    REFERENCE_TIME start_ = 0, end_ = 0;
    bool timeValid_ = false, stopValid_ = false;
    bool sync_ = false, preroll_ = false, discontinuity_ = false;
};

}  // namespace mediaff
