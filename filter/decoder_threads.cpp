/*
 * Works out how many threads to decode on from the processor count and a cap in the user's
 * registry, and reports whether decoder workers still run.
 */
#include "filter/decoder_threads.h"

#include <windows.h>

#include "decoder/jpeg_decoder.h"

int32_t MjpgDecThreadCount(uint32_t processors, uint32_t cap) {
    uint32_t threads = processors;
    // With 8 processors a cap of 2 gives 2, while 0 or 12 leaves 8.
    if (cap != 0 && cap < threads) threads = cap;
    if (threads > static_cast<uint32_t>(kJpegMaxThreads)) threads = kJpegMaxThreads;
    return threads < 1 ? 1 : static_cast<int32_t>(threads);
}

uint32_t MjpgDecReadThreadCap() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kMjpgDecSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return 0;
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    const LONG result =
        RegQueryValueExW(key, kMjpgDecThreadsValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    RegCloseKey(key);
    // A value of another type or size counts as no cap.
    if (result != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof(value)) return 0;
    return value;
}

uint32_t MjpgDecProcessorCount() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

bool MjpgDecWorkersAlive() { return JpegWorkersRunning() > 0; }
