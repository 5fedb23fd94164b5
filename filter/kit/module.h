// What a module's exported entry points do, for a table of factory templates
// that the module owns and passes in.
#pragma once

#include <windows.h>

#include "filter/kit/class_factory.h"

// A class factory for the template of clsid, asked for riid (IUnknown or
// IClassFactory only).
HRESULT KitDllGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID riid,
                             void** ppv);

// S_OK once no kit object is alive and no server lock is held, S_FALSE before.
HRESULT KitDllCanUnloadNow();

// install: writes the COM server keys of every template (under
// HKEY_CLASSES_ROOT\CLSID) and files each template's filter with the filter
// mapper, replacing an earlier entry. !install: removes the mapper entries,
// then the COM server keys.
HRESULT KitDllRegisterServer2(const CFactoryTemplate* templates, int count, HMODULE module, BOOL install);

// The module entry routine's work for reason (DLL_PROCESS_ATTACH or
// DLL_PROCESS_DETACH).
BOOL KitDllEntry(const CFactoryTemplate* templates, int count, HMODULE module, DWORD reason);

// The module handle and the platform identifier recorded when the module was
// attached (null and 0 before).
HMODULE KitModuleHandle();
DWORD KitPlatformId();
