// Want of memory anywhere in a frame call, the decoder's own blocks and what the standard library
// takes from operator new alike (threads starting, the worker pool), at one thread and at eight:
// the call fails (result 1) or, where only a thread path went without, gives one thread's bytes;
// it never conceals, never throws, and the instance decodes the next frame as if nothing happened.
//
// This program replaces the global operator new with one that can be told to fail, so it is a
// test executable of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/decoder/decoder_session.h"
#include "tests/support/baseline_encoder.h"
#include "tests/support/test_files.h"

// GCC takes free() of what operator new returned for a mismatch even where operator new is
// malloc() itself.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Calls of operator new still allowed while armed; negative when it is not armed.
std::atomic<int64_t> g_newsLeft{-1};
// Whether an armed operator new refused one since it was armed.
std::atomic<bool> g_newRefused{false};

bool NewAllowed() {
    int64_t left = g_newsLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) {
            g_newRefused.store(true, std::memory_order_relaxed);
            return false;
        }
        if (g_newsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
    }
    return true;
}

void* Allocate(std::size_t size) {
    if (!NewAllowed()) return nullptr;
    return std::malloc(size ? size : 1);
}

} // namespace

void* operator new(std::size_t size) {
    void* p = Allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> Inputs() {
    std::vector<Input> inputs;
    for (const char* name : {"fixtures/ycc420_optimized_48x32.jpg",
                             // a gathered picture: a DHT segment before every scan
                             "fixtures/progressive420_bands_48x32.jpg", "fixtures/scans_each_420_33x17.jpg",
                             "fixtures/arith_progressive422_restart_13x9.jpg", "fixtures/lossless/p12_sv1_pt0.jpg"})
        inputs.push_back({name, ReadTestFile(name)});
    // Large enough for the thread paths at eight threads: restart segments side by side, rows
    // pipelined, and pieces decoded from guessed positions.
    const std::vector<EncoderComponent> ycc420 = {{1, 2, 2, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    BaselineImage small(96, 80, ycc420);
    FillRandom(small, 5);
    BaselineOptions restart;
    restart.restartInterval = 6;
    inputs.push_back({"96x80 interval 6", EncodeBaseline(small, restart).bytes});
    inputs.push_back({"96x80 no interval", EncodeBaseline(small).bytes});
    BaselineImage large(640, 480, ycc420);
    FillRandom(large, 6);
    inputs.push_back({"640x480 no interval", EncodeBaseline(large).bytes});
    return inputs;
}

struct Decoded {
    int32_t result = 1;
    std::vector<uint8_t> out;
};

Decoded Decode(JpegDecoder* decoder, const std::vector<uint8_t>& bytes, int32_t width, int32_t height) {
    Decoded d;
    d.out.assign(static_cast<size_t>(PackedStride(width)) * static_cast<size_t>(height), 0xA5);
    d.result = JpegDecodeFrame(static_cast<int32_t>(bytes.size()), bytes.data(), d.out.data(), width, height,
                               JpegFormatPackedBgr, decoder);
    return d;
}

enum class Hook { Decoder, OperatorNew };

// Arms the hook to let `after` allocations through, runs f, disarms it; whether it refused one.
template <typename F> bool WithFailingHook(Hook hook, int32_t after, F f) {
    if (hook == Hook::Decoder) {
        JpegFailAllocationsAfter(after);
        f();
        const bool refused = JpegAllocationsLeft() == 0;
        JpegFailAllocationsAfter(-1);
        return refused;
    }
    g_newRefused.store(false);
    g_newsLeft.store(after);
    f();
    g_newsLeft.store(-1);
    return g_newRefused.load();
}

TEST(Allocation, EveryFailureFailsTheFrameOrChangesNothing) {
    for (const Input& input : Inputs()) {
        ASSERT_FALSE(input.bytes.empty()) << input.name;
        const int32_t length = static_cast<int32_t>(input.bytes.size());
        for (const int32_t threads : {1, 8}) {
            Decoded clean;
            int32_t width = 0, height = 0;
            {
                Instance instance;
                ASSERT_EQ(JpegReadFrameSize(length, input.bytes.data(), &width, &height, instance.decoder), 0);
                ASSERT_EQ(JpegDecoderSetThreads(instance.decoder, threads), 0);
                clean = Decode(instance.decoder, input.bytes, width, height);
                ASSERT_EQ(clean.result, 0) << input.name;
            }
            for (const Hook hook : {Hook::Decoder, Hook::OperatorNew}) {
                const char* hookName = hook == Hook::Decoder ? "decoder" : "operator new";
                bool refused = true;
                int32_t failures = 0;
                for (int32_t after = 0; refused; ++after) {
                    ASSERT_LT(after, 2000) << input.name;
                    JpegDecoder* decoder = nullptr;
                    int32_t created = 0;
                    Decoded got;
                    // The output buffer is made before the hook is armed; the decode itself and the
                    // instance's creation run under it (the pool starts with the first frame).
                    got.out.assign(clean.out.size(), 0xA5);
                    refused = WithFailingHook(hook, after, [&] {
                        created = JpegDecoderCreate(&decoder);
                        if (created != 1) return;
                        JpegDecoderSetThreads(decoder, threads);
                        got.result = JpegDecodeFrame(length, input.bytes.data(), got.out.data(), width, height,
                                                     JpegFormatPackedBgr, decoder);
                    });
                    const std::string where = input.name + ", " + std::to_string(threads) + " threads, " +
                                              hookName + " fails after " + std::to_string(after);
                    if (created != 1) {
                        EXPECT_EQ(created, 0) << where;
                        EXPECT_EQ(decoder, nullptr) << where;
                        continue;
                    }
                    failures += got.result != 0;
                    EXPECT_TRUE(got.result == 1 || (got.result == 0 && got.out == clean.out))
                        << where << ": result " << got.result << " with other bytes";
                    const Decoded again = Decode(decoder, input.bytes, width, height);
                    EXPECT_EQ(again.result, 0) << where << ": the next frame";
                    EXPECT_TRUE(again.out == clean.out) << where << ": the next frame";
                    JpegDecoderDestroy(decoder);
                }
                // The decoder's own allocations always include some without which no frame is made.
                if (hook == Hook::Decoder) {
                    EXPECT_GT(failures, 0) << input.name << ", " << threads << " threads";
                }
            }
        }
    }
    EXPECT_EQ(JpegWorkersRunning(), 0);
}

} // namespace
