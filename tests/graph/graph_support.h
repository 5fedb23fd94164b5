// What the end-to-end tests share: where the built module is, and small
// helpers around the platform's filter interfaces.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <string>
#include <vector>

// {5D01367D-A46F-404B-A1E5-0227A6F37208}, written out again: the tests check
// the module against the value, not against its own definition.
inline const CLSID kClsidMjpgDecoder = {
    0x5D01367D, 0xA46F, 0x404B, {0xA1, 0xE5, 0x02, 0x27, 0xA6, 0xF3, 0x72, 0x08}};

// The module's full path as the system names it (drive Z: under Wine), or an
// empty string when it cannot be loaded.
inline std::wstring FilterModulePath() {
    HMODULE module = LoadLibraryA(MJPGDEC_FILTER_MODULE);
    if (!module) return {};
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    FreeLibrary(module);
    return std::wstring(path, length);
}

// The built module loaded and registered through its own DllRegisterServer; the module (held by
// the caller until FreeLibrary), or null when it cannot be loaded or registered.
inline HMODULE LoadAndRegisterFilter() {
    HMODULE module = LoadLibraryA(MJPGDEC_FILTER_MODULE);
    if (!module) return nullptr;
    auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    if (!registerServer || registerServer() != S_OK) {
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

inline constexpr DWORD kRegsvr32Failed = 0xFFFFFFFF;

// The platform's regsvr32 as its own process (options such as L"/s" or
// L"/u /s"); its exit code, or kRegsvr32Failed when it did not start or end.
inline DWORD RunRegsvr32(const std::wstring& options, const std::wstring& modulePath) {
    std::wstring commandLine = L"regsvr32.exe " + options + L" \"" + modulePath + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return kRegsvr32Failed;
    }
    DWORD code = kRegsvr32Failed;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

struct PinDescription {
    std::wstring name;
    PIN_DIRECTION direction;
};

// The filter's pins in enumeration order.
inline std::vector<PinDescription> DescribePins(IBaseFilter* filter) {
    std::vector<PinDescription> result;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return result;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_INFO info = {};
        if (SUCCEEDED(pin->QueryPinInfo(&info))) {
            result.push_back({info.achName, info.dir});
            if (info.pFilter) info.pFilter->Release();
        }
        pin->Release();
    }
    pins->Release();
    return result;
}
