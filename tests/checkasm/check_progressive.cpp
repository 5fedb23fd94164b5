// Progressive block decoding at every level: the four decoders run over the same streams,
// block after block, from the same starting coefficients, against the reference.
#include "tests/checkasm/checkasm.h"
#include "tests/support/huffman_encoder.h"

namespace checkasm {
namespace {

// AC symbols of a progressive scan: the sequential ones and the end-of-band runs EOB1..EOB14.
std::vector<int> ProgressiveAcSymbols() {
    // In JPEG a symbol holds a zero run in its high four bits and a size in its low four; size 0
    // with runs 1 to 14 is an end-of-band run. r = 3 pushes 0x30. Runs 0 and 15 are skipped
    // because 0x00 and 0xF0 already belong to the sequential alphabet.
    std::vector<int> s = AcSymbols();
    for (int r = 1; r < 15; ++r) s.push_back(r << 4);
    return s;
}

// Random entropy-coded bytes with the things a bit reader must get right: stuffed 0xFF 0x00
// pairs, fill bytes before a marker, markers mid-stream, a lone 0xFF at the end, and streams
// shorter than a refill.
std::vector<uint8_t> RandomStream(std::mt19937& rng) {
    // One stream in four has 0 to 11 bytes, the others 1 to 400.
    const size_t length = rng() % 4 == 0 ? rng() % 12 : 1 + rng() % 400;
    std::vector<uint8_t> data(length);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // A random 0xFF would nearly always form a marker with the byte after it and end the stream
    // early, so those sequences come only from the insertions below.
    for (auto& b : data)
        if (b == 0xFF) b = 0xFE;
    // Picks a fresh position on each call, since an insertion invalidates earlier iterators. The
    // empty test avoids a modulo by zero. A later insertion may split an earlier pair: 0xFF 0x00
    // can become 0xFF 0xFF 0x00 0x00.
    auto at = [&] {
        return data.begin() + static_cast<std::ptrdiff_t>(data.empty() ? 0 : rng() % data.size());
    };
    const int stuffed = static_cast<int>(rng() % 6);
    for (int i = 0; i < stuffed; ++i) data.insert(at(), {0xFF, 0x00});
    // Two cases in five insert nothing. The lone 0xFF of case 2 stays last only if the next step
    // adds no end marker; otherwise it turns into a fill byte before 0xD9.
    switch (rng() % 5) {
    case 0: data.insert(at(), {0xFF, static_cast<uint8_t>(0xD0 + rng() % 8)}); break;
    case 1: data.insert(at(), {0xFF, 0xFF, 0xC4}); break;
    case 2: data.push_back(0xFF); break;
    default: break;
    }
    if (rng() % 2) data.insert(data.end(), {0xFF, 0xD9});
    // Keeps data() pointing at a real byte when the length was 0 and nothing was inserted.
    if (data.empty()) data.push_back(static_cast<uint8_t>(rng()));
    return data;
}

struct BlockRun {
    int32_t status[48];
    int16_t coef[48][64];
    int16_t pred;
    EntropyCursor cursor;
};

// Calls decode for up to 48 blocks, or until three calls have failed.
template <typename Decode> void DecodeBlocks(const std::vector<uint8_t>& data, const int16_t (&start)[48][64],
                                             Decode decode, BlockRun& r) {
    std::memset(&r, 0xA5, sizeof r);
    std::memcpy(r.coef, start, sizeof r.coef);
    r.pred = 0;
    r.cursor = EntropyCursor{data.data(), static_cast<int32_t>(data.size()), 0, 0, {}, {}};
    int failures = 0;
    for (int b = 0; b < 48; ++b) {
        r.status[b] = failures < 3 ? decode(&r.cursor, r.coef[b], &r.pred) : 1;
        if (r.status[b] < 0) ++failures;
    }
}

::testing::AssertionResult SameRun(const BlockRun& e, const BlockRun& a, int32_t level) {
    for (int b = 0; b < 48; ++b)
        if (e.status[b] != a.status[b])
            return ::testing::AssertionFailure() << "block " << b << ": status " << a.status[b]
                                                 << ", reference " << e.status[b] << ", " << Context(level);
    if (auto same = SameBytes("coefficients", e.coef, a.coef, sizeof e.coef, level); !same) return same;
    const BitReaderState &es = e.cursor.bits, &as = a.cursor.bits;
    const uint64_t mask = es.bitCount > 0 ? (~uint64_t{0} >> (64 - es.bitCount)) : 0;
    if (e.pred != a.pred || e.cursor.pos != a.cursor.pos || e.cursor.marker != a.cursor.marker ||
        es.bitCount != as.bitCount || es.eobRun != as.eobRun || (es.accumulator & mask) != (as.accumulator & mask))
        return ::testing::AssertionFailure()
               << "predictor, position, marker or state differ, " << Context(level);
    return ::testing::AssertionSuccess();
}

TEST(Checkasm, ProgressiveDecoders) {
    std::mt19937 rng = Rng("ProgressiveDecoders");
    for (int iteration = 0; iteration < 400; ++iteration) {
        const HuffmanTableSpec dcTable = RandomHuffmanTable(DcSymbols(), rng);
        const HuffmanTableSpec acTable = RandomHuffmanTable(ProgressiveAcSymbols(), rng);
        HuffmanDecodeTable dc, ac;
        ASSERT_EQ(ref::DecodeTableBuild(dcTable.bits, dcTable.huffval, &dc), StatusOk);
        ASSERT_EQ(ref::DecodeTableBuild(acTable.bits, acTable.huffval, &ac), StatusOk);
        const std::vector<uint8_t> data = RandomStream(rng);
        // A band, sometimes out of range so that the checks take part; Al up to 14.
        int32_t ss = 1 + static_cast<int32_t>(rng() % 63);
        int32_t se = ss + static_cast<int32_t>(rng() % (64 - ss));
        if (rng() % 16 == 0) ss = static_cast<int32_t>(rng() % 2 ? 0 : 64);
        if (rng() % 16 == 0) se = ss - 1;
        const int32_t al = static_cast<int32_t>(rng() % 15);
        // Refinement works on coefficients with history: a mix of zeros and values.
        int16_t start[48][64];
        for (auto& block : start)
            for (auto& c : block)
                c = rng() % 3 == 0 ? static_cast<int16_t>(static_cast<int>(rng() % 64) - 32) : 0;

        const auto check = [&](const char* name, auto refDecode, auto routedDecode) {
            BlockRun expected, actual;
            DecodeBlocks(data, start, refDecode, expected);
            for (int32_t level : SupportedLevels()) {
                ForcedLevel forced(level);
                DecodeBlocks(data, start, routedDecode, actual);
                ASSERT_TRUE(SameRun(expected, actual, level)) << name << ", iteration " << iteration;
            }
        };
        check(
            "DecodeDcFirst",
            [&](EntropyCursor* cursor, int16_t* coef, int16_t* pred) {
                return ref::DecodeDcFirst(cursor, coef, pred, al, &dc);
            },
            [&](EntropyCursor* cursor, int16_t* coef, int16_t* pred) { return DecodeDcFirst(cursor, coef, pred, al, &dc); });
        check(
            "DecodeDcRefine",
            [&](EntropyCursor* cursor, int16_t* coef, int16_t*) { return ref::DecodeDcRefine(cursor, coef, al); },
            [&](EntropyCursor* cursor, int16_t* coef, int16_t*) { return DecodeDcRefine(cursor, coef, al); });
        check(
            "DecodeAcFirst",
            [&](EntropyCursor* cursor, int16_t* coef, int16_t*) {
                return ref::DecodeAcFirst(cursor, coef, ss, se, al, &ac);
            },
            [&](EntropyCursor* cursor, int16_t* coef, int16_t*) { return DecodeAcFirst(cursor, coef, ss, se, al, &ac); });
        check(
            "DecodeAcRefine",
            [&](EntropyCursor* cursor, int16_t* coef, int16_t*) {
                return ref::DecodeAcRefine(cursor, coef, ss, se, al, &ac);
            },
            [&](EntropyCursor* cursor, int16_t* coef, int16_t*) { return DecodeAcRefine(cursor, coef, ss, se, al, &ac); });
    }
}

} // namespace
} // namespace checkasm
