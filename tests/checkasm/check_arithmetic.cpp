// Arithmetic decoding at every level: every level names the one scalar implementation, but each
// goes through its own table entry, so each is run against the reference on the same streams.
#include "tests/checkasm/checkasm.h"

namespace checkasm {
namespace {

// Random bytes as entropy-coded data (every byte string is some sequence of decisions), with the
// stream's special bytes mixed in: stuffed 0xFF 0x00 pairs, fill bytes before markers, restart and
// other markers, a lone 0xFF at the end, or the data cut short.
std::vector<uint8_t> RandomStream(std::mt19937& rng) {
    std::vector<uint8_t> data(1 + rng() % 400);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 5 == 0 ? 0 : rng());
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && rng() % 8 != 0) data[i + 1] = 0x00; // most 0xFF bytes stuffed
    switch (rng() % 5) {
    case 0: break;
    case 1: { // a marker after fill bytes
        const size_t at = rng() % data.size();
        const std::vector<uint8_t> marker{0xFF, 0xFF, static_cast<uint8_t>(0xD0 + rng() % 10)};
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), marker.begin(), marker.end());
        break;
    }
    case 2: data.push_back(0xFF); break;
    case 3: data.resize(1 + rng() % data.size()); break;
    case 4: data.insert(data.end(), {0xFF, 0xD9}); break;
    }
    return data;
}

// What a run of calls leaves: every status and block, the registers, the position, the marker
// slot, the statistics and the DC predictions and classes.
struct Outcome {
    int32_t status[48];
    int16_t coef[48][64];
    EntropyCursor cursor; // its registers, position and marker slot
    uint8_t dc[2][kArithmeticDcBins];
    uint8_t ac[2][kArithmeticAcBins];
    int16_t pred[2];
    int32_t context[2];
    int32_t posAfter[48], markerAfter[48];
    bool invariantBroken;
};

struct Step {
    int kind; // 0 sequential block, 1 DC first, 2 DC refine, 3 AC first, 4 AC refine
    int component, ss, se, al;
};

struct Entries {
    decltype(&ref::ArithmeticDecoderStart) start;
    decltype(&ref::DecodeBlockArithmetic) block;
    decltype(&ref::DecodeArithmeticDcFirst) dcFirst;
    decltype(&ref::DecodeArithmeticDcRefine) dcRefine;
    decltype(&ref::DecodeArithmeticAcFirst) acFirst;
    decltype(&ref::DecodeArithmeticAcRefine) acRefine;
};

void Execute(const Entries& e, const std::vector<uint8_t>& data, const std::vector<Step>& steps,
             const int32_t (&bounds)[2][3], const std::vector<int16_t>& start, Outcome& r) {
    std::memset(&r, 0, sizeof r);
    const int32_t size = static_cast<int32_t>(data.size());
    ArithmeticComponent components[2];
    for (int c = 0; c < 2; ++c)
        components[c] = {r.dc[c],      r.ac[c],      &r.pred[c],  &r.context[c],
                         bounds[c][0], bounds[c][1], bounds[c][2]};
    r.cursor.data = data.data();
    r.cursor.size = size;
    r.status[0] = e.start(&r.cursor);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        int16_t* coef = r.coef[i + 1];
        // Refinement scans start from coefficients an earlier scan left.
        std::memcpy(coef, start.data() + 64 * i, sizeof r.coef[0]);
        const ArithmeticComponent* c = &components[s.component];
        int32_t status = 0;
        switch (s.kind) {
        case 0: status = e.block(&r.cursor, coef, c); break;
        case 1: status = e.dcFirst(&r.cursor, coef, s.al, c); break;
        case 2: status = e.dcRefine(&r.cursor, coef, s.al); break;
        case 3: status = e.acFirst(&r.cursor, coef, s.ss, s.se, s.al, c); break;
        default: status = e.acRefine(&r.cursor, coef, s.ss, s.se, s.al, c); break;
        }
        r.status[i + 1] = status;
        // Between decisions the interval holds at least half its range and the code register lies
        // inside it; the position only moves on, within the data, and stops at a marker.
        const int32_t before = i == 0 ? 0 : r.posAfter[i - 1];
        const ArithmeticDecoderState& state = r.cursor.arithmetic;
        const int32_t pos = r.cursor.pos, marker = r.cursor.marker;
        r.posAfter[i] = pos;
        if (state.a < 0x8000 || state.a > 0x10000 || (state.c >> 16) >= state.a || pos < before || pos > size ||
            (marker != 0 && i > 0 && r.markerAfter[i - 1] != 0 && pos != before))
            r.invariantBroken = true;
        r.markerAfter[i] = marker;
    }
}

TEST(Checkasm, ArithmeticDecoding) {
    std::mt19937 rng = Rng("ArithmeticDecoding");
    const Entries reference{ref::ArithmeticDecoderStart,  ref::DecodeBlockArithmetic,
                            ref::DecodeArithmeticDcFirst, ref::DecodeArithmeticDcRefine,
                            ref::DecodeArithmeticAcFirst, ref::DecodeArithmeticAcRefine};
    const Entries routed{ArithmeticDecoderStart,   DecodeBlockArithmetic,   DecodeArithmeticDcFirst,
                         DecodeArithmeticDcRefine, DecodeArithmeticAcFirst, DecodeArithmeticAcRefine};
    int32_t failures = 0, successes = 0;
    for (int iteration = 0; iteration < 600; ++iteration) {
        const std::vector<uint8_t> data = RandomStream(rng);
        int32_t bounds[2][3];
        for (auto& b : bounds) {
            b[0] = static_cast<int32_t>(rng() % 16);
            b[1] = b[0] + static_cast<int32_t>(rng() % (16 - b[0]));
            b[2] = 1 + static_cast<int32_t>(rng() % 63);
        }
        // A scan's worth of steps: sequential blocks, or one kind of progressive scan.
        const int kind = static_cast<int>(rng() % 5);
        std::vector<Step> steps(1 + rng() % 47);
        const int ss = 1 + static_cast<int>(rng() % 63);
        const int se = ss + static_cast<int>(rng() % (64 - ss));
        const int al = static_cast<int>(rng() % 14);
        for (Step& s : steps) s = {kind, static_cast<int>(rng() % 2), ss, se, al};
        std::vector<int16_t> start(64 * steps.size(), 0);
        if (kind == 4)
            for (int16_t& v : start)
                if (rng() % 4 == 0) v = static_cast<int16_t>((rng() % 2 ? 1 : -1) * (1 << (al + 1)));

        Outcome expected, actual;
        Execute(reference, data, steps, bounds, start, expected);
        ASSERT_FALSE(expected.invariantBroken) << "iteration " << iteration << ", seed " << Seed();
        for (int32_t s = 0; s <= static_cast<int32_t>(steps.size()); ++s) {
            failures += expected.status[s] < 0;
            successes += expected.status[s] == StatusOk;
        }
        for (int32_t level : SupportedLevels()) {
            ForcedLevel forced(level);
            Execute(routed, data, steps, bounds, start, actual);
            ASSERT_TRUE(SameBytes("statuses", expected.status, actual.status, sizeof expected.status, level));
            ASSERT_TRUE(SameBytes("coefficients", expected.coef, actual.coef, sizeof expected.coef, level));
            ASSERT_TRUE(SameBytes("registers", &expected.cursor.arithmetic, &actual.cursor.arithmetic,
                                  sizeof expected.cursor.arithmetic, level));
            ASSERT_EQ(actual.cursor.pos, expected.cursor.pos) << Context(level);
            ASSERT_EQ(actual.cursor.marker, expected.cursor.marker) << Context(level);
            ASSERT_TRUE(SameBytes("statistics", expected.dc, actual.dc,
                                  sizeof expected.dc + sizeof expected.ac, level));
            ASSERT_TRUE(SameBytes("predictions", expected.pred, actual.pred,
                                  sizeof expected.pred + sizeof expected.context, level));
        }
    }
    // Registers no decoder leaves are refused, whatever the level.
    for (int32_t level : SupportedLevels()) {
        ForcedLevel forced(level);
        uint8_t dc[kArithmeticDcBins] = {}, ac[kArithmeticAcBins] = {};
        int16_t pred = 0, coef[64] = {};
        int32_t context = 0;
        const ArithmeticComponent component{dc, ac, &pred, &context, 0, 1, 5};
        const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
        for (const ArithmeticDecoderState bad :
             {ArithmeticDecoderState{}, ArithmeticDecoderState{0, 0x5A1D, 0, 0},
              ArithmeticDecoderState{0x90000000u, 0x8000, 0, 0}, ArithmeticDecoderState{0, 0x8000, 9, 0}}) {
            EntropyCursor cursor{data, 4, 0, 0, {}, bad};
            EXPECT_EQ(DecodeBlockArithmetic(&cursor, coef, &component), StatusBadRange) << Context(level);
            EXPECT_EQ(DecodeArithmeticDcRefine(&cursor, coef, 0), StatusBadRange) << Context(level);
        }
    }
    // Both outcomes were exercised: streams that decode to their end and streams that fail.
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, failures);
}

CHECKASM_BENCH(DecodeBlockArithmetic) {
    std::mt19937 rng = Rng("ArithmeticBench");
    std::vector<uint8_t> data(64 * 1024);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 255);
    constexpr int kBlocks = 256;
    std::vector<int16_t> coefs(64 * kBlocks);
    BenchImplementations(variants::kDecodeBlockArithmetic, ref::DecodeBlockArithmetic,
                         "DecodeBlockArithmetic", "random data, 256 blocks", kBlocks, [&](auto* fn) {
                             uint8_t dc[kArithmeticDcBins] = {}, ac[kArithmeticAcBins] = {};
                             int16_t pred = 0;
                             int32_t context = 0;
                             EntropyCursor cursor{data.data(), static_cast<int32_t>(data.size()), 0, 0, {}, {}};
                             ref::ArithmeticDecoderStart(&cursor);
                             const ArithmeticComponent component{dc, ac, &pred, &context, 0, 1, 5};
                             for (int b = 0; b < kBlocks; ++b)
                                 fn(&cursor, coefs.data() + 64 * b, &component);
                         });
}

} // namespace
} // namespace checkasm
