// Drives a decoder instance through the internal passes of one frame so that
// tests can see the statuses that the frame call folds into 1.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "decoder/jpeg_internal.h"
#include "primitives/primitives.h"

struct Headers {
    int32_t status = 0;
    int32_t x = -1, y = -1, nf = -1, colorSpace = -1, sampling = -1, precision = -1;
};

class DecoderSession {
  public:
    DecoderSession() { EXPECT_EQ(JpegDecoderCreate(&decoder), 1); }
    ~DecoderSession() {
        Release();
        JpegDecoderDestroy(decoder);
    }
    DecoderSession(const DecoderSession&) = delete;
    DecoderSession& operator=(const DecoderSession&) = delete;

    // Resets the instance and runs the header pass over an exact-size copy of
    // bytes, so that a read past the end is caught by the sanitizers.
    Headers ReadHeaders(const std::vector<uint8_t>& bytes) {
        Release();
        data.reset(new uint8_t[bytes.size()]);
        if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
        JpegResetFrame(decoder);
        decoder->reader = JpegByteReader{data.get(), static_cast<int32_t>(bytes.size()), 0};
        active = true;
        Headers h;
        h.status = JpegReadHeaders(decoder, &h.x, &h.y, &h.nf, &h.colorSpace, &h.sampling, &h.precision);
        return h;
    }

    // The decoding pass after a successful header pass.
    int32_t DecodeImage() { return JpegDecodeImage(decoder); }

    void Release() {
        if (active) JpegReleaseFrame(decoder);
        active = false;
    }

    JpegDecoder* decoder = nullptr;

  private:
    std::unique_ptr<uint8_t[]> data;
    bool active = false;
};

// What the decoding pass of a well-formed sequential frame returns once it
// reaches the coding process.
constexpr int32_t kReachedCodingProcess = JpegOk;

// One decoder instance for the lifetime of the object.
struct Instance {
    Instance() { EXPECT_EQ(JpegDecoderCreate(&decoder), 1); }
    ~Instance() { JpegDecoderDestroy(decoder); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    JpegDecoder* decoder = nullptr;
};

// Forces a dispatch level for the lifetime of the object (after the instance was created,
// which selects again); restores the level found.
class ForcedLevel {
  public:
    explicit ForcedLevel(int32_t level) : saved_(DispatchLevel.load()) {
        EXPECT_TRUE(ForceDispatchLevel(level)) << DispatchLevelName(level);
        EXPECT_EQ(DispatchLevel.load(), level);
    }
    ~ForcedLevel() { DispatchLevel.store(saved_); }
    ForcedLevel(const ForcedLevel&) = delete;
    ForcedLevel& operator=(const ForcedLevel&) = delete;

  private:
    int32_t saved_;
};

// Bytes between rows of the packed layout for an image x pixels wide.
inline int PackedStride(int x) { return (3 * x + 3) & ~3; }
