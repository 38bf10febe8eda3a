/*
 * Implements a one-input, one-output filter whose two pins pass connection, media-type and
 * streaming calls to the owning CTransformFilter, which a subclass specializes through hooks such
 * as Transform, CheckInputType and CheckTransform. Pin methods usually consult the filter first
 * and then run the base pin behavior. A sample goes from input Receive to filter Receive, where
 * InitializeOutputSample takes a buffer from the output allocator and copies times and flags, then
 * Transform fills it and the output pin delivers it. m_csFilter guards state changes and flushes,
 * while m_csReceive serializes Receive and EndOfStream against Stop and Pause. GetPin creates both
 * pins together, or neither.
 */
#include "media/transform.h"

#include "platform/testpoint.h"

// ---- input pin --------------------------------------------------------------------
CTransformInputPin::CTransformInputPin(const char *objectName, CTransformFilter *filter, HRESULT *phr, LPCWSTR name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

HRESULT CTransformInputPin::CheckConnect(IPin *pPin) {
    // A failure from the filter's hook returns at once, so the base check never runs for a
    // rejected peer.
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
    // The filter's result is ignored so the base disconnect always runs.
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin *pReceivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType *pmt) {
    // Anything but exactly S_OK rejects, including S_FALSE. With the output already connected, the
    // new input type must also transform to the output's current type.
    HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
    if (hr != S_OK) return hr;
    CTransformOutputPin *out = m_pTransformFilter->m_pOutput;
    if (out && out->IsConnected()) return m_pTransformFilter->CheckTransform(pmt, &out->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType *pmt) {
    HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
}

// The streaming calls run the filter's code on the deliverer's thread: an
// exception there (a failed allocation) becomes the stream's run-time error,
// reported once as EC_ERRORABORT, and never reaches the deliverer.
STDMETHODIMP CTransformInputPin::Receive(IMediaSample *pSample) {
    // The base Receive checks the streaming state; any non-S_OK result, including S_FALSE, is
    // returned before the filter sees the sample.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    try {
        // An exception thrown here takes the same catch path as one thrown by the filter.
        platform::ThrowPoint("media.transform.receive");
        return m_pTransformFilter->Receive(pSample);
    } catch (...) {
        RaiseRuntimeError(HResultFromCurrentException());
        return VFW_E_RUNTIME_ERROR;
    }
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    // After an error the stream still ends cleanly downstream.
    if (hr != S_OK && hr != VFW_E_RUNTIME_ERROR) return hr;
    try {
        return m_pTransformFilter->EndOfStream();
    } catch (...) {
        // If the filter's own end-of-stream threw, the output pin is asked directly, so downstream
        // still sees the end.
        RaiseRuntimeError(HResultFromCurrentException());
        // Whatever the filter still held is lost; downstream still ends.
        try {
            CTransformOutputPin *out = m_pTransformFilter->OutputPin();
            return out && out->IsConnected() ? out->DeliverEndOfStream() : S_OK;
        } catch (...) {
            return VFW_E_RUNTIME_ERROR;
        }
    }
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    // Flushing needs both sides connected.
    if (!IsConnected() || !m_pTransformFilter->m_pOutput || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The base BeginFlush runs before the filter passes the flush downstream; EndFlush below uses
    // the reverse order, so the input resumes accepting samples only after downstream has ended
    // its flush.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    try {
        return m_pTransformFilter->BeginFlush();
    } catch (...) {
        return HResultFromCurrentException();
    }
}

STDMETHODIMP CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    HRESULT hr = S_OK;
    try {
        hr = m_pTransformFilter->EndFlush();
    } catch (...) {
        hr = HResultFromCurrentException();
    }
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    // The base call records the segment; its result is ignored.
    CBasePin::NewSegment(tStart, tStop, dRate);
    try {
        return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
    } catch (...) {
        return HResultFromCurrentException();
    }
}

// ---- output pin ------------------------------------------------------------------------
CTransformOutputPin::CTransformOutputPin(const char *objectName, CTransformFilter *filter, HRESULT *phr, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, name), m_pTransformFilter(filter) {}

CTransformOutputPin::~CTransformOutputPin() = default;

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    // The seeking object is built once, on the first seeking query, under m_posLock; on failure it
    // is discarded so a later query tries again.
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        CAutoLock lock(&m_posLock);
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            // Seeking goes upstream through our input pin.
            m_pPosition = std::make_unique<CPosPassThru>("transform seeking", static_cast<IPin *>(this), &hr,
                                                         static_cast<IPin *>(m_pTransformFilter->GetPin(0)));
            if (FAILED(hr)) {
                m_pPosition.reset();
                *ppv = nullptr;
                return hr;
            }
        }
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin *pPin) {
    CTransformInputPin *in = m_pTransformFilter->m_pInput;
    // The output can connect only after the input, since its types are checked against the input's
    // current type.
    if (!in || !in->IsConnected()) return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin *pReceivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType *pmt) {
    CTransformInputPin *in = m_pTransformFilter->m_pInput;
    if (!in || !in->IsConnected()) return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&in->CurrentMediaType(), pmt);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType *pmt) {
    HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProp) {
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType *pMediaType) {
    CTransformInputPin *in = m_pTransformFilter->m_pInput;
    // A negative position is rejected before the connection check, so it gets E_INVALIDARG even
    // while the input is unconnected.
    if (iPosition < 0) return E_INVALIDARG;
    if (!in || !in->IsConnected()) return E_UNEXPECTED;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

// ---- filter --------------------------------------------------------------------------------
CTransformFilter::CTransformFilter(const char *name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
    // The filter owns both pins and deletes them with raw delete.
    delete m_pOutput;
    delete m_pInput;
}

CBasePin *CTransformFilter::GetPin(int n) {
    CAutoLock lock(&m_csFilter);
    if (!m_pInput) {
        HRESULT hr = S_OK;
        // Only a null from the allocation aborts creation; if the output fails, the input is
        // deleted too, so both pins exist or neither does.
        m_pInput = new (std::nothrow) CTransformInputPin("transform input", this, &hr, u"XForm In");
        if (!m_pInput) return nullptr;
        m_pOutput = new (std::nothrow) CTransformOutputPin("transform output", this, &hr, u"XForm Out");
        if (!m_pOutput) {
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin **ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (!Id) return E_POINTER;
    CBasePin *pin = nullptr;
    // Both the short and the full pin names are accepted.
    if (WideEqual(Id, u"In") || WideEqual(Id, u"XForm In")) pin = GetPin(0);
    else if (WideEqual(Id, u"Out") || WideEqual(Id, u"XForm Out")) pin = GetPin(1);
    if (!pin) return VFW_E_NOT_FOUND;
    // The caller receives an added reference and must release it.
    pin->AddRef();
    *ppPin = pin;
    return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    // Ensures both pins exist before they are dereferenced below.
    GetPin(0);
    // Decommitting the allocators releases a streaming thread blocked in
    // GetBuffer; then the receive lock is free to take.
    m_pInput->Inactive();
    if (m_pOutput->IsConnected()) m_pOutput->Inactive();
    // StopStreaming runs holding both locks, so no Receive or EndOfStream is inside the filter at
    // the same time.
    CAutoLock receive(&m_csReceive);
    HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) hr = CBaseFilter::Stop();
    // Cleared whatever hr is, so the next Pause without input can end the stream again.
    m_bEOSDelivered = false;
    return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    GetPin(0);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) return S_OK;
    if (!m_pInput->IsConnected()) {
        // Nothing will ever come: end the stream for whoever is downstream.
        if (m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = true;
        }
        m_State = State_Paused;
        return S_OK;
    }
    // StartStreaming runs only on Stopped to Paused, not on Running to Paused.
    if (m_State == State_Stopped) {
        CAutoLock receive(&m_csReceive);
        hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    m_bSampleSkipped = false;
    m_bQualityChanged = false;
    return hr;
}

// Default hook fails, so a filter relying on the default Receive must override it.
HRESULT CTransformFilter::Transform(IMediaSample *, IMediaSample *) { return E_UNEXPECTED; }
HRESULT CTransformFilter::StartStreaming() { return S_OK; }
HRESULT CTransformFilter::StopStreaming() { return S_OK; }
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType *) { return S_OK; }
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin *) { return S_OK; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin *) { return S_OK; }

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample *pSample, IMediaSample **ppOutSample) {
    *ppOutSample = nullptr;
    IMediaSample *out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    // A not-committed allocator, as after Stop decommits it, is reported as wrong state.
    if (FAILED(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;
    REFERENCE_TIME s = 0, e = 0;
    // S_OK copies start and stop, VFW_S_NO_STOP_TIME copies start only, and any other result
    // leaves the output untimed.
    HRESULT th = pSample->GetTime(&s, &e);
    if (th == S_OK) out->SetTime(&s, &e);
    else if (th == VFW_S_NO_STOP_TIME) out->SetTime(&s, nullptr);
    out->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
    // A dropped previous sample marks this one as a discontinuity, so downstream learns of the
    // gap.
    out->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK || m_bSampleSkipped);
    out->SetPreroll(pSample->IsPreroll() == S_OK);
    LONGLONG ms = 0, me = 0;
    if (pSample->GetMediaTime(&ms, &me) == S_OK) out->SetMediaTime(&ms, &me);
    *ppOutSample = out;
    return S_OK;
}

// Returns the delivery result, S_OK for a dropped sample, or the failure. Example: Transform
// returns S_FALSE for sample 5, so it is not delivered and m_bSampleSkipped is set; sample 6 then
// goes out with the discontinuity flag.
HRESULT CTransformFilter::Receive(IMediaSample *pSample) {
    IMediaSample *out = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &out);
    if (FAILED(hr)) return hr;
    hr = Transform(pSample, out);
    if (FAILED(hr)) {
        out->Release();
        // A failed transform is raised as a run-time error here, and its code is also returned to
        // the input pin.
        m_pInput->RaiseRuntimeError(hr);
        return hr;
    }
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
        m_bSampleSkipped = false;
    } else {
        // S_FALSE: the transform chose to drop this one.
        m_bSampleSkipped = true;
        hr = S_OK;
    }
    // Our reference to the buffer is released on both paths; Deliver does not take it over.
    out->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    // Set before delivering so a later Pause with a disconnected input does not send a second
    // end-of-stream.
    m_bEOSDelivered = true;
    return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
    if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
    // Cleared even when the output is unconnected, since a flush starts a fresh stream.
    m_bEOSDelivered = false;
    if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}
