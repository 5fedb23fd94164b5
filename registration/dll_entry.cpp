// The module's exports and its entry routine; the work is the kit's, over
// this module's template table.
#include <windows.h>

#include <objbase.h>
#include <olectl.h>

#include "filter/filter_settings.h"
#include "filter/kit/module.h"
#include "registration/templates.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return KitDllGetClassObject(g_Templates, g_cTemplates, clsid, riid, ppv);
}

// Besides the objects it made, the module's worker threads keep it: unloaded under one, the
// thread would go on running code that is no longer there.
STDAPI DllCanUnloadNow() { return MjpgDecWorkersAlive() ? S_FALSE : KitDllCanUnloadNow(); }

STDAPI DllRegisterServer() {
    return KitDllRegisterServer2(g_Templates, g_cTemplates, KitModuleHandle(), TRUE);
}

STDAPI DllUnregisterServer() {
    return KitDllRegisterServer2(g_Templates, g_cTemplates, KitModuleHandle(), FALSE);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    return KitDllEntry(g_Templates, g_cTemplates, instance, reason);
}
