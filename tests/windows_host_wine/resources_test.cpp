// The program's icon, manifest and version block, read back from tarvo_desktop.exe.

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarvo::windows_host::test {
namespace {

std::wstring programPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L'\\') + 1) + L"tarvo_desktop.exe";
}

class ProgramResources : public testing::Test {
protected:
    void SetUp() override {
        // Loaded as data: the resources can be read, but no code of the program runs.
        m_module =
            LoadLibraryExW(programPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override { FreeLibrary(m_module); }

    // Returns a copy, since the locked bytes belong to the module and go with it. A missing
    // resource gives an empty string, which the size and find checks then report.
    std::string resource(LPCWSTR name, LPCWSTR type) const {
        HRSRC found = FindResourceW(m_module, name, type);
        if (found == nullptr) return {};
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(m_module, found)));
        return std::string(bytes, SizeofResource(m_module, found));
    }

    HMODULE m_module = nullptr;
};

#pragma pack(push, 2)
// Four single bytes, two words, a double word and a word make 14 bytes, the size of an entry in
// the resource. Default alignment would pad the struct to 16, and entries after the first would be
// read from the wrong place.
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colorCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInResource;
    WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResources, IconHasEverySizeIn32BitColour) {
    const std::string group = resource(MAKEINTRESOURCEW(101), RT_GROUP_ICON);
    // The header is three words, the last of them the number of images, at offset 4. Six images
    // make 6 + 6 * 14 = 90 bytes.
    ASSERT_GE(group.size(), 6u);
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(group.size(), 6u + count * sizeof(IconGroupEntry));
    std::set<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        const auto* entry = reinterpret_cast<const IconGroupEntry*>(group.data() + 6 + i * sizeof(IconGroupEntry));
        EXPECT_EQ(entry->bitCount, 32);
        // A byte cannot hold 256, so an icon of that width is stored as 0.
        sizes.insert(entry->width == 0 ? 256 : entry->width);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48, 64, 128, 256}));
}

TEST_F(ProgramResources, ManifestAsksForNoElevationPerMonitorDpiAndWindows10) {
    const std::string manifest = resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
    // The GUID is the supportedOS identifier of Windows 10.
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
}

TEST_F(ProgramResources, VersionBlockNamesTheProgram) {
    const std::wstring path = programPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // VerQueryValueW returns pointers into block, so block must outlive them.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(6, 5));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(6, 5));

    const std::pair<const wchar_t*, const wchar_t*> texts[] = {
        {L"CompanyName", L"Tarvo"},
        {L"ProductName", L"Tarvo Halden"},
        {L"FileDescription", L"Tarvo Halden"},
        {L"InternalName", L"Tarvo Halden"},
        {L"FileVersion", L"0.1.5+6"},
        {L"ProductVersion", L"0.1.5+6"},
        {L"OriginalFilename", L"tarvo_desktop.exe"},
    };
    for (const auto& [name, expected] : texts) {
        wchar_t* value = nullptr;
        UINT length = 0;
        // The table name is the language 0409, US English, followed by the code page 04e4, 1252,
        // both in hexadecimal.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << name;
        EXPECT_STREQ(value, expected);
    }
}

}  // namespace
}  // namespace tarvo::windows_host::test
