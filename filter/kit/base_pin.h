// IPin and IQualityControl: identity, connection (type agreement with the
// peer, ReceiveConnection, Disconnect), type enumeration by index, segments.
// A pin lives inside its filter and shares the filter's reference count.
#pragma once

#include <windows.h>

#include <strmif.h>

#include "filter/kit/base_filter.h"
#include "filter/kit/critical_section.h"
#include "filter/kit/media_type.h"
#include "filter/kit/unknown.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
  public:
    // lock is the filter's lock: connections change only under it. *result is
    // left alone; a derived pin reports its own failures there.
    CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
             const wchar_t* pinName, PIN_DIRECTION direction);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

    // S_OK when the pin accepts type; any other value refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // Stores the agreed type as the connection's type.
    virtual HRESULT SetMediaType(const CMediaType* type);
    // Checks a prospective peer before any type is tried (direction).
    virtual HRESULT CheckConnect(IPin* pin);
    // Undoes what CheckConnect and CompleteConnect set up.
    virtual HRESULT BreakConnect();
    // Runs once both sides agreed on a type; a failure undoes the connection.
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // The preferred types by position: S_OK, or VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, CMediaType* type);

    // Called by the filter on state changes while connected.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

    bool IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    bool IsStopped() const { return m_pFilter->IsStopped(); }
    const wchar_t* Name() const { return m_szName; }
    CBaseFilter* Filter() const { return m_pFilter; }

    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

  protected:
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* type);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    HRESULT DisconnectInternal();

    CBaseFilter* const m_pFilter;
    CCritSec* const m_pLock;
    const PIN_DIRECTION m_dir;
    IPin* m_Connected = nullptr;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = MAXLONGLONG;
    double m_dRate = 1.0;
    // Where quality messages go instead of upstream; set by the graph, not counted.
    IQualityControl* m_pQSink = nullptr;
    // Offer this pin's types before the peer's when agreeing on a type.
    bool m_bTryMyTypesFirst = false;
    WCHAR m_szName[MAX_PIN_NAME] = {};
};

// The result a failed type check becomes at the interface: a plain refusal or
// an unspecific failure is reported as a type the pin does not take.
HRESULT TypeRefusal(HRESULT checkResult);
