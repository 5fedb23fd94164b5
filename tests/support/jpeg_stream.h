// Builds JPEG marker streams byte by byte for malformed-input tests. Every
// segment records where its fields start, so a test can mutate one field.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// Appends marker segments to one byte vector in call order; the building methods return the
// stream, so calls can be chained. Segment works out each length field and notes offsets by name,
// and Sof and Sos derive their per-component offsets from the payload start it recorded. Neither
// order nor values are checked, so a test can also build streams that break the syntax.
class JpegStream {
  public:
    struct FrameComponent {
        int id, h, v, tq;
    };
    struct ScanComponent {
        int id, td, ta;
    };

    std::vector<uint8_t> bytes;
    // The methods only append, so earlier offsets stay valid. A name written twice keeps the later
    // offset: after Dqt(0).Dqt(1), "dqt" is the payload of table 1.
    std::map<std::string, size_t> at; // named field offsets

    JpegStream& Raw(std::initializer_list<int> values) {
        for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    JpegStream& Marker(int code) { return Raw({0xFF, code}); }
    JpegStream& Soi() { return Marker(0xD8); }
    JpegStream& Eoi() { return Marker(0xD9); }

    // A segment with a correct length field in front of payload.
    JpegStream& Segment(int code, const std::vector<uint8_t>& payload, const std::string& name = "") {
        Marker(code);
        if (!name.empty()) {
            at[name + ".length"] = bytes.size();  // high byte; the marker code stands just before
            at[name + ".len"] = bytes.size() + 1; // low byte
        }
        // The length covers its own two bytes but not the marker, so DRI's two-byte payload gives
        // 4.
        Word(static_cast<int>(payload.size()) + 2);
        if (!name.empty()) at[name] = bytes.size();
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }

    JpegStream& App0Jfif() {
        return Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}, "app0");
    }
    JpegStream& App14Adobe(int transform) {
        return Segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, static_cast<uint8_t>(transform)},
                       "app14");
    }
    // One table: Pq 0 with 8-bit entries, Pq 1 with 16-bit entries.
    JpegStream& Dqt(int tq, int pq, const std::vector<int>& values) {
        std::vector<uint8_t> p{static_cast<uint8_t>(pq << 4 | tq)};
        for (int v : values) {
            // 16-bit entries go high byte first. Values are written in the order given, so the
            // caller supplies zig-zag order.
            if (pq) p.push_back(static_cast<uint8_t>(v >> 8));
            p.push_back(static_cast<uint8_t>(v));
        }
        return Segment(0xDB, p, "dqt");
    }
    // Here the second argument is the value of all 64 entries, not Pq as in the three-argument
    // form.
    JpegStream& Dqt(int tq, int fill = 1) { return Dqt(tq, 0, std::vector<int>(64, fill)); }
    JpegStream& Dri(int ri) {
        return Segment(0xDD, {static_cast<uint8_t>(ri >> 8), static_cast<uint8_t>(ri)}, "dri");
    }
    JpegStream& Dht(int tc, int th, const std::vector<int>& counts, const std::vector<int>& symbols) {
        std::vector<uint8_t> p{static_cast<uint8_t>(tc << 4 | th)};
        // Exactly 16 counts are written: a shorter list is padded with zeros and a longer one cut.
        // The counts are not compared with the number of symbols, so the two can be made to
        // disagree.
        for (int i = 0; i < 16; ++i)
            p.push_back(static_cast<uint8_t>(i < static_cast<int>(counts.size()) ? counts[i] : 0));
        for (int s : symbols) p.push_back(static_cast<uint8_t>(s));
        return Segment(0xC4, p, "dht");
    }
    JpegStream& Sof(int code, int precision, int y, int x, const std::vector<FrameComponent>& comps) {
        // Height comes before width, as in the frame header.
        std::vector<uint8_t> p{static_cast<uint8_t>(precision), static_cast<uint8_t>(y >> 8),
                               static_cast<uint8_t>(y),         static_cast<uint8_t>(x >> 8),
                               static_cast<uint8_t>(x),         static_cast<uint8_t>(comps.size())};
        for (const auto& c : comps) {
            p.push_back(static_cast<uint8_t>(c.id));
            p.push_back(static_cast<uint8_t>(c.h << 4 | c.v));
            p.push_back(static_cast<uint8_t>(c.tq));
        }
        Segment(code, p, "sof");
        // Six fixed bytes precede three bytes per component, so component 1 has its sampling
        // factors at base + 10. For the two-byte height and width the offset is that of the high
        // byte.
        const size_t base = at["sof"];
        at["sof.p"] = base;
        at["sof.y"] = base + 1;
        at["sof.x"] = base + 3;
        at["sof.nf"] = base + 5;
        for (size_t i = 0; i < comps.size(); ++i) {
            at["sof.c" + std::to_string(i) + ".id"] = base + 6 + 3 * i;
            at["sof.c" + std::to_string(i) + ".hv"] = base + 7 + 3 * i;
            at["sof.c" + std::to_string(i) + ".tq"] = base + 8 + 3 * i;
        }
        return *this;
    }
    JpegStream& Sos(const std::vector<ScanComponent>& comps, int ss = 0, int se = 63, int ah = 0,
                    int al = 0) {
        std::vector<uint8_t> p{static_cast<uint8_t>(comps.size())};
        for (const auto& c : comps) {
            p.push_back(static_cast<uint8_t>(c.id));
            p.push_back(static_cast<uint8_t>(c.td << 4 | c.ta));
        }
        p.push_back(static_cast<uint8_t>(ss));
        p.push_back(static_cast<uint8_t>(se));
        p.push_back(static_cast<uint8_t>(ah << 4 | al));
        // Taken before Segment appends anything, so this is the offset of the 0xFF itself.
        at["sos.marker"] = bytes.size();
        Segment(0xDA, p, "sos");
        const size_t base = at["sos"];
        at["sos.ns"] = base;
        // One count byte precedes two bytes per component: component 2 has its id at base + 5 and
        // its table numbers at base + 6.
        for (size_t i = 0; i < comps.size(); ++i) {
            at["sos.c" + std::to_string(i) + ".id"] = base + 1 + 2 * i;
            at["sos.c" + std::to_string(i) + ".tables"] = base + 2 + 2 * i;
        }
        return *this;
    }
    // Entropy-coded bytes standing in for a scan.
    JpegStream& ScanData(size_t count = 16) {
        // 0x55 is never 0xFF, so the filler holds no marker and needs no stuffed zero bytes.
        bytes.insert(bytes.end(), count, 0x55);
        return *this;
    }

  private:
    void Word(int v) {
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
    }
};

// The smallest well-formed colour frame: 16 x 16, three components 4:2:0,
// tables 0 and 1, one interleaved scan.
inline JpegStream MinimalColorFrame() {
    JpegStream s;
    s.Soi().App0Jfif().Dqt(0).Dqt(1);
    // Luminance sampled 2x2 makes the MCU 16 x 16, so the whole picture is one MCU.
    s.Sof(0xC0, 8, 16, 16, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}});
    // The scan names Huffman tables 0 and 1, but no DHT segment defines them in this stream.
    s.Sos({{1, 0, 0}, {2, 1, 1}, {3, 1, 1}}).ScanData().Eoi();
    return s;
}
