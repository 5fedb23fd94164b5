// How many threads the filter's decoder instances decode a frame on, and whether the decoder
// still runs threads of its own (which pins the module in memory).
#pragma once

#include <cstdint>

// The per-user setting that caps the thread count: a DWORD under HKEY_CURRENT_USER. Missing
// or 0 leaves the processor count; 1 decodes every frame on the streaming thread alone.
inline constexpr wchar_t kMjpgDecSettingsKey[] = L"Software\\QX MJPG Decoder";
inline constexpr wchar_t kMjpgDecThreadsValue[] = L"Threads";

// The thread count for a decoder instance: the processor count, capped by `cap` unless it is
// 0, and by the decoder's own limit; at least 1.
int32_t MjpgDecThreadCount(uint32_t processors, uint32_t cap);

// The setting's value; 0 when it is missing or not a DWORD.
uint32_t MjpgDecReadThreadCap();

// The logical processors of the machine.
uint32_t MjpgDecProcessorCount();

// Whether any of the decoder's worker threads is alive: until none is, the module's code is
// still running and it must not be unloaded.
bool MjpgDecWorkersAlive();
