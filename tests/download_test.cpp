/*
 * Runs the client's download against a scripted HTTPS mock and real files, from picking the
 * release asset to the fallback at setup. A Download test scripts the mock's routes, puts a
 * managed copy in place, calls downloadOfficialRustDesk, then compares four things: the managed
 * file, the temporary file beside it, the release record and the requests the mock saw. File,
 * record and routes outlive one call, so tests that loop put back what the next row depends on.
 * Limits and the pinned version are set through scoped environment variables. Prepare adds a
 * failing server and a bare search path to test what setup does without a download.
 */
#include "core/layout.h"
#include "core/settings.h"
#include "mock.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "rustdesk/config.h"
#include "rustdesk/download.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>

namespace kalmera {
namespace {

using testing::DoublesOnPath;
using testing::download;
using testing::Mock;
using testing::mockBase;
using testing::releaseListing;
using testing::releasePath;
using testing::ScopedEnv;
using testing::TempDir;

// What the mock's generated body of `size` bytes holds when nothing splits it.
std::string generatedBody(size_t size) {
    std::string body(size, '\0');
    // Byte i holds i % 256, so offset 255 is 255, offset 256 is 0 again, and the last byte of a
    // 1'234'567-byte body is 1'234'566 % 256 = 134. Comparing the whole string catches a wrong
    // byte as well as a wrong length.
    for (size_t i = 0; i < size; ++i) body[i] = char(i % 256);
    return body;
}

// prepareRustDesk takes a Status, so the release itself is dropped here and the error is passed on
// whole, with its text, kind and cause.
Status statusOf(const Expected<ManagedRelease>& release) {
    if (!release) return std::unexpected(release.error());
    return {};
}

// The digests the later tests expect are computed with this same class, so KnownVectors is what
// ties them to fixed values.
std::string sha256Hex(std::string_view bytes) {
    auto hash = Sha256::start();
    hash->update(bytes);
    return hash->finishHex();
}

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto pieces = Sha256::start();
    ASSERT_TRUE(pieces);
    // Fed one byte at a time, the message must hash as if given whole. It is 56 bytes long: with
    // the padding byte and the 8-byte length that makes 65, more than one 64-byte block, so
    // finishing has to process a second one.
    for (char c : std::string("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))
        pieces->update(std::string_view(&c, 1));
    EXPECT_EQ(pieces->finishHex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Letter case does not matter, the file must be an .exe for x86_64, and a name with "host"
// anywhere in it is passed over, even inside a word: "rustdesk-ghostly-x86_64.exe" loses to
// "rustdesk-x86_64.exe" listed after it. Among several that fit, the listing's order decides.
TEST(ReleaseAssets, ChoosesTheFirst64BitWindowsClient) {
    struct Case {
        std::vector<releaseAsset> assets;
        std::string expected;
    } cases[] = {
        {{{"rustdesk-1.3.0-x86_64.exe", "a"}}, "a"},
        {{{"RUSTDESK-1.3.0-X86_64.EXE", "caps"}}, "caps"},
        {{{"rustdesk-1.3.0-x86_64.msi", "msi"}, {"rustdesk-1.3.0-x86_64.zip", "zip"}}, ""},
        {{{"rustdesk-1.3.0-aarch64.exe", "arm"}, {"rustdesk-1.3.0-x86-sciter.exe", "x86"}}, ""},
        {{{"rustdesk-ghostly-x86_64.exe", "host inside a word"}, {"rustdesk-x86_64.exe", "b"}}, "b"},
        {{{"rustdesk-host=1-x86_64.exe", "host"}}, ""},
        {{{"rustdesk-x86_64.exe", ""}, {"rustdesk-x86_64-2.exe", "second"}}, ""},
        {{{"one-x86_64.exe", "first"}, {"two-x86_64.exe", "second"}}, "first"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        const releaseAsset* chosen = windowsClient(c.assets, Architecture::X64);
        // No choice (a null pointer) and a chosen asset with an empty address both read as ""
        // here, so a row expecting "" does not tell the two apart.
        EXPECT_EQ(chosen ? chosen->BrowserDownloadURL : std::string(), c.expected) << c.assets.size();
    }
}

// On ARM64 the release's own ARM64 client comes first, where there is one; else the x64 one, which
// Windows runs under emulation.
TEST(ReleaseAssets, AnArm64PcTakesTheAarch64ClientWhereTheReleaseHasOne) {
    // The x64 client stands first and the ARM64 installer before the ARM64 .exe, so taking the
    // first asset, or the first aarch64 name, would fail the first case.
    const std::vector<releaseAsset> both = {{"rustdesk-1.4.8-x86_64.exe", "x64"},
                                            {"rustdesk-1.4.8-aarch64.msi", "msi"},
                                            {"rustdesk-1.4.8-aarch64.exe", "arm"}};
    const std::vector<releaseAsset> x64Only = {{"rustdesk-1.4.6-x86_64.exe", "x64"}};
    struct Case {
        const std::vector<releaseAsset>* assets;
        Architecture machine;
        std::string url;
        Architecture chosen;
    } cases[] = {
        {&both, Architecture::Arm64, "arm", Architecture::Arm64},
        {&both, Architecture::X64, "x64", Architecture::X64},
        {&x64Only, Architecture::Arm64, "x64", Architecture::X64},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so the check below passes only if
        // windowsClient really writes its third argument.
        Architecture chosen = Architecture::Arm64 == c.chosen ? Architecture::X64 : Architecture::Arm64;
        const releaseAsset* asset = windowsClient(*c.assets, c.machine, &chosen);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->BrowserDownloadURL, c.url);
        EXPECT_EQ(chosen, c.chosen);
    }
    // These spellings are the ones found in the asset names and in a release record's
    // architecture, so changing them would leave existing records unmatched.
    EXPECT_EQ(architectureName(Architecture::Arm64), "aarch64");
    EXPECT_EQ(architectureName(Architecture::X64), "x86_64");
}

TEST(ReleaseAssets, DecodesLikeTheReleaseService) {
    // Member names are matched whatever their case, and the unknown "x" is skipped.
    auto decoded = decodeRelease(
        R"({"Tag_Name":"1.4.6","prerelease":false,"Assets":[{"NAME":"a.exe","Browser_Download_Url":"u"},null,{"name":null}],"x":1})");
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(decoded->tag, "1.4.6");
    EXPECT_FALSE(decoded->prerelease);
    // The null entry still takes a place: a.exe is at 0, the null at 1 and the object with a null
    // name at 2, where the name reads as empty.
    ASSERT_EQ(decoded->assets.size(), 3u);
    EXPECT_EQ(decoded->assets[0].Name, "a.exe");
    EXPECT_EQ(decoded->assets[0].BrowserDownloadURL, "u");
    EXPECT_EQ(decoded->assets[2].Name, "");
    // A missing or null member becomes its empty value and the rest is still read, while in the
    // list below a member of the wrong type fails the whole decode, even when it sits inside a
    // single asset.
    EXPECT_TRUE(decodeRelease(R"({"assets":null,"prerelease":true})")->prerelease);
    EXPECT_TRUE(decodeRelease(R"({})")->assets.empty());
    for (const char* bad : {"", "<html>", R"({"assets":"x"})", R"({"assets":[{"name":1}]})", R"({"assets":[5]})",
                            R"({"tag_name":5})", R"({"prerelease":"yes"})"}) {
        auto failed = decodeRelease(bad);
        EXPECT_FALSE(failed) << bad;
        if (failed) continue;
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // parser's own wording after "json: " is left open. The same form is used for the other
        // errors whose ending may vary.
        EXPECT_EQ(failed.error().text.rfind("json: ", 0), 0u) << bad;
    }
}

class Download : public ::testing::Test {
protected:
    // The folder is made in the body, after pf_ has set the variable that moves the program folder
    // under dir_; asked earlier, installDir() would be answered without it.
    Download() : pf_("KALMERA_TEST_PROGRAM_FILES", dir_ / "pf") { (void)createFolders(installDir()); }
    // Writes the file and leaves the release record alone, so these bytes match no recorded digest
    // and the next download has to replace them. The 'm' filler cannot be taken for the mock's
    // counting bytes.
    void existingCopy(size_t size) { testing::writeAll(managedRustDesk(), std::string(size, 'm')); }
    // A missing file also gives 0, so where absence matters the tests ask fileStatus instead.
    std::uint64_t size(const std::string& path) { return fileStatus(path) ? fileStatus(path)->size : 0; }
    // Where the bytes are written before the rename over the managed copy. It is in the same
    // folder and so on the same volume, where a rename moves no data.
    std::string temporary() { return managedRustDesk() + ".download"; }

    // Declared before pf_, which is built from its path: members are constructed in this order and
    // destroyed in reverse, so the variable is put back before the folder goes.
    TempDir dir_;
    ScopedEnv pf_;
    Mock mock_;
};

// Each setup asks for the wanted release; the copy stays only when its record names that release
// and architecture and its bytes still have the recorded digest. A copy an older launcher
// fetched has no record, and a large copy is no longer spared for its size.
TEST_F(Download, TheCopyStaysOnlyWhenItsRecordNamesTheWantedReleaseAndItsBytesStillMatch) {
    // Above the 1'000'000 bytes that count as a complete client, so no row is fetched merely
    // because the present copy is small.
    const std::string present(1'500'000, 'p');
    struct Case {
        const char* what;
        std::optional<ReleaseRecord> record;
        std::string bytes;
        bool fetched;
    } cases[] = {
        {"the wanted release, whole", ReleaseRecord{"1.4.0", "rustdesk-1.4.0-x86_64.exe", "x86_64", sha256Hex(present)},
         present, false},
        {"the same record over a changed file",
         ReleaseRecord{"1.4.0", "rustdesk-1.4.0-x86_64.exe", "x86_64", sha256Hex(present)}, present + "x", true},
        {"an older release", ReleaseRecord{"1.3.9", "rustdesk-1.3.9-x86_64.exe", "x86_64", sha256Hex(present)}, present,
         true},
        {"another architecture", ReleaseRecord{"1.4.0", "rustdesk-1.4.0-aarch64.exe", "aarch64", sha256Hex(present)},
         present, true},
        {"no record, as an older launcher left it", std::nullopt, present, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mock_.reset();
        testing::writeAll(managedRustDesk(), c.bytes);
        // Each row ends with a record on disk, which the last row, meant to have none, would
        // otherwise find.
        DeleteFileW(widen(rustDeskReleaseRecord()).c_str());
        if (c.record) {
            ASSERT_TRUE(writeReleaseRecord(*c.record));
        }
        mock_.script({{releasePath, releaseListing(mockBase + "/dl/r.exe")}, {"/dl/r.exe", download(1'234'567)}});
        auto done = downloadOfficialRustDesk();
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(done->fetched, c.fetched);
        // A copy that stays still costs one request, the release information; a replaced one costs
        // a second for the file.
        EXPECT_EQ(mock_.requests().size(), c.fetched ? 2u : 1u);
        EXPECT_EQ(testing::readAll(managedRustDesk()), c.fetched ? generatedBody(1'234'567) : c.bytes);
        const auto record = readReleaseRecord();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->tag, "1.4.0");
        EXPECT_EQ(record->architecture, "x86_64");
        EXPECT_EQ(record->asset, "rustdesk-1.4.0-x86_64.exe");
        // Compared with the file as it now stands, so a kept copy and a fetched one must both end
        // with a record that describes them.
        EXPECT_EQ(record->sha256, sha256Hex(testing::readAll(managedRustDesk())));
        EXPECT_FALSE(record->digestListed); // the listing gave no digest: checked by its size
    }
}

// A pinned tag is asked at the tag's own endpoint and taken even when older than the copy: the
// firm decides. "Latest" is never a prerelease.
TEST_F(Download, APinnedTagIsAskedByNameAndAPrereleaseIsNeverTheLatest) {
    testing::writeAll(managedRustDesk(), std::string(1'500'000, 'p'));
    ASSERT_TRUE(
        writeReleaseRecord({"1.4.0", "rustdesk-1.4.0-x86_64.exe", "x86_64", sha256Hex(std::string(1'500'000, 'p'))}));
    {
        // The pin lasts to the end of this block, so the second half of the test asks for the
        // latest release again.
        ScopedEnv pinned("KALMERA_TEST_RUSTDESK_VERSION", "1.3.5");
        const std::string tagPath = "/repos/rustdesk/rustdesk/releases/tags/1.3.5";
        mock_.script(
            {{tagPath, releaseListing(mockBase + "/dl/old.exe", {}, "1.3.5")}, {"/dl/old.exe", download(1'100'000)}});
        auto done = downloadOfficialRustDesk();
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_TRUE(done->fetched);
        EXPECT_EQ(mock_.requests()[0].path, tagPath);
        EXPECT_EQ(readReleaseRecord()->tag, "1.3.5");
        EXPECT_EQ(size(managedRustDesk()), 1'100'000u);
    }
    // The refusal is decided from the listing: the prerelease has a fitting asset, but its address
    // is not even scripted, and the record of the pinned 1.3.5 has to survive.
    mock_.reset();
    mock_.script({{releasePath, testing::answer(200, R"({"tag_name":"1.5.0-rc1","prerelease":true,"assets":[)"
                                                     R"({"name":"rustdesk-1.5.0-x86_64.exe","browser_download_url":)"
                                                     R"("https://localhost:47443/dl/rc.exe"}]})")}});
    auto refused = downloadOfficialRustDesk();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "l'ultimo rilascio RustDesk 1.5.0-rc1 è una versione di prova");
    EXPECT_EQ(readReleaseRecord()->tag, "1.3.5");
}

// RustDesk runs from where its packer unpacks it, but a packer still at work runs from the managed
// copy: that file is set aside in the install folder and deleted at the restart, the new one
// takes its name, and the packer runs on.
TEST_F(Download, AManagedCopyARunningPackerHoldsIsSetAside) {
    DoublesOnPath doubles;
    // A test double plays the packer under the managed name. Windows lets the file of a running
    // program be renamed but not overwritten or deleted, which is the state this test needs.
    CopyFileW(widen(testing::doublesFolder() + "\\taskkill.exe").c_str(), widen(managedRustDesk()).c_str(), FALSE);
    std::optional<testing::HeldChild> packer;
    {
        // A child inherits the environment it is started with, so the variable is needed only
        // around the start and later processes do not sleep.
        ScopedEnv sleep("KALMERA_DOUBLE_RUSTDESK_SLEEP_MS", "60000");
        packer.emplace(managedRustDesk());
    }
    ASSERT_TRUE(*packer);
    // Waits up to 10 s (100 times 100 ms) for the double to note its run, so that the download
    // meets a program already running.
    for (int i = 0; i < 100 && doubles.runs().empty(); ++i) Sleep(100);
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/r.exe")}, {"/dl/r.exe", download(1'234'567)}});
    auto done = downloadOfficialRustDesk();
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(testing::readAll(managedRustDesk()), generatedBody(1'234'567));
    EXPECT_TRUE(packer->running());
    std::vector<std::string> aside;
    for (const auto& entry : folderEntries(installDir()))
        if (entry.name.starts_with("rustdesk.exe.") && entry.name.ends_with(".old")) aside.push_back(entry.path);
    ASSERT_EQ(aside.size(), 1u);
    const auto pending = testing::pendingDeletions();
    EXPECT_NE(std::find(pending.begin(), pending.end(), L"\\??\\" + widen(aside[0])), pending.end());
    EXPECT_EQ(readReleaseRecord()->tag, "1.4.0");
}

// A scanner that opens the download as its last byte lands and holds it, without letting it be
// deleted, for `ms`.
class HeldDownload {
public:
    HeldDownload(std::string path, int ms) : path_(std::move(path)), ms_(ms) {}
    // Waits out the hold, so once the object is gone the file is free again. It also has to happen
    // because destroying a thread that is still joinable ends the process.
    ~HeldDownload() {
        if (release_.joinable()) release_.join();
    }
    // The callback keeps a pointer to this object, which must therefore outlive the download it is
    // given to.
    DownloadProgress progress() {
        return [this](std::uint64_t received, std::optional<std::uint64_t> total) {
            // Without a known total there is no last byte to wait for, and nothing is held. A
            // joinable thread marks a hold already begun: a second call must not get past here,
            // since assigning over a joinable thread would end the process.
            if (!total || received < *total || release_.joinable()) return;
            // Opened within the callback itself, so the handle exists before the download can go
            // on to its rename. Delete sharing is left out, and that is what makes the rename fail
            // while the handle is open.
            HANDLE held = CreateFileW(widen(path_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            // The wait runs on its own thread so that the download carries on and meets the held
            // file; sleeping in the callback would only delay the transfer.
            release_ = std::thread([held, ms = ms_] {
                Sleep(ms);
                CloseHandle(held);
            });
        };
    }

private:
    std::string path_;
    int ms_;
    std::thread release_;
};

// Goes by name alone, so copies left by an earlier row would be counted too; the loop below
// deletes them at the end of each row.
std::vector<std::string> setAsideCopies() {
    std::vector<std::string> aside;
    for (const auto& entry : folderEntries(installDir()))
        if (entry.name.starts_with("rustdesk.exe.") && entry.name.ends_with(".old")) aside.push_back(entry.path);
    return aside;
}

// Setup goes on with the present copy, and its record, whenever the new one cannot stand in its place.
TEST_F(Download, ADownloadAScannerHoldsIsWaitedForAndNeverCostsThePresentCopy) {
    const ReleaseRecord old{"1.3.9", "rustdesk-1.3.9-x86_64.exe", "x86_64", sha256Hex(std::string(11, 'm'))};
    struct Case {
        const char* what;
        // 0 means no scanner: the download then gets an empty progress callback and the file is
        // never opened.
        int heldMs;
        const char* bound; // seconds the launcher waits for a held download
        bool packerRuns; // a packer running from the present copy, which may be renamed but not replaced
        bool replaced;
    } cases[] = {
        {"held for 2 s", 2000, "", false, true},
        {"held past the wait", 4000, "1", false, false},
        {"the present copy runs", 0, "", true, true},
        {"both", 4000, "1", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mock_.reset();
        DoublesOnPath doubles;
        CopyFileW(widen(testing::doublesFolder() + "\\taskkill.exe").c_str(), widen(managedRustDesk()).c_str(), FALSE);
        const std::string present = testing::readAll(managedRustDesk());
        // The digest is that of the double just copied, so the record truly describes the present
        // copy and only its tag, 1.3.9, calls for a download.
        ASSERT_TRUE(writeReleaseRecord({old.tag, old.asset, old.architecture, sha256Hex(present)}));
        std::optional<testing::HeldChild> packer;
        if (c.packerRuns) {
            ScopedEnv sleep("KALMERA_DOUBLE_RUSTDESK_SLEEP_MS", "60000");
            packer.emplace(managedRustDesk());
            for (int i = 0; i < 100 && doubles.runs().empty(); ++i) Sleep(100);
        }
        // The third row leaves an entry in this list, so a row that fails is compared with the
        // list as it stood and not with an empty one.
        const auto pendingBefore = testing::pendingDeletions();
        // A hold of 4000 ms outlasts the 1 s the launcher is told to wait, so the rename is given
        // up; in the first row the 2000 ms end within the wait and the rename goes through.
        ScopedEnv bound("KALMERA_TEST_HELD_DOWNLOAD_SECONDS", c.bound);
        mock_.script({{releasePath, releaseListing(mockBase + "/dl/r.exe")}, {"/dl/r.exe", download(1'234'567)}});
        // Declared outside the block because the scanner is destroyed at the block's end, which
        // waits out its hold; the checks and the clean-up after it then meet a file nobody holds.
        Expected<ManagedRelease> done = fail("not run");
        {
            HeldDownload scanner(temporary(), c.heldMs);
            done = downloadOfficialRustDesk(c.heldMs ? scanner.progress() : DownloadProgress{});
        }
        const auto aside = setAsideCopies();
        const auto pending = testing::pendingDeletions();
        if (c.replaced) {
            ASSERT_TRUE(done) << done.error().text;
            EXPECT_EQ(testing::readAll(managedRustDesk()), generatedBody(1'234'567));
            EXPECT_EQ(readReleaseRecord()->tag, "1.4.0");
            // Only the copy a packer runs from is set aside, and left to the restart.
            ASSERT_EQ(aside.size(), c.packerRuns ? 1u : 0u);
            if (c.packerRuns) {
                EXPECT_NE(std::find(pending.begin(), pending.end(), L"\\??\\" + widen(aside[0])), pending.end());
            }
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().text.rfind("rename " + temporary() + " " + managedRustDesk() + ": ", 0), 0u)
                << done.error().text;
            EXPECT_EQ(testing::readAll(managedRustDesk()), present);
            EXPECT_EQ(readReleaseRecord()->tag, old.tag);
            EXPECT_EQ(readReleaseRecord()->sha256, sha256Hex(present));
            // Matters most in the row with both: even where the running copy could be renamed
            // aside, a download that cannot take its place must leave that copy under its own name
            // and no .old file behind.
            EXPECT_EQ(aside, std::vector<std::string>{});
            EXPECT_EQ(pending, pendingBefore); // nothing left to the restart
            // Setup then succeeds with the copy it has.
            EXPECT_TRUE(prepareRustDesk(Status(std::unexpected(done.error()))));
        }
        // The packer goes first, as the file of a running program cannot be deleted, and the
        // set-aside copies below may include the one it runs from.
        packer.reset();
        for (const auto& file : aside) DeleteFileW(widen(file).c_str());
        DeleteFileW(widen(temporary()).c_str());
    }
}

TEST_F(Download, SmallOrMissingCopyIsReplaced) {
    // -1 stands for no file at all and 0 for an empty one. 1'000'000 bytes would pass as complete
    // by size, yet are replaced because they match no recorded digest.
    for (int existing : {-1, 0, 1'000'000}) {
        SCOPED_TRACE(existing);
        mock_.reset();
        if (existing >= 0)
            existingCopy(size_t(existing));
        else
            DeleteFileW(widen(managedRustDesk()).c_str());
        mock_.script(
            {{releasePath, releaseListing(mockBase + "/dl/rustdesk.exe")}, {"/dl/rustdesk.exe", download(1'234'567)}});
        auto done = downloadOfficialRustDesk();
        EXPECT_TRUE(done) << done.error().text;
        EXPECT_EQ(size(managedRustDesk()), 1'234'567u);
        EXPECT_FALSE(fileStatus(temporary()));
        auto requests = mock_.requests();
        EXPECT_EQ(requests.size(), 2u);
        // EXPECT does not stop the test, so a wrong count must leave the row here before the
        // entries are read by index.
        if (requests.size() != 2) continue;
        EXPECT_EQ(requests[0].path, releasePath);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].header("User-Agent"), "KALMERA-Assistenza-Remota/1.2.0");
        EXPECT_EQ(requests[1].header("User-Agent"), "KALMERA-Assistenza-Remota/1.2.0");
    }
}

// The listing gives no size here, so the fixed minimum decides: 1'000'000 bytes are taken and
// 999'999 are not.
TEST_F(Download, ExactlyTheThresholdIsCompleteOneByteLessIsNot) {
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/a.exe")}, {"/dl/a.exe", download(1'000'000)}});
    ASSERT_TRUE(downloadOfficialRustDesk());
    EXPECT_EQ(size(managedRustDesk()), 1'000'000u);

    existingCopy(10);
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/a.exe")}, {"/dl/a.exe", download(999'999)}});
    auto short_ = downloadOfficialRustDesk();
    ASSERT_FALSE(short_);
    EXPECT_EQ(short_.error().text, "download RustDesk incompleto");
    // This failure leaves the short file under its temporary name, unlike a mismatch with the
    // listed size or digest, after which the temporary file is gone.
    EXPECT_EQ(size(temporary()), 999'999u);
    EXPECT_EQ(testing::readAll(managedRustDesk()), std::string(10, 'm'));
}

// GitHub's limits say so in their headers; a bare 403 is a proxy or a filter refusing GitHub.
TEST_F(Download, RefusalsAndMissingClient) {
    auto refusal = [](int status, boost::json::object headers) {
        return boost::json::object{{"status", status}, {"body", "refused"}, {"headers", std::move(headers)}};
    };
    // A 429 is a rate limit by itself, while a 403 needs a header to say so: X-RateLimit-Remaining
    // at 0, or Retry-After. With 12 requests remaining it is a plain refusal. A 404 for the file,
    // or a listing without a fitting client, is neither.
    struct Case {
        boost::json::object routes;
        std::string expected;
        FailureKind kind;
    } cases[] = {
        {{{releasePath, refusal(403, {{"X-RateLimit-Remaining", "0"}})}},
         "servizio download RustDesk HTTP 403",
         FailureKind::RateLimited},
        {{{releasePath, refusal(403, {{"Retry-After", "60"}})}},
         "servizio download RustDesk HTTP 403",
         FailureKind::RateLimited},
        {{{releasePath, refusal(429, {})}}, "servizio download RustDesk HTTP 429", FailureKind::RateLimited},
        {{{releasePath, refusal(403, {{"X-RateLimit-Remaining", "12"}})}},
         "servizio download RustDesk HTTP 403",
         FailureKind::DownloadRefused},
        {{{releasePath, testing::answer(403, "blocked by the proxy")}},
         "servizio download RustDesk HTTP 403",
         FailureKind::DownloadRefused},
        {{{releasePath, releaseListing(mockBase + "/dl/blocked.exe")}, {"/dl/blocked.exe", refusal(403, {})}},
         "download RustDesk HTTP 403",
         FailureKind::DownloadRefused},
        {{{releasePath, releaseListing(mockBase + "/dl/missing.exe")}, {"/dl/missing.exe", testing::answer(404, "")}},
         "download RustDesk HTTP 404",
         FailureKind::Other},
        {{{releasePath,
           testing::answer(200, R"({"assets":[{"name":"rustdesk-x86_64.msi","browser_download_url":"u"}]})")}},
         "client RustDesk Windows x64 non trovato",
         FailureKind::Other},
        {{{releasePath, testing::answer(200, R"({"assets":[]})")}},
         "client RustDesk Windows x64 non trovato",
         FailureKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        existingCopy(5);
        mock_.script(c.routes);
        auto failed = downloadOfficialRustDesk();
        EXPECT_FALSE(failed);
        if (failed) continue;
        // The text also tells which request failed: "servizio download" is the release
        // information, "download" alone the file itself.
        EXPECT_EQ(failed.error().text, c.expected);
        EXPECT_EQ(failed.error().kind, c.kind);
        EXPECT_EQ(testing::readAll(managedRustDesk()), std::string(5, 'm'));
    }
    mock_.script({{releasePath, testing::answer(200, "not json")}});
    auto undecodable = downloadOfficialRustDesk();
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().text.rfind("json: ", 0), 0u);
}

// An http address is refused both when the listing gives it and when an https address redirects to
// it. The request counts show how far each got: 1 is the listing alone, 2 adds the https address
// that answered 302.
TEST_F(Download, PlainHttpIsNeverFetched) {
    mock_.script({{releasePath, releaseListing("http://localhost:47443/dl/a.exe")}});
    auto direct = downloadOfficialRustDesk();
    ASSERT_FALSE(direct);
    EXPECT_NE(direct.error().text.find("http://localhost:47443/dl/a.exe"), std::string::npos) << direct.error().text;
    EXPECT_EQ(mock_.requests().size(), 1u);

    mock_.reset();
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/a.exe")},
                  {"/dl/a.exe", {{"status", 302}, {"headers", {{"Location", "http://localhost:47443/dl/b.exe"}}}}}});
    auto redirected = downloadOfficialRustDesk();
    ASSERT_FALSE(redirected);
    EXPECT_NE(redirected.error().text.find("only https"), std::string::npos) << redirected.error().text;
    EXPECT_EQ(mock_.requests().size(), 2u);
}

TEST_F(Download, SteadyTransferLongerThanTheRequestDeadlineSucceeds) {
    // Real time: 3 MB at 60 KB/s lasts 50 s, past the 45 s that bound the release information.
    existingCopy(7);
    mock_.script(
        {{releasePath, releaseListing(mockBase + "/dl/slow.exe")}, {"/dl/slow.exe", download(3'000'000, 60'000)}});
    // The body is thus bounded by its pauses and by a total time, as the next test sets them, and
    // the default total has to lie above 50 s.
    auto slow = downloadOfficialRustDesk();
    ASSERT_TRUE(slow) << slow.error().text;
    EXPECT_EQ(size(managedRustDesk()), 3'000'000u);
}

TEST_F(Download, StallFailsWithTheTimeoutAndKeepsTheManagedCopy) {
    // The mock pauses for 10 s after 500'000 bytes, well past this bound of 3 s.
    ScopedEnv idle("KALMERA_TEST_DOWNLOAD_IDLE_SECONDS", "3");
    existingCopy(7);
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/stall.exe")},
                  {"/dl/stall.exe", {{"status", 200}, {"size", 1'500'000}, {"stall_after", 500'000}, {"stall", 10}}}});
    auto stalled = downloadOfficialRustDesk();
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().text, "GET " + mockBase + "/dl/stall.exe: timed out after 3 s");
    EXPECT_EQ(testing::readAll(managedRustDesk()), std::string(7, 'm'));

    // Steady bytes do not hold a download past its total bound.
    ScopedEnv total("KALMERA_TEST_DOWNLOAD_TOTAL_SECONDS", "4");
    // 1'500'000 bytes at 150'000 a second would take 10 s, past the 4 s total. The 3 s idle bound
    // is still set, so the number in the message tells which of the two ended the transfer.
    mock_.script(
        {{releasePath, releaseListing(mockBase + "/dl/slow.exe")}, {"/dl/slow.exe", download(1'500'000, 150'000)}});
    auto tooLong = downloadOfficialRustDesk();
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().text, "GET " + mockBase + "/dl/slow.exe: timed out after 4 s");
    EXPECT_EQ(testing::readAll(managedRustDesk()), std::string(7, 'm'));
}

TEST_F(Download, ListedSizeAndDigestProveTheBytes) {
    const size_t n = 1'200'000;
    const std::string digest = sha256Hex(generatedBody(n)), other = sha256Hex("other");
    std::string upper = digest;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string address = mockBase + "/dl/r.exe";
    // Too few bytes are reported as "incompleto", too many or wrong ones as "non valido". The cut
    // chunked body fails on both length and digest and must be reported as incomplete. In the last
    // row the answer would run to 1 TiB, so it has to be dropped once it passes the listed size,
    // not measured at its end.
    struct Case {
        const char* name;
        boost::json::object extra;
        boost::json::object body;
        const char* error; // nullptr: the download is taken
    } cases[] = {
        {"digest matches", {{"digest", "sha256:" + digest}, {"size", n}}, download(n), nullptr},
        {"upper-case digest", {{"digest", "sha256:" + upper}}, download(n), nullptr},
        {"null digest and size", {{"digest", nullptr}, {"size", nullptr}}, download(n), nullptr},
        {"another algorithm is not checked", {{"digest", "sha512:" + other + other}}, download(n), nullptr},
        {"digest mismatch", {{"digest", "sha256:" + other}}, download(n), "download RustDesk non valido"},
        // Shorter than the release lists it: a transfer cut short, not a wrong file.
        {"shorter than the listed size", {{"size", n + 1}}, download(n), "download RustDesk incompleto"},
        {"cut chunked body",
         {{"digest", "sha256:" + digest}, {"size", n}},
         {{"status", 200}, {"size", n}, {"chunked", true}, {"cut_after", 600'000}},
         "download RustDesk incompleto"},
        {"longer than the listed size", {{"size", n - 1}}, download(n), "download RustDesk non valido"},
        {"endless body past the listed size",
         {{"size", n}},
         download(std::int64_t(1) << 40),
         "download RustDesk non valido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row that succeeds leaves a copy matching its record, which the next row would keep
        // without fetching; these 5 bytes force a download each time.
        existingCopy(5);
        mock_.script({{releasePath, releaseListing(address, c.extra)}, {"/dl/r.exe", c.body}});
        auto done = downloadOfficialRustDesk();
        if (!c.error) {
            EXPECT_TRUE(done) << done.error().text;
            EXPECT_EQ(testing::readAll(managedRustDesk()), generatedBody(n));
        } else {
            EXPECT_FALSE(done);
            if (done) continue;
            EXPECT_EQ(done.error().text, c.error);
            EXPECT_EQ(testing::readAll(managedRustDesk()), std::string(5, 'm'));
        }
        // Holds for both outcomes: a good file was renamed into place, a rejected one deleted.
        EXPECT_FALSE(fileStatus(temporary()));
    }
}

TEST_F(Download, EndlessAnswersAreRefused) {
    existingCopy(5);
    // No size listed: 256 MiB is the most any client may be.
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/endless.exe")},
                  {"/dl/endless.exe", download(std::int64_t(1) << 40)}});
    auto endless = downloadOfficialRustDesk();
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().text, "download RustDesk non valido");
    EXPECT_FALSE(fileStatus(temporary()));

    // The release information is held in memory: 8 MiB at most.
    mock_.script({{releasePath, download(std::int64_t(1) << 40)}});
    // Here the listing itself is the endless answer. The error is about size and not a "json: "
    // one, so reading stops at the limit before anything is decoded.
    auto info = downloadOfficialRustDesk();
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text, "informazioni sul rilascio RustDesk troppo grandi");
    EXPECT_EQ(testing::readAll(managedRustDesk()), std::string(5, 'm'));
}

TEST_F(Download, ProgressCountsUpToTheTotal) {
    const size_t n = 1'300'000;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed);
        seen.clear();
        // Without this the second round would find the first round's copy matching its record,
        // fetch nothing and report no progress.
        DeleteFileW(widen(managedRustDesk()).c_str());
        boost::json::object extra;
        if (listed) extra["size"] = n;
        boost::json::object body = download(n);
        if (!listed) body["chunked"] = true; // no Content-Length either: the total is unknown
        mock_.script({{releasePath, releaseListing(mockBase + "/dl/p.exe", extra)}, {"/dl/p.exe", body}});
        EXPECT_TRUE(downloadOfficialRustDesk(
            [&](std::uint64_t got, std::optional<std::uint64_t> total) { seen.emplace_back(got, total); }));
        EXPECT_GT(seen.size(), 1u);
        if (seen.empty()) continue;
        // Strictly rising, so no call repeats a count, and the last one equals the full size.
        // HeldDownload and the stop on the last byte depend on that final call.
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].first, seen[i - 1].first);
        EXPECT_EQ(seen.back().first, n);
        EXPECT_EQ(seen.back().second, listed ? std::optional<std::uint64_t>(n) : std::nullopt);
    }
}

TEST_F(Download, BodyCutMidwayLeavesTheManagedCopyAlone) {
    existingCopy(9);
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/cut.exe")},
                  {"/dl/cut.exe", {{"status", 200}, {"size", 2'000'000}, {"cut_after", 500'000}}}});
    auto cut = downloadOfficialRustDesk();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text.rfind("GET " + mockBase + "/dl/cut.exe: ", 0), 0u) << cut.error().text;
    // An upper bound, because how much of the 500'000 bytes reached the file before the break is
    // not fixed; a missing file, which reads as 0, passes too.
    EXPECT_LE(size(temporary()), 500'000u);
    EXPECT_EQ(testing::readAll(managedRustDesk()), std::string(9, 'm'));
}

TEST_F(Download, RenameBlockedByAnOpenCopyReportsTheFileError) {
    existingCopy(11);
    // A running RustDesk holds its file open without letting it be deleted or replaced.
    HANDLE running = CreateFileW(widen(managedRustDesk()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE);
    // With only read sharing granted, the present copy can be neither replaced nor renamed aside,
    // unlike one that is merely running. The download itself is complete and fails at the last
    // step.
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/a.exe")}, {"/dl/a.exe", download(1'050'000)}});
    auto blocked = downloadOfficialRustDesk();
    // Closed before the next ASSERT, which returns from the test when it fails and would leave the
    // handle open on a file in the temporary folder.
    CloseHandle(running);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text.rfind("rename " + temporary() + " " + managedRustDesk() + ": ", 0), 0u)
        << blocked.error().text;
    EXPECT_EQ(testing::readAll(managedRustDesk()), std::string(11, 'm'));
    // The finished download stays under its temporary name when only the rename failed.
    EXPECT_EQ(size(temporary()), 1'050'000u);
}

TEST_F(Download, AbandonedTransferLeavesNoFileAndTheCopyAsItWas) {
    existingCopy(11);
    // At 300'000 bytes a second the transfer would last 10 s, so a stop asked for just past
    // 200'000 bytes finds it well under way.
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/a.exe")}, {"/dl/a.exe", download(3'000'000, 300'000)}});
    std::stop_source abandon;
    auto abandoned = downloadOfficialRustDesk(
        [&](std::uint64_t got, std::optional<std::uint64_t>) {
            if (got > 200'000) abandon.request_stop();
        },
        abandon.get_token());
    ASSERT_FALSE(abandoned);
    EXPECT_EQ(abandoned.error().text, "download RustDesk interrotto");
    EXPECT_FALSE(fileStatus(temporary()));
    EXPECT_EQ(testing::readAll(managedRustDesk()), std::string(11, 'm'));
}

// A stop while the release information or the download's headers are awaited ends the wait at
// once, not at the request's own 45-second deadline; and a stop after the last read keeps the
// finished file out of place.
TEST_F(Download, AStopEndsEveryWaitAndNothingMovesIntoPlace) {
    // Answers only after 40 s: short of the 45 s deadline, so no timeout can end the wait, and far
    // beyond the 10 s allowed below, so the stop has to.
    const boost::json::object silent{{"status", 200}, {"delay", 40}, {"body", "{}"}};
    struct Case {
        const char* name;
        std::map<std::string, boost::json::object> routes;
        bool stopOnLastByte;
    };
    const std::vector<Case> cases = {
        {"release information", {{releasePath, silent}}, false},
        {"download's headers", {{releasePath, releaseListing(mockBase + "/dl/s.exe")}, {"/dl/s.exe", silent}}, false},
        {"after the last read",
         {{releasePath, releaseListing(mockBase + "/dl/w.exe")}, {"/dl/w.exe", download(1'200'000)}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        existingCopy(11);
        boost::json::object routes;
        for (const auto& [path, route] : c.routes) routes[path] = route;
        mock_.script(routes);
        std::stop_source abandon;
        // Asks for the stop after 1 s, when the request is already waiting; in the last-byte row
        // it does nothing and the progress callback asks instead. Declared after abandon, the
        // thread is joined before the stop source it uses is destroyed.
        std::jthread stopper([&] {
            if (!c.stopOnLastByte) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                abandon.request_stop();
            }
        });
        const auto started = std::chrono::steady_clock::now();
        auto stopped = downloadOfficialRustDesk(
            [&](std::uint64_t got, std::optional<std::uint64_t> total) {
                // Asked for during the report of the last byte, the stop can no longer cut the
                // transfer short; it has to be noticed between the last read and the rename.
                if (c.stopOnLastByte && total && got >= *total) abandon.request_stop();
            },
            abandon.get_token());
        ASSERT_FALSE(stopped);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        // The two stops end differently: after the last read the download gives its own message,
        // while a stopped wait gives the request's error, which ends in ": stopped".
        if (c.stopOnLastByte)
            EXPECT_EQ(stopped.error().text, "download RustDesk interrotto");
        else
            EXPECT_TRUE(stopped.error().text.ends_with(": stopped")) << stopped.error().text;
        EXPECT_FALSE(fileStatus(temporary()));
        EXPECT_EQ(testing::readAll(managedRustDesk()), std::string(11, 'm'));
    }
}

// The elevated setup prepares RustDesk; the user's configuration is the user's run's to write.
class Prepare : public Download {
protected:
    // A separately installed RustDesk is looked for where the variables say.
    Prepare()
        : variable_("ProgramFiles", dir_ / "pf"), pf86_("ProgramFiles(x86)", dir_ / "pf86"),
          local_("LOCALAPPDATA", dir_ / "local") {
        // Each test starts with neither a managed copy nor a configuration file, so what it finds
        // afterwards comes from that test.
        DeleteFileW(widen(managedRustDesk()).c_str());
        DeleteFileW(widen(rustDeskConfigFile()).c_str());
        // Downloads in these tests fail at the release information, so prepareRustDesk is judged
        // by what is already on disk.
        mock_.script({{releasePath, testing::answer(503, "")}});
    }
    ScopedEnv variable_, pf86_, local_;
    DoublesOnPath doubles_{{"powershell"}}; // and no RustDesk on the search path
    // Must come after doubles_, which puts its folder first on the search path: cutting at the
    // first semicolon then leaves that folder alone. "C:\doubles;C:\Windows" becomes "C:\doubles",
    // so nothing installed on the PC can be found by accident.
    ScopedEnv noSystemPath_{"PATH", environmentVariable("PATH").substr(0, environmentVariable("PATH").find(';'))};
};

TEST_F(Prepare, FailedDownloadButRustDeskInstalledSucceedsAndWritesNoConfiguration) {
    (void)createFolders(dir_ / "pf\\RustDesk");
    // Two bytes are enough: the installed program is looked for by its presence, not by its size
    // or contents.
    testing::writeAll(dir_ / "pf\\RustDesk\\RustDesk.exe", "MZ");
    ASSERT_TRUE(prepareRustDesk(statusOf(downloadOfficialRustDesk())));
    EXPECT_FALSE(fileStatus(rustDeskConfigFile()));
    EXPECT_TRUE(doubles_.runs().empty()); // RustDesk's shortcuts are the setup's to remove, once
}

TEST_F(Prepare, TruncatedManagedCopyCountsAsFound) {
    // Half of what a download must reach, and without a record. A new download would replace it,
    // but once that has failed an existing file is enough for setup to go on.
    existingCopy(500'000);
    ASSERT_TRUE(prepareRustDesk(statusOf(downloadOfficialRustDesk())));
}

TEST_F(Prepare, NothingAnywhereWrapsTheDownloadError) {
    auto prepared = prepareRustDesk(statusOf(downloadOfficialRustDesk()));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().text,
              "impossibile preparare il componente di assistenza: servizio download RustDesk HTTP 503");
    // An ASSERT, because the next line reads through the cause. The wrapped text already includes
    // the download's message; the cause keeps the original error by itself.
    ASSERT_TRUE(prepared.error().cause);
    EXPECT_EQ(prepared.error().cause->text, "servizio download RustDesk HTTP 503");
    EXPECT_TRUE(doubles_.runs().empty());
}

} // namespace
} // namespace kalmera
