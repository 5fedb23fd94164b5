// mjpgplay: plays Motion-JPEG through the system's registered decoder in a
// headless DirectShow graph and writes chosen frames as files.
//
//   mjpgplay INPUT [--frames 0,10,20 | --every N | --spread K] [--out DIR]
//            [--format RGB24|RGB32|YUY2|NV12] [--jpeg-out DIR] [--fps RATE]
//            [--expect-filter NAME] [--timeout SECONDS] [--seal]
//            [--policy conceal|drop|repeat] [--range limited|full] [--matrix 601|709]
//
// INPUT is a Motion-JPEG AVI or a folder of .jpg files (name order, RATE frames
// per second, 30 unless given). The graph: our push source -> whatever intelligent
// connect inserts -> Sample Grabber (the format asked for, RGB24 unless given) ->
// Null Renderer, with no clock, so frames go as fast as they decode. RGB frames are
// written as BMP files, YUV frames as their raw planes with a PNG preview. Prints the decoder's name, the
// frame count and frames per second (wall clock from Run to completion), and the decoder's own counts when
// it has a statistics interface; exits non-zero when the graph cannot be built or run, or no frame arrives.
// --policy, --range and --matrix are set through the decoder's settings interface for this run and
// put back as they were at the end.
#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "include/mjpgdec_settings.h"
#include "tools/mjpgplay/frame_files.h"
#include "tools/mjpgplay/graph_parts.h"
#include "tools/mjpgplay/mjpeg_input.h"
#include "tools/mjpgplay/mjpg_source.h"

namespace {

// The parsed command line, with the defaults in the member initializers. ParseOptions fills it
// once and the rest of the program only reads it; FrameWriter and RunSettings keep references to
// it, so it has to outlive both. The three ways to choose frames add up rather than replace one
// another: frames 5, every 10 and spread 2 on a clip of 100 frames choose 0, 5, 10, 20 and so on
// up to 90, and 99.
struct Options {
    std::string input;
    std::set<long> frames;
    // Zero stands for not asked for, here and in spread. ParseOptions refuses a zero from the
    // command line, so the modulo in FrameWriter::IsChosen runs only with a positive divisor.
    long every = 0;
    long spread = 0;
    std::string out = ".";
    FrameLayout format = FrameLayout::Rgb24;
    std::string jpegOut;
    double fps = 30.0;
    std::string expectFilter;
    double timeout = 600.0;
    bool seal = false;
    // The decoder's settings for the run; -1 leaves the one it has.
    long policy = -1;
    long range = -1;
    long matrix = -1;
};

// The index of value among names, or -1.
long IndexOf(const std::string& value, std::initializer_list<const char*> names) {
    // The position found is itself the value that goes to the decoder's settings and that WriteYuv
    // compares with 1, so the order of names at the call sites carries meaning: "full" in
    // {"limited", "full"} gives 1. The match is exact, letter case included.
    long index = 0;
    for (const char* name : names) {
        if (value == name) return index;
        ++index;
    }
    return -1;
}

// Returns 2, so a caller can tell a bad command line from the 1 that main and Play return for a
// failed run. The option list is also spelled out in the header comment and in ParseOptions; a new
// option has to be added to all three.
int Usage() {
    std::fprintf(stderr,
                 "usage: mjpgplay INPUT [--frames 0,10,20 | --every N | --spread K] [--out DIR]\n"
                 "                [--format RGB24|RGB32|YUY2|NV12] [--jpeg-out DIR] [--fps RATE]\n"
                 "                [--expect-filter NAME] [--timeout SECONDS] [--seal]\n"
                 "                [--policy conceal|drop|repeat] [--range limited|full] [--matrix 601|709]\n"
                 "  INPUT          a Motion-JPEG AVI file or a folder of .jpg files\n"
                 "  --frames LIST  write these frames (0-based, comma-separated)\n"
                 "  --every N      write every Nth frame\n"
                 "  --spread K     write K frames spread evenly over the clip\n"
                 "  --out DIR      where the frame files go (default: .)\n"
                 "  --format F     the frames the Sample Grabber asks for (default RGB24); RGB24 and\n"
                 "                 RGB32 frames are written as BMP, YUY2 and NV12 ones as raw planes\n"
                 "                 (.yuy2, .nv12) with a PNG preview (read with --range and --matrix)\n"
                 "  --jpeg-out DIR also write the chosen frames' JPEG samples there\n"
                 "  --fps RATE     frame rate of a folder of JPEG files (default 30)\n"
                 "  --expect-filter NAME  fail unless the graph's decoder has this name\n"
                 "  --timeout S    give up after S seconds (default 600)\n"
                 "  --seal         keep each sample read-only while the graph holds it (a filter that\n"
                 "                 writes its input then crashes); costs two protection changes a frame\n"
                 "  --policy P     what the decoder does with a damaged frame: conceal it (its default),\n"
                 "                 drop it, or repeat the last good frame\n"
                 "  --range R      the YUV frames' range: limited (16-235, its default) or full (0-255)\n"
                 "  --matrix M     the YUV frames' matrix: 601 (its default) or 709\n"
                 "                 (these three through the decoder's settings, for this run only)\n");
    return 2;
}

// Walks the arguments once, taking an option's value by advancing i past it. An option that lacks
// its value fails every hasValue test, is no input because of its dash, and so ends in the final
// else with false. A repeated option overwrites the earlier value, except --frames, whose lists
// accumulate. On false, options may be partly filled and is not to be used.
bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--frames" && hasValue) {
            const std::string list = argv[++i];
            size_t pos = 0;
            // The loop runs while pos is at most the size, not below it, so that the empty item
            // after a trailing comma is still seen and refused. For "0,10" the commas are found at
            // 1 and then at the end, 4; pos goes 0, 2, 5 and the loop stops with 0 and 10
            // inserted.
            while (pos <= list.size()) {
                const size_t comma = std::min(list.find(',', pos), list.size());
                const std::string item = list.substr(pos, comma - pos);
                char* end = nullptr;
                const long value = std::strtol(item.c_str(), &end, 10);
                // An empty item has to be caught on its own, since strtol leaves end at the
                // terminator for it and returns 0, which would otherwise pass as frame 0. The
                // check of *end refuses trailing text such as "10x".
                if (item.empty() || *end != '\0' || value < 0) return false;
                options->frames.insert(value);
                pos = comma + 1;
            }
        } else if ((arg == "--every" || arg == "--spread") && hasValue) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            // An empty argument parses as 0 with end at the terminator, so the test for a positive
            // value refuses it as well as a literal 0.
            if (*end != '\0' || value <= 0) return false;
            (arg == "--every" ? options->every : options->spread) = value;
        } else if (arg == "--out" && hasValue) {
            options->out = argv[++i];
        } else if (arg == "--format" && hasValue) {
            if (!ParseFrameLayout(argv[++i], &options->format)) return false;
        } else if (arg == "--jpeg-out" && hasValue) {
            options->jpegOut = argv[++i];
        } else if ((arg == "--fps" || arg == "--timeout") && hasValue) {
            char* end = nullptr;
            const double value = std::strtod(argv[++i], &end);
            // Written as !(value > 0) instead of value <= 0 because a NaN, which strtod accepts as
            // text, compares false both ways and would get through the second form.
            if (*end != '\0' || !(value > 0)) return false;
            (arg == "--fps" ? options->fps : options->timeout) = value;
        } else if (arg == "--expect-filter" && hasValue) {
            options->expectFilter = argv[++i];
        } else if (arg == "--policy" && hasValue) {
            options->policy = IndexOf(argv[++i], {"conceal", "drop", "repeat"});
            // An unknown name comes back as -1, the same value that means the option was not
            // given, so it has to be refused here; otherwise a misspelt policy would silently
            // leave the decoder's own setting in force.
            if (options->policy < 0) return false;
        } else if (arg == "--range" && hasValue) {
            options->range = IndexOf(argv[++i], {"limited", "full"});
            if (options->range < 0) return false;
        } else if (arg == "--matrix" && hasValue) {
            options->matrix = IndexOf(argv[++i], {"601", "709"});
            if (options->matrix < 0) return false;
        } else if (arg == "--seal") {
            options->seal = true;
        } else if (!arg.empty() && arg[0] != '-' && options->input.empty()) {
            options->input = arg;
        } else {
            return false;
        }
    }
    // The input is the one thing without a default. A second bare argument was already refused in
    // the loop, because the branch for the input needs it to be still empty.
    return !options->input.empty();
}

// Converts a null-terminated UTF-16 string to UTF-8 in two calls, the first of which only
// measures. An empty result stands for both an empty text and a failed conversion.
std::string Narrow(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length includes the terminator, so 1 is an empty text and 0 a failure. Both must leave
    // here: with 0, length - 1 would turn into an enormous size_t.
    if (length <= 1) return {};
    std::string result(static_cast<size_t>(length - 1), '\0');
    // The string is one byte shorter than length, and the terminator that this call writes last
    // lands on the string's own terminating zero.
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    return result;
}

// Pads the index to six digits, so that sorting by name is sorting by frame up to 999999: index 42
// with "bmp" gives frame_000042.bmp. Larger indexes simply become longer.
std::string FramePath(const std::string& folder, long index, const char* extension) {
    char name[64];
    std::snprintf(name, sizeof(name), "frame_%06ld.%s", index, extension);
    return (std::filesystem::path(folder) / name).string();
}

bool WriteFile(const std::string& path, const void* head, size_t headLength, const void* data,
               size_t length) {
    // Mode "wb" replaces an existing file of that name, so a second run into the same folder
    // overwrites the frames of the first.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = headLength == 0 || std::fwrite(head, 1, headLength, file) == headLength;
    ok = ok && (length == 0 || std::fwrite(data, 1, length, file) == length);
    // fclose stands on the left so that it runs whether or not the writes succeeded; with the
    // operands swapped, a failed write would leak the handle. Its result counts too, because
    // buffered bytes may reach the disk only here.
    return std::fclose(file) == 0 && ok;
}

// Counts the frames that reach the grabber and writes the chosen ones as they
// arrive: RGB rows exactly as the buffer holds them, in a BMP file; YUV planes
// without the stride's padding, and a PNG preview of them.
class FrameWriter final : public StackGrabberCallback {
  public:
    // Settles the explicit and the spread choices before streaming starts; the choice of every Nth
    // frame is left to IsChosen, which needs no clip length. With 100 frames and a spread of 4 the
    // indexes are i * 99 / 3, that is 0, 33, 66 and 99, so the first and last frame are both
    // included.
    FrameWriter(const Options& options, size_t clipFrames) : m_options(options) {
        m_chosen = options.frames;
        if (options.spread > 0 && clipFrames > 0) {
            const long count = static_cast<long>(clipFrames);
            // Limiting k to the frame count keeps the step at one or more, so the k indexes differ
            // from each other. A k of 1 is handled apart below, since k - 1 would be a division by
            // zero.
            const long k = std::min(options.spread, count);
            for (long i = 0; i < k; ++i) m_chosen.insert(k == 1 ? 0 : i * (count - 1) / (k - 1));
        }
    }

    // Called from SampleCB and from the sample reader in Play. It takes no lock, which works
    // because m_chosen and the options do not change after construction. With every set to 10,
    // indexes 0, 10, 20 and so on are chosen.
    bool IsChosen(long index) const {
        return m_chosen.count(index) != 0 || (m_options.every > 0 && index % m_options.every == 0);
    }
    // Has to be called before the graph runs: the header is a plain member that SampleCB reads and
    // may replace while streaming, with no lock between the two.
    void SetFormat(const BITMAPINFOHEADER& header) { m_header = header; }
    long Frames() const { return m_frames; }
    long Written() const { return m_written; }
    long WriteErrors() const { return m_writeErrors; }

    // The sample itself, not a copy of it (the buffer callback has the grabber copy every frame,
    // which would count against the frames per second this program reports).
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        // The index is the order of arrival at the grabber, counted from 0, and it also names the
        // output file. Every call advances it, including one whose frame is not chosen or cannot
        // be read.
        const long index = m_frames++;
        // A sample that carries a type starts frames of another size; it goes on from there.
        AM_MEDIA_TYPE* type = nullptr;
        // GetMediaType gives S_OK with an allocated type only when the sample announces a change.
        // The caller owns that type, so its format block, its pUnk and then the structure itself
        // are freed. This happens before the test for chosen frames, because a change may come
        // with a frame that is not written and still hold for later ones.
        if (sample && sample->GetMediaType(&type) == S_OK && type) {
            VideoBitmapOf(type, &m_header);
            CoTaskMemFree(type->pbFormat);
            if (type->pUnk) type->pUnk->Release();
            CoTaskMemFree(type);
        }
        if (!IsChosen(index)) return S_OK;
        BYTE* buffer = nullptr;
        const long length = sample ? sample->GetActualDataLength() : 0;
        // The null test comes first and guards the calls on the sample. A chosen frame without
        // readable bytes counts as a write error, which makes the program's exit status non-zero.
        if (!sample || FAILED(sample->GetPointer(&buffer)) || length <= 0) {
            ++m_writeErrors;
            return S_OK;
        }
        const bool written = IsYuvLayout(m_options.format)
                                 ? WriteYuv(index, buffer, static_cast<size_t>(length))
                                 : WriteBmp(index, buffer, static_cast<size_t>(length));
        if (written) {
            ++m_written;
        } else {
            ++m_writeErrors;
        }
        // A failed write is only counted and S_OK returned, so the remaining frames still arrive;
        // Play looks at WriteErrors after the run.
        return S_OK;
    }

  private:
    // Puts a file header and the connection's bitmap header in front of the untouched buffer. The
    // sign of biHeight is kept, and with it the row order a reader of the BMP assumes. The pixels
    // start at 14 + 40 = 54, so a 640x480 RGB24 frame of 921600 bytes makes a file of 921654.
    bool WriteBmp(long index, const BYTE* buffer, size_t length) {
        BITMAPINFOHEADER info = m_header;
        info.biSizeImage = static_cast<DWORD>(length);
        BITMAPFILEHEADER file = {};
        file.bfType = 0x4D42; // "BM"
        file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        file.bfSize = file.bfOffBits + static_cast<DWORD>(length);
        // Both headers are copied into one byte array so that they lie back to back and go out as
        // the single head block that WriteFile takes.
        unsigned char head[sizeof(file) + sizeof(info)];
        std::memcpy(head, &file, sizeof(file));
        std::memcpy(head + sizeof(file), &info, sizeof(info));
        return WriteFile(FramePath(m_options.out, index, "bmp"), head, sizeof(head), buffer, length);
    }

    // Produces two files for a frame: the packed planes and the PNG preview. The preview is made
    // in memory before either file is written, so a frame that cannot be previewed leaves no raw
    // file behind; the PNG is written only after the planes were.
    bool WriteYuv(long index, const BYTE* buffer, size_t length) {
        // YUV types are top-down with a positive height.
        if (m_header.biWidth <= 0 || m_header.biHeight <= 0) return false;
        const size_t width = static_cast<size_t>(m_header.biWidth);
        const size_t height = static_cast<size_t>(m_header.biHeight);
        const std::vector<uint8_t> planes = PackedPlanes(m_options.format, buffer, length, width, height);
        if (planes.empty()) return false;
        // Only the value 1 selects full range or the 709 matrix. An option left at -1 therefore
        // previews like an explicit 0, as limited range and 601.
        const std::vector<uint8_t> png = PngFile(PreviewRgb(m_options.format, planes, width, height,
                                                               {m_options.range == 1, m_options.matrix == 1}),
                                                 static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        const char* extension = m_options.format == FrameLayout::Nv12 ? "nv12" : "yuy2";
        return !png.empty() &&
               WriteFile(FramePath(m_options.out, index, extension), nullptr, 0, planes.data(),
                         planes.size()) &&
               WriteFile(FramePath(m_options.out, index, "png"), nullptr, 0, png.data(), png.size());
    }

    // A reference and not a copy, so the Options object must live as long as the writer, which the
    // one in main does.
    const Options& m_options;
    std::set<long> m_chosen;
    BITMAPINFOHEADER m_header = {};
    // The three counters are atomic because SampleCB raises them during streaming, while Play
    // reads them from the thread that started the graph.
    std::atomic<long> m_frames{0};
    std::atomic<long> m_written{0};
    std::atomic<long> m_writeErrors{0};
};

const GUID& GrabberSubtype(FrameLayout layout) {
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added layout. RGB24 leaves the switch and shares the final return, which also gives the
    // function a result for values outside the enumeration.
    switch (layout) {
    case FrameLayout::Rgb32: return MEDIASUBTYPE_RGB32;
    case FrameLayout::Yuy2: return MEDIASUBTYPE_YUY2;
    case FrameLayout::Nv12: return MEDIASUBTYPE_NV12;
    case FrameLayout::Rgb24: break;
    }
    return MEDIASUBTYPE_RGB24;
}

// Takes the pointer by reference and clears it, so it may be called on a pointer that was never
// set, and a second call does nothing. The cleanup in Play relies on this, since it runs whichever
// step failed.
template <typename T> void SafeRelease(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// The filter intelligent connect put between the source and the grabber: the
// one the source's pin is connected to.
std::string DecoderName(IPin* sourcePin) {
    // Each successful query here hands out a reference: the peer pin, the filter in PIN_INFO and
    // the graph in FILTER_INFO. All three have to be released, or the filters and the graph would
    // outlive Play. Any failure yields an empty name.
    IPin* peer = nullptr;
    if (FAILED(sourcePin->ConnectedTo(&peer)) || !peer) return {};
    PIN_INFO info = {};
    std::string name;
    if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
        FILTER_INFO filterInfo = {};
        if (SUCCEEDED(info.pFilter->QueryFilterInfo(&filterInfo))) {
            name = Narrow(filterInfo.achName);
            SafeRelease(filterInfo.pGraph);
        }
        SafeRelease(info.pFilter);
    }
    peer->Release();
    return name;
}

// The filter intelligent connect put after the source, with a reference; null when none.
IBaseFilter* DecoderFilter(IPin* sourcePin) {
    IPin* peer = nullptr;
    if (FAILED(sourcePin->ConnectedTo(&peer)) || !peer) return nullptr;
    PIN_INFO info = {};
    // QueryPinInfo gives the filter with a reference, which passes to the caller instead of being
    // released here; Play drops it in its cleanup. On failure the field is cleared so that the
    // function returns null.
    if (FAILED(peer->QueryPinInfo(&info))) info.pFilter = nullptr;
    peer->Release();
    return info.pFilter;
}

// The settings asked for on the command line, set on the decoder for the run and put back at
// the end: they persist for the user, and a run of this program should leave them as it found
// them.
class RunSettings {
  public:
    explicit RunSettings(const Options& options) : m_options(options) {}
    // Play calls Restore itself while cleaning up; the destructor covers any other way out of the
    // scope. Restore does nothing the second time, because it clears m_settings.
    ~RunSettings() { Restore(); }

    bool Wanted() const { return m_options.policy >= 0 || m_options.range >= 0 || m_options.matrix >= 0; }
    // Range and matrix apply from the decoder's next output connection.
    bool NeedReconnection() const { return m_options.range >= 0 || m_options.matrix >= 0; }

    // Asks the decoder for its settings interface, then changes the requested values in turn,
    // stopping at the first failure. Values changed before that failure stay recorded, so Restore
    // still puts them back. Meant for one call per object: another would overwrite m_settings and
    // lose its reference.
    HRESULT Apply(IBaseFilter* decoder) {
        HRESULT hr = decoder->QueryInterface(IID_IMjpgdecSettings, reinterpret_cast<void**>(&m_settings));
        if (FAILED(hr)) {
            m_settings = nullptr;
            return hr;
        }
        if (SUCCEEDED(hr) && m_options.policy >= 0)
            hr = Change(&IMjpgdecSettings::GetDamagedFramePolicy, &IMjpgdecSettings::SetDamagedFramePolicy,
                        static_cast<DWORD>(m_options.policy), &m_policy);
        if (SUCCEEDED(hr) && m_options.range >= 0)
            hr = Change(&IMjpgdecSettings::GetVideoRange, &IMjpgdecSettings::SetVideoRange,
                        static_cast<DWORD>(m_options.range), &m_range);
        if (SUCCEEDED(hr) && m_options.matrix >= 0)
            hr = Change(&IMjpgdecSettings::GetVideoMatrix, &IMjpgdecSettings::SetVideoMatrix,
                        static_cast<DWORD>(m_options.matrix), &m_matrix);
        return hr;
    }

    // Writes back only values that Change really replaced, so settings the user did not name are
    // not touched. It needs the interface held since Apply, and COM still initialised, which is
    // why it must run before main calls CoUninitialize.
    void Restore() {
        if (!m_settings) return;
        if (m_policy.changed) m_settings->SetDamagedFramePolicy(m_policy.before);
        if (m_range.changed) m_settings->SetVideoRange(m_range.before);
        if (m_matrix.changed) m_settings->SetVideoMatrix(m_matrix.before);
        m_settings->Release();
        m_settings = nullptr;
    }

  private:
    struct Saved {
        bool changed = false;
        DWORD before = 0;
    };
    // One routine for the three settings, given the getter and setter as member pointers. The old
    // value is read first, and without it the new one is not set, since it could not be put back.
    // changed becomes true only when both calls succeed.
    HRESULT Change(HRESULT (STDMETHODCALLTYPE IMjpgdecSettings::*get)(DWORD*),
                   HRESULT (STDMETHODCALLTYPE IMjpgdecSettings::*set)(DWORD), DWORD value, Saved* saved) {
        HRESULT hr = (m_settings->*get)(&saved->before);
        if (SUCCEEDED(hr)) hr = (m_settings->*set)(value);
        saved->changed = SUCCEEDED(hr);
        return hr;
    }

    const Options& m_options;
    IMjpgdecSettings* m_settings = nullptr;
    Saved m_policy, m_range, m_matrix;
};

// The decoder's counts of the run, read while it still streams (its thread count is that of its
// decoder instance, which a stop ends); false for a decoder without them.
bool ReadStatistics(IBaseFilter* decoder, MjpgdecStatistics* s) {
    IMjpgdecStatistics* statistics = nullptr;
    if (!decoder ||
        FAILED(decoder->QueryInterface(IID_IMjpgdecStatistics, reinterpret_cast<void**>(&statistics))))
        return false;
    *s = {};
    // The structure carries its own size, which is filled in after the clearing and before the
    // call. When the interface is missing the function returns before touching s, so callers must
    // not read it after a false.
    s->size = sizeof(*s);
    const bool read = SUCCEEDED(statistics->GetStatistics(s));
    statistics->Release();
    return read;
}

// Them on one line.
void PrintStatistics(const MjpgdecStatistics& s) {
    std::printf(
        "statistics: %lld received, %lld delivered, %lld concealed, %lld dropped, %lld repeated, "
        "%lld refused (last 0x%08lX); decode %lu us mean, %lu us worst; %lu threads\n",
        static_cast<long long>(s.framesReceived), static_cast<long long>(s.framesDelivered),
        static_cast<long long>(s.framesConcealed), static_cast<long long>(s.framesDropped),
        static_cast<long long>(s.framesRepeated), static_cast<long long>(s.framesRefused),
        static_cast<unsigned long>(s.lastFailure), static_cast<unsigned long>(s.meanDecodeMicroseconds),
        static_cast<unsigned long>(s.worstDecodeMicroseconds), static_cast<unsigned long>(s.threadsInUse));
}

void Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "mjpgplay: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
}

// Builds and runs the graph; the exit status of the program.
int Play(const Options& options, const MjpegClip& clip) {
    // Read ahead on a thread of their own, as a player's file reader does: the source's
    // streaming thread, which the decoder's frames run on, only hands them over.
    MjpegReadAhead frames(clip, 8);
    // Lives on the stack while the grabber holds a bare pointer to it, so the callback has to be
    // taken off the grabber before Play returns.
    FrameWriter writer(options, clip.frames.size());
    std::atomic<bool> jpegWriteFailed{false};
    // The source calls this for each sample on its streaming thread. It captures locals by
    // reference, so those must outlast the streaming. An unreadable frame returns an error to the
    // source, whereas a JPEG copy that cannot be written only sets a flag and playing goes on; the
    // flag turns the exit status to 1 at the end.
    MjpgSampleReader read = [&](size_t index, MjpgSample* sample) -> HRESULT {
        if (!frames.Read(index, &sample->jpeg)) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        if (!options.jpegOut.empty() && writer.IsChosen(static_cast<long>(index)) &&
            !WriteFile(FramePath(options.jpegOut, static_cast<long>(index), "jpg"), nullptr, 0,
                       sample->jpeg.data(), sample->jpeg.size()))
            jpegWriteFailed = true;
        return S_OK;
    };
    const CMediaType type = MjpgSourceFilter::MakeType(clip.width, clip.height, clip.avgTimePerFrame);
    MjpgSourceFilter* source = MjpgSourceFilter::Create(type, clip.frames.size(), clip.largestFrame, read);
    if (!source) {
        std::fprintf(stderr, "mjpgplay: cannot make the source\n");
        return 1;
    }
    source->SetSealing(options.seal);

    // Stays 1 through every early exit and becomes 0 only on the last line of the block below. All
    // interface pointers start as null, so the common cleanup can release them whatever was
    // reached.
    int status = 1;
    IGraphBuilder* graph = nullptr;
    IBaseFilter* grabberFilter = nullptr;
    ISampleGrabber* grabber = nullptr;
    IBaseFilter* renderer = nullptr;
    IPin* grabberIn = nullptr;
    IPin* grabberOut = nullptr;
    IPin* rendererIn = nullptr;
    IMediaFilter* graphFilter = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    IBaseFilter* decoderFilter = nullptr;
    IPin* decoderOut = nullptr;
    RunSettings settings(options);
    HRESULT hr = S_OK;
    // A block that runs once, so that break serves as a jump to the cleanup after it. The inner
    // event loop has breaks of its own, which leave only that loop; the complete flag carries its
    // outcome out here.
    do {
        hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph));
        if (FAILED(hr)) {
            Fail("making the filter graph", hr);
            break;
        }
        hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&grabberFilter));
        if (SUCCEEDED(hr))
            hr = grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber));
        if (FAILED(hr)) {
            Fail("making the Sample Grabber", hr);
            break;
        }
        hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&renderer));
        if (FAILED(hr)) {
            Fail("making the Null Renderer", hr);
            break;
        }
        // Only the major type and subtype are filled in, which restricts the grabber to the
        // requested layout while leaving the frame size to the connection. It has to be set before
        // the pins connect to have any influence on the choice of decoder.
        AM_MEDIA_TYPE wanted = {};
        wanted.majortype = MEDIATYPE_Video;
        wanted.subtype = GrabberSubtype(options.format);
        grabber->SetMediaType(&wanted);
        // No buffering means the grabber keeps no copy of each frame, and with one-shot off it
        // does not stop after the first sample.
        grabber->SetBufferSamples(FALSE);
        grabber->SetOneShot(FALSE);
        // Method 0 selects SampleCB, the one FrameWriter implements; 1 would select BufferCB.
        grabber->SetCallback(&writer, 0);

        hr = graph->AddFilter(source, L"MJPG source");
        if (SUCCEEDED(hr)) hr = graph->AddFilter(grabberFilter, L"Sample Grabber");
        if (SUCCEEDED(hr)) hr = graph->AddFilter(renderer, L"Null Renderer");
        if (FAILED(hr)) {
            Fail("adding the filters", hr);
            break;
        }
        grabberIn = FirstPin(grabberFilter, PINDIR_INPUT);
        grabberOut = FirstPin(grabberFilter, PINDIR_OUTPUT);
        rendererIn = FirstPin(renderer, PINDIR_INPUT);
        if (!grabberIn || !grabberOut || !rendererIn) {
            Fail("finding the pins", E_UNEXPECTED);
            break;
        }
        // Intelligent connect: the graph finds a registered decoder for MJPG.
        hr = graph->Connect(source->Pin(), grabberIn);
        if (FAILED(hr)) {
            std::fprintf(stderr,
                         "mjpgplay: connecting the source to the Sample Grabber as %s (is a decoder "
                         "registered that gives it?) failed (0x%08lX)\n",
                         FrameLayoutName(options.format), static_cast<unsigned long>(hr));
            break;
        }
        // Can be found only now that the source is connected. The reference is held through the
        // run for the settings and the statistics.
        decoderFilter = DecoderFilter(source->Pin());
        if (settings.Wanted()) {
            hr = decoderFilter ? settings.Apply(decoderFilter) : E_NOINTERFACE;
            if (FAILED(hr)) {
                Fail("setting --policy, --range or --matrix on the decoder", hr);
                break;
            }
            // Range and matrix are the connection's: the decoder's output connects again with them,
            // before the grabber's output is connected (its input's type is still free to change).
            if (settings.NeedReconnection()) {
                // The grabber's peer is the output pin to reconnect. The graph's Disconnect breaks
                // one end only, so it is called for both pins. ConnectDirect then joins the same
                // two without inserting another filter, and the null type lets them negotiate
                // again within what the grabber accepts.
                hr = grabberIn->ConnectedTo(&decoderOut);
                if (SUCCEEDED(hr)) hr = graph->Disconnect(decoderOut);
                if (SUCCEEDED(hr)) hr = graph->Disconnect(grabberIn);
                if (SUCCEEDED(hr)) hr = graph->ConnectDirect(decoderOut, grabberIn, nullptr);
                if (FAILED(hr)) {
                    Fail("connecting the decoder again with --range and --matrix", hr);
                    break;
                }
            }
        }
        hr = graph->Connect(grabberOut, rendererIn);
        if (FAILED(hr)) {
            Fail("connecting the Null Renderer", hr);
            break;
        }

        // The name is printed even if it turns out not to be the expected one. The comparison is
        // exact, and an empty name from a failed query also fails it.
        const std::string decoder = DecoderName(source->Pin());
        std::printf("decoder: %s\n", decoder.c_str());
        if (!options.expectFilter.empty() && decoder != options.expectFilter) {
            std::fprintf(stderr, "mjpgplay: the graph used \"%s\", not \"%s\"\n", decoder.c_str(),
                         options.expectFilter.c_str());
            break;
        }
        AM_MEDIA_TYPE connected = {};
        // The format block of the returned type belongs to the caller and is freed on both paths
        // below. When the call worked but the type holds no video header, hr is still a success
        // code, so E_UNEXPECTED is reported in its place.
        hr = grabber->GetConnectedMediaType(&connected);
        BITMAPINFOHEADER bitmap = {};
        if (FAILED(hr) || !VideoBitmapOf(&connected, &bitmap)) {
            Fail("reading the frame format", FAILED(hr) ? hr : E_UNEXPECTED);
            if (SUCCEEDED(hr)) FreeMediaType(connected);
            break;
        }
        // Done before Run, so that the first frame already finds a header for its file.
        writer.SetFormat(bitmap);
        std::printf("size: %ldx%ld\n", static_cast<long>(bitmap.biWidth), static_cast<long>(bitmap.biHeight));
        std::printf("format: %s\n", FrameLayoutName(options.format));
        FreeMediaType(connected);

        // No clock: every frame is handed on as soon as it is decoded.
        hr = graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&graphFilter));
        if (SUCCEEDED(hr)) hr = graphFilter->SetSyncSource(nullptr);
        if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        if (FAILED(hr)) {
            Fail("setting up the graph", hr);
            break;
        }

        LARGE_INTEGER frequency, started, ended;
        QueryPerformanceFrequency(&frequency);
        // Taken before Run, so the time the graph needs to start is part of the measured seconds.
        QueryPerformanceCounter(&started);
        hr = control->Run();
        if (FAILED(hr)) {
            Fail("running the graph", hr);
            break;
        }
        bool complete = false;
        LONG code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        const double deadline = options.timeout * 1000.0;
        // GetEvent waits at most 100 ms, so the deadline is looked at again about ten times a
        // second even if nothing happens. Events other than completion and the three kinds of
        // abort are freed and ignored.
        for (;;) {
            QueryPerformanceCounter(&ended);
            const double elapsed = 1000.0 * static_cast<double>(ended.QuadPart - started.QuadPart) /
                                   static_cast<double>(frequency.QuadPart);
            if (elapsed > deadline) {
                std::fprintf(stderr, "mjpgplay: no completion after %.0f s\n", options.timeout);
                break;
            }
            if (events->GetEvent(&code, &param1, &param2, 100) != S_OK) continue;
            events->FreeEventParams(code, param1, param2);
            if (code == EC_COMPLETE) {
                complete = true;
                break;
            }
            if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) {
                std::fprintf(stderr, "mjpgplay: the graph stopped with event 0x%lX (0x%08lX)\n",
                             static_cast<long>(code), static_cast<unsigned long>(param1));
                break;
            }
        }
        // Read again right after the loop and before the statistics and Stop, so that neither adds
        // to the time behind the frames per second.
        QueryPerformanceCounter(&ended);
        MjpgdecStatistics statistics;
        const bool haveStatistics = ReadStatistics(decoderFilter, &statistics);
        // Stopping comes before the results and counters are read, so that they no longer change
        // while being printed.
        control->Stop();
        const double seconds =
            static_cast<double>(ended.QuadPart - started.QuadPart) / static_cast<double>(frequency.QuadPart);

        const std::vector<HRESULT> results = source->ReceiveResults();
        size_t refused = 0;
        HRESULT firstRefusal = S_OK;
        for (HRESULT result : results) {
            // Anything but plain S_OK counts as not taken, S_FALSE included, although SUCCEEDED
            // would accept that one. Only the first such code is kept for the message.
            if (result == S_OK) continue;
            if (refused++ == 0) firstRefusal = result;
        }
        std::printf("samples: %zu of %zu delivered, %zu not taken", results.size(), clip.frames.size(),
                    refused);
        if (refused) std::printf(" (the first with 0x%08lX)", static_cast<unsigned long>(firstRefusal));
        std::printf("\n");
        std::printf("frames: %ld\n", writer.Frames());
        std::printf("seconds: %.3f\n", seconds);
        // Frames that reached the grabber over wall-clock seconds: 300 frames in 2.5 seconds print
        // as 120.0. The test avoids dividing by a zero duration.
        std::printf("fps: %.1f\n", seconds > 0 ? writer.Frames() / seconds : 0.0);
        if (haveStatistics) PrintStatistics(statistics);
        if (writer.Written() > 0)
            std::printf("written: %ld frames (%s) in %s\n", writer.Written(),
                        IsYuvLayout(options.format) ? "raw planes and PNG previews" : "BMP files",
                        options.out.c_str());
        if (writer.WriteErrors() > 0 || jpegWriteFailed) {
            std::fprintf(stderr, "mjpgplay: some frames could not be written\n");
            break;
        }
        // No message is needed, because the event loop printed one for the timeout and for the
        // aborts. The counts above are printed for such a run too.
        if (!complete) break;
        if (writer.Frames() == 0) {
            std::fprintf(stderr, "mjpgplay: no frame arrived\n");
            break;
        }
        status = 0;
    } while (false);

    // After a full run the graph is stopped already; this call matters for the exits between
    // obtaining control and the Stop above, such as a Run that failed halfway.
    if (control) control->Stop();
    settings.Restore();
    SafeRelease(decoderOut);
    SafeRelease(decoderFilter);
    SafeRelease(events);
    SafeRelease(control);
    SafeRelease(graphFilter);
    SafeRelease(rendererIn);
    SafeRelease(grabberOut);
    SafeRelease(grabberIn);
    // The filter and the graph still hold the grabber at this point, so the pointer to the writer
    // is withdrawn explicitly rather than left to the release.
    if (grabber) grabber->SetCallback(nullptr, 0);
    SafeRelease(grabber);
    SafeRelease(renderer);
    SafeRelease(grabberFilter);
    SafeRelease(graph);
    // Drops the reference Play has held since Create. The graph took its own when the filter was
    // added, and that one went with the graph.
    source->Release();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return Usage();

    MjpegClip clip;
    // An empty string is success; otherwise the text says what is wrong with the input. The clip
    // is filled here and must outlive Play, whose read-ahead uses it.
    const std::string error = OpenMjpegInput(options.input, options.fps, &clip);
    if (!error.empty()) {
        std::fprintf(stderr, "mjpgplay: %s: %s\n", options.input.c_str(), error.c_str());
        return 1;
    }
    // avgTimePerFrame counts units of 100 ns, so the rate is 1e7 divided by it: 400000 gives
    // 25.000. An unset time prints as 0 instead of dividing by zero.
    std::printf("input: %s, %dx%d, %zu frames, %.3f fps\n", options.input.c_str(), clip.width, clip.height,
                clip.frames.size(),
                clip.avgTimePerFrame > 0 ? 1e7 / static_cast<double>(clip.avgTimePerFrame) : 0.0);
    std::error_code created;
    // The error code overload does not throw, and its result is not examined. If the folder is
    // missing, opening the files in it fails, and that is reported as frames that could not be
    // written.
    std::filesystem::create_directories(options.out, created);
    if (!options.jpegOut.empty()) std::filesystem::create_directories(options.jpegOut, created);

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "mjpgplay: COM cannot be initialised\n");
        return 1;
    }
    const int status = Play(options, clip);
    // Play has released its interfaces and put the decoder's settings back by the time it returns,
    // so nothing of it still needs COM.
    CoUninitialize();
    return status;
}
