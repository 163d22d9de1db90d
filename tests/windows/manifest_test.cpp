// The application manifest in the built raw15tga.exe, read back from the
// executable's resources and parsed by the system into an activation context,
// as it is when the program starts.
#include "support/child_process.h"
#include "support/files.h"
#include "support/windows_names.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the manifest in the built program in two ways. One loads the executable as data, lists
// its manifest resources and compares the bytes with the manifest file; the other has Windows
// parse the same resource into an activation context and asks it about long paths, supported
// systems and run level. The activation_context fixture creates that context before each of its
// tests and releases it afterwards. Both ways use tool and process_manifest_id, so they look at
// the same resource of the same file.
const std::wstring tool = wide(tool_path());

// The resource Windows reads at process start: type RT_MANIFEST, ID 1.
constexpr WORD process_manifest_id = 1;
// Written as a number because RT_MANIFEST is a narrow pointer unless UNICODE is defined, and the W
// functions need a wide one. It is const and not constexpr, as the macro casts an integer to a
// pointer.
const LPCWSTR manifest_type = MAKEINTRESOURCEW(24); // RT_MANIFEST

// Called by EnumResourceNamesW for each resource, with the address of the vector passed through
// names. A name may be a small integer in place of a pointer and must not be read as text then: ID
// 1 is stored as "#1". Returning TRUE keeps the enumeration going; FALSE would hide a second
// manifest.
BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
    auto* found = reinterpret_cast<std::vector<std::wstring>*>(names);
    found->push_back(IS_INTRESOURCE(name)
                         ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(name))
                         : std::wstring(name));
    return TRUE;
}

TEST(manifest, is_the_one_manifest_resource_of_the_executable) {
    // Loaded as data, the executable is mapped without running any of its code.
    const HMODULE module = LoadLibraryExW(
        tool.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    std::vector<std::wstring> names;
    // The result needs no check: with no manifest the list stays empty and the comparison fails.
    EnumResourceNamesW(module, manifest_type, collect_name, reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, std::vector<std::wstring>{L"#1"});

    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(process_manifest_id), manifest_type);
    ASSERT_NE(found, nullptr);
    const HGLOBAL loaded = LoadResource(module, found);
    ASSERT_NE(loaded, nullptr);
    // A resource has no closing NUL, so its size is passed. The bytes are copied because the
    // pointer is good only until FreeLibrary.
    const std::string embedded(static_cast<const char*>(LockResource(loaded)),
                               SizeofResource(module, found));
    EXPECT_EQ(embedded, read_file(RAW15TGA_MANIFEST_PATH));
    FreeLibrary(module);
}

// The first three fields are numbers and are printed as such, while Data4 is printed byte by byte:
// memory starting 76 6c 67 1f gives "1f676c76". The 36 characters and the NUL fit in 40. Letters
// are lower case, like the expected list.
std::string guid_text(const GUID& id) {
    char text[40];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0],
                  id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                  id.Data4[7]);
    return text;
}

struct activation_context : testing::Test {
    HANDLE context = INVALID_HANDLE_VALUE;
    void SetUp() override {
        ACTCTXW request{};
        request.cbSize = sizeof request;
        // Without this flag lpResourceName would be ignored.
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = tool.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(process_manifest_id);
        context = CreateActCtxW(&request);
        ASSERT_NE(context, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there is no context to release.
        if (context != INVALID_HANDLE_VALUE) {
            ReleaseActCtx(context);
        }
    }
};

TEST_F(activation_context, is_aware_of_long_paths) {
    wchar_t value[32] = {};
    SIZE_T written = 0;
    // The size is 32 characters, not bytes. The context is passed by handle and never activated,
    // so the test program's own settings do not matter.
    ASSERT_TRUE(QueryActCtxSettingsW(0, context,
                                     L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                     L"longPathAware", value, 32, &written))
        << "error " << GetLastError();
    EXPECT_EQ(std::wstring(value), L"true");
}

// The supported systems in a compatibility record as the system lays it out:
// since Windows 10 version 1903 (and in Wine) each element also holds a 64-bit
// "highest version tested", so elements are 32 bytes after an 8-byte count;
// before, 20 bytes after a 4-byte count.
std::vector<std::string> supported_systems(const unsigned char* record, size_t size) {
    DWORD count = 0;
    std::memcpy(&count, record, sizeof count);
    size_t start = 0;
    size_t stride = 0;
    // The size tells the layouts apart: four elements take 8 + 4 * 32 = 136 bytes or 4 + 4 * 20 =
    // 84.
    if (size == 8 + size_t{count} * 32) {
        start = 8;
        stride = 32;
    } else if (size == 4 + size_t{count} * 20) {
        start = 4;
        stride = 20;
    } else {
        // This text equals no list of identifiers, so the test fails and shows the size.
        return {"(unknown layout of " + std::to_string(size) + " bytes)"};
    }
    std::vector<std::string> systems;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* element = record + start + i * stride;
        GUID id{};
        DWORD type = 0;
        std::memcpy(&id, element, sizeof id);
        std::memcpy(&type, element + sizeof id, sizeof type);
        // Elements of other types may stand in the same record and are passed over.
        if (type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) {
            systems.push_back(guid_text(id));
        }
    }
    // The order in the manifest has no meaning; the expected list is in sorted order too.
    std::sort(systems.begin(), systems.end());
    return systems;
}

TEST_F(activation_context, names_windows_7_to_11_as_supported) {
    // The system writes a structure with 64-bit fields here, hence the alignment.
    alignas(8) unsigned char buffer[1024];
    SIZE_T size = 0;
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext,
                             buffer, sizeof buffer, &size))
        << "error " << GetLastError();
    EXPECT_EQ(supported_systems(buffer, size),
              (std::vector<std::string>{
                  "1f676c76-80e1-4239-95bb-83d0f6d0da78", // Windows 8.1
                  "35138b9a-5d96-4fbd-8e2d-a2440225f93a", // Windows 7
                  "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", // Windows 8
                  "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a", // Windows 10 and 11
              }));
}

TEST_F(activation_context, runs_as_the_user_who_starts_it) {
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    SIZE_T size = 0;
    ASSERT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level,
                             sizeof level, &size))
        << "error " << GetLastError();
    // As the invoker, the program starts with the rights of its caller and asks for no elevation.
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);
}

} // namespace
