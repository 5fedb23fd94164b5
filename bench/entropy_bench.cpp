// The entropy decoding of baseline frames alone: DecodeMcusSequential over each frame's whole scan,
// MCU row by MCU row as the decoder runs it (restart intervals passed as it passes them), at a
// forced dispatch level. Prints the Huffman symbols a frame (every DC difference, AC coefficient,
// run of 16 zeros and end of block the scan holds), the best time of the repetitions, and the
// nanoseconds a symbol.
//
//   entropy_bench [--level L] [--reps N] FILE_OR_FOLDER...
//
// Files it cannot take (not baseline Huffman, several scans, not one image, no DHT segment) are
// named and passed over. A folder contributes its .jpg files in name order; a folder of a clip's frames is taken
// as one row (its frames one after another, the symbols and time summed, reported a frame).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "primitives/primitives.h"
#include "primitives/zigzag.h"

namespace fs = std::filesystem;

namespace {

struct Scan {
    std::vector<uint8_t> bytes;
    int32_t start = 0; // first byte of the entropy-coded data
    int32_t mcusPerRow = 0, mcuRows = 0, restartInterval = 0, components = 0;
    int32_t blocks[4] = {}, dcTable[4] = {}, acTable[4] = {};
    HuffmanDecodeTable tables[8] = {};
    bool built[8] = {};
    std::vector<uint32_t> lookups = std::vector<uint32_t>(8 * kCodeLookupTableWords);
};

// The segments up to the first scan header: false for anything but one baseline Huffman scan of
// every component.
bool ReadScan(std::vector<uint8_t> bytes, Scan* scan) {
    scan->bytes = std::move(bytes);
    const std::vector<uint8_t>& d = scan->bytes;
    int32_t ids[4] = {}, h[4] = {}, v[4] = {}, width = 0, height = 0;
    bool frame = false;
    size_t p = 2;
    while (p + 4 <= d.size()) {
        if (d[p] != 0xFF) return false;
        const int marker = d[p + 1];
        if (marker == 0xFF) {
            ++p;
            continue;
        }
        const size_t length = static_cast<size_t>(d[p + 2] << 8 | d[p + 3]);
        if (length < 2 || p + 2 + length > d.size()) return false;
        const uint8_t* s = &d[p + 4];
        const size_t n = length - 2;
        if (marker == 0xC4) {
            for (size_t q = 0; q + 17 <= n;) {
                const int slot = (s[q] >> 4) * 4 + (s[q] & 3);
                size_t count = 0;
                for (int i = 1; i <= 16; ++i) count += s[q + i];
                if (q + 17 + count > n || (s[q] >> 4) > 1) return false;
                if (DecodeTableBuild(s + q + 1, s + q + 17, &scan->tables[slot]) != StatusOk) return false;
                scan->built[slot] = true;
                CodeLookupTableBuild(&scan->tables[slot], &scan->lookups[static_cast<size_t>(slot) * kCodeLookupTableWords]);
                q += 17 + count;
            }
        } else if (marker == 0xC0 || marker == 0xC1) {
            if (n < 6 || s[0] != 8) return false;
            height = s[1] << 8 | s[2];
            width = s[3] << 8 | s[4];
            scan->components = s[5];
            if (scan->components < 1 || scan->components > 4 || n < 6 + 3u * scan->components) return false;
            for (int c = 0; c < scan->components; ++c) {
                ids[c] = s[6 + 3 * c];
                h[c] = s[7 + 3 * c] >> 4;
                v[c] = s[7 + 3 * c] & 15;
            }
            frame = true;
        } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)) {
            return false;
        } else if (marker == 0xDD && n >= 2) {
            scan->restartInterval = s[0] << 8 | s[1];
        } else if (marker == 0xDA) {
            if (!frame || n < 1 || s[0] != scan->components) return false;
            for (int i = 0; i < s[0]; ++i)
                for (int c = 0; c < scan->components; ++c)
                    if (ids[c] == s[1 + 2 * i]) {
                        scan->dcTable[c] = (s[2 + 2 * i] >> 4) & 3;
                        scan->acTable[c] = 4 + (s[2 + 2 * i] & 3);
                    }
            scan->start = static_cast<int32_t>(p + 2 + length);
            int hMax = 1, vMax = 1;
            for (int c = 0; c < scan->components; ++c) {
                hMax = std::max(hMax, h[c]);
                vMax = std::max(vMax, v[c]);
                scan->blocks[c] = scan->components == 1 ? 1 : h[c] * v[c];
            }
            if (scan->components == 1) hMax = vMax = 1;
            // Frames that leave the tables out (the decoder then takes the standard ones) are not
            // taken: this program builds only the tables a frame carries.
            for (int c = 0; c < scan->components; ++c)
                if (!scan->built[scan->dcTable[c]] || !scan->built[scan->acTable[c]]) return false;
            scan->mcusPerRow = (width + 8 * hMax - 1) / (8 * hMax);
            scan->mcuRows = (height + 8 * vMax - 1) / (8 * vMax);
            return width > 0 && height > 0;
        }
        p += 2 + length;
    }
    return false;
}

// One pass over the scan: false when a row fails (the frame is damaged or not what it seemed).
bool DecodeScan(const Scan& scan, std::vector<int16_t>& coef, std::vector<uint8_t>& ends, int64_t* symbols) {
    int16_t predictors[4] = {};
    SequentialMcuComponent components[4];
    int32_t perMcu = 0;
    for (int c = 0; c < scan.components; ++c) {
        components[c] = {&scan.tables[scan.dcTable[c]],
                         &scan.tables[scan.acTable[c]],
                         &predictors[c],
                         scan.blocks[c],
                         &scan.lookups[static_cast<size_t>(scan.dcTable[c]) * kCodeLookupTableWords],
                         &scan.lookups[static_cast<size_t>(scan.acTable[c]) * kCodeLookupTableWords]};
        perMcu += scan.blocks[c];
    }
    EntropyCursor cursor{scan.bytes.data(), static_cast<int32_t>(scan.bytes.size()), scan.start, 0, {}, {}};
    BitReaderStateReset(&cursor.bits);
    int32_t countdown = scan.restartInterval;
    for (int32_t row = 0; row < scan.mcuRows; ++row) {
        int32_t m = 0;
        while (m < scan.mcusPerRow) {
            if (scan.restartInterval != 0 && countdown == 0) {
                // The restart marker the fetch met (or the next one), then a fresh interval.
                while (cursor.marker == 0 && cursor.pos + 1 < cursor.size) {
                    if (scan.bytes[cursor.pos] == 0xFF && scan.bytes[cursor.pos + 1] >= 0xD0 &&
                        scan.bytes[cursor.pos + 1] <= 0xD7) {
                        cursor.pos += 2;
                        break;
                    }
                    ++cursor.pos;
                }
                cursor.marker = 0;
                BitReaderStateReset(&cursor.bits);
                std::memset(predictors, 0, sizeof predictors);
                countdown = scan.restartInterval;
            }
            int32_t run = scan.mcusPerRow - m;
            if (scan.restartInterval != 0) run = std::min(run, countdown);
            int32_t done = 0;
            if (DecodeMcusSequential(&cursor, coef.data() + static_cast<size_t>(64) * perMcu * m,
                                     ends.data() + static_cast<size_t>(perMcu) * m, run, components, scan.components,
                                     &done) != StatusOk)
                return false;
            m += run;
            countdown -= run;
        }
        if (symbols) {
            for (size_t b = 0; b < ends.size(); ++b) {
                const int16_t* block = &coef[64 * b];
                int last = 0;
                ++*symbols; // the DC difference
                for (int k = 1; k < 64; ++k) {
                    if (block[kNaturalOfZigzag[k]] == 0) continue;
                    *symbols += 1 + (k - last - 1) / 16; // the coefficient and the runs of 16 before it
                    last = k;
                }
                if (last < 63) ++*symbols; // end of block
            }
        }
    }
    return true;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    int32_t level = 0, reps = 15;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--level" && i + 1 < argc) {
            level = std::atoi(argv[++i]);
        } else if (arg == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: entropy_bench [--level L] [--reps N] FILE_OR_FOLDER...\n");
        return 2;
    }
    if (!ForceDispatchLevel(level)) {
        std::fprintf(stderr, "entropy_bench: level %d cannot run here\n", level);
        return 2;
    }
    std::printf("Entropy decoding alone (DecodeMcusSequential over every MCU row), level %s, best of %d\n",
                DispatchLevelName(level), reps);
    std::printf("%-48s %12s %10s %10s\n", "image", "symbols", "ms", "ns/symbol");
    for (const std::string& input : inputs) {
        // A folder's files in name order; a file alone.
        std::vector<fs::path> files;
        if (fs::is_directory(input)) {
            for (const auto& entry : fs::directory_iterator(input))
                if (entry.path().extension() == ".jpg") files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(input);
        }
        const bool clip = fs::is_directory(input) && fs::path(input).filename().string().rfind("clip", 0) == 0;
        std::vector<std::vector<fs::path>> rows;
        if (clip)
            rows.push_back(files);
        else
            for (const fs::path& f : files) rows.push_back({f});
        for (const auto& row : rows) {
            std::vector<Scan> scans;
            for (const fs::path& f : row) {
                Scan scan;
                if (ReadScan(ReadFile(f), &scan)) scans.push_back(std::move(scan));
            }
            const std::string name = clip ? fs::path(input).filename().string() + " (a frame)"
                                          : row[0].filename().string();
            if (scans.empty()) {
                std::printf("%-48s %12s\n", name.c_str(), "not taken (not baseline, or no DHT)");
                continue;
            }
            int64_t symbols = 0;
            double best = 1e30;
            bool ok = true;
            for (int32_t rep = 0; rep < reps && ok; ++rep) {
                double seconds = 0;
                for (const Scan& scan : scans) {
                    int32_t perMcu = 0;
                    for (int c = 0; c < scan.components; ++c) perMcu += scan.blocks[c];
                    std::vector<int16_t> coef(static_cast<size_t>(64) * perMcu * scan.mcusPerRow);
                    std::vector<uint8_t> ends(static_cast<size_t>(perMcu) * scan.mcusPerRow, 63);
                    const auto t0 = std::chrono::steady_clock::now();
                    // The first repetition also counts the symbols, outside the time of the others.
                    ok = DecodeScan(scan, coef, ends, rep == 0 ? &symbols : nullptr);
                    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    if (!ok) break;
                }
                if (rep > 0 || reps == 1) best = std::min(best, seconds);
            }
            if (!ok) {
                std::printf("%-48s %12s\n", name.c_str(), "damaged");
                continue;
            }
            const double frames = static_cast<double>(scans.size());
            std::printf("%-48s %12.0f %10.3f %10.2f\n", name.c_str(), static_cast<double>(symbols) / frames,
                        1e3 * best / frames, 1e9 * best / static_cast<double>(symbols));
        }
    }
    return 0;
}
