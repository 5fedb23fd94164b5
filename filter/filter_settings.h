// The filter's per-user settings: what the registry holds under HKEY_CURRENT_USER, checked value
// by value, and the thread count they give a decoder instance. Also whether the decoder still
// runs threads of its own (which pins the module in memory).
#pragma once

#include <cstdint>

#include <windows.h>

#include "include/mjpgdec_settings.h"

inline constexpr wchar_t kMjpgDecSettingsKey[] = L"Software\\QX MJPG Decoder";
inline constexpr wchar_t kMjpgDecThreadsValue[] = MJPGDEC_VALUE_THREADS;

// The most a thread cap may be; a larger stored value is no cap the user could have meant.
inline constexpr DWORD kMjpgDecMaxThreadCap = 64;

// Every setting, as the interface reports it. The defaults are the filter's behaviour before it
// had settings.
struct MjpgDecSettings {
    DWORD threads = 0; // 0: the processor count; else a cap
    DWORD layouts = MJPGDEC_LAYOUT_ALL;
    DWORD order = MJPGDEC_ORDER_RGB_FIRST;
    DWORD policy = MJPGDEC_POLICY_CONCEAL;
    DWORD range = MJPGDEC_RANGE_LIMITED;
    DWORD matrix = MJPGDEC_MATRIX_BT601;
    DWORD scale = 1;
};

// The settings, one a value; each names its registry value and tells a good value from a bad one.
enum class MjpgDecSetting : int32_t { Threads, Layouts, Order, Policy, Range, Matrix, Scale };
inline constexpr int32_t kMjpgDecSettingCount = 7;

const wchar_t* SettingValueName(MjpgDecSetting setting);
bool IsValidSetting(MjpgDecSetting setting, DWORD value);
DWORD& SettingField(MjpgDecSettings* settings, MjpgDecSetting setting);

// The settings the registry holds now: a value that is missing, not a REG_DWORD or not valid
// leaves the default.
MjpgDecSettings ReadSettings();

// Stores one value; false when the key cannot be made or the value written.
bool WriteSetting(MjpgDecSetting setting, DWORD value);

// The thread count for a decoder instance: the processor count, capped by `cap` unless it is
// 0, and by the decoder's own limit; at least 1.
int32_t MjpgDecThreadCount(uint32_t processors, uint32_t cap);

// The logical processors of the machine.
uint32_t MjpgDecProcessorCount();

// Whether any of the decoder's worker threads is alive: until none is, the module's code is
// still running and it must not be unloaded.
bool MjpgDecWorkersAlive();
