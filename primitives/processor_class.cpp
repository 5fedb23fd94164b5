// The processor class, from the processor description: the registry's processor key on
// Windows, /proc/cpuinfo elsewhere (formatted the way Windows formats the registry values).
#include <cstdio>
#include <cstring>
#include <string_view>

#include "primitives/cpu_identification.h"
#include "primitives/primitives.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

ProcessorClass DeriveProcessorClass(const char* vendor, const char* identifier) {
    const char* v = vendor ? vendor : "";
    const char* id = identifier ? identifier : "";
    // Substring tests: "GenuineIntel" and "AuthenticAMD" match, and so would any other
    // spelling that contains the maker's name.
    if (std::strstr(v, "Intel")) return ProcessorIntel;
    if (!std::strstr(v, "AMD")) return ProcessorOther;
    const bool family15 = std::strstr(id, "Family 15") != nullptr;
    if (family15 && std::strstr(id, "x86")) return ProcessorAmdFamily15X86;
    if (family15 && std::strstr(id, "AMD64")) return ProcessorAmdFamily15Amd64;
    return ProcessorOther;
}

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A decimal field value; false unless the whole value is a number that fits.
bool ParseDecimal(std::string_view s, unsigned* out) {
    if (s.empty() || s.size() > 9) return false;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    *out = v;
    return true;
}

} // namespace

ProcessorDescription DescribeProcessorFromCpuinfo(std::string_view text) {
    ProcessorDescription d{};
    std::string_view vendor;
    std::string_view family;
    std::string_view model;
    std::string_view stepping;
    bool inFirst = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (Trim(line).empty()) {
            if (inFirst) break; // the first processor's block ends at the first blank line
            continue;
        }
        inFirst = true;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (key == "vendor_id")
            vendor = value;
        else if (key == "cpu family")
            family = value;
        else if (key == "model")
            model = value;
        else if (key == "stepping")
            stepping = value;
    }

    // Like a registry value that does not fit the buffer, an over-long vendor counts as empty.
    if (!vendor.empty() && vendor.size() < kProcessorValueSize)
        std::memcpy(d.vendor, vendor.data(), vendor.size());

    unsigned f = 0;
    unsigned m = 0;
    unsigned s = 0;
    if (!vendor.empty() && ParseDecimal(family, &f) && ParseDecimal(model, &m) &&
        ParseDecimal(stepping, &s)) {
        // 64-bit Windows names the architecture after the maker: AMD64 for AMD, Intel64 else.
        const char* arch = vendor == "AuthenticAMD" ? "AMD64" : "Intel64";
        std::snprintf(d.identifier, sizeof(d.identifier), "%s Family %u Model %u Stepping %u", arch, f, m, s);
    }
    return d;
}

#if defined(_WIN32)

namespace {

// A string value of the key into a 128-byte buffer; anything else (missing, too long, not a
// string) leaves the buffer empty.
void ReadStringValue(HKEY key, const char* name, char (&buffer)[kProcessorValueSize]) {
    buffer[0] = '\0';
    DWORD type = 0;
    DWORD size = sizeof(buffer);
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size > sizeof(buffer)) {
        buffer[0] = '\0';
        return;
    }
    // The stored data need not end in a NUL; a value that fills the whole buffer without one
    // did not fit.
    if (size == sizeof(buffer) && buffer[sizeof(buffer) - 1] != '\0') {
        buffer[0] = '\0';
        return;
    }
    buffer[size < sizeof(buffer) ? size : sizeof(buffer) - 1] = '\0';
}

} // namespace

ProcessorClass ReadProcessorClassFromKey(void* root, const char* subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(static_cast<HKEY>(root), subkey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ProcessorOther;
    char vendor[kProcessorValueSize];
    char identifier[kProcessorValueSize];
    ReadStringValue(key, "VendorIdentifier", vendor);
    ReadStringValue(key, "Identifier", identifier);
    RegCloseKey(key);
    return DeriveProcessorClass(vendor, identifier);
}

ProcessorClass ReadProcessorClass() {
    return ReadProcessorClassFromKey(HKEY_LOCAL_MACHINE,
                                     "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
}

#else

ProcessorClass ReadProcessorClass() {
    std::FILE* file = std::fopen("/proc/cpuinfo", "r");
    if (!file) return ProcessorOther;
    // The first processor's block is all that is needed (a few kilobytes with every flag line);
    // stop reading once it has ended. A fixed buffer: creating an instance allocates nothing here
    // that could fail other than as a status.
    char text[32768];
    size_t size = 0;
    size_t got = 0;
    while (size < sizeof(text) &&
           (got = std::fread(text + size, 1, sizeof(text) - size, file)) > 0) {
        const size_t from = size > 0 ? size - 1 : 0;
        size += got;
        if (std::string_view(text + from, size - from).find("\n\n") != std::string_view::npos) break;
    }
    std::fclose(file);
    const ProcessorDescription d = DescribeProcessorFromCpuinfo(std::string_view(text, size));
    return DeriveProcessorClass(d.vendor, d.identifier);
}

#endif
