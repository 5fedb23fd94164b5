/*
 * Implements the filter side of a DirectShow graph on top of two virtuals, GetPinCount and GetPin,
 * through which pin enumeration, lookup and state changes reach the pins. Stop, Pause and Run move
 * m_State under the shared lock and pass the change to connected pins: activation happens on the
 * way out of the stopped state, the start time is handed over on the way from paused to running.
 * The clock is a counted reference, while the graph and its event sink are plain pointers that
 * JoinFilterGraph sets and clears.
 */
#include "filter/kit/base_filter.h"

#include <cwchar>
#include <new>

#include <evcode.h>
#include <vfwmsgs.h>

#include "filter/kit/base_pin.h"

namespace {

// Walks the filter's pins by index; holds the filter while it lives.
class CEnumPins final : public CUnknown, public IEnumPins {
  public:
    CEnumPins(CBaseFilter* filter, int position)
        : CUnknown(L"pin enumerator", nullptr), m_pFilter(filter), m_nPos(position) {
        m_pFilter->AddRef();
    }
    ~CEnumPins() override { m_pFilter->Release(); }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (!pins) return E_POINTER;
        // A caller asking for several pins needs the count to know how many entries were filled.
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && m_nPos < m_pFilter->GetPinCount()) {
            CBasePin* pin = m_pFilter->GetPin(m_nPos++);
            // A null pin is passed over without using up a slot, so the result array has no gaps.
            if (!pin) continue;
            // The caller gets its own reference and must release it.
            pin->AddRef();
            pins[n++] = pin;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const int total = m_pFilter->GetPinCount();
        // With 2 pins and the position at 1, one remains: Skip(3) moves to 2 and returns S_FALSE,
        // Skip(1) also moves to 2 but returns S_OK.
        if (count > static_cast<ULONG>(total - m_nPos)) {
            m_nPos = total;
            return S_FALSE;
        }
        m_nPos += static_cast<int>(count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_nPos = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** clone) override {
        if (!clone) return E_POINTER;
        // The copy continues from the current position and takes its own reference on the filter.
        auto* copy = new (std::nothrow) CEnumPins(m_pFilter, m_nPos);
        if (!copy) {
            *clone = nullptr;
            return E_OUTOFMEMORY;
        }
        return copy->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(clone));
    }

  private:
    CBaseFilter* const m_pFilter;
    int m_nPos;
};

} // namespace

CBaseFilter::CBaseFilter(const wchar_t* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), m_pLock(lock), m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() {
    // Only the clock is counted here; m_pGraph and m_pSink are not and must not be released.
    if (m_pClock) m_pClock->Release();
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// m_State changes only after the loop, so a pin's Inactive still sees the filter in its former
// state.
HRESULT STDMETHODCALLTYPE CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            // Every pin is made inactive even when one fails.
            HRESULT hr = pin->Inactive();
            // The first failure is the one reported; later ones do not replace it.
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
    }
    // The filter counts as stopped even when a pin failed, so a second Stop does not call the pins
    // again.
    m_State = State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Coming from running, the pins are already active and only the state changes.
    if (m_State == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hr = pin->Active();
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME start) {
    // Pause takes the same lock again on this thread, so the lock has to be re-entrant.
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        // Through the virtual Pause, so that a derived filter starts streaming.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    m_tStart = start;
    // Run on a filter that is already running only stores the new start time; the pins are not
    // called again.
    if (m_State == State_Paused) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hr = pin->Run(start);
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Reads the atomic state without the lock, so a query does not block behind a state change in
// progress. The timeout is ignored.
HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = m_State;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it in between.
    if (clock) clock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    // Having no clock is a success too: the caller then gets null with S_OK.
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    auto* pinEnum = new (std::nothrow) CEnumPins(this, 0);
    if (!pinEnum) {
        *pins = nullptr;
        return E_OUTOFMEMORY;
    }
    return pinEnum->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void**>(pins));
}

HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* candidate = GetPin(i);
        if (!candidate) continue;
        // The id is a copy in COM task memory, to be freed on a match and on a mismatch alike. A
        // pin that cannot give its id is skipped and does not end the search.
        LPWSTR candidateId = nullptr;
        if (FAILED(candidate->QueryId(&candidateId))) continue;
        const bool match = std::wcscmp(candidateId, id) == 0;
        CoTaskMemFree(candidateId);
        if (match) {
            candidate->AddRef();
            *pin = candidate;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CAutoLock lock(m_pLock);
    // wcsncpy writes no terminator when the name fills the buffer, so the last element is set by
    // hand and a longer name is cut to MAX_FILTER_NAME - 1 characters.
    std::wcsncpy(info->achName, m_szName, MAX_FILTER_NAME);
    info->achName[MAX_FILTER_NAME - 1] = L'\0';
    info->pGraph = m_pGraph;
    // The caller owns this reference and has to release pGraph.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pLock);
    // A null graph means the filter is leaving: both pointers end up null, and NotifyEvent then
    // returns E_NOTIMPL.
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            // The graph outlives its membership; holding it would keep it alive forever.
            m_pSink = sink;
            sink->Release();
        }
    }
    m_szName[0] = L'\0';
    if (name) {
        std::wcsncpy(m_szName, name, MAX_FILTER_NAME);
        m_szName[MAX_FILTER_NAME - 1] = L'\0';
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR* info) {
    // The output is cleared so that a caller that ignores the result does not free a stray
    // pointer.
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink) return E_NOTIMPL;
    // The graph counts completions per renderer: it needs to know which filter completed.
    if (code == EC_COMPLETE && param2 == 0)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}
