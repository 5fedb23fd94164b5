// The class factory of the module and the table entry that describes each
// creatable class.
#pragma once

#include <windows.h>

#include <strmif.h>
#include <unknwn.h>

#include <atomic>

#include "filter/kit/unknown.h"

// The filter mapper data a module registers for each of its filters. The pin
// and media type records have the layout of the mapper's own REGFILTERPINS and
// REGPINTYPES, so a filter's pin table goes to IFilterMapper2 unchanged.
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// Creates an object of the class with one reference on its inner unknown, or
// returns null; *result holds the outcome either way.
using KitCreateFunction = CUnknown*(WINAPI*)(IUnknown* outer, HRESULT* result);
// Called with TRUE when the module is loaded into a process and with FALSE
// when it leaves it.
using KitInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

// One creatable class of the module.
struct CFactoryTemplate {
    const wchar_t* m_Name;                           // the COM server's name in the registry
    const CLSID* m_ClsID;                            // the class identifier
    KitCreateFunction m_lpfnNew;                     // makes an instance
    KitInitRoutine m_lpfnInit;                       // may be null
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter; // filter mapper data; may be null

    bool IsClassID(REFCLSID clsid) const { return m_ClsID && IsEqualCLSID(*m_ClsID, clsid); }
};

// Hands out instances of one template's class. It is a kit object itself, so
// a factory still held keeps the module loaded.
class CClassFactory : public CUnknown, public IClassFactory {
  public:
    explicit CClassFactory(const CFactoryTemplate* factoryTemplate);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    // Outstanding LockServer(TRUE) calls of all factories of the process.
    static LONG ServerLockCount() { return s_cLocks.load(); }

  private:
    const CFactoryTemplate* const m_pTemplate;
    static std::atomic<LONG> s_cLocks;
};
