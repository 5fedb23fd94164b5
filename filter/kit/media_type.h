// AM_MEDIA_TYPE with ownership: CMediaType owns its format block (task memory,
// as COM callers expect) and a reference on its pUnk, and the free helpers
// handle types that cross interfaces.
#pragma once

#include <windows.h>

#include <strmif.h>

class CMediaType : public AM_MEDIA_TYPE {
  public:
    // An empty type: no major type, subtype or format; fixed-size samples of
    // size 1 and no temporal compression.
    CMediaType();
    // Deep copies; a copy that cannot allocate its format block comes out
    // without one (use Set where the failure matters).
    CMediaType(const CMediaType& other);
    explicit CMediaType(const AM_MEDIA_TYPE& other);
    CMediaType& operator=(const CMediaType& other);
    CMediaType& operator=(const AM_MEDIA_TYPE& other);
    ~CMediaType();

    // Replaces this type by a deep copy of other; E_OUTOFMEMORY leaves it empty.
    HRESULT Set(const AM_MEDIA_TYPE& other);
    // Back to the state of a newly constructed type.
    void InitMediaType();

    bool IsValid() const { return majortype != GUID_NULL; }
    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    void SetType(const GUID* type) { majortype = *type; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    void SetSampleSize(ULONG size);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // A format block of length bytes: an existing block of that length is kept
    // as it is, any other is replaced by a new zeroed one. Null when out of memory
    // (the type then has no block).
    BYTE* AllocFormatBuffer(ULONG length);
    // Replaces the format block by a copy of length bytes at data.
    HRESULT SetFormat(const BYTE* data, ULONG length);
    void ResetFormatBuffer();

    // A type with any of major type, subtype or format type unset leaves the
    // rest to the other side of a connection.
    bool IsPartiallySpecified() const;
    // True when every field that partial sets matches this type.
    bool MatchesPartial(const AM_MEDIA_TYPE* partial) const;

    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }
};

// Releases what the type owns (format block, pUnk) and leaves it without them.
void FreeMediaType(AM_MEDIA_TYPE& type);
// Frees the type and the task memory that holds it; accepts null.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// A deep copy in task memory, as IEnumMediaTypes and IMediaSample hand them
// out; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Deep-copies source into target, which must not own anything yet.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
