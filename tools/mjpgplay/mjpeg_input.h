// Where mjpgplay's frames come from: the video stream of a Motion-JPEG AVI file
// (RIFF, with OpenDML 'AVIX' continuations), or a folder of JPEG files played in
// name order. Only the frame index is kept in memory; frames are read on demand, or a few ahead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Random access to the bytes of a file (or of a buffer, for tests).
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Exactly `length` bytes at `offset`, or false.
    virtual bool Read(uint64_t offset, void* data, size_t length) = 0;
};

class MemoryByteSource final : public ByteSource {
  public:
    explicit MemoryByteSource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    uint64_t Size() const override { return m_bytes.size(); }
    bool Read(uint64_t offset, void* data, size_t length) override;

  private:
    std::vector<uint8_t> m_bytes;
};

struct MjpegFrameRef {
    // Index into MjpegClip::files.
    size_t file = 0;
    uint64_t offset = 0;
    uint32_t size = 0;
};

struct MjpegClip {
    int32_t width = 0;
    int32_t height = 0;
    // Frame duration in 100 ns units.
    int64_t avgTimePerFrame = 0;
    std::vector<std::string> files;
    std::vector<MjpegFrameRef> frames;
    uint32_t largestFrame = 0;
};

// Indexes the first video stream of an AVI held by `source`: its size and rate
// from 'strh'/'strf', its frames from the 'NNdc' and 'NNdb' chunks of every 'movi'
// list (inside 'rec ' lists too). Empty chunks (dropped frames) are left out.
// Returns an empty string on success, otherwise what is wrong with the file;
// the frames point at file index `fileIndex`.
std::string IndexAvi(ByteSource& source, size_t fileIndex, MjpegClip* clip);

// The image size from the frame header (SOFn) of a JPEG stream; false when no
// frame header comes before the first scan or the data ends first.
bool JpegFrameSize(const uint8_t* data, size_t length, int32_t* width, int32_t* height);

// Opens an AVI file or a folder of .jpg/.jpeg files (name order, the size of
// the first frame; `folderFrameRate` frames per second). Empty string on success.
std::string OpenMjpegInput(const std::string& path, double folderFrameRate, MjpegClip* clip);

// Reads frames of a clip from their files, keeping the last file open (an AVI
// is read frame after frame from one file).
class MjpegFrameReader {
  public:
    explicit MjpegFrameReader(const MjpegClip& clip) : m_clip(clip) {}
    ~MjpegFrameReader();
    MjpegFrameReader(const MjpegFrameReader&) = delete;
    MjpegFrameReader& operator=(const MjpegFrameReader&) = delete;

    bool Read(size_t index, std::vector<uint8_t>* bytes);

  private:
    const MjpegClip& m_clip;
    std::FILE* m_file = nullptr;
    size_t m_openIndex = 0;
};

// Reads a clip's frames in order on a thread of its own, up to `depth` frames ahead of the one
// asked for, as a player's file reader runs ahead of its decoder: the thread that delivers the
// samples then only takes them, and the file's reads are not part of each frame's time. A frame
// asked for out of order starts the reading again from there. One caller thread at a time.
class MjpegReadAhead {
  public:
    MjpegReadAhead(const MjpegClip& clip, size_t depth);
    ~MjpegReadAhead();
    MjpegReadAhead(const MjpegReadAhead&) = delete;
    MjpegReadAhead& operator=(const MjpegReadAhead&) = delete;

    // Frame `index` into *bytes (whose old buffer goes back to be read into); false when it
    // cannot be read.
    bool Read(size_t index, std::vector<uint8_t>* bytes);

  private:
    // Filled by the reader, then handed over by `full`; emptied by the caller, then handed back.
    struct Slot {
        std::vector<uint8_t> bytes;
        bool ok = false;
        std::atomic<bool> full{false};
    };
    void Start(size_t index);
    void Stop();
    void Run(size_t next);

    const MjpegClip& m_clip;
    const size_t m_depth;
    std::unique_ptr<Slot[]> m_slots;
    // The frame the caller takes next.
    size_t m_wanted = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
