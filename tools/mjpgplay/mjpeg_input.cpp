/*
 * Builds the frame index of a Motion-JPEG clip and reads frames through it. OpenMjpegInput fills
 * the clip from a folder, one frame a file, or lets AviIndexer walk an AVI's chunks, noting where
 * frames lie without loading them. MjpegFrameReader turns an index entry into bytes with a seek
 * and a read. MjpegReadAhead runs such a reader on its own thread and passes frames through a ring
 * of slots, where the full flag says which thread may touch a slot. Both readers keep a reference
 * to the clip, so it has to outlive them and stay unchanged meanwhile.
 */
#include "tools/mjpgplay/mjpeg_input.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// The first letter goes into the lowest byte, as LoadLe32 reads it from a file: "RIFF" is
// 0x46464952. The array of five takes in the terminator, so a literal of another length does not
// compile.
constexpr uint32_t Fourcc(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

std::string FourccText(uint32_t code) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        text += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return text;
}

uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Compares without regard to case, so 'mjpg' passes as well.
bool IsMjpgFourcc(uint32_t code) {
    uint32_t upper = 0;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>((code >> (8 * i)) & 0xFF);
        upper |= static_cast<uint32_t>(std::toupper(c)) << (8 * i);
    }
    return upper == Fourcc("MJPG");
}

// A frame larger than this is taken for a damaged chunk header.
constexpr uint32_t kLargestFrame = 1u << 28;
// Deeper nesting than any real AVI has ('RIFF' > 'movi' > 'rec ').
constexpr int kMaxDepth = 8;

// Serves one Run: the stream counters and header fields start fresh with the object. Run walks the
// top-level RIFF chunks, Walk descends into lists, and Header and Frame take the leaves. Frames
// are kept for a known video stream, so its 'strh' has to come before the 'movi' list.
class AviIndexer {
  public:
    AviIndexer(ByteSource& source, size_t fileIndex, MjpegClip* clip)
        : m_source(source), m_fileIndex(fileIndex), m_clip(clip) {}

    std::string Run() {
        const uint64_t fileSize = m_source.Size();
        uint8_t head[12];
        if (fileSize < 12 || !m_source.Read(0, head, 12) || LoadLe32(head) != Fourcc("RIFF") ||
            LoadLe32(head + 8) != Fourcc("AVI "))
            return "not an AVI file (no RIFF 'AVI ' header)";

        // 'AVI ' and its OpenDML continuations 'AVIX' follow one another at the top.
        uint64_t pos = 0;
        while (pos + 12 <= fileSize) {
            if (!m_source.Read(pos, head, 12)) return "read error";
            if (LoadLe32(head) != Fourcc("RIFF")) break;
            const uint32_t form = LoadLe32(head + 8);
            // A writer that never finished leaves the size at zero: the rest of the file.
            uint64_t end = LoadLe32(head + 4) == 0 ? fileSize : pos + 8 + LoadLe32(head + 4);
            // A size beyond the file, as in a truncated copy, is cut to what is there. The end
            // still lies past pos, so the loop moves on.
            if (end > fileSize) end = fileSize;
            if (form == Fourcc("AVI ") || form == Fourcc("AVIX")) Walk(pos + 12, end, 0, false);
            // The 8 header bytes do not change the parity: a size of 101 makes end - pos 109, and
            // one pad byte is skipped.
            pos = end + ((end - pos) & 1);
        }

        if (m_videoStream < 0) return "no video stream";
        // One of the two fields naming the format is enough.
        if (!IsMjpgFourcc(m_compression) && !IsMjpgFourcc(m_handler))
            return "the video stream is not Motion-JPEG (" + FourccText(m_compression) + ")";
        if (m_clip->width <= 0 || m_clip->height <= 0) return "the video stream has no frame size";
        if (m_rate != 0 && m_scale != 0) {
            // Rate / scale is frames per second: 30000 / 1001 gives 333666.67, rounded to 333667
            // units of 100 ns. The main header's microseconds serve when either value is zero.
            m_clip->avgTimePerFrame = static_cast<int64_t>(10000000.0 * m_scale / m_rate + 0.5);
        } else if (m_microSecPerFrame != 0) {
            m_clip->avgTimePerFrame = int64_t{m_microSecPerFrame} * 10;
        }
        if (m_clip->frames.empty()) return "no frames in the video stream";
        return {};
    }

  private:
    // The chunks between start and end; inMovi when they are stream data.
    void Walk(uint64_t start, uint64_t end, int depth, bool inMovi) {
        // Bounds the recursion when a damaged file nests lists without end.
        if (depth > kMaxDepth) return;
        uint64_t pos = start;
        uint8_t head[12];
        while (pos + 8 <= end) {
            if (!m_source.Read(pos, head, 8)) return;
            const uint32_t id = LoadLe32(head);
            const uint32_t size = LoadLe32(head + 4);
            const uint64_t data = pos + 8;
            const bool list = id == Fourcc("LIST") && size >= 4 && data + 4 <= end;
            // A capture that was interrupted leaves its lists cut short, which still
            // hold whole frames; a cut-off chunk of data ends the walk.
            if (!list && data + size > end) return;
            if (list && m_source.Read(data, head + 8, 4)) {
                const uint32_t type = LoadLe32(head + 8);
                // Counted before descending, so that the 'strh' inside finds its own stream number
                // as the count less one.
                if (type == Fourcc("strl")) ++m_streamCount;
                Walk(data + 4, std::min(data + size, end), depth + 1,
                     inMovi || type == Fourcc("movi") || type == Fourcc("rec "));
            } else if (inMovi) {
                Frame(id, data, size);
            } else {
                Header(id, data, size);
            }
            // Chunks start on even offsets; an odd one is followed by a pad byte.
            pos = data + size + (size & 1);
        }
    }

    void Header(uint32_t id, uint64_t data, uint32_t size) {
        // Larger than the longest read below, 28 bytes; longer chunks are read in part.
        uint8_t bytes[40];
        if (id == Fourcc("avih") && size >= 4 && m_source.Read(data, bytes, 4)) {
            m_microSecPerFrame = LoadLe32(bytes);
        } else if (id == Fourcc("strh") && size >= 28 && m_source.Read(data, bytes, 28)) {
            // The first video stream is the one played.
            m_currentIsVideo = m_videoStream < 0 && LoadLe32(bytes) == Fourcc("vids");
            if (m_currentIsVideo) {
                m_videoStream = m_streamCount - 1;
                m_handler = LoadLe32(bytes + 4);
                m_scale = LoadLe32(bytes + 20);
                m_rate = LoadLe32(bytes + 24);
            }
        } else if (id == Fourcc("strf") && m_currentIsVideo && size >= 20 && m_source.Read(data, bytes, 20)) {
            m_currentIsVideo = false;
            const auto width = static_cast<int32_t>(LoadLe32(bytes + 4));
            const auto height = static_cast<int32_t>(LoadLe32(bytes + 8));
            m_clip->width = width;
            // A negative height marks a top-down bitmap; the clip keeps the magnitude.
            m_clip->height = height < 0 ? -height : height;
            m_compression = LoadLe32(bytes + 16);
        }
    }

    void Frame(uint32_t id, uint64_t data, uint32_t size) {
        // Chunk ids have two decimal digits for the stream, so a number above 99 cannot occur in
        // them.
        if (m_videoStream < 0 || m_videoStream > 99) return;
        const auto c0 = static_cast<char>(id & 0xFF);
        const auto c1 = static_cast<char>((id >> 8) & 0xFF);
        // The last two letters of the id: '01dc' is stream 1, kind 'dc'.
        const uint32_t kind = id >> 16;
        if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return;
        if ((c0 - '0') * 10 + (c1 - '0') != m_videoStream) return;
        if (kind != (Fourcc("00dc") >> 16) && kind != (Fourcc("00db") >> 16)) return;
        // An empty chunk repeats the previous frame: nothing to decode.
        if (size == 0 || size > kLargestFrame) return;
        m_clip->frames.push_back({m_fileIndex, data, size});
        m_clip->largestFrame = std::max(m_clip->largestFrame, size);
    }

    ByteSource& m_source;
    const size_t m_fileIndex;
    MjpegClip* const m_clip;
    int m_streamCount = 0;
    // -1 until a video stream's header has been seen.
    int m_videoStream = -1;
    // True from the chosen stream's 'strh' until its 'strf' is read.
    bool m_currentIsVideo = false;
    uint32_t m_handler = 0;
    uint32_t m_compression = 0;
    uint32_t m_scale = 0;
    uint32_t m_rate = 0;
    uint32_t m_microSecPerFrame = 0;
};

class FileByteSource final : public ByteSource {
  public:
    // The size is taken once, here. If opening or seeking fails it stays 0.
    explicit FileByteSource(const std::string& path) : m_file(std::fopen(path.c_str(), "rb")) {
        if (m_file && _fseeki64(m_file, 0, SEEK_END) == 0) m_size = static_cast<uint64_t>(_ftelli64(m_file));
    }
    ~FileByteSource() override {
        if (m_file) std::fclose(m_file);
    }
    bool IsOpen() const { return m_file != nullptr; }
    uint64_t Size() const override { return m_size; }
    bool Read(uint64_t offset, void* data, size_t length) override {
        // Comparing with what is left after offset avoids the sum offset + length, which could
        // wrap. The first test keeps the subtraction from going below zero.
        if (!m_file || offset > m_size || length > m_size - offset) return false;
        if (_fseeki64(m_file, static_cast<int64_t>(offset), SEEK_SET) != 0) return false;
        return std::fread(data, 1, length, m_file) == length;
    }

  private:
    std::FILE* m_file;
    uint64_t m_size = 0;
};

std::string Lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string OpenJpegFolder(const std::filesystem::path& folder, double frameRate, MjpegClip* clip) {
    std::error_code error;
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string extension = Lowercase(entry.path().extension().string());
        if (entry.is_regular_file(error) && (extension == ".jpg" || extension == ".jpeg"))
            names.push_back(entry.path());
    }
    if (error) return "cannot list the folder: " + error.message();
    if (names.empty()) return "no .jpg files in the folder";
    // The directory gives its entries in no set order. Names compare as text, so "10.jpg" comes
    // before "2.jpg" unless numbers are padded with zeros.
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& name : names) {
        // One unreadable, empty or oversized file fails the whole folder instead of being skipped.
        const auto size = std::filesystem::file_size(name, error);
        if (error || size == 0 || size > kLargestFrame) return "cannot use " + name.string();
        // files.size() is the index the name gets in the next line, so the order of these two
        // lines matters.
        clip->frames.push_back({clip->files.size(), 0, static_cast<uint32_t>(size)});
        clip->files.push_back(name.string());
        clip->largestFrame = std::max(clip->largestFrame, static_cast<uint32_t>(size));
    }
    std::vector<uint8_t> first;
    // Reads through the index just filled, so this has to follow the loop.
    MjpegFrameReader reader(*clip);
    if (!reader.Read(0, &first)) return "cannot read " + clip->files[0];
    if (!JpegFrameSize(first.data(), first.size(), &clip->width, &clip->height))
        return "no JPEG frame header in " + clip->files[0];
    // 25 frames a second give 400000. The rate is a divisor and has to be above zero.
    clip->avgTimePerFrame = static_cast<int64_t>(10000000.0 / frameRate + 0.5);
    return {};
}

} // namespace

bool MemoryByteSource::Read(uint64_t offset, void* data, size_t length) {
    if (offset > m_bytes.size() || length > m_bytes.size() - offset) return false;
    std::memcpy(data, m_bytes.data() + offset, length);
    return true;
}

std::string IndexAvi(ByteSource& source, size_t fileIndex, MjpegClip* clip) {
    return AviIndexer(source, fileIndex, clip).Run();
}

bool JpegFrameSize(const uint8_t* data, size_t length, int32_t* width, int32_t* height) {
    if (length < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    size_t pos = 2;
    // Four bytes are a marker and its segment length.
    while (pos + 4 <= length) {
        if (data[pos] != 0xFF) return false;
        const uint8_t marker = data[pos + 1];
        // Fill bytes before a marker.
        if (marker == 0xFF) {
            // One byte on, not two: the last 0xFF of a run is the one that begins the marker.
            ++pos;
            continue;
        }
        // TEM and the restart markers stand alone, with no length after them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return false;
        // The length counts its own two bytes but not the marker: a segment of 16 at position 2 is
        // followed by the next marker at 20.
        const size_t segment = static_cast<size_t>(data[pos + 2]) << 8 | data[pos + 3];
        if (segment < 2 || pos + 2 + segment > length) return false;
        // C4, C8 and CC lie within the SOF range but are not frame headers: Huffman tables, a
        // reserved code and arithmetic conditioning.
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            // Length 2, precision 1, height 2, width 2 and component count 1 make 8 bytes, so the
            // reads below stay within the segment.
            if (segment < 8) return false;
            *height = data[pos + 5] << 8 | data[pos + 6];
            *width = data[pos + 7] << 8 | data[pos + 8];
            return *width > 0 && *height > 0;
        }
        pos += 2 + segment;
    }
    return false;
}

std::string OpenMjpegInput(const std::string& path, double folderFrameRate, MjpegClip* clip) {
    *clip = MjpegClip{};
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return OpenJpegFolder(path, folderFrameRate, clip);
    FileByteSource file(path);
    if (!file.IsOpen()) return "cannot open " + path;
    clip->files.push_back(path);
    // Index 0 is the path just added. The file closes on return; MjpegFrameReader opens it again
    // by name.
    return IndexAvi(file, 0, clip);
}

MjpegFrameReader::~MjpegFrameReader() {
    if (m_file) std::fclose(m_file);
}

bool MjpegFrameReader::Read(size_t index, std::vector<uint8_t>* bytes) {
    if (index >= m_clip.frames.size()) return false;
    const MjpegFrameRef& frame = m_clip.frames[index];
    // m_openIndex counts only while a file is open. After a failed open m_file is null, so the
    // next call tries again.
    if (!m_file || m_openIndex != frame.file) {
        if (m_file) std::fclose(m_file);
        m_file = std::fopen(m_clip.files[frame.file].c_str(), "rb");
        m_openIndex = frame.file;
        if (!m_file) return false;
    }
    bytes->resize(frame.size);
    if (_fseeki64(m_file, static_cast<int64_t>(frame.offset), SEEK_SET) != 0) return false;
    return std::fread(bytes->data(), 1, frame.size, m_file) == frame.size;
}

// A depth of 0 becomes 1, since slots are found by index % m_depth. The thread starts in the body,
// when the slots exist.
MjpegReadAhead::MjpegReadAhead(const MjpegClip& clip, size_t depth)
    : m_clip(clip), m_depth(depth < 1 ? 1 : depth), m_slots(new Slot[m_depth]) {
    Start(0);
}

MjpegReadAhead::~MjpegReadAhead() { Stop(); }

// No thread may be running here: assigning over a joinable std::thread ends the program. The
// thread works on its own copy of index, so m_wanted belongs to the caller.
void MjpegReadAhead::Start(size_t index) {
    m_wanted = index;
    m_stopping.store(false, std::memory_order_relaxed);
    m_thread = std::thread([this, index] { Run(index); });
}

void MjpegReadAhead::Stop() {
    m_stopping.store(true, std::memory_order_relaxed);
    if (m_thread.joinable()) m_thread.join();
    // Slots may still hold frames read ahead, which would pass for the frames asked for after a
    // restart. The join has ended the other thread, so relaxed stores are enough.
    for (size_t i = 0; i < m_depth; ++i) m_slots[i].full.store(false, std::memory_order_relaxed);
}

bool MjpegReadAhead::Read(size_t index, std::vector<uint8_t>* bytes) {
    if (index >= m_clip.frames.size()) return false;
    // A restart throws away what was read ahead, and Stop first waits for a read in progress.
    if (index != m_wanted) {
        Stop();
        Start(index);
    }
    // Both threads map frames to slots alike: at depth 4, frame 9 is in slot 1.
    Slot& slot = m_slots[index % m_depth];
    // The reader is ahead but for the first frames and after a restart; until it has this one,
    // the caller yields its processor to it.
    while (!slot.full.load(std::memory_order_acquire)) std::this_thread::yield();
    bytes->swap(slot.bytes);
    // Copied before the slot is handed back, after which the reader may overwrite it.
    const bool ok = slot.ok;
    slot.full.store(false, std::memory_order_release);
    // A frame that could not be read counts as taken too, so the next one in order needs no
    // restart.
    ++m_wanted;
    return ok;
}

void MjpegReadAhead::Run(size_t next) {
    // One file reader per thread: a restart starts a new one at the frame asked for.
    MjpegFrameReader reader(m_clip);
    // No lock and no event between the two threads: under Wine each wait or wake is a round trip
    // through its server, which would cost the delivering thread more than the read it saves.
    // When every slot is full the reader naps instead; the slots hold frames for longer than that.
    while (next < m_clip.frames.size() && !m_stopping.load(std::memory_order_relaxed)) {
        Slot& slot = m_slots[next % m_depth];
        // Still full means the caller has not taken the frame one round earlier: at depth 4, frame
        // 4 waits for frame 0 to leave slot 0.
        if (slot.full.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The slot's buffer is read into, so that its capacity is kept from frame to frame.
        slot.ok = reader.Read(next, &slot.bytes);
        // The release store makes bytes and ok visible to the caller's acquire load, so it has to
        // come after both are written.
        slot.full.store(true, std::memory_order_release);
        ++next;
    }
}
