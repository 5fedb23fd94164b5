// The version resource of the shipped binaries, read back the way Explorer's
// file properties, filter tools and crash reports read it: the fixed numbers
// and the strings of the language the translation table names.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Going through unsigned char keeps a byte of 0x80 or above from being sign-extended: 0xA9 becomes
// U+00A9 and not a large value. Each byte becomes one character, so multi-byte text is not
// decoded.
std::wstring Widen(const char* text) {
    std::wstring result;
    for (; *text; ++text) result += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return result;
}

class VersionResource {
  public:
    // Asks for the size, then reads the whole resource into m_data. If either call fails the
    // vector is left empty, which is what Loaded reports, so callers check Loaded before they
    // query anything.
    explicit VersionResource(const std::wstring& path) {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        if (size == 0) return;
        m_data.resize(size);
        if (!GetFileVersionInfoW(path.c_str(), 0, size, m_data.data())) m_data.clear();
    }

    bool Loaded() const { return !m_data.empty(); }

    // The pointer returned leads into m_data, so it is valid only as long as this object lives. It
    // is null when the root block is absent or too short to hold the structure.
    const VS_FIXEDFILEINFO* Fixed() const {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_data.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
            return nullptr;
        }
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    // The first (language, code page) pair of the translation table; {0, 0} when missing.
    std::pair<WORD, WORD> Translation() const {
        void* value = nullptr;
        UINT length = 0;
        // Four bytes make one pair of 16-bit values, the least that can be read below.
        if (!VerQueryValueW(m_data.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
            return {0, 0};
        }
        const WORD* pair = static_cast<const WORD*>(value);
        return {pair[0], pair[1]};
    }

    // A string of the block the translation table points to; "<missing>" when absent.
    std::wstring String(const wchar_t* name) const {
        const auto [language, codePage] = Translation();
        wchar_t query[128];
        // The block name is the language and the code page, each as four hex digits: 0x0409 and
        // 1200 give 040904b0.
        std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", language, codePage, name);
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_data.data(), query, &value, &length) || length == 0) return L"<missing>";
        // Copies the text up to its terminator, so the result does not depend on the buffer.
        return static_cast<const wchar_t*>(value);
    }

  private:
    std::vector<BYTE> m_data;
};

// The copyright line of LICENSE, which the resource must repeat.
std::wstring LicenseCopyright() {
    std::ifstream license(MJPGDEC_LICENSE_FILE);
    std::string line;
    while (std::getline(license, line)) {
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        if (line.rfind("Copyright ", 0) == 0) return Widen(line.c_str());
    }
    // Also reached when the file cannot be opened. The text differs from the "<missing>" that
    // String returns, so two absent values never compare equal.
    return L"<no copyright line in LICENSE>";
}

// What differs between the shipped binaries; the tests hold everything else to the same values for
// each.
struct Binary {
    const char* path;
    const wchar_t* originalFilename;
    DWORD fileType;
};

const Binary kBinaries[] = {
    {MJPGDEC_FILTER_MODULE, L"mjpgdec.ax", VFT_DLL},
    {MJPGDEC_PLAYER, L"mjpgplay.exe", VFT_APP},
};

TEST(VersionResource, FixedNumbersAreTheProjectVersion) {
    const DWORD major = MJPGDEC_VERSION_MAJOR, minor = MJPGDEC_VERSION_MINOR, patch = MJPGDEC_VERSION_PATCH;
    for (const Binary& binary : kBinaries) {
        SCOPED_TRACE(binary.path);
        VersionResource resource(Widen(binary.path));
        // A fatal check, because the queries below need a filled buffer.
        ASSERT_TRUE(resource.Loaded()) << "no version resource (error " << GetLastError() << ")";
        const VS_FIXEDFILEINFO* fixed = resource.Fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // Each 32-bit number packs two parts, the first in the high word. Version 1.2.3 would give
        // 0x00010002 here and 0x00030000 in the low half, whose fourth part must be zero.
        EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
        EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
        EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
        EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
        // Only the bits named by the mask carry meaning; none of them may be set.
        EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
        EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
        EXPECT_EQ(fixed->dwFileType, binary.fileType);
    }
}

TEST(VersionResource, StringsNameTheProductAndTheFile) {
    const std::wstring version = Widen(MJPGDEC_VERSION);
    // Read once before the loop, so both binaries are compared with the same line.
    const std::wstring copyright = LicenseCopyright();
    for (const Binary& binary : kBinaries) {
        SCOPED_TRACE(binary.path);
        VersionResource resource(Widen(binary.path));
        ASSERT_TRUE(resource.Loaded());
        // US English in Unicode: the language a reader falls back to.
        EXPECT_EQ(resource.Translation(), std::make_pair(WORD{0x0409}, WORD{1200}));
        EXPECT_EQ(resource.String(L"ProductName"), L"mjpgdec");
        EXPECT_EQ(resource.String(L"CompanyName"), L"the mjpgdec authors");
        EXPECT_EQ(resource.String(L"LegalCopyright"), copyright);
        EXPECT_EQ(resource.String(L"FileVersion"), version);
        EXPECT_EQ(resource.String(L"ProductVersion"), version);
        EXPECT_EQ(resource.String(L"OriginalFilename"), binary.originalFilename);
        const std::wstring description = resource.String(L"FileDescription");
        // The wording is left free; the string only has to be present and not empty.
        EXPECT_NE(description, L"<missing>");
        EXPECT_FALSE(description.empty());
    }
}

} // namespace
