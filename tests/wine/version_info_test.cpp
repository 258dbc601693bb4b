// The version resource of KROLib.dll, read back as Windows shows it in the
// file's properties: the built DLL the tests load and the stripped one the
// SDK ships, each with the version the header's KRO_VERSION macros give.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "KROLib.h"

namespace {

// The same expectations run on both, so the shipped file must also carry the OriginalFilename
// KROLib.dll, whatever its own name.
const char* const kDlls[] = {"KROLib.dll", KRO_SHIPPED_DLL};

// Reads from a block GetFileVersionInfoA has filled. Only the 040904B0 string table is searched; a
// string that is missing there comes back empty, so the caller's comparison fails instead of a
// null pointer being read.
std::string StringValue(const std::vector<char>& info, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) return {};
    // value points into info, so the text is copied out.
    return std::string(value);
}

TEST(VersionInfo, FileAndProductVersionAndDescription) {
    for (const char* dll : kDlls) {
        SCOPED_TRACE(dll);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(dll, &ignored);
        // An ASSERT leaves the whole test, so a failure on the first DLL means the second is not
        // looked at.
        ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(dll, 0, size, info.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The root block is binary and language-neutral; fixed points into info and is valid only
        // while info lives.
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        // Each DWORD packs two 16-bit parts, high part first: 1.2.3 gives most 0x00010002 and
        // least 0x00030000, so the fourth part must be zero.
        const DWORD most = (KRO_VERSION_MAJOR << 16) | KRO_VERSION_MINOR, least = KRO_VERSION_PATCH << 16;
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, most);
        EXPECT_EQ(fixed->dwFileVersionLS, least);
        EXPECT_EQ(fixed->dwProductVersionMS, most);
        EXPECT_EQ(fixed->dwProductVersionLS, least);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

        EXPECT_EQ(StringValue(info, "FileVersion"), KRO_VERSION);
        EXPECT_EQ(StringValue(info, "ProductVersion"), KRO_VERSION);
        EXPECT_EQ(StringValue(info, "ProductName"), "KROLib");
        EXPECT_EQ(StringValue(info, "OriginalFilename"), "KROLib.dll");
        EXPECT_EQ(StringValue(info, "InternalName"), "KROLib");
        EXPECT_EQ(StringValue(info, "CompanyName"), "The KROLib developers");
        EXPECT_EQ(StringValue(info, "LegalCopyright"), "Copyright (c) 2026 The KROLib developers. MIT License.");
        // The bitness expected is that of the test process, which can only load a DLL of its own
        // kind.
        EXPECT_EQ(StringValue(info, "FileDescription"),
                  std::string("KROLib identification-key reader interface (") + (sizeof(void*) == 8 ? "64" : "32") +
                      "-bit)");
    }
}

}  // namespace
