// The push source against a recording sink of ours and inside the platform's
// graph manager, and the clip reader on hand-built AVI files.
#include <gtest/gtest.h>

#include <dshow.h>
#include <qedit.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "filter/kit/base_filter.h"
#include "filter/kit/input_pin.h"
#include "tools/mjpgplay/graph_parts.h"
#include "tools/mjpgplay/mjpeg_input.h"
#include "tools/mjpgplay/mjpg_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- AVI files built by hand -------------------------------------------------

void PutLe32(Bytes* out, uint32_t value) {
    // Least significant byte first, as RIFF stores numbers: 0x12345678 is appended as 78 56 34 12.
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Copies exactly four bytes and ignores any terminator, so a code may contain zero bytes, as the
// audio handler below does.
void PutFourcc(Bytes* out, const char* code) { out->insert(out->end(), code, code + 4); }

// The basic RIFF unit: id, size, payload. The size field gives the payload without the pad byte
// that brings an odd one to an even length. Three bytes therefore make a chunk of 12, 8 for the
// header, 3 of data and 1 of padding, whose size field says 3.
Bytes Chunk(const char* id, const Bytes& payload) {
    Bytes out;
    PutFourcc(&out, id);
    PutLe32(&out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() & 1) out.push_back(0);
    return out;
}

// A chunk whose payload begins with a four-letter type and goes on with finished chunks. Since the
// children are already padded, they can simply be joined, and groups can nest.
Bytes Group(const char* kind, const char* type, std::initializer_list<Bytes> children) {
    Bytes payload;
    PutFourcc(&payload, type);
    for (const Bytes& child : children) payload.insert(payload.end(), child.begin(), child.end());
    return Chunk(kind, payload);
}

Bytes List(const char* type, std::initializer_list<Bytes> children) { return Group("LIST", type, children); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Frames are runs of one letter instead of real JPEG data; the letter shows which frame was found
// when a comparison fails. Indexing an AVI works with them because only the chunk structure
// matters there.
Bytes Fill(size_t size, char tag) { return Bytes(size, static_cast<uint8_t>(tag)); }

// Builds the 56 bytes of a stream header, zero except for what the tests use: type at 0, handler
// at 4, scale at 20 and rate at 24. Rate over scale is the frame rate, so 1 and 25 mean 25 frames
// a second.
Bytes StreamHeader(const char* type, const char* handler, uint32_t scale, uint32_t rate) {
    Bytes out;
    PutFourcc(&out, type);
    PutFourcc(&out, handler);
    out.resize(20, 0);
    PutLe32(&out, scale);
    PutLe32(&out, rate);
    out.resize(56, 0);
    return out;
}

// A 40-byte BITMAPINFOHEADER written field by field: size, width, height, one plane, 24 bits and
// then the compression code at offset 16. A negative height is stored as its two's complement
// bits.
Bytes BitmapHeader(int32_t width, int32_t height, const char* compression) {
    Bytes out;
    PutLe32(&out, 40);
    PutLe32(&out, static_cast<uint32_t>(width));
    PutLe32(&out, static_cast<uint32_t>(height));
    out.push_back(1);
    out.push_back(0);
    out.push_back(24);
    out.push_back(0);
    PutFourcc(&out, compression);
    out.resize(40, 0);
    return out;
}

Bytes VideoStream(const char* compression = "MJPG") {
    // The height of -48 marks a top-down picture; the tests expect the clip to report 48, so the
    // sign must not come through.
    return List("strl", {Chunk("strh", StreamHeader("vids", compression, 1, 25)),
                         Chunk("strf", BitmapHeader(64, -48, compression))});
}

// Has only the stream header and no format chunk. It is there to take up a stream number, which
// moves a following video stream from 00 to 01.
Bytes AudioStream() { return List("strl", {Chunk("strh", StreamHeader("auds", "\0\0\0\0", 1, 44100))}); }

// Wraps the main header and the given streams into the hdrl list. The first field of avih is the
// frame time in microseconds, and 40000 agrees with the 25 frames a second of the stream header.
// The order of the streams sets their numbers.
Bytes Headers(std::initializer_list<Bytes> streams) {
    Bytes avih;
    PutLe32(&avih, 40000);
    avih.resize(56, 0);
    Bytes payload = Chunk("avih", avih);
    for (const Bytes& stream : streams) payload.insert(payload.end(), stream.begin(), stream.end());
    Bytes typed;
    PutFourcc(&typed, "hdrl");
    typed.insert(typed.end(), payload.begin(), payload.end());
    return Chunk("LIST", typed);
}

// One file layout with the payloads that must be found in it, in order. The name appears in the
// trace of a failing check.
struct AviCase {
    const char* name;
    Bytes file;
    std::vector<Bytes> frames;
};

TEST(AviIndex, FindsTheVideoFramesOfEveryLayout) {
    const Bytes hdrl = Headers({VideoStream()});
    Bytes unsized = Group("RIFF", "AVI ", {hdrl, List("movi", {Chunk("00dc", Fill(5, 'z'))})});
    // Offset 4 is the size field of the outer RIFF chunk, right after its id. Recorders that never
    // finish a file leave it at zero.
    std::memset(unsized.data() + 4, 0, 4);
    Bytes cutOff = Group("RIFF", "AVI ",
                         {hdrl, List("movi", {Chunk("00dc", Fill(6, 'a')), Chunk("00dc", Fill(100, 'b'))})});
    // The second frame has 100 bytes and no padding, so dropping 50 from the end leaves half of
    // it, while the size fields still promise the whole.
    cutOff.resize(cutOff.size() - 50);

    // The second case mixes what a reader has to step over with what it has to descend into:
    // frames inside a rec list count, an empty 00dc stands for a dropped frame and yields no
    // entry, and 00db counts like 00dc. In the third, 00dc is wrong bait, because the video is
    // stream 01.
    const AviCase cases[] = {
        {"odd sizes are padded",
         Group("RIFF", "AVI ",
               {hdrl, List("movi", {Chunk("00dc", Fill(3, 'a')), Chunk("00dc", Fill(4, 'b'))})}),
         {Fill(3, 'a'), Fill(4, 'b')}},
        {"rec lists, JUNK, 00db, other streams and dropped frames",
         Group("RIFF", "AVI ",
               {hdrl, Chunk("JUNK", Fill(7, 'j')),
                List("movi", {Chunk("JUNK", Fill(5, 'j')),
                              List("rec ", {Chunk("00dc", Fill(2, 'c')), Chunk("01wb", Fill(9, 'w'))}),
                              Chunk("00db", Fill(1, 'd')), Chunk("00dc", {}), Chunk("ix00", Fill(8, 'i')),
                              Chunk("00dc", Fill(3, 'e'))}),
                Chunk("idx1", Fill(16, 'x'))}),
         {Fill(2, 'c'), Fill(1, 'd'), Fill(3, 'e')}},
        {"the video stream after an audio stream is stream 01",
         Group("RIFF", "AVI ",
               {Headers({AudioStream(), VideoStream()}),
                List("movi", {Chunk("00wb", Fill(4, 'w')), Chunk("01dc", Fill(4, 'v')),
                              Chunk("00dc", Fill(4, 'n'))})}),
         {Fill(4, 'v')}},
        {"OpenDML continuation",
         Concat({Group("RIFF", "AVI ", {hdrl, List("movi", {Chunk("00dc", Fill(2, 'f'))})}),
                 Group("RIFF", "AVIX", {List("movi", {Chunk("00dc", Fill(3, 'g'))})})}),
         {Fill(2, 'f'), Fill(3, 'g')}},
        {"a RIFF size of zero reaches to the end", unsized, {Fill(5, 'z')}},
        {"a frame cut off by the end of the file is left out", cutOff, {Fill(6, 'a')}},
    };
    for (const AviCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryByteSource source(c.file);
        MjpegClip clip;
        // An empty string means success. Since the comparison is with that string, a failure shows
        // the reader's own message.
        ASSERT_EQ(IndexAvi(source, 0, &clip), "");
        EXPECT_EQ(clip.width, 64);
        EXPECT_EQ(clip.height, 48);
        // In units of 100 ns: one twenty-fifth of a second is 40000 microseconds, or 400000 units.
        EXPECT_EQ(clip.avgTimePerFrame, 400000);
        ASSERT_EQ(clip.frames.size(), c.frames.size());
        uint32_t largest = 0;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            // Reads each frame back through its recorded offset and size, which proves that the
            // offset points at the payload and not at the chunk header in front of it, and that
            // the padding is not counted.
            Bytes read(clip.frames[i].size);
            ASSERT_TRUE(source.Read(clip.frames[i].offset, read.data(), read.size()));
            EXPECT_EQ(read, c.frames[i]) << "frame " << i;
            largest = std::max(largest, clip.frames[i].size);
        }
        EXPECT_EQ(clip.largestFrame, largest);
    }
}

// Each file breaks one expectation: a RIFF of another kind, six bytes that cannot even hold a RIFF
// header, audio alone, another codec, and frames under a stream number that is not the video's.
TEST(AviIndex, NamesWhatIsWrongWithAFile) {
    const Bytes movi = List("movi", {Chunk("00dc", Fill(4, 'a'))});
    const struct {
        Bytes file;
        const char* error;
    } cases[] = {
        {Group("RIFF", "WAVE", {Chunk("fmt ", Fill(16, 0))}), "not an AVI file"},
        {Fill(6, 'R'), "not an AVI file"},
        {Group("RIFF", "AVI ", {Headers({AudioStream()}), movi}), "no video stream"},
        {Group("RIFF", "AVI ", {Headers({VideoStream("H264")}), movi}), "not Motion-JPEG (H264)"},
        {Group("RIFF", "AVI ", {Headers({VideoStream()}), List("movi", {Chunk("01dc", Fill(4, 'a'))})}),
         "no frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        MemoryByteSource source(c.file);
        MjpegClip clip;
        // Looks for the text anywhere in the message, so the wording around it may change. An
        // empty message, meaning the file was accepted, fails the check as well.
        EXPECT_NE(IndexAvi(source, 0, &clip).find(c.error), std::string::npos) << IndexAvi(source, 0, &clip);
    }
}

TEST(JpegFrameSize, ReadsTheFrameHeaderBeforeTheFirstScan) {
    // SOI, APP0 (4 bytes), fill bytes, SOFn with height 0x0123 and width 0x0456.
    const Bytes prefix = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x11, 0x22, 0xFF, 0xFF};
    // Appends a frame header with the given marker to the prefix. Its length of 0x000B is 11 and
    // covers the two length bytes, the precision, height and width of two bytes each, the
    // component count and one component of three bytes. Height precedes width, and the two differ
    // so that a swap would show.
    auto frame = [&](uint8_t marker) {
        Bytes out = prefix;
        const Bytes sof = {0xFF, marker, 0x00, 0x0B, 0x08, 0x01, 0x23, 0x04, 0x56, 0x01, 0x01, 0x11, 0x00};
        out.insert(out.end(), sof.begin(), sof.end());
        return out;
    };
    for (uint8_t marker : {0xC0, 0xC1, 0xC2, 0xC3}) {
        const Bytes jpeg = frame(marker);
        int32_t width = 0, height = 0;
        EXPECT_TRUE(JpegFrameSize(jpeg.data(), jpeg.size(), &width, &height)) << int{marker};
        EXPECT_EQ(width, 0x456);
        EXPECT_EQ(height, 0x123);
    }
    // The bad inputs start here. This one reaches a scan marker before any frame header, where the
    // search has to end without a size.
    Bytes scanFirst = prefix;
    scanFirst.insert(scanFirst.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0});
    Bytes cut = frame(0xC0);
    // Takes 6 of the 13 bytes of the frame header away: the height is still complete, the width is
    // gone. A reader that checked only the start of the segment would run past the end.
    cut.resize(cut.size() - 6);
    Bytes noSoi = frame(0xC0);
    // Turns the leading D8 into D9, so the data no longer opens with a start-of-image marker even
    // though the frame header further on is intact.
    noSoi[1] = 0xD9;
    Bytes dhtIsNoFrameHeader = prefix;
    // C4 lies in the same range as the frame header markers but introduces Huffman tables, so a
    // test for the range alone would take table bytes for a size.
    dhtIsNoFrameHeader.insert(dhtIsNoFrameHeader.end(), {0xFF, 0xC4, 0x00, 0x09, 0, 0, 0, 1, 0, 0, 0});
    for (const Bytes& bad : {scanFirst, cut, noSoi, dhtIsNoFrameHeader}) {
        int32_t width = 0, height = 0;
        EXPECT_FALSE(JpegFrameSize(bad.data(), bad.size(), &width, &height));
    }
}

TEST(ReadAhead, GivesEveryFrameInOrderAndStartsAgainWhereAskedOutOfOrder) {
    // Seven frames of different sizes and contents, read two ahead: more frames than slots, so
    // the slots are taken again, and a jump back and one forward each restart the reading.
    std::vector<Bytes> frames;
    Bytes movi;
    PutFourcc(&movi, "movi");
    for (int i = 0; i < 7; ++i) {
        // Sizes run from 3 to 9 and letters from a to g, so odd chunks with padding alternate with
        // even ones, and a buffer left from another frame shows by its length as well as its
        // content.
        frames.push_back(Fill(3 + static_cast<size_t>(i), static_cast<char>('a' + i)));
        const Bytes chunk = Chunk("00dc", frames.back());
        movi.insert(movi.end(), chunk.begin(), chunk.end());
    }
    const Bytes file = Group("RIFF", "AVI ", {Headers({VideoStream()}), Chunk("LIST", movi)});
    wchar_t folder[MAX_PATH] = {}, path[MAX_PATH] = {};
    // GetTempFileNameW with 0 picks an unused name and creates the file, which is why it is opened
    // for writing below and deleted at the end.
    ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameW(folder, L"rah", 0, path), 0u);
    const std::string name(path, path + std::wcslen(path));
    {
        std::FILE* out = std::fopen(name.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
        std::fclose(out);
    }
    MjpegClip clip;
    ASSERT_EQ(OpenMjpegInput(name, 30.0, &clip), "");
    ASSERT_EQ(clip.frames.size(), frames.size());
    {
        // The inner scope destroys the reader before the file is deleted.
        MjpegReadAhead reader(clip, 2);
        Bytes bytes;
        // The run from 0 to 6 takes each of the two slots several times. Then comes the step back
        // to 1, followed by its neighbour 2, and the jump ahead to 5 with 6 after it, so that
        // reading in order is checked after each restart too.
        for (size_t index : {0, 1, 2, 3, 4, 5, 6, 1, 2, 5, 6}) {
            ASSERT_TRUE(reader.Read(index, &bytes)) << index;
            EXPECT_EQ(bytes, frames[index]) << index;
        }
        // Index 7 is one past the last frame and must be refused, not waited for.
        EXPECT_FALSE(reader.Read(7, &bytes));
    }
    // Nothing asked for yet, frames queued: the reader still stops at once.
    { MjpegReadAhead idle(clip, 4); }
    DeleteFileW(path);
}

// ---- the source against a recording sink ---------------------------------------

struct Received {
    Bytes data;
    // The page protection of the buffer as it was during Receive. It has to be noted there,
    // because it can change once the source has the sample back.
    DWORD protection = 0;
    bool typeChanged = false;
    LONG typeWidth = 0;
    DWORD streamId = 0;
    // Starts at -1 so that a sample without a time is not mistaken for the first one, whose time
    // is 0.
    REFERENCE_TIME start = -1;
};

// Declared ahead because the pin's constructor takes the filter and the filter holds the pin as a
// member; the constructor's body follows once both types are complete.
class SinkFilter;

// An input pin that accepts only MJPG video and records what each sample looked like on arrival.
// The test decides through m_answers and m_delayMs how the pin replies and how slowly; both are
// set while no sample is being delivered.
class SinkPin final : public CBaseInputPin {
  public:
    SinkPin(SinkFilter* filter, CCritSec* lock, HRESULT* result);
    HRESULT CheckMediaType(const CMediaType* type) override {
        return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_MJPG ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        // The base class goes first: it may turn the sample away, in which case nothing is
        // recorded, and it fills the properties that SampleProps returns below.
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        Received got;
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        got.data.assign(buffer, buffer + sample->GetActualDataLength());
        MEMORY_BASIC_INFORMATION memory = {};
        if (VirtualQuery(buffer, &memory, sizeof(memory))) got.protection = memory.Protect;
        got.typeChanged = (SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
        AM_MEDIA_TYPE* type = nullptr;
        if (sample->GetMediaType(&type) == S_OK && type) {
            // Reads the format block as a VIDEOINFOHEADER without checking its format type, which
            // fits the types these tests attach with MakeType. The type is a copy owned by the
            // caller and is deleted afterwards.
            got.typeWidth = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader.biWidth;
            DeleteMediaType(type);
        }
        got.streamId = SampleProps()->dwStreamId;
        REFERENCE_TIME stop = 0;
        sample->GetTime(&got.start, &stop);
        // Sleeps before taking the lock, so a slow sink does not hold up a test that calls
        // TakeReceived.
        if (m_delayMs) Sleep(m_delayMs);
        std::lock_guard<std::mutex> lock(m_mutex);
        // Answers go by position since the last TakeReceived. Samples past the end of m_answers
        // get S_OK, so an empty list accepts everything.
        const size_t index = m_received.size();
        m_received.push_back(std::move(got));
        return index < m_answers.size() ? m_answers[index] : S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        ++m_endOfStream;
        return S_OK;
    }
    // Moves the records out and leaves the list empty, which also starts the count for m_answers
    // again at 0.
    std::vector<Received> TakeReceived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_received);
    }

    std::vector<HRESULT> m_answers;
    DWORD m_delayMs = 0;
    std::atomic<int> m_endOfStream{0};

  private:
    std::mutex m_mutex;
    std::vector<Received> m_received;
};

class SinkFilter final : public CBaseFilter {
  public:
    static SinkFilter* Create() {
        auto* filter = new SinkFilter;
        // The caller receives the filter with one reference, so its final Release should return 0;
        // TearDown checks that.
        filter->AddRef();
        return filter;
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    SinkPin* Pin() { return &m_pin; }

  private:
    SinkFilter()
        : CBaseFilter(L"recording sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, nullptr) {}
    // Stands before the pin because members are constructed in order of declaration, and the pin
    // is given the address of this lock.
    CCritSec m_lock;
    SinkPin m_pin;
};

SinkPin::SinkPin(SinkFilter* filter, CCritSec* lock, HRESULT* result)
    : CBaseInputPin(L"recording sink pin", filter, lock, result, L"In") {}

constexpr REFERENCE_TIME kFrame = 400000;

// Joins a source directly to the recording sink, without a graph manager, and checks in TearDown
// that nothing stays alive. A test calls Connect, sets the sink's behaviour and then calls Start.
class SourceTest : public testing::Test {
  protected:
    // Takes over the reference that Create returned, which TearDown releases.
    void Connect(MjpgSourceFilter* source) {
        m_source = source;
        ASSERT_NE(m_source, nullptr);
        m_sink = SinkFilter::Create();
        ASSERT_EQ(m_source->Pin()->Connect(m_sink->Pin(), nullptr), S_OK);
    }
    void Start() {
        // The sink goes first: pausing the source starts its streaming thread, and a sample sent
        // to a sink that is still stopped would not be taken.
        ASSERT_EQ(m_sink->Pause(), S_OK);
        ASSERT_EQ(m_source->Pause(), S_OK);
    }
    void TearDown() override {
        if (m_source) {
            // Streaming has to end before the pins are taken apart, and both ends are disconnected
            // because each holds a reference to the other. Only then can the two Release calls
            // return 0.
            m_source->Stop();
            m_sink->Stop();
            m_source->Pin()->Disconnect();
            m_sink->Pin()->Disconnect();
            EXPECT_EQ(m_sink->Release(), 0u);
            EXPECT_EQ(m_source->Release(), 0u);
        }
        EXPECT_EQ(CUnknown::LiveObjectCount(), m_liveAtStart) << "objects left alive";
    }

    // Initialised when the fixture is constructed, before the test body makes any object, so the
    // count in TearDown is compared with a clean start.
    LONG m_liveAtStart = CUnknown::LiveObjectCount();
    MjpgSourceFilter* m_source = nullptr;
    SinkFilter* m_sink = nullptr;
};

TEST_F(SourceTest, DeliversEverySampleWriteProtectedWithItsExtrasThenEndOfStream) {
    std::vector<MjpgSample> samples(4);
    samples[0].jpeg = Fill(100, 'a');
    // Longer than a page: every page of the buffer is protected.
    samples[1].jpeg = Fill(9000, 'b');
    // Each of the samples after the first tests one property: this one a changed type, the third
    // its own stream id, the last the smallest size. The checks below also assert that these
    // extras do not spill over to the neighbours.
    samples[1].type = MjpgSourceFilter::MakeType(32, 16, kFrame);
    samples[2].jpeg = Fill(7, 'c');
    samples[2].streamId = 7;
    samples[3].jpeg = Fill(1, 'd');
    Connect(MjpgSourceFilter::Create(MjpgSourceFilter::MakeType(64, 48, kFrame), samples));
    EXPECT_TRUE(m_sink->Pin()->IsReadOnly());
    // A refused or skipped sample does not end the stream.
    m_sink->Pin()->m_answers = {S_OK, S_FALSE, E_FAIL, S_OK};
    Start();
    ASSERT_TRUE(m_source->WaitUntilDone(10000));

    // The source keeps the sink's reply to each sample unchanged, S_FALSE and E_FAIL included, and
    // still goes on to the end of the stream.
    EXPECT_EQ(m_source->ReceiveResults(), (std::vector<HRESULT>{S_OK, S_FALSE, E_FAIL, S_OK}));
    EXPECT_TRUE(m_source->Completed());
    EXPECT_EQ(m_source->EndOfStreamResult(), S_OK);
    EXPECT_EQ(m_sink->Pin()->m_endOfStream, 1);
    const std::vector<Received> got = m_sink->Pin()->TakeReceived();
    ASSERT_EQ(got.size(), samples.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].data, samples[i].jpeg);
        EXPECT_EQ(got[i].protection, static_cast<DWORD>(PAGE_READONLY));
        EXPECT_EQ(got[i].typeChanged, i == 1);
        EXPECT_EQ(got[i].typeWidth, i == 1 ? 32 : 0);
        EXPECT_EQ(got[i].streamId, i == 2 ? 7u : static_cast<DWORD>(AM_STREAM_MEDIA));
        // Times follow from the index and the frame duration, 0, 400000, 800000 and 1200000,
        // whether or not the previous sample was accepted.
        EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * kFrame);
    }
}

TEST_F(SourceTest, StopEndsTheStreamEarlyAndTheNextStartBeginsAgain) {
    std::vector<MjpgSample> samples(40);
    for (auto& sample : samples) sample.jpeg = Fill(10, 's');
    Connect(MjpgSourceFilter::Create(MjpgSourceFilter::MakeType(64, 48, kFrame), samples));
    // Forty samples of 20 ms each need at least 800 ms, so the stop after about 100 ms falls well
    // inside the stream.
    m_sink->Pin()->m_delayMs = 20;
    Start();
    Sleep(100);
    // Joins the thread, which may be waiting in Receive or for a free sample.
    ASSERT_EQ(m_source->Stop(), S_OK);
    // A timeout of 0 does not wait, so this shows that the streaming had already ended when Stop
    // returned.
    EXPECT_TRUE(m_source->WaitUntilDone(0));
    EXPECT_FALSE(m_source->Completed());
    // S_FALSE is what the source reports when it never sent an end of stream; the sink's counter
    // of 0 confirms it from the other side.
    EXPECT_EQ(m_source->EndOfStreamResult(), S_FALSE);
    EXPECT_EQ(m_sink->Pin()->m_endOfStream, 0);
    EXPECT_LT(m_source->ReceiveResults().size(), samples.size());

    // The streaming thread is gone here, so the delay can be changed without a lock. The records
    // of the first run are discarded so that the counts below belong to the second alone.
    m_sink->Pin()->m_delayMs = 0;
    m_sink->Pin()->TakeReceived();
    // The sink was never stopped and is still ready, so pausing the source is enough. Getting
    // exactly 40 results shows that it begins again at the first sample and clears the earlier
    // results.
    ASSERT_EQ(m_source->Pause(), S_OK);
    ASSERT_TRUE(m_source->WaitUntilDone(10000));
    EXPECT_TRUE(m_source->Completed());
    EXPECT_EQ(m_source->ReceiveResults().size(), samples.size());
    EXPECT_EQ(m_sink->Pin()->TakeReceived().size(), samples.size());
    EXPECT_EQ(m_sink->Pin()->m_endOfStream, 1);
}

TEST_F(SourceTest, AReaderFailureEndsTheStreamWithoutEndOfStream) {
    MjpgSampleReader reader = [](size_t index, MjpgSample* sample) -> HRESULT {
        if (index == 2) return E_ACCESSDENIED;
        sample->jpeg = Fill(10, 'r');
        return S_OK;
    };
    // Five samples are announced, with 10 bytes as the largest. The reader fails at index 2, so
    // just samples 0 and 1 reach the sink, and the early end must not pass for a normal
    // completion.
    Connect(MjpgSourceFilter::Create(MjpgSourceFilter::MakeType(64, 48, kFrame), 5, 10, reader));
    Start();
    ASSERT_TRUE(m_source->WaitUntilDone(10000));
    EXPECT_EQ(m_source->ReceiveResults().size(), 2u);
    EXPECT_FALSE(m_source->Completed());
    EXPECT_EQ(m_sink->Pin()->m_endOfStream, 0);
}

// ---- the source in the platform's graph manager ---------------------------------

class Collector final : public StackGrabberCallback {
  public:
    // Copies the bytes, since the buffer is the grabber's and is valid only during the call. The
    // lock is there because the call comes from the streaming thread.
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE* buffer, long length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_buffers.emplace_back(buffer, buffer + length);
        return S_OK;
    }
    std::mutex m_mutex;
    std::vector<Bytes> m_buffers;
};

TEST(SourceInGraph, RunsWithoutAClockAndCompletesAtTheRenderer) {
    const LONG liveAtStart = CUnknown::LiveObjectCount();
    std::vector<MjpgSample> samples(6);
    // Sizes from 500 to 505 and a letter for each, so that a missing, repeated or reordered sample
    // makes the comparison fail.
    for (size_t i = 0; i < samples.size(); ++i) samples[i].jpeg = Fill(500 + i, static_cast<char>('a' + i));
    MjpgSourceFilter* source = MjpgSourceFilter::Create(MjpgSourceFilter::MakeType(64, 48, kFrame), samples);
    ASSERT_NE(source, nullptr);

    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    IBaseFilter* grabberFilter = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&grabberFilter)),
              S_OK);
    IBaseFilter* renderer = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&renderer)),
              S_OK);
    ISampleGrabber* grabber = nullptr;
    ASSERT_EQ(grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)), S_OK);
    AM_MEDIA_TYPE wanted = {};
    wanted.majortype = MEDIATYPE_Video;
    // Asking for MJPG itself lets the compressed samples pass straight from the source to the
    // grabber, so the test needs no decoder on the machine.
    wanted.subtype = MEDIASUBTYPE_MJPG;
    ASSERT_EQ(grabber->SetMediaType(&wanted), S_OK);
    Collector collector;
    // Method 1 selects BufferCB, the one Collector implements.
    ASSERT_EQ(grabber->SetCallback(&collector, 1), S_OK);

    ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabberFilter, L"grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, L"renderer"), S_OK);
    IPin* grabberIn = FirstPin(grabberFilter, PINDIR_INPUT);
    IPin* grabberOut = FirstPin(grabberFilter, PINDIR_OUTPUT);
    IPin* rendererIn = FirstPin(renderer, PINDIR_INPUT);
    ASSERT_TRUE(grabberIn && grabberOut && rendererIn);
    // ConnectDirect forbids filters in between, so what the collector receives is what the source
    // sent.
    ASSERT_EQ(graph->ConnectDirect(source->Pin(), grabberIn, nullptr), S_OK);
    ASSERT_EQ(graph->Connect(grabberOut, rendererIn), S_OK);

    IMediaFilter* graphFilter = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&graphFilter)), S_OK);
    EXPECT_EQ(graphFilter->SetSyncSource(nullptr), S_OK);
    IMediaControl* control = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    IMediaEvent* events = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)), S_OK);
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The renderer completes inside the source's EndOfStream call, before the
    // source thread has ended.
    EXPECT_TRUE(source->WaitUntilDone(5000));
    EXPECT_EQ(source->ReceiveResults(), std::vector<HRESULT>(samples.size(), S_OK));
    EXPECT_EQ(control->Stop(), S_OK);
    {
        std::lock_guard<std::mutex> lock(collector.m_mutex);
        ASSERT_EQ(collector.m_buffers.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(collector.m_buffers[i], samples[i].jpeg);
    }

    events->Release();
    control->Release();
    graphFilter->Release();
    rendererIn->Release();
    grabberOut->Release();
    grabberIn->Release();
    // The collector is on the stack, so the grabber must let go of it before the test returns.
    grabber->SetCallback(nullptr, 1);
    grabber->Release();
    renderer->Release();
    grabberFilter->Release();
    // The graph goes before the source because it holds a reference to each filter added to it.
    // With the graph gone, the test's own reference is the last one, so the source's count must
    // fall to 0.
    EXPECT_EQ(graph->Release(), 0u);
    EXPECT_EQ(source->Release(), 0u);
    EXPECT_EQ(CUnknown::LiveObjectCount(), liveAtStart);
}

} // namespace
