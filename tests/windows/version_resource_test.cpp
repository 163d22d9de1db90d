// The version resource of the built raw15tga.exe, read back through the
// version API as Explorer reads it for the file's Details tab, against the
// project's own version and the licence's copyright line.
#include "support/child_process.h"
#include "support/files.h"
#include "support/windows_names.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct version_resource : testing::Test {
    std::vector<char> data;

    void SetUp() override {
        const std::wstring tool = wide(tool_path());
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(tool.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource (error " << GetLastError() << ")";
        data.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(tool.c_str(), 0, size, data.data()));
    }

    // A string of the US English block, the one that Translation names.
    std::string text(const std::wstring& name) {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
        if (!VerQueryValueW(data.data(), path.c_str(), &value, &length) || length == 0) {
            return "(none)";
        }
        std::wstring wide_text(static_cast<const wchar_t*>(value));
        return std::string(wide_text.begin(), wide_text.end()); // the values are ASCII
    }
};

// The licence's own copyright line, read here from LICENSE.
std::string copyright_line() {
    std::istringstream licence(read_file(RAW15TGA_LICENSE_PATH));
    std::string line;
    while (std::getline(licence, line)) {
        if (line.rfind("Copyright ", 0) == 0) {
            return line;
        }
    }
    return "(no copyright line in LICENSE)";
}

TEST_F(version_resource, names_the_program_its_version_and_its_licence) {
    EXPECT_EQ(text(L"ProductName"), "raw15tga");
    EXPECT_EQ(text(L"OriginalFilename"), "raw15tga.exe");
    EXPECT_EQ(text(L"FileVersion"), RAW15TGA_PROJECT_VERSION);
    EXPECT_EQ(text(L"ProductVersion"), RAW15TGA_PROJECT_VERSION);
    EXPECT_EQ(text(L"FileDescription"), RAW15TGA_PROJECT_DESCRIPTION);
    EXPECT_EQ(text(L"LegalCopyright"), copyright_line());
}

TEST_F(version_resource, says_its_strings_are_us_english_in_utf16) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    const auto* pair = static_cast<const WORD*>(value);
    EXPECT_EQ(pair[0], 0x0409); // US English
    EXPECT_EQ(pair[1], 1200);   // UTF-16
}

TEST_F(version_resource, carries_the_numeric_version_of_an_application) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // "1.0.0" read as its numbers, each in 16 bits, and a fourth of 0.
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(RAW15TGA_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    const DWORD high = major << 16 | minor, low = patch << 16;
    EXPECT_EQ(fixed.dwFileVersionMS, high);
    EXPECT_EQ(fixed.dwFileVersionLS, low);
    EXPECT_EQ(fixed.dwProductVersionMS, high);
    EXPECT_EQ(fixed.dwProductVersionLS, low);
    EXPECT_EQ(fixed.dwFileFlags & fixed.dwFileFlagsMask, 0u) << "no debug, pre-release or patch";
    EXPECT_EQ(fixed.dwFileOS, DWORD{VOS_NT_WINDOWS32});
    EXPECT_EQ(fixed.dwFileType, DWORD{VFT_APP});
}

} // namespace
