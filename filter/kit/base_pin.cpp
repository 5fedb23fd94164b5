/*
 * Implements the connection logic shared by input and output pins, with virtual hooks for what a
 * concrete pin adds. Connect runs on the pin that starts: it gathers candidate media types, and
 * AttemptConnection checks each one, stores peer and type, calls the peer's ReceiveConnection and
 * then completes its own side. A step that fails undoes what was stored, so the pin is free for
 * the next candidate. m_Connected holds a counted reference and m_mt the agreed type; both are set
 * and cleared together, while the filter is stopped. The pin has no lifetime of its own, since its
 * references count on the filter.
 */
#include "filter/kit/base_pin.h"

#include <cstring>
#include <cwchar>
#include <new>

#include <vfwmsgs.h>

namespace {

// Walks a pin's preferred types through its GetMediaType; holds the pin
// (and so its filter) while it lives.
class CEnumMediaTypes final : public CUnknown, public IEnumMediaTypes {
  public:
    CEnumMediaTypes(CBasePin* pin, int position)
        : CUnknown(L"media type enumerator", nullptr), m_pPin(pin), m_nPos(position) {
        m_pPin->AddRef();
    }
    ~CEnumMediaTypes() override { m_pPin->Release(); }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (!types) return E_POINTER;
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        HRESULT result = S_OK;
        while (n < count) {
            CMediaType type;
            // Any result but S_OK ends the list, so GetMediaType must answer S_OK for consecutive
            // indexes from 0 on.
            if (m_pPin->GetMediaType(m_nPos, &type) != S_OK) break;
            // The caller owns each copy and frees it with DeleteMediaType, as TryMediaTypes does.
            AM_MEDIA_TYPE* copy = CreateMediaType(&type);
            if (!copy) {
                result = E_OUTOFMEMORY;
                break;
            }
            types[n++] = copy;
            // The position moves only once a type is handed out, so one that could not be copied
            // is offered again by the next call.
            ++m_nPos;
        }
        if (fetched) *fetched = n;
        // Running out of memory is reported only when nothing was delivered; otherwise the caller
        // gets the types already copied, with S_FALSE.
        if (FAILED(result) && n == 0) return result;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // The number of types is not known in advance, so each skipped position is probed.
        for (; count > 0; --count) {
            CMediaType type;
            if (m_pPin->GetMediaType(m_nPos, &type) != S_OK) return S_FALSE;
            ++m_nPos;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_nPos = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** clone) override {
        if (!clone) return E_POINTER;
        auto* copy = new (std::nothrow) CEnumMediaTypes(m_pPin, m_nPos);
        if (!copy) {
            *clone = nullptr;
            return E_OUTOFMEMORY;
        }
        return copy->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(clone));
    }

  private:
    CBasePin* const m_pPin;
    int m_nPos;
};

} // namespace

// Maps the ways a check can say no to the one code for a refused type and keeps specific errors.
// S_FALSE is a success code but here means a refusal, so it becomes VFW_E_TYPE_NOT_ACCEPTED, as
// E_FAIL does; E_OUTOFMEMORY passes unchanged.
HRESULT TypeRefusal(HRESULT checkResult) {
    if (SUCCEEDED(checkResult) || checkResult == E_FAIL || checkResult == E_INVALIDARG)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return checkResult;
}

CBasePin::CBasePin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*,
                   const wchar_t* pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), m_pFilter(filter), m_pLock(lock), m_dir(direction) {
    if (pinName) {
        std::wcsncpy(m_szName, pinName, MAX_PIN_NAME);
        m_szName[MAX_PIN_NAME - 1] = L'\0';
    }
}

CBasePin::~CBasePin() {
    // A filter destroyed while connected (its graph went away without
    // disconnecting) must not leak its peer.
    if (m_Connected) m_Connected->Release();
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The filter owns its pins: a reference on a pin keeps the whole filter alive.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // Without a type from the caller, whatever both pins accept will do.
    if (!type) return AgreeMediaType(receivePin, nullptr);
    CMediaType wanted;
    HRESULT hr = wanted.Set(*type);
    if (FAILED(hr)) return hr;
    return AgreeMediaType(receivePin, &wanted);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type) {
    // A complete type is tried once, as it stands. A partial one only narrows the candidates
    // enumerated below.
    if (type && !type->IsPartiallySpecified()) return AttemptConnection(receivePin, type);

    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int round = 0; round < 2; ++round) {
        // With m_bTryMyTypesFirst false, round 0 gives true (the peer's types) and round 1 false
        // (this pin's own); with it true, the order is reversed.
        const bool peerTypes = (round == 0) != m_bTryMyTypesFirst;
        IEnumMediaTypes* types = nullptr;
        HRESULT hr = peerTypes ? receivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
        // A side that cannot enumerate is passed over; the other side's types may still lead to a
        // connection.
        if (FAILED(hr) || !types) continue;
        hr = TryMediaTypes(receivePin, type, types);
        types->Release();
        if (SUCCEEDED(hr)) return S_OK;
        // The general "no acceptable types" never replaces a more specific error from the earlier
        // round.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) result = hr;
    }
    return result;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    types->Reset();
    for (;;) {
        AM_MEDIA_TYPE* offered = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &offered, &fetched) != S_OK || fetched != 1 || !offered) break;
        CMediaType candidate;
        // The candidate is a copy of its own, so the offered type can be freed at once, before the
        // several ways out of this loop.
        HRESULT hr = candidate.Set(*offered);
        DeleteMediaType(offered);
        if (FAILED(hr)) return hr;
        if (partial && !candidate.MatchesPartial(partial)) continue;
        hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return S_OK;
        // A refused type says nothing; any other failure (say, no allocator
        // would do) is what the caller should hear about.
        if (hr != VFW_E_TYPE_NOT_ACCEPTED && hr != E_FAIL && hr != E_INVALIDARG) result = hr;
    }
    return result;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    // Both checks come before anything is stored, so a refusal here has no peer reference or type
    // to undo.
    hr = CheckMediaType(type);
    if (hr != S_OK) {
        BreakConnect();
        return TypeRefusal(hr);
    }
    // The peer is stored before the calls below, so overrides of SetMediaType and CompleteConnect
    // can already use m_Connected.
    m_Connected = receivePin;
    m_Connected->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(this, type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // By now the peer has accepted and holds its half of the connection, so it must be
            // told to drop it. When ReceiveConnection itself fails, the peer undoes its own half.
            receivePin->Disconnect();
        }
    }
    m_Connected->Release();
    m_Connected = nullptr;
    // BreakConnect runs here with m_Connected already null, but DisconnectInternal calls it with
    // the peer still set. An override must cope with both, and with being called when no
    // connection was made.
    BreakConnect();
    m_mt.InitMediaType();
    return TypeRefusal(hr);
}

// The receiving half of AttemptConnection, called by the peer while it is connecting. It takes the
// same steps but does not call back to connect the peer, which completes its own side after this
// returns.
HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType offered;
    hr = offered.Set(*type);
    // A type that could not be copied is not checked; its error goes through TypeRefusal like a
    // refused type.
    if (SUCCEEDED(hr)) hr = CheckMediaType(&offered);
    if (hr != S_OK) {
        BreakConnect();
        return TypeRefusal(hr);
    }
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&offered);
    if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
    if (SUCCEEDED(hr)) return S_OK;
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    m_mt.InitMediaType();
    // The error is returned as it is; a connecting CBasePin applies TypeRefusal to it.
    return hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

// Neither locks nor checks the state, which is left to the caller. It undoes this side only: the
// peer needs a Disconnect of its own.
HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    // When BreakConnect fails, peer and type stay as they were and the pin remains connected.
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt.InitMediaType();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pin = m_Connected;
    // The output has been set to null by this point, so an unconnected pin leaves no stale pointer
    // behind.
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        *type = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    // The caller receives its own copy, including any format block, and has to free it.
    return CopyMediaType(type, &m_mt);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_pFilter;
    // The caller has to release pFilter.
    m_pFilter->AddRef();
    std::wcsncpy(info->achName, m_szName, MAX_PIN_NAME);
    info->achName[MAX_PIN_NAME - 1] = L'\0';
    info->dir = m_dir;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    // The id is the pin's name with its terminator: "In" takes (2 + 1) * 2 = 6 bytes. FindPin
    // returns the first match, so pins of one filter need distinct names.
    const size_t bytes = (std::wcslen(m_szName) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    std::memcpy(*id, m_szName, bytes);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    CMediaType candidate;
    if (FAILED(candidate.Set(*type))) return S_FALSE;
    // The caller only gets yes or no: whatever error the check gives is answered with S_FALSE.
    return CheckMediaType(&candidate) == S_OK ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    auto* typeEnum = new (std::nothrow) CEnumMediaTypes(this, 0);
    if (!typeEnum) {
        *types = nullptr;
        return E_OUTOFMEMORY;
    }
    return typeEnum->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void**>(types));
}

// By DirectShow convention E_NOTIMPL means that each input pin feeds each output pin.
HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream() { return S_OK; }

// Flushing travels downstream; only input pins take part.
HRESULT STDMETHODCALLTYPE CBasePin::BeginFlush() { return E_UNEXPECTED; }
HRESULT STDMETHODCALLTYPE CBasePin::EndFlush() { return E_UNEXPECTED; }

// Only records the segment; passing it downstream is left to overrides.
HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CBasePin::SetSink(IQualityControl* sink) {
    CAutoLock lock(m_pLock);
    // No reference is taken, so whoever sets the sink must clear it before the sink goes away.
    m_pQSink = sink;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) { return m_mt.Set(*type); }

// Two pins of the same direction cannot connect. An override that adds conditions should keep this
// check.
HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION peerDirection;
    HRESULT hr = pin->QueryDirection(&peerDirection);
    if (FAILED(hr)) return hr;
    if (peerDirection == m_dir) return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// This default ends the enumeration at once, so a pin without an override offers no types and
// depends on those of its peer.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }
