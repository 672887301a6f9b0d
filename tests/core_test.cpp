#include "core/assets.h"
#include "core/layout.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kalmera {
namespace {

using testing::ScopedEnv;

TEST(CleanPath, FollowsTheLexicalRules) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "."},
        {"C:\\", "C:\\"},
        {"C:/Program Files/", "C:\\Program Files"},
        {"C:\\a\\\\b\\", "C:\\a\\b"},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:\\..\\a", "C:\\a"},
        {"a\\..\\..\\b", "..\\b"},
        {"\\\\server\\share\\\\dir\\", "\\\\server\\share\\dir"},
        {"//server/share/x", "\\\\server\\share\\x"},
        {"\\a//b", "\\a\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(InstallLayout, FallsBackToTheStandardProgramFilesFolder) {
    for (std::optional<std::wstring> value : {std::optional<std::wstring>{}, std::optional<std::wstring>{L""}}) {
        ScopedEnv env("ProgramFiles", value ? std::optional<std::string>(narrow(*value)) : std::nullopt);
        EXPECT_EQ(installDir(), "C:\\Program Files\\KALMERA\\Assistenza Remota");
    }
}

TEST(InstallLayout, CleansTheProgramFilesValue) {
    for (const wchar_t* value : {L"D:\\Programmi\\", L"D:/Programmi", L"D:\\\\Programmi\\\\"}) {
        ScopedEnv env("ProgramFiles", narrow(value));
        EXPECT_EQ(installDir(), "D:\\Programmi\\KALMERA\\Assistenza Remota");
        EXPECT_EQ(installedExe(), "D:\\Programmi\\KALMERA\\Assistenza Remota\\KALMERA_Assistenza_Remota.exe");
        EXPECT_EQ(managedRustDesk(), "D:\\Programmi\\KALMERA\\Assistenza Remota\\rustdesk.exe");
        EXPECT_EQ(iconPath(), "D:\\Programmi\\KALMERA\\Assistenza Remota\\KALMERA_Assistenza_Remota.ico");
        EXPECT_EQ(logoPath(), "D:\\Programmi\\KALMERA\\Assistenza Remota\\KALMERA_Assistenza_Remota.png");
    }
}

TEST(InstallLayout, RecomputesOnEveryCall) {
    ScopedEnv first("ProgramFiles", "E:\\One");
    EXPECT_EQ(installDir(), "E:\\One\\KALMERA\\Assistenza Remota");
    SetEnvironmentVariableW(L"ProgramFiles", L"E:\\Two");
    EXPECT_EQ(installDir(), "E:\\Two\\KALMERA\\Assistenza Remota");
}

class SamePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        root_ = narrow(temp) + "kalmera-samepath-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(widen(root_).c_str(), nullptr);
        CreateDirectoryW(widen(root_ + "\\Long Folder Name").c_str(), nullptr);
        wchar_t old[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, old);
        oldCwd_ = old;
    }
    void TearDown() override {
        SetCurrentDirectoryW(oldCwd_.c_str());
        RemoveDirectoryW(widen(root_ + "\\Long Folder Name").c_str());
        RemoveDirectoryW(widen(root_).c_str());
    }
    std::string root_;
    std::wstring oldCwd_;
};

TEST_F(SamePathTest, IgnoresLetterCaseSeparatorsAndRelativeForm) {
    const std::string installed = "C:\\Program Files\\KALMERA\\Assistenza Remota\\KALMERA_Assistenza_Remota.exe";
    EXPECT_TRUE(samePath(installed, "c:\\program files\\kalmera\\ASSISTENZA REMOTA\\kalmera_assistenza_remota.EXE"));
    EXPECT_TRUE(
        samePath(installed, "C:\\Program Files\\\\KALMERA\\Assistenza Remota\\\\KALMERA_Assistenza_Remota.exe"));
    EXPECT_TRUE(samePath(installed, "C:/Program Files/KALMERA/Assistenza Remota/KALMERA_Assistenza_Remota.exe"));
    EXPECT_TRUE(samePath("C:\\ÀÉÎ\\straße", "c:\\àéî\\STRAßE"));

    SetCurrentDirectoryW(widen(root_).c_str());
    EXPECT_TRUE(samePath("Long Folder Name\\x.exe", root_ + "\\Long Folder Name\\x.exe"));
    EXPECT_FALSE(samePath("", installed));
    EXPECT_TRUE(samePath("", root_));
}

TEST_F(SamePathTest, DoesNotResolveShortNames) {
    std::wstring longPath = widen(root_ + "\\Long Folder Name");
    wchar_t shortPath[MAX_PATH];
    DWORD n = GetShortPathNameW(longPath.c_str(), shortPath, MAX_PATH);
    if (n == 0 || longPath == shortPath) GTEST_SKIP() << "this file system gives no 8.3 names";
    EXPECT_FALSE(samePath(narrow(shortPath), narrow(longPath)));
}

std::uint32_t bigEndian32(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

struct PngHeader {
    std::uint32_t width, height;
    int bitDepth, colorType;
};

std::optional<PngHeader> readPngHeader(std::span<const char> bytes) {
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 33 || std::string(bytes.data(), 8) != std::string(signature, 8)) return std::nullopt;
    if (std::string(bytes.data() + 12, 4) != "IHDR") return std::nullopt;
    return PngHeader{bigEndian32(bytes.data() + 16), bigEndian32(bytes.data() + 20), bytes[24], bytes[25]};
}

TEST(Assets, LogoIsA1000By312RgbaPng) {
    auto logo = readAsset(assetLogo);
    ASSERT_TRUE(logo);
    auto header = readPngHeader(*logo);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 1000u);
    EXPECT_EQ(header->height, 312u);
    EXPECT_EQ(header->bitDepth, 8);
    EXPECT_EQ(header->colorType, 6); // RGBA
}

TEST(Assets, IconHoldsSevenPngImagesInSizeOrder) {
    auto icon = readAsset(assetIcon);
    ASSERT_TRUE(icon);
    const char* data = icon->data();
    auto u16 = [&](size_t at) {
        return unsigned((unsigned char)data[at]) | (unsigned((unsigned char)data[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    ASSERT_GE(icon->size(), 6u);
    EXPECT_EQ(u16(0), 0u);
    EXPECT_EQ(u16(2), 1u); // icon, not cursor
    ASSERT_EQ(u16(4), 7u);
    const unsigned sizes[] = {16, 24, 32, 48, 64, 128, 256};
    for (size_t i = 0; i < 7; ++i) {
        size_t entry = 6 + 16 * i;
        EXPECT_EQ(u16(entry + 6), 32u) << "bits per pixel of image " << i;
        unsigned length = u32(entry + 8), offset = u32(entry + 12);
        EXPECT_LE(size_t(offset) + length, icon->size()) << "image " << i << " lies past the end";
        if (size_t(offset) + length > icon->size()) continue;
        auto header = readPngHeader(icon->subspan(offset, length));
        EXPECT_TRUE(header) << "image " << i << " is not a PNG";
        if (!header) continue;
        EXPECT_EQ(header->width, sizes[i]);
        EXPECT_EQ(header->height, sizes[i]);
        EXPECT_EQ(header->colorType, 6);
        EXPECT_EQ(header->bitDepth, 8);
    }
}

TEST(Assets, UnknownNameFails) { EXPECT_FALSE(readAsset("assets/other.png")); }

} // namespace
} // namespace kalmera
