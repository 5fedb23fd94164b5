/*
 * Reads and writes the filter's per-user settings, each a DWORD value under one HKEY_CURRENT_USER
 * key, and answers the thread questions of the filter. Three switches over the same enumeration
 * give a setting its registry name, its accepted range and its field, so a new setting needs a
 * case in each. Reading goes through all three and writing only through the name. The thread count
 * is worked out from numbers passed in and touches neither the registry nor the system.
 */
#include "filter/filter_settings.h"

#include "decoder/jpeg_decoder.h"

const wchar_t* SettingValueName(MjpgDecSetting setting) {
    switch (setting) {
    case MjpgDecSetting::Threads: return MJPGDEC_VALUE_THREADS;
    case MjpgDecSetting::Layouts: return MJPGDEC_VALUE_LAYOUTS;
    case MjpgDecSetting::Order: return MJPGDEC_VALUE_ORDER;
    case MjpgDecSetting::Policy: return MJPGDEC_VALUE_POLICY;
    case MjpgDecSetting::Range: return MJPGDEC_VALUE_RANGE;
    case MjpgDecSetting::Matrix: return MJPGDEC_VALUE_MATRIX;
    case MjpgDecSetting::Scale: return MJPGDEC_VALUE_SCALE;
    }
    return L"";
}

bool IsValidSetting(MjpgDecSetting setting, DWORD value) {
    switch (setting) {
    case MjpgDecSetting::Threads: return value <= kMjpgDecMaxThreadCap;
    // At least one layout: a pin that offers none could never connect.
    case MjpgDecSetting::Layouts: return value != 0 && (value & ~DWORD{MJPGDEC_LAYOUT_ALL}) == 0;
    case MjpgDecSetting::Order: return value <= MJPGDEC_ORDER_YUV_FIRST;
    case MjpgDecSetting::Policy: return value <= MJPGDEC_POLICY_REPEAT;
    case MjpgDecSetting::Range: return value <= MJPGDEC_RANGE_FULL;
    case MjpgDecSetting::Matrix: return value <= MJPGDEC_MATRIX_BT709;
    // Frames are decoded at their own size only, until the decoder can reduce them.
    case MjpgDecSetting::Scale: return value == 1;
    }
    return false;
}

DWORD& SettingField(MjpgDecSettings* settings, MjpgDecSetting setting) {
    switch (setting) {
    case MjpgDecSetting::Threads: return settings->threads;
    case MjpgDecSetting::Layouts: return settings->layouts;
    case MjpgDecSetting::Order: return settings->order;
    case MjpgDecSetting::Policy: return settings->policy;
    case MjpgDecSetting::Range: return settings->range;
    case MjpgDecSetting::Matrix: return settings->matrix;
    case MjpgDecSetting::Scale: return settings->scale;
    }
    // Reached only with a value outside the enumeration, since a reference has to refer to
    // something; ReadSettings never gets here, because IsValidSetting refuses such a value first.
    return settings->scale;
}

MjpgDecSettings ReadSettings() {
    MjpgDecSettings settings;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kMjpgDecSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return settings;
    // The cast relies on the enumerators running from 0 to kMjpgDecSettingCount - 1 without gaps.
    for (int32_t i = 0; i < kMjpgDecSettingCount; ++i) {
        const auto setting = static_cast<MjpgDecSetting>(i);
        DWORD type = REG_NONE;
        DWORD value = 0;
        DWORD bytes = sizeof(value);
        // On input bytes is the room in value, on return the size stored, so longer data fails the
        // call; a short string or binary value could still fit, hence the type and size checks
        // below.
        const LONG result = RegQueryValueExW(key, SettingValueName(setting), nullptr, &type,
                                             reinterpret_cast<BYTE*>(&value), &bytes);
        // A value the user typed wrong keeps the filter working as if it were not there.
        if (result == ERROR_SUCCESS && type == REG_DWORD && bytes == sizeof(value) &&
            IsValidSetting(setting, value))
            SettingField(&settings, setting) = value;
    }
    RegCloseKey(key);
    return settings;
}

bool WriteSetting(MjpgDecSetting setting, DWORD value) {
    HKEY key = nullptr;
    // Opens the key or creates it if missing, so the first write needs no setup.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kMjpgDecSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExW(key, SettingValueName(setting), 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

int32_t MjpgDecThreadCount(uint32_t processors, uint32_t cap) {
    uint32_t threads = processors;
    // With 16 processors, a cap of 4 gives 4, while 0 or 32 leaves 16 for the decoder's limit
    // below.
    if (cap != 0 && cap < threads) threads = cap;
    if (threads > static_cast<uint32_t>(kJpegMaxThreads)) threads = kJpegMaxThreads;
    return threads < 1 ? 1 : static_cast<int32_t>(threads);
}

uint32_t MjpgDecProcessorCount() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

// The count rises before a thread is started and falls as its loop ends, so a worker still
// starting counts as alive.
bool MjpgDecWorkersAlive() { return JpegWorkersRunning() > 0; }
