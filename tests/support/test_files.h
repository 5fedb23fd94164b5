// Reads test data files from the source tree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string TestDataPath(const std::string& relative) {
    return std::string(MJPGDEC_TEST_DATA_DIR) + "/" + relative;
}

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadTestFile(const std::string& relative) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(TestDataPath(relative).c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}
