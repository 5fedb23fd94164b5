// Arithmetic decoding: the QM decoder (T.81 Annex D.2) and the models that turn its binary
// decisions into coefficients, sequential (F.2.4) and progressive (G.1.3).
//
// Each decision is decoded in a context, a bin of a statistics area that holds the index of the
// current probability estimate and the sense of the more probable symbol. The decoder is serial
// by nature (every decision depends on the interval the one before left), so there is one
// implementation, named at every level.
#include <algorithm>
#include <cstring>

#include "primitives/dispatch.h"
#include "primitives/reference.h"
#include "primitives/variants.h"
#include "primitives/zigzag.h"

namespace {

constexpr int32_t kMaxAl = 13;

// The probability estimation state machine (Table D.3): Qe, the next index after a renormalising
// LPS and after a renormalising MPS, and whether an LPS exchanges the sense of the MPS.
struct QeEntry {
    uint16_t qe;
    uint8_t nextLps;
    uint8_t nextMps;
    uint8_t switchMps;
};

constexpr QeEntry kQe[113] = {
    {0x5A1D, 1, 1, 1},     {0x2586, 14, 2, 0},    {0x1114, 16, 3, 0},    {0x080B, 18, 4, 0},
    {0x03D8, 20, 5, 0},    {0x01DA, 23, 6, 0},    {0x00E5, 25, 7, 0},    {0x006F, 28, 8, 0},
    {0x0036, 30, 9, 0},    {0x001A, 33, 10, 0},   {0x000D, 35, 11, 0},   {0x0006, 9, 12, 0},
    {0x0003, 10, 13, 0},   {0x0001, 12, 13, 0},   {0x5A7F, 15, 15, 1},   {0x3F25, 36, 16, 0},
    {0x2CF2, 38, 17, 0},   {0x207C, 39, 18, 0},   {0x17B9, 40, 19, 0},   {0x1182, 42, 20, 0},
    {0x0CEF, 43, 21, 0},   {0x09A1, 45, 22, 0},   {0x072F, 46, 23, 0},   {0x055C, 48, 24, 0},
    {0x0406, 49, 25, 0},   {0x0303, 51, 26, 0},   {0x0240, 52, 27, 0},   {0x01B1, 54, 28, 0},
    {0x0144, 56, 29, 0},   {0x00F5, 57, 30, 0},   {0x00B7, 59, 31, 0},   {0x008A, 60, 32, 0},
    {0x0068, 62, 33, 0},   {0x004E, 63, 34, 0},   {0x003B, 32, 35, 0},   {0x002C, 33, 9, 0},
    {0x5AE1, 37, 37, 1},   {0x484C, 64, 38, 0},   {0x3A0D, 65, 39, 0},   {0x2EF1, 67, 40, 0},
    {0x261F, 68, 41, 0},   {0x1F33, 69, 42, 0},   {0x19A8, 70, 43, 0},   {0x1518, 72, 44, 0},
    {0x1177, 73, 45, 0},   {0x0E74, 74, 46, 0},   {0x0BFB, 75, 47, 0},   {0x09F8, 77, 48, 0},
    {0x0861, 78, 49, 0},   {0x0706, 79, 50, 0},   {0x05CD, 48, 51, 0},   {0x04DE, 50, 52, 0},
    {0x040F, 50, 53, 0},   {0x0363, 51, 54, 0},   {0x02D4, 52, 55, 0},   {0x025C, 53, 56, 0},
    {0x01F8, 54, 57, 0},   {0x01A4, 55, 58, 0},   {0x0160, 56, 59, 0},   {0x0125, 57, 60, 0},
    {0x00F6, 58, 61, 0},   {0x00CB, 59, 62, 0},   {0x00AB, 61, 63, 0},   {0x008F, 61, 32, 0},
    {0x5B12, 65, 65, 1},   {0x4D04, 80, 66, 0},   {0x412C, 81, 67, 0},   {0x37D8, 82, 68, 0},
    {0x2FE8, 83, 69, 0},   {0x293C, 84, 70, 0},   {0x2379, 86, 71, 0},   {0x1EDF, 87, 72, 0},
    {0x1AA9, 87, 73, 0},   {0x174E, 72, 74, 0},   {0x1424, 72, 75, 0},   {0x119C, 74, 76, 0},
    {0x0F6B, 74, 77, 0},   {0x0D51, 75, 78, 0},   {0x0BB6, 77, 79, 0},   {0x0A40, 77, 48, 0},
    {0x5832, 80, 81, 1},   {0x4D1C, 88, 82, 0},   {0x438E, 89, 83, 0},   {0x3BDD, 90, 84, 0},
    {0x34EE, 91, 85, 0},   {0x2EAE, 92, 86, 0},   {0x299A, 93, 87, 0},   {0x2516, 86, 71, 0},
    {0x5570, 88, 89, 1},   {0x4CA9, 95, 90, 0},   {0x44D9, 96, 91, 0},   {0x3E22, 97, 92, 0},
    {0x3824, 99, 93, 0},   {0x32B4, 99, 94, 0},   {0x2E17, 93, 86, 0},   {0x56A8, 95, 96, 1},
    {0x4F46, 101, 97, 0},  {0x47E5, 102, 98, 0},  {0x41CF, 103, 99, 0},  {0x3C3D, 104, 100, 0},
    {0x375E, 99, 93, 0},   {0x5231, 105, 102, 0}, {0x4C0F, 106, 103, 0}, {0x4639, 107, 104, 0},
    {0x415E, 103, 99, 0},  {0x5627, 105, 106, 1}, {0x50E7, 108, 107, 0}, {0x4B85, 109, 103, 0},
    {0x5597, 110, 109, 0}, {0x504F, 111, 107, 0}, {0x5A10, 110, 111, 1}, {0x5522, 112, 109, 0},
    {0x59EB, 112, 111, 1},
};

// The same by the whole byte of a bin (index and MPS sense): Qe and the bin's next byte after a
// renormalising MPS and after an LPS, the exchange of senses applied.
struct Transition {
    uint16_t qe;
    uint8_t afterMps;
    uint8_t afterLps;
};

struct TransitionTable {
    Transition of[256];
    constexpr TransitionTable() : of() {
        for (int32_t byte = 0; byte < 256; ++byte) {
            const QeEntry& e = kQe[(byte & 0x7F) < 113 ? byte & 0x7F : 0];
            const int32_t mps = byte >> 7;
            const int32_t lpsSense = e.switchMps ? 1 - mps : mps;
            of[byte] = {e.qe, static_cast<uint8_t>(mps << 7 | e.nextMps),
                        static_cast<uint8_t>(lpsSense << 7 | e.nextLps)};
        }
    }
};
constexpr TransitionTable kTransitions;

// Statistics bins of the sequential and progressive models (Tables F.4 and F.5): in a DC area,
// the five classes of the previous difference start at 0, 4, 8, 12 and 16 with S0, SS, SP and SN;
// the magnitude categories X1..X15 follow at 20, their bit patterns M2..M15 at 14 places after
// X2..X15. In an AC area, index k of the band has SE, S0 and the sign-and-X1 bin at 3 (k - 1); the
// categories from X2 on start at 189 up to Kx, at 217 beyond it.
constexpr int32_t kDcX1 = 20;
constexpr int32_t kMagnitudeToBits = 14;
constexpr int32_t kAcLowX2 = 189;
constexpr int32_t kAcHighX2 = 217;

static_assert(kDcX1 + 14 + kMagnitudeToBits < kArithmeticDcBins, "DC bins");
static_assert(kAcHighX2 + 13 + kMagnitudeToBits < kArithmeticAcBins, "AC bins");

// The decoder of one primitive call: the registers live in locals for the call (the statistics
// bins are bytes, which may alias anything, so registers kept in the state would be reloaded
// after every adaptation) and go back to the state when it ends.
class Decoder {
  public:
    explicit Decoder(EntropyCursor* cursor)
        : data_(cursor->data), size_(cursor->size), pos_(&cursor->pos), marker_(&cursor->marker),
          state_(&cursor->arithmetic), c_(state_->c), a_(state_->a), ct_(state_->ct), zeros_(state_->zeros) {}
    ~Decoder() {
        state_->c = c_;
        state_->a = a_;
        state_->ct = ct_;
        state_->zeros = zeros_;
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // INITDEC: Cx gets the first two bytes; the next renormalisation takes in the third.
    void Start() {
        c_ = ByteIn() << 16;
        c_ = (c_ | ByteIn() << 8) << 8;
        a_ = 0x10000;
        ct_ = 0;
    }

    // Decode(S): one decision in the context of bin S, whose estimate it then adapts.
    int32_t Decide(uint8_t* bin) {
        const uint32_t state = *bin;
        const Transition& t = kTransitions.of[state];
        const int32_t mps = static_cast<int32_t>(state >> 7);
        a_ -= t.qe;
        bool lps;
        if ((c_ >> 16) < a_) {
            if (a_ >= 0x8000) return mps;
            // The MPS sub-interval, smaller than the LPS one: conditional exchange.
            lps = a_ < t.qe;
        } else {
            c_ -= a_ << 16;
            lps = a_ >= t.qe;
            a_ = t.qe;
        }
        *bin = lps ? t.afterLps : t.afterMps;
        Renormalise();
        return lps ? mps ^ 1 : mps;
    }

    // A decision at the fixed estimate Qe = 0x5A1D, MPS 0, which never adapts (the signs of AC
    // coefficients and the bits of refinement scans).
    int32_t DecideFixed() {
        uint8_t bin = 0;
        return Decide(&bin);
    }

    bool Exhausted() const { return zeros_ > kArithmeticZeroBytes; }

  private:
    // Byte_in: the next data byte with its stuffed zero removed. At a marker (fill bytes before
    // it passed over) the decoder stops reading, records the marker and takes in zeros, as it
    // does past the end of the data.
    uint32_t ByteIn() {
        if (*marker_ == 0) {
            int32_t p = *pos_;
            if (p < size_) {
                const uint32_t byte = data_[p++];
                if (byte != 0xFF) {
                    *pos_ = p;
                    return byte;
                }
                while (p < size_ && data_[p] == 0xFF) ++p;
                if (p < size_) {
                    const uint32_t next = data_[p++];
                    *pos_ = p;
                    if (next == 0x00) return 0xFF;
                    *marker_ = static_cast<int32_t>(next);
                } else {
                    // 0xFF bytes up to the very end: nothing more can come.
                    *pos_ = size_;
                }
            }
        }
        ++zeros_;
        return 0;
    }

    // Renorm_d: doubles the interval until it is at least half its range again.
    void Renormalise() {
        do {
            if (ct_ == 0) {
                c_ |= ByteIn() << 8;
                ct_ = 8;
            }
            a_ <<= 1;
            c_ <<= 1;
            --ct_;
        } while (a_ < 0x8000);
    }

    const uint8_t* data_;
    int32_t size_;
    int32_t* pos_;
    int32_t* marker_;
    ArithmeticDecoderState* state_;
    uint32_t c_;
    uint32_t a_;
    int32_t ct_;
    int32_t zeros_;
};

int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// The magnitude of a non-zero value less one, from its category and bit pattern (F.2.4.3.1):
// the decision at `first` says whether it exceeds 0, the one at x1 whether it exceeds 1, and the
// chain from x2 on doubles its bound while it decides 1; the bits below the bound follow, each
// category's in the bin 14 places after its own. False on a category beyond X15, which no
// encoder can write.
bool DecodeMagnitude(Decoder& d, uint8_t* first, uint8_t* x1, uint8_t* x2, int32_t* magnitude) {
    *magnitude = 0;
    if (!d.Decide(first)) return true;
    if (!d.Decide(x1)) {
        *magnitude = 1;
        return true;
    }
    int32_t m = 2;
    uint8_t* bin = x2;
    while (d.Decide(bin)) {
        m <<= 1;
        if (m == 0x8000) return false;
        ++bin;
    }
    int32_t v = m;
    bin += kMagnitudeToBits;
    for (int32_t bit = m >> 1; bit != 0; bit >>= 1)
        if (d.Decide(bin)) v |= bit;
    *magnitude = v;
    return true;
}

// A DC difference (F.2.4.1), conditioned on the class of the component's previous one, and the
// class of this one for the next.
int32_t DecodeDcDifference(Decoder& d, const ArithmeticComponent* c, int32_t* difference) {
    uint8_t* bins = c->dcBins;
    const int32_t context = *c->dcContext;
    if (!d.Decide(bins + context)) {
        *c->dcContext = 0;
        *difference = 0;
        return StatusOk;
    }
    const int32_t sign = d.Decide(bins + context + 1);
    int32_t v = 0;
    if (!DecodeMagnitude(d, bins + context + 2 + sign, bins + kDcX1, bins + kDcX1 + 1, &v))
        return StatusBadCode;
    const int32_t size = v + 1;
    // Zero below 2^(L-1) (only 0 itself when L is 0), large above 2^U, small between.
    const int32_t zeroBound = c->lower == 0 ? 0 : 1 << (c->lower - 1);
    if (size <= zeroBound)
        *c->dcContext = 0;
    else if (size <= (1 << c->upper))
        *c->dcContext = 4 + 4 * sign;
    else
        *c->dcContext = 12 + 4 * sign;
    *difference = sign ? -size : size;
    return StatusOk;
}

// The band ss..se of a sequential block or a first AC scan (F.2.4.2, G.1.3.2), each value shifted
// up by al, into coef in natural order.
int32_t DecodeAcBand(Decoder& d, const ArithmeticComponent* c, int16_t* coef, int32_t ss, int32_t se,
                     int32_t al) {
    uint8_t* bins = c->acBins;
    for (int32_t k = ss; k <= se; ++k) {
        uint8_t* bin = bins + 3 * (k - 1);
        if (d.Decide(bin)) return StatusOk; // end of block
        while (!d.Decide(bin + 1)) {
            bin += 3;
            if (++k > se) return StatusBadCode;
        }
        const int32_t sign = d.DecideFixed();
        int32_t v = 0;
        // The first category decision is X1 as well.
        if (!DecodeMagnitude(d, bin + 2, bin + 2, bins + (k <= c->kx ? kAcLowX2 : kAcHighX2), &v))
            return StatusBadCode;
        const int32_t value = sign ? -(v + 1) : v + 1;
        coef[kNaturalOfZigzag[k]] = Low16(static_cast<int32_t>(static_cast<uint32_t>(value) << al));
    }
    return StatusOk;
}

// Registers no decoder leaves between decisions (one not started, for one) could make the
// renormalisation loop for ever.
bool RegistersValid(const ArithmeticDecoderState& state) {
    return state.a >= 0x8000 && state.a <= 0x10000 && (state.c >> 16) < state.a && state.ct >= 0 && state.ct <= 8 &&
           state.zeros >= 0;
}

int32_t CheckStream(const EntropyCursor* cursor, const int16_t* coef) {
    if (!cursor || !cursor->data) return StatusNullPointer;
    if (cursor->size <= 0) return StatusBadSize;
    if (!coef) return StatusNullPointer;
    return RegistersValid(cursor->arithmetic) ? StatusOk : StatusBadRange;
}

bool ComponentUsable(const ArithmeticComponent* c, bool dc, bool ac) {
    if (!c || (dc && (!c->dcBins || !c->dcPred || !c->dcContext)) || (ac && !c->acBins)) return false;
    return true;
}

bool ConditioningInRange(const ArithmeticComponent* c) {
    return c->lower >= 0 && c->lower <= c->upper && c->upper <= 15 && c->kx >= 1 && c->kx <= 63 &&
           *c->dcContext >= 0 && *c->dcContext <= 16 && *c->dcContext % 4 == 0;
}

// The checks both AC calls make, in this order: the stream arguments, the band and al, the
// component's AC statistics.
int32_t CheckAcCall(const EntropyCursor* cursor, const int16_t* coef, int32_t ss, int32_t se, int32_t al,
                    const ArithmeticComponent* component) {
    const int32_t status = CheckStream(cursor, coef);
    if (status != StatusOk) return status;
    if (ss < 1 || ss > 63 || se < ss || se > 63 || al < 0 || al > kMaxAl) return StatusBadRange;
    if (!component || !component->acBins) return StatusNullPointer;
    return StatusOk;
}

} // namespace

namespace ref {

int32_t ArithmeticDecoderStart(EntropyCursor* cursor) {
    if (!cursor || !cursor->data) return StatusNullPointer;
    if (cursor->size <= 0) return StatusBadSize;
    cursor->arithmetic = ArithmeticDecoderState{};
    Decoder d(cursor);
    d.Start();
    return StatusOk;
}

int32_t DecodeBlockArithmetic(EntropyCursor* cursor, int16_t* coef, const ArithmeticComponent* component) {
    int32_t status = CheckStream(cursor, coef);
    if (status != StatusOk) return status;
    if (!ComponentUsable(component, true, true)) return StatusNullPointer;
    if (!ConditioningInRange(component)) return StatusBadRange;
    Decoder d(cursor);
    if (d.Exhausted()) return StatusEndOfData;
    std::memset(coef, 0, 64 * sizeof(int16_t));
    int32_t difference = 0;
    status = DecodeDcDifference(d, component, &difference);
    if (status != StatusOk) return status;
    *component->dcPred = Low16(*component->dcPred + difference);
    coef[0] = *component->dcPred;
    return DecodeAcBand(d, component, coef, 1, 63, 0);
}

int32_t DecodeArithmeticDcFirst(EntropyCursor* cursor, int16_t* coef, int32_t al,
                                const ArithmeticComponent* component) {
    int32_t status = CheckStream(cursor, coef);
    if (status != StatusOk) return status;
    if (al < 0 || al > kMaxAl) return StatusBadRange;
    if (!ComponentUsable(component, true, false)) return StatusNullPointer;
    if (!ConditioningInRange(component)) return StatusBadRange;
    Decoder d(cursor);
    if (d.Exhausted()) return StatusEndOfData;
    int32_t difference = 0;
    status = DecodeDcDifference(d, component, &difference);
    if (status != StatusOk) return status;
    *component->dcPred = Low16(*component->dcPred + difference);
    coef[0] = Low16(static_cast<int32_t>(static_cast<uint32_t>(*component->dcPred) << al));
    return StatusOk;
}

int32_t DecodeArithmeticDcRefine(EntropyCursor* cursor, int16_t* coef, int32_t al) {
    const int32_t status = CheckStream(cursor, coef);
    if (status != StatusOk) return status;
    if (al < 0 || al > kMaxAl) return StatusBadRange;
    Decoder d(cursor);
    if (d.Exhausted()) return StatusEndOfData;
    if (d.DecideFixed()) coef[0] = Low16(coef[0] | 1 << al);
    return StatusOk;
}

int32_t DecodeArithmeticAcFirst(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                                const ArithmeticComponent* component) {
    const int32_t status = CheckAcCall(cursor, coef, ss, se, al, component);
    if (status != StatusOk) return status;
    if (component->kx < 1 || component->kx > 63) return StatusBadRange;
    Decoder d(cursor);
    if (d.Exhausted()) return StatusEndOfData;
    return DecodeAcBand(d, component, coef, ss, se, al);
}

int32_t DecodeArithmeticAcRefine(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                                 const ArithmeticComponent* component) {
    const int32_t status = CheckAcCall(cursor, coef, ss, se, al, component);
    if (status != StatusOk) return status;
    Decoder d(cursor);
    if (d.Exhausted()) return StatusEndOfData;
    const int32_t plus = 1 << al;
    const int32_t minus = -plus;
    // EOBx: the end of the band as the earlier scans left it; no end of block is coded before it.
    int32_t last = se;
    while (last >= ss && coef[kNaturalOfZigzag[last]] == 0) --last;
    uint8_t* bins = component->acBins;
    for (int32_t k = ss; k <= se; ++k) {
        uint8_t* bin = bins + 3 * (k - 1);
        if (k > last && d.Decide(bin)) return StatusOk;
        for (;;) {
            int16_t* value = coef + kNaturalOfZigzag[k];
            if (*value != 0) {
                // A correction bit of a coefficient already non-zero.
                if (d.Decide(bin + 2)) *value = Low16(*value + (*value >= 0 ? plus : minus));
                break;
            }
            if (d.Decide(bin + 1)) {
                *value = Low16(d.DecideFixed() ? minus : plus);
                break;
            }
            bin += 3;
            if (++k > se) return StatusBadCode;
        }
    }
    return StatusOk;
}

int32_t SkipArithmeticEndsOfBlock(int32_t ss, const ArithmeticComponent* component,
                                  ArithmeticDecoderState* state, int32_t count, int32_t* done) {
    if (!component || !component->acBins || !state || !done) return StatusNullPointer;
    *done = 0;
    if (ss < 1 || ss > 63 || count < 0) return StatusBadRange;
    if (!RegistersValid(*state)) return StatusBadRange;
    // Past the allowance of zero bytes the next block fails: it is left to the block call.
    if (state->zeros > kArithmeticZeroBytes) return StatusOk;
    const uint32_t bin = component->acBins[3 * (ss - 1)];
    if ((bin >> 7) == 0) return StatusOk; // the more probable decision goes on into the band
    // Each block's decision takes Qe off the interval and decides the end of block for as long
    // as the interval stays at least half its range and above the code register.
    const uint32_t qe = kTransitions.of[bin].qe;
    const uint32_t floor = std::max<uint32_t>(0x8000, (state->c >> 16) + 1);
    const uint32_t blocks = std::min<uint32_t>(static_cast<uint32_t>(count), (state->a - floor) / qe);
    state->a -= blocks * qe;
    *done = static_cast<int32_t>(blocks);
    return StatusOk;
}

} // namespace ref

namespace variants {
constexpr VariantTable<decltype(ref::ArithmeticDecoderStart)> kArithmeticDecoderStart =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::ArithmeticDecoderStart);
constexpr VariantTable<decltype(ref::DecodeBlockArithmetic)> kDecodeBlockArithmetic =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeBlockArithmetic);
constexpr VariantTable<decltype(ref::DecodeArithmeticDcFirst)> kDecodeArithmeticDcFirst =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeArithmeticDcFirst);
constexpr VariantTable<decltype(ref::DecodeArithmeticDcRefine)> kDecodeArithmeticDcRefine =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeArithmeticDcRefine);
constexpr VariantTable<decltype(ref::DecodeArithmeticAcFirst)> kDecodeArithmeticAcFirst =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeArithmeticAcFirst);
constexpr VariantTable<decltype(ref::DecodeArithmeticAcRefine)> kDecodeArithmeticAcRefine =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::DecodeArithmeticAcRefine);
constexpr VariantTable<decltype(ref::SkipArithmeticEndsOfBlock)> kSkipArithmeticEndsOfBlock =
    MJPGDEC_SAME_AT_EVERY_LEVEL(ref::SkipArithmeticEndsOfBlock);
} // namespace variants

int32_t ArithmeticDecoderStart(EntropyCursor* cursor) {
    return Route(variants::kArithmeticDecoderStart, cursor);
}

int32_t DecodeBlockArithmetic(EntropyCursor* cursor, int16_t* coef, const ArithmeticComponent* component) {
    return Route(variants::kDecodeBlockArithmetic, cursor, coef, component);
}

int32_t DecodeArithmeticDcFirst(EntropyCursor* cursor, int16_t* coef, int32_t al,
                                const ArithmeticComponent* component) {
    return Route(variants::kDecodeArithmeticDcFirst, cursor, coef, al, component);
}

int32_t DecodeArithmeticDcRefine(EntropyCursor* cursor, int16_t* coef, int32_t al) {
    return Route(variants::kDecodeArithmeticDcRefine, cursor, coef, al);
}

int32_t DecodeArithmeticAcFirst(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                                const ArithmeticComponent* component) {
    return Route(variants::kDecodeArithmeticAcFirst, cursor, coef, ss, se, al, component);
}

int32_t DecodeArithmeticAcRefine(EntropyCursor* cursor, int16_t* coef, int32_t ss, int32_t se, int32_t al,
                                 const ArithmeticComponent* component) {
    return Route(variants::kDecodeArithmeticAcRefine, cursor, coef, ss, se, al, component);
}

int32_t SkipArithmeticEndsOfBlock(int32_t ss, const ArithmeticComponent* component,
                                  ArithmeticDecoderState* state, int32_t count, int32_t* done) {
    return Route(variants::kSkipArithmeticEndsOfBlock, ss, component, state, count, done);
}
