/*
 * Loads an AVI file into memory and plays its first video stream into a DirectShow graph through a
 * source filter with one output pin. ReadAviFile walks the RIFF chunks and turns the idx1 index
 * into a list of frames, which are offsets into the loaded bytes. Activating the pin starts a
 * thread that announces a segment, copies frames into samples, delivers them and records the
 * results for the caller to inspect. The filter lock guards the seek positions and a second lock
 * guards the records, so the thread can be joined while a caller holds the filter lock. A seek in
 * an active graph flushes, joins the old thread and starts a new one.
 */
#include "tests/graph/avi_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>

#include <amvideo.h>
#include <dvdmedia.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

namespace {

// The first character lands in the lowest byte, so the result equals what Le32 reads from the same
// four bytes in a file: "RIFF" gives 0x46464952. Going through uint8_t keeps a negative char from
// spreading its sign into the upper bytes.
constexpr DWORD Fcc(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<uint8_t>(a)) | static_cast<DWORD>(static_cast<uint8_t>(b)) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(c)) << 16 |
           static_cast<DWORD>(static_cast<uint8_t>(d)) << 24;
}
// The array reference takes exactly four characters and the terminator, so a literal of another
// length does not compile.
constexpr DWORD Fcc(const char (&text)[5]) { return Fcc(text[0], text[1], text[2], text[3]); }

// Does no bounds check: the caller must know that four bytes lie at this position.
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

constexpr DWORD kAviIndexKeyframe = 0x10; // AVIIF_KEYFRAME
constexpr size_t kStreamHeaderBytes = 56; // AVISTREAMHEADER without its chunk header

// What WalkChunks gathers across its recursive calls. It refers to the clip's own bytes, so those
// must not change while it is in use.
struct Parse {
    const std::vector<uint8_t>& file;
    AviClip* clip;
    int videoStream = -1; // the stream number of the first video stream
    // Counts the strl lists already finished, so inside a strl list it is the number of that very
    // stream.
    int streams = 0;
    // Zero also means "not found": the first list can start at 12 at the earliest, so a real
    // position is at least 20.
    size_t movi = 0; // where the movi list's type lies
    bool haveIndex = false;
    struct IndexEntry {
        DWORD id, flags;
        uint32_t offset, size;
    };
    // Holds the entries of all streams; ReadAviFile picks out those of the video stream by chunk
    // id.
    std::vector<IndexEntry> index;
};

// Walks the chunks of [begin, end); false when one runs past the end.
bool WalkChunks(Parse* parse, size_t begin, size_t end, bool inStreamList) {
    // Lists are entered by recursion, with inStreamList set just for the direct children of a strl
    // list, since strh and strf mean something only there. Results go into parse and its clip;
    // what was found before a failure stays there.
    const std::vector<uint8_t>& file = parse->file;
    // Fewer than 8 bytes left cannot hold a chunk header and are passed over without an error.
    for (size_t at = begin; at + 8 <= end;) {
        const DWORD id = Le32(file, at);
        const uint32_t size = Le32(file, at + 4);
        const size_t data = at + 8;
        // Written as a subtraction because data is at most end here, while data + size might wrap
        // where size_t has 32 bits.
        if (size > end - data) return false;
        if (id == Fcc("LIST") && size >= 4) {
            const DWORD type = Le32(file, data);
            if (type == Fcc("movi")) {
                // The list is noted but not entered, as the frames are found through the index.
                parse->movi = data;
            } else if (type == Fcc("strl")) {
                // The four bytes skipped are the list's type, which comes before its first chunk.
                if (!WalkChunks(parse, data + 4, data + size, true)) return false;
                // Raised after the recursion, so that the strh and strf inside still saw their own
                // stream's number.
                ++parse->streams;
            } else if (!WalkChunks(parse, data + 4, data + size, false)) {
                return false;
            }
        } else if (inStreamList && id == Fcc("strh") && size >= kStreamHeaderBytes) {
            // A video stream's header, when it is the first one.
            if (Le32(file, data) == Fcc("vids") && parse->videoStream < 0) {
                parse->videoStream = parse->streams;
                // Handler, scale and rate lie at 4, 20 and 24 in the stream header; rate divided
                // by scale is the number of frames per second.
                parse->clip->handler = Le32(file, data + 4);
                parse->clip->scale = Le32(file, data + 20);
                parse->clip->rate = Le32(file, data + 24);
            }
        } else if (inStreamList && id == Fcc("strf") && parse->videoStream == parse->streams &&
                   parse->clip->format.empty()) {
            // Reached only when this list's strh came first and made it the video stream; a second
            // strf is passed over because the format is already filled.
            parse->clip->format.assign(file.begin() + static_cast<std::ptrdiff_t>(data),
                                       file.begin() + static_cast<std::ptrdiff_t>(data + size));
        } else if (id == Fcc("idx1")) {
            // Set even for an index without entries, which ReadAviFile then reports as listing no
            // frame.
            parse->haveIndex = true;
            for (size_t entry = data; entry + 16 <= data + size; entry += 16)
                parse->index.push_back({Le32(file, entry), Le32(file, entry + 4), Le32(file, entry + 8),
                                        Le32(file, entry + 12)});
        }
        // Chunks are padded to an even length that the size field leaves out: a size of 5 moves on
        // by 8 + 6 bytes. After an odd last chunk this may pass end by one, which just ends the
        // loop.
        at = data + size + (size & 1);
    }
    return true;
}

// Returns false in every case so that a caller can report and leave in one statement; error may be
// null.
bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

} // namespace

// Clears the clip first, then fills it step by step, so after a failure it may be partly filled.
// Frames are stored as positions in clip->file and need those bytes kept with them.
bool ReadAviFile(const std::string& path, AviClip* clip, std::string* error) {
    *clip = AviClip{};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Fail(error, "cannot open the file");
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        clip->file.insert(clip->file.end(), buffer, buffer + n);
    std::fclose(f);
    const std::vector<uint8_t>& file = clip->file;
    if (file.size() < 12 || Le32(file, 0) != Fcc("RIFF") || Le32(file, 8) != Fcc("AVI "))
        return Fail(error, "not a RIFF AVI file");
    Parse parse{file, clip, -1, 0, 0, false, {}};
    // The RIFF size counts from byte 8, so a size field of 992 ends the walk at 1000. A size
    // beyond the real file is cut to the bytes that were read.
    const size_t end = std::min<size_t>(file.size(), 8 + static_cast<size_t>(Le32(file, 4)));
    if (!WalkChunks(&parse, 12, end, false)) return Fail(error, "a chunk runs past the end of its list");
    if (parse.videoStream < 0 || clip->scale == 0 || clip->rate == 0) return Fail(error, "no video stream");
    if (clip->format.size() < sizeof(BITMAPINFOHEADER))
        return Fail(error, "no bitmap header in the strf chunk");
    if (!parse.movi || !parse.haveIndex) return Fail(error, "no movi list or no idx1 index");

    // The stream's chunks are "NNdc" (or "NNdb"), NN its number in decimal.
    const char tens = static_cast<char>('0' + parse.videoStream / 10);
    const char ones = static_cast<char>('0' + parse.videoStream % 10);
    const DWORD compressed = Fcc(tens, ones, 'd', 'c');
    const DWORD uncompressed = Fcc(tens, ones, 'd', 'b');
    // Offsets count from the movi list's type, or (some writers) from the start of the file:
    // the first entry's chunk id tells which.
    size_t base = parse.movi;
    // Just the first entry of the video stream decides. With the list type at 2000 and an offset
    // of 4, the id is looked for at 2004, right behind the type; if it is not there, offsets are
    // taken from the start of the file.
    for (const auto& entry : parse.index) {
        if (entry.id != compressed && entry.id != uncompressed) continue;
        if (!(base + entry.offset + 4 <= file.size() && Le32(file, base + entry.offset) == entry.id))
            base = 0;
        break;
    }
    for (const auto& entry : parse.index) {
        if (entry.id != compressed && entry.id != uncompressed) continue;
        const size_t chunk = base + entry.offset;
        // The order matters: once chunk + 8 is known to fit, the subtraction cannot wrap and the
        // id can be read. One bad entry rejects the whole file.
        if (chunk + 8 > file.size() || entry.size > file.size() - chunk - 8 || Le32(file, chunk) != entry.id)
            return Fail(error, "an index entry points at no chunk of the stream");
        // Skips the chunk's id and size, so the frame starts at its data; the length is the index
        // entry's.
        clip->frames.push_back({chunk + 8, entry.size, (entry.flags & kAviIndexKeyframe) != 0});
    }
    if (clip->frames.empty()) return Fail(error, "the index lists no frame of the stream");
    return true;
}

namespace {

// The FOURCC GUID of a compression code: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
GUID FourccGuid(DWORD fourcc) {
    return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Builds the one media type the pin offers. The format must hold at least a BITMAPINFOHEADER,
// which Create checks beforehand. If the format block cannot be allocated the type comes back
// without one, and Create then gives up the filter.
CMediaType StreamType(const AviClip& clip, const AviSourceOptions& options) {
    CMediaType type;
    BITMAPINFOHEADER bitmap = clip.Bitmap();
    // Done before the subtype is derived, so that the subtype and the bitmap header in the format
    // block name the same code.
    if (options.fourcc) bitmap.biCompression = options.fourcc;
    type.SetType(&MEDIATYPE_Video);
    const GUID subtype = FourccGuid(bitmap.biCompression);
    type.SetSubtype(&subtype);
    type.SetVariableSize();
    type.SetTemporalCompression(FALSE);
    const REFERENCE_TIME frame = clip.FrameTime(1);
    // What follows the bitmap header in the file's format (a palette, codec data) follows it here too.
    const size_t extra = clip.format.size() - sizeof(BITMAPINFOHEADER);
    const BYTE* extraData = clip.format.data() + sizeof(BITMAPINFOHEADER);
    if (options.videoInfo2) {
        type.SetFormatType(&FORMAT_VideoInfo2);
        auto* header = reinterpret_cast<VIDEOINFOHEADER2*>(
            type.AllocFormatBuffer(static_cast<ULONG>(sizeof(VIDEOINFOHEADER2) + extra)));
        if (!header) return type;
        header->AvgTimePerFrame = frame;
        // A negative height marks a top-down image; the aspect ratio needs its magnitude.
        const LONG height = bitmap.biHeight < 0 ? -bitmap.biHeight : bitmap.biHeight;
        // Reduces the frame size to lowest terms, taking pixels as square: 720 by 576 has the
        // divisor 144 and gives 5:4. The divisor is zero only when both sides are, and the ratio
        // is then left at 0:0.
        const DWORD divisor = std::gcd(static_cast<DWORD>(bitmap.biWidth), static_cast<DWORD>(height));
        header->dwPictAspectRatioX = divisor ? static_cast<DWORD>(bitmap.biWidth) / divisor : 0;
        header->dwPictAspectRatioY = divisor ? static_cast<DWORD>(height) / divisor : 0;
        header->bmiHeader = bitmap;
        // header + 1 is the first byte behind the structure, where the allocation left room for
        // the extra data.
        std::memcpy(header + 1, extraData, extra);
    } else {
        type.SetFormatType(&FORMAT_VideoInfo);
        auto* header = reinterpret_cast<VIDEOINFOHEADER*>(
            type.AllocFormatBuffer(static_cast<ULONG>(sizeof(VIDEOINFOHEADER) + extra)));
        if (!header) return type;
        header->AvgTimePerFrame = frame;
        header->bmiHeader = bitmap;
        std::memcpy(header + 1, extraData, extra);
    }
    return type;
}

} // namespace

// The pin is given the filter's lock, so m_pLock in the seeking methods is the same lock as the
// filter's m_lock.
AviSourcePin::AviSourcePin(AviSourceFilter* filter, CCritSec* lock)
    : CBaseOutputPin(L"AVI source pin", filter, lock, nullptr, L"Stream 00"), m_pSource(filter) {}

// Seeking is offered on the pin because renderers pass seek requests upstream from pin to pin.
HRESULT STDMETHODCALLTYPE AviSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Accepts nothing but the offered type, format block included, byte for byte. The length test
// comes before memcmp, so both blocks are known to be equally long.
HRESULT AviSourcePin::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    const CMediaType& offered = m_pSource->m_type;
    if (type->majortype != offered.majortype || type->subtype != offered.subtype ||
        type->formattype != offered.formattype || type->cbFormat != offered.cbFormat ||
        (offered.cbFormat && std::memcmp(type->pbFormat, offered.pbFormat, offered.cbFormat) != 0))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT AviSourcePin::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    // A success code, so an enumerator must compare with S_OK to notice the end of the list.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_pSource->m_type);
}

// Sizes the buffers for the largest frame of the clip, so that PushFrame can copy any frame into
// one sample. Larger wishes from downstream are kept.
HRESULT AviSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    uint32_t largest = 1;
    for (const AviClip::Frame& frame : m_pSource->m_clip.frames) largest = std::max(largest, frame.size);
    ALLOCATOR_PROPERTIES wanted = *request;
    wanted.cBuffers = std::max<long>(wanted.cBuffers, 4);
    wanted.cbBuffer = std::max<long>(wanted.cbBuffer, static_cast<long>(largest));
    if (wanted.cbAlign <= 0) wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant something else than was asked, so the outcome is checked: the size is
    // required, while a single buffer will do instead of four.
    return actual.cbBuffer >= static_cast<long>(largest) && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT AviSourcePin::Active() {
    // The base class commits the allocator; the thread needs that before it can get a sample.
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    return m_pSource->StartPushing();
}

HRESULT AviSourcePin::Inactive() {
    // Asked to stop before the decommit fails a wait for a free sample, so that the thread takes
    // that failure for the stop it is.
    m_pSource->m_bStopRequested = true;
    // The decommit wakes a thread waiting for a free sample. Joining it before that could wait
    // forever.
    HRESULT hr = CBaseOutputPin::Inactive();
    m_pSource->StopPushing();
    return hr;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

namespace {
constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetDuration |
                                AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetCurrentPos;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    *capabilities = kCapabilities;
    return S_OK;
}

// Reduces the asked flags to those supported: S_OK when all are, S_FALSE when some are, E_FAIL
// when none is.
HRESULT STDMETHODCALLTYPE AviSourcePin::CheckCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    const DWORD asked = *capabilities;
    *capabilities &= kCapabilities;
    if (*capabilities == asked) return S_OK;
    return *capabilities ? S_FALSE : E_FAIL;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::IsFormatSupported(const GUID* format) {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::QueryPreferredFormat(GUID* format) {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT STDMETHODCALLTYPE AviSourcePin::IsUsingTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

// Nothing is stored, as media time is the one format in use.
HRESULT STDMETHODCALLTYPE AviSourcePin::SetTimeFormat(const GUID* format) {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME || *format == TIME_FORMAT_NONE ? S_OK : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::GetDuration(LONGLONG* duration) {
    if (!duration) return E_POINTER;
    *duration = m_pSource->m_clip.Duration();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::GetStopPosition(LONGLONG* stop) {
    if (!stop) return E_POINTER;
    *stop = m_pSource->m_tStop;
    return S_OK;
}

// Reports the position last set by a seek; pushing frames does not advance it.
HRESULT STDMETHODCALLTYPE AviSourcePin::GetCurrentPosition(LONGLONG* current) {
    if (!current) return E_POINTER;
    CAutoLock lock(m_pLock);
    *current = m_pSource->m_tCurrent;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                          LONGLONG source, const GUID* sourceFormat) {
    if (!target) return E_POINTER;
    // A null format stands for the current one, which is media time, so the conversion is a plain
    // copy.
    const auto media = [](const GUID* format) { return !format || *format == TIME_FORMAT_MEDIA_TIME; };
    if (!media(targetFormat) || !media(sourceFormat)) return E_INVALIDARG;
    *target = source;
    return S_OK;
}

namespace {

// A position after a SetPositions flag: the new value, or false when it is not to change.
bool Positioned(DWORD flags, LONGLONG asked, LONGLONG old, LONGLONG* result) {
    switch (flags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_AbsolutePositioning: *result = asked; return true;
    case AM_SEEKING_RelativePositioning:
    case AM_SEEKING_IncrementalPositioning: *result = old + asked; return true;
    default: return false;
    }
}

} // namespace

// Works out both positions from the old ones, limits them to the clip, and stores them under the
// filter lock. A null pointer is allowed where its flags ask for no change.
HRESULT STDMETHODCALLTYPE AviSourcePin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                     DWORD stopFlags) {
    const DWORD currentHow = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopHow = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentHow && !current) || (stopHow && !stop)) return E_POINTER;
    if (currentHow == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
    CAutoLock lock(m_pLock);
    AviSourceFilter* source = m_pSource;
    const LONGLONG duration = source->m_clip.Duration();
    LONGLONG newCurrent = source->m_tCurrent, newStop = source->m_tStop;
    const bool seek = current && Positioned(currentFlags, *current, newCurrent, &newCurrent);
    const bool stopped = stop && Positioned(stopFlags, *stop, newStop, &newStop);
    newCurrent = std::clamp<LONGLONG>(newCurrent, 0, duration);
    newStop = std::clamp<LONGLONG>(newStop, 0, duration);
    // Moves back to the key frame decoding has to start from: with key frames 0 and 10, a position
    // in frame 13 becomes the start of frame 10.
    if (seek && (currentFlags & AM_SEEKING_SeekToKeyFrame))
        newCurrent = source->m_clip.FrameTime(source->FirstFrameAt(newCurrent));
    // Written after the limiting and the key frame step, so the caller learns the position really
    // used.
    if (seek && (currentFlags & AM_SEEKING_ReturnTime)) *current = newCurrent;
    if (stopped && (stopFlags & AM_SEEKING_ReturnTime)) *stop = newStop;
    source->m_tStop = newStop;
    if (!seek) return S_OK;
    source->m_tCurrent = newCurrent;
    // Stopped, the next start pushes from there; paused or running, the stream starts again now.
    return source->IsActive() ? source->Reposition() : S_OK;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::GetPositions(LONGLONG* current, LONGLONG* stop) {
    HRESULT hr = S_OK;
    if (current) hr = GetCurrentPosition(current);
    if (SUCCEEDED(hr) && stop) hr = GetStopPosition(stop);
    return hr;
}

// The whole file is in memory, so all of the clip is available from the start.
HRESULT STDMETHODCALLTYPE AviSourcePin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest) *earliest = 0;
    if (latest) *latest = m_pSource->m_clip.Duration();
    return S_OK;
}

// Plays at normal speed only: 2.0 gives E_NOTIMPL, zero or less E_INVALIDARG.
HRESULT STDMETHODCALLTYPE AviSourcePin::SetRate(double rate) {
    if (rate <= 0) return E_INVALIDARG;
    return rate == 1.0 ? S_OK : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AviSourcePin::GetPreroll(LONGLONG* preroll) {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
}

// Checks the clip before construction, because building the media type subtracts the header size
// from the format's length, and checks the event and the format block afterwards, because a
// constructor returns no error.
AviSourceFilter* AviSourceFilter::Create(AviClip clip, const AviSourceOptions& options) {
    if (clip.frames.empty() || clip.format.size() < sizeof(BITMAPINFOHEADER) || !clip.rate) return nullptr;
    auto* filter = new (std::nothrow) AviSourceFilter(std::move(clip), options);
    if (!filter) return nullptr;
    if (!filter->m_hDone || !filter->m_type.pbFormat) {
        delete filter;
        return nullptr;
    }
    // The base class starts its count at zero; this reference belongs to the caller, who ends the
    // filter's life with Release.
    filter->AddRef();
    return filter;
}

// The media type is built from m_clip, so m_clip must stay declared before m_type in the class:
// members are initialised in the order of declaration.
AviSourceFilter::AviSourceFilter(AviClip clip, const AviSourceOptions& options)
    : CBaseFilter(L"AVI source", nullptr, &m_lock, GUID_NULL), m_clip(std::move(clip)),
      m_type(StreamType(m_clip, options)), m_pin(this, &m_lock) {
    m_tStop = m_clip.Duration();
    // A manual-reset event stays set once the stream has ended, so repeated waits succeed until
    // StartPushing resets it.
    m_hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

AviSourceFilter::~AviSourceFilter() {
    // Joined first, as the thread uses the event and the members about to go away.
    StopPushing();
    if (m_hDone) CloseHandle(m_hDone);
}

std::vector<AviSentSample> AviSourceFilter::Sent() const {
    // Returns a copy taken under the lock, since the thread may be appending meanwhile.
    CAutoLock lock(&m_recordLock);
    return m_sent;
}

std::vector<AviSegment> AviSourceFilter::Segments() const {
    CAutoLock lock(&m_recordLock);
    return m_segments;
}

// True once the end of the stream has been delivered. A stop, a refusal from downstream or an
// error does not set the event, so the wait then runs to its timeout.
bool AviSourceFilter::WaitUntilDone(DWORD milliseconds) const {
    return WaitForSingleObject(m_hDone, milliseconds) == WAIT_OBJECT_0;
}

// Finds the last frame that starts at or before the position, then goes back to a key frame, or to
// frame 0 if there is none. At 25 frames a second, position 500000 lies in frame 1, which starts
// at 400000.
size_t AviSourceFilter::FirstFrameAt(REFERENCE_TIME position) const {
    size_t frame = 0;
    while (frame + 1 < m_clip.frames.size() && m_clip.FrameTime(frame + 1) <= position) ++frame;
    while (frame > 0 && !m_clip.frames[frame].keyframe) --frame;
    return frame;
}

HRESULT AviSourceFilter::StartPushing() {
    // A thread that has run to its end still counts as started until StopPushing closes its
    // handle.
    if (m_hThread) return S_OK;
    // Both resets must come before the thread exists, or it could see the old stop request or have
    // its own end signal erased.
    m_bStopRequested = false;
    ResetEvent(m_hDone);
    m_hThread = CreateThread(nullptr, 0, &AviSourceFilter::ThreadMain, this, 0, nullptr);
    return m_hThread ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

// Asks and waits, and does nothing without a thread. The flag is looked at between frames, so a
// thread blocked downstream or waiting for a sample must be released by a flush or a decommit, as
// Reposition and Inactive do. The thread must not call this itself, as it would wait for its own
// end.
void AviSourceFilter::StopPushing() {
    if (!m_hThread) return;
    m_bStopRequested = true;
    // The thread never takes the filter lock, which the caller may hold.
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

HRESULT AviSourceFilter::Reposition() {
    // Flushing first releases a thread blocked in a paused or waiting renderer; then no sample
    // of the old segment is on its way when the flush ends.
    m_bStopRequested = true;
    HRESULT hr = m_pin.DeliverBeginFlush();
    StopPushing();
    // Changed while no thread runs, so every sample of one run carries the same number.
    ++m_nSegment;
    // Sent even when the begin failed, to leave downstream out of flushing; the first failure is
    // the one returned, and pushing is then not resumed.
    const HRESULT endFlush = m_pin.DeliverEndFlush();
    if (SUCCEEDED(hr)) hr = endFlush;
    if (FAILED(hr)) return hr;
    return StartPushing();
}

DWORD WINAPI AviSourceFilter::ThreadMain(void* self) {
    // Takes no reference to the filter; the destructor's join keeps the object valid until Push
    // returns.
    static_cast<AviSourceFilter*>(self)->Push();
    return 0;
}

void AviSourceFilter::Push() {
    // Set before the thread started, under the filter lock, and not changed while it runs.
    const REFERENCE_TIME start = m_tCurrent;
    const REFERENCE_TIME stop = m_tStop;
    {
        // Held for the append alone, so that a delivery that blocks does not hold up readers of
        // the records.
        CAutoLock lock(&m_recordLock);
        m_segments.push_back({start, stop, 1.0});
    }
    HRESULT hr = m_pin.DeliverNewSegment(start, stop, 1.0);
    size_t frame = FirstFrameAt(start);
    // The first frame may lie before the start, at the key frame needed to decode it. S_FALSE and
    // failures leave the loop without an end of stream.
    for (bool first = true; SUCCEEDED(hr) && hr != S_FALSE; ++frame, first = false) {
        if (m_bStopRequested) return;
        // The stop position is exclusive: a frame starting exactly there is not sent.
        if (frame == m_clip.frames.size() || m_clip.FrameTime(frame) >= m_tStop) {
            m_pin.DeliverEndOfStream();
            SetEvent(m_hDone);
            return;
        }
        hr = PushFrame(frame, start, first);
    }
    // S_FALSE: downstream asked for no more until a flush or a stop; a failure ends the stream.
    if (FAILED(hr) && !m_bStopRequested) NotifyEvent(EC_ERRORABORT, hr, 0);
}

// Copies one frame into a sample, delivers it and records it with the result, refused samples
// included. Its return value decides whether Push goes on.
HRESULT AviSourceFilter::PushFrame(size_t frame, REFERENCE_TIME segmentStart, bool first) {
    IMediaSample* sample = nullptr;
    // Waits here when downstream holds all the samples.
    HRESULT hr = m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    // A decommitted allocator means the filter is stopping.
    if (FAILED(hr)) return m_bStopRequested ? S_FALSE : hr;
    const AviClip::Frame& chunk = m_clip.frames[frame];
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    if (static_cast<long>(chunk.size) > sample->GetSize()) {
        sample->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer, m_clip.file.data() + chunk.offset, chunk.size);
    sample->SetActualDataLength(static_cast<long>(chunk.size));

    AviSentSample sent;
    sent.frame = frame;
    // Sample times count from the start of the segment, so frames sent ahead of it get negative
    // ones: with a start of 500000, frame 1 at 25 frames a second runs from -100000 to 300000.
    sent.start = m_clip.FrameTime(frame) - segmentStart;
    sent.stop = m_clip.FrameTime(frame + 1) - segmentStart;
    sent.syncPoint = chunk.keyframe;
    // The first sample of a run does not follow on from what downstream had before.
    sent.discontinuity = first;
    sent.segment = m_nSegment;
    sample->SetTime(&sent.start, &sent.stop);
    // Media times count frames, as a splitter's do.
    LONGLONG mediaStart = static_cast<LONGLONG>(frame), mediaStop = mediaStart + 1;
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetSyncPoint(sent.syncPoint);
    sample->SetDiscontinuity(sent.discontinuity);
    sent.result = m_pin.Deliver(sample);
    // Gives up this method's own reference; a renderer that keeps the sample holds another.
    sample->Release();
    // Taken after the delivery, which may block for long in a paused graph, so Sent stays usable
    // meanwhile.
    CAutoLock lock(&m_recordLock);
    m_sent.push_back(sent);
    return sent.result;
}
