#include "filter/kit/module.h"

#include <new>

#include <objbase.h>
#include <uuids.h>

namespace {

HMODULE g_module = nullptr;
DWORD g_platformId = 0;

// The mapper answers this for a filter it has no entry for; removing what is
// not there is no failure.
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

HRESULT FromRegistry(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

HRESULT SetString(HKEY key, const wchar_t* name, const wchar_t* value) {
    DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
    return FromRegistry(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes));
}

// "CLSID\{...}" for the template's class.
bool ClassKeyName(const CFactoryTemplate& entry, wchar_t (&name)[48]) {
    wchar_t guid[40];
    if (!entry.m_ClsID || StringFromGUID2(*entry.m_ClsID, guid, 40) == 0) return false;
    wcscpy(name, L"CLSID\\");
    wcscat(name, guid);
    return true;
}

HRESULT WriteServerKeys(const CFactoryTemplate& entry, const wchar_t* modulePath) {
    wchar_t keyName[48];
    if (!ClassKeyName(entry, keyName)) return E_INVALIDARG;
    HKEY classKey = nullptr;
    HRESULT hr = FromRegistry(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                              KEY_WRITE, nullptr, &classKey, nullptr));
    if (FAILED(hr)) return hr;
    hr = SetString(classKey, nullptr, entry.m_Name ? entry.m_Name : L"");
    HKEY serverKey = nullptr;
    if (SUCCEEDED(hr)) {
        hr = FromRegistry(RegCreateKeyExW(classKey, L"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_WRITE, nullptr, &serverKey, nullptr));
    }
    if (SUCCEEDED(hr)) hr = SetString(serverKey, nullptr, modulePath);
    if (SUCCEEDED(hr)) hr = SetString(serverKey, L"ThreadingModel", L"Both");
    if (serverKey) RegCloseKey(serverKey);
    RegCloseKey(classKey);
    return hr;
}

HRESULT DeleteServerKeys(const CFactoryTemplate& entry) {
    wchar_t keyName[48];
    if (!ClassKeyName(entry, keyName)) return E_INVALIDARG;
    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName);
    // Keys already removed by hand leave nothing to do.
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    return FromRegistry(status);
}

HRESULT TolerateMissing(HRESULT hr) { return hr == kNotRegistered ? S_OK : hr; }

HRESULT FileWithMapper2(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& setup, BOOL install) {
    HRESULT hr = TolerateMissing(mapper->UnregisterFilter(nullptr, nullptr, *setup.clsID));
    if (FAILED(hr) || !install) return hr;
    REGFILTER2 filter = {};
    filter.dwVersion = 1;
    filter.dwMerit = setup.dwMerit;
    filter.cPins = setup.nPins;
    filter.rgPins = setup.lpPin;
    return TolerateMissing(
        mapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, nullptr, nullptr, &filter));
}

// The same data through the older mapper's calls, one pin and one type at a time.
HRESULT FileWithMapper(IFilterMapper* mapper, const AMOVIESETUP_FILTER& setup, BOOL install) {
    HRESULT hr = TolerateMissing(mapper->UnregisterFilter(*setup.clsID));
    if (FAILED(hr) || !install) return hr;
    hr = TolerateMissing(mapper->RegisterFilter(*setup.clsID, setup.strName, setup.dwMerit));
    for (UINT p = 0; SUCCEEDED(hr) && p < setup.nPins; ++p) {
        const AMOVIESETUP_PIN& pin = setup.lpPin[p];
        const CLSID& connectsTo = pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL;
        hr = TolerateMissing(mapper->RegisterPin(*setup.clsID, pin.strName, pin.bRendered, pin.bOutput,
                                                 pin.bZero, pin.bMany, connectsTo, pin.strConnectsToPin));
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            hr = TolerateMissing(mapper->RegisterPinType(*setup.clsID, pin.strName,
                                                         type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                                         type.clsMinorType ? *type.clsMinorType : GUID_NULL));
        }
    }
    return hr;
}

HRESULT FileWithFilterMapper(const CFactoryTemplate* templates, int count, BOOL install) {
    HRESULT initialised = CoInitialize(nullptr);
    IFilterMapper2* mapper2 = nullptr;
    IFilterMapper* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper2));
    if (FAILED(hr)) {
        hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                              reinterpret_cast<void**>(&mapper));
    }
    for (int i = 0; SUCCEEDED(hr) && i < count; ++i) {
        const AMOVIESETUP_FILTER* setup = templates[i].m_pAMovieSetup_Filter;
        if (!setup || !setup->clsID) continue;
        hr = mapper2 ? FileWithMapper2(mapper2, *setup, install) : FileWithMapper(mapper, *setup, install);
    }
    if (mapper2) mapper2->Release();
    if (mapper) mapper->Release();
    CoFreeUnusedLibraries();
    if (SUCCEEDED(initialised)) CoUninitialize();
    return hr;
}

} // namespace

HRESULT KitDllGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID riid,
                             void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (!templates[i].IsClassID(clsid)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&templates[i]);
        if (!factory) return E_OUTOFMEMORY;
        // The caller's reference is the factory's only one.
        return factory->NonDelegatingQueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT KitDllCanUnloadNow() {
    return CClassFactory::ServerLockCount() > 0 || CUnknown::LiveObjectCount() > 0 ? S_FALSE : S_OK;
}

HRESULT KitDllRegisterServer2(const CFactoryTemplate* templates, int count, HMODULE module, BOOL install) {
    // The wide form keeps a path outside the ANSI code page intact.
    wchar_t modulePath[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, modulePath, MAX_PATH);
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

    HRESULT hr = S_OK;
    if (install) {
        for (int i = 0; SUCCEEDED(hr) && i < count; ++i) hr = WriteServerKeys(templates[i], modulePath);
        if (FAILED(hr)) return hr;
    }
    hr = FileWithFilterMapper(templates, count, install);
    if (FAILED(hr) || install) return hr;
    for (int i = 0; SUCCEEDED(hr) && i < count; ++i) hr = DeleteServerKeys(templates[i]);
    return hr;
}

BOOL KitDllEntry(const CFactoryTemplate* templates, int count, HMODULE module, DWORD reason) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        OSVERSIONINFOA version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        if (GetVersionExA(&version)) g_platformId = version.dwPlatformId;
        g_module = module;
        for (int i = 0; i < count; ++i) {
            if (templates[i].m_lpfnInit) templates[i].m_lpfnInit(TRUE, templates[i].m_ClsID);
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        for (int i = 0; i < count; ++i) {
            if (templates[i].m_lpfnInit) templates[i].m_lpfnInit(FALSE, templates[i].m_ClsID);
        }
    }
    return TRUE;
}

HMODULE KitModuleHandle() { return g_module; }
DWORD KitPlatformId() { return g_platformId; }
