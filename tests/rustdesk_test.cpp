#include "core/layout.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "core/run_log.h"
#include "rustdesk/config.h"
#include "rustdesk/id.h"
#include "rustdesk/instances.h"
#include "rustdesk/locate.h"
#include "rustdesk/online.h"
#include "rustdesk/reachability.h"
#include "rustdesk/registration.h"
#include "rustdesk/started_record.h"
#include "rustdesk/warm_up.h"
#include "support.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace kalmera {
namespace {

using testing::DoublesOnPath;
using testing::ScopedEnv;
using testing::TempDir;

void touch(const std::string& path) {
    size_t cut = path.find_last_of('\\');
    std::string folder = path.substr(0, cut);
    for (size_t i = 3; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '\\') CreateDirectoryW(widen(folder.substr(0, i)).c_str(), nullptr);
    testing::writeAll(path, "MZ");
}

// Every variable the search reads points into a fresh folder; the current folder too.
class LocateTest : public ::testing::Test {
protected:
    LocateTest()
        : install_("KALMERA_TEST_PROGRAM_FILES", dir_ / "pf"), pf_("ProgramFiles", dir_ / "pf"),
          pf86_("ProgramFiles(x86)", dir_ / "pf86"), local_("LOCALAPPDATA", dir_ / "local"),
          path_("PATH", dir_ / "bin"), ext_("PATHEXT", ".COM;.EXE") {
        GetCurrentDirectoryW(MAX_PATH, oldCwd_);
        CreateDirectoryW(widen(dir_ / "cwd").c_str(), nullptr);
        SetCurrentDirectoryW(widen(dir_ / "cwd").c_str());
    }
    ~LocateTest() override { SetCurrentDirectoryW(oldCwd_); }

    TempDir dir_;
    ScopedEnv install_, pf_, pf86_, local_, path_, ext_;
    wchar_t oldCwd_[MAX_PATH];
};

TEST_F(LocateTest, NothingAnywhereGivesTheEmptyText) {
    EXPECT_EQ(findExistingRustDesk(), "");
    EXPECT_EQ(remoteBinary(), "");
}

TEST_F(LocateTest, ManagedCopyOfAnySizeWins) {
    touch(dir_ / "pf\\RustDesk\\RustDesk.exe");
    CreateDirectoryW(widen(dir_ / "pf\\KALMERA").c_str(), nullptr);
    CreateDirectoryW(widen(dir_ / "pf\\KALMERA\\Assistenza Remota").c_str(), nullptr);
    testing::writeAll(managedRustDesk(), ""); // truncated to nothing: still usable
    EXPECT_EQ(remoteBinary(), managedRustDesk());
    EXPECT_EQ(findExistingRustDesk(), managedRustDesk());
}

TEST_F(LocateTest, FolderNamedLikeTheManagedCopyIsSkipped) {
    touch(dir_ / "pf86\\RustDesk\\rustdesk.exe");
    touch(dir_ / "pf\\KALMERA\\Assistenza Remota\\placeholder");
    CreateDirectoryW(widen(managedRustDesk()).c_str(), nullptr);
    EXPECT_EQ(remoteBinary(), dir_ / "pf86\\RustDesk\\RustDesk.exe");
}

TEST_F(LocateTest, OnlyTheX86InstallGivesEntryFiveInTheListsLetterCase) {
    touch(dir_ / "pf86\\RustDesk\\rustdesk.exe");
    EXPECT_EQ(findExistingRustDesk(), dir_ / "pf86\\RustDesk\\RustDesk.exe");
}

TEST_F(LocateTest, UnsetProgramFilesSkipsItsEntries) {
    ScopedEnv unset("ProgramFiles", std::nullopt);
    touch(dir_ / "local\\Programs\\RustDesk\\rustdesk.exe");
    EXPECT_EQ(findExistingRustDesk(), dir_ / "local\\Programs\\RustDesk\\RustDesk.exe");
}

TEST_F(LocateTest, SearchPathEntryComesBeforeProgramFiles) {
    touch(dir_ / "pf\\RustDesk\\RustDesk.exe");
    touch(dir_ / "bin\\rustdesk.exe");
    EXPECT_EQ(findExistingRustDesk(), dir_ / "bin\\rustdesk.exe");
}

TEST_F(LocateTest, CurrentFolderAndRelativeEntriesAreNeverUsed) {
    touch(dir_ / "cwd\\rustdesk.exe");
    touch(dir_ / "cwd\\rel\\rustdesk.exe");
    ScopedEnv relative("PATH", "rel");
    EXPECT_EQ(findExistingRustDesk(), "");
    EXPECT_EQ(remoteBinary(), "");
}

// Where Wine keeps the files that only an installed RustDesk or nobody reads.
const std::vector<std::string> notTheUsersFiles = {
    "C:\\ProgramData\\RustDesk\\config\\RustDesk2.toml",
    "C:\\Windows\\ServiceProfiles\\LocalService\\AppData\\Roaming\\RustDesk\\config\\RustDesk2.toml",
    "C:\\Windows\\System32\\config\\systemprofile\\AppData\\Roaming\\RustDesk\\config\\RustDesk2.toml",
};

// The user's own file lies in this run's Wine prefix; each test leaves it as it found it. The
// folder starts without RustDesk's own record too, which a RustDesk double that registered with
// a server may have left.
class ConfigTest : public ::testing::Test {
protected:
    ConfigTest() {
        DeleteFileW(widen(user_).c_str());
        DeleteFileW(widen(parentFolder(user_) + "\\RustDesk.toml").c_str());
    }
    ~ConfigTest() override { DeleteFileW(widen(user_).c_str()); }
    const std::string user_ = rustDeskConfigFile();
};

TEST_F(ConfigTest, WritesTheExactBytesToTheUsersOwnFileOnly) {
    for (const auto& other : notTheUsersFiles) DeleteFileW(widen(other).c_str());
    // A variable is the user's to set; the roaming folder is the one Windows keeps for the user.
    TempDir elsewhere;
    ScopedEnv appData("APPDATA", elsewhere.path());
    ASSERT_TRUE(configureRustDesk("rd.example.org", "KEY+/="));
    const std::string expected =
        "rendezvous_server = 'rd.example.org:21116'\r\nnat_type = 1\r\nserial = 0\r\n\r\n[options]\r\n"
        "custom-rendezvous-server = 'rd.example.org'\r\nrelay-server = 'rd.example.org'\r\nkey = 'KEY+/='\r\n";
    EXPECT_TRUE(user_.ends_with("\\AppData\\Roaming\\RustDesk\\config\\RustDesk2.toml")) << user_;
    EXPECT_EQ(testing::readAll(user_), expected);
    EXPECT_EQ(expected.size(), 129 + 3 * std::string("rd.example.org").size() + 6);
    for (const auto& other : notTheUsersFiles) EXPECT_FALSE(fileStatus(other)) << other;
    EXPECT_FALSE(fileStatus(elsewhere / "RustDesk"));
}

TEST_F(ConfigTest, EmptyValuesTakeTheDefaultsEachOnItsOwn) {
    ASSERT_TRUE(configureRustDesk("", ""));
    EXPECT_EQ(testing::readAll(user_),
              rustDeskConfigContent(settings::defaultRendezvousHost, settings::defaultServerKey));
    ASSERT_TRUE(configureRustDesk("", "given"));
    EXPECT_EQ(testing::readAll(user_), rustDeskConfigContent(settings::defaultRendezvousHost, "given"));
    ASSERT_TRUE(configureRustDesk("host", ""));
    EXPECT_EQ(testing::readAll(user_), rustDeskConfigContent("host", settings::defaultServerKey));
}

TEST_F(ConfigTest, ASecondCallReplacesEverything) {
    ASSERT_TRUE(configureRustDesk("a-very-long-host-name.example.org:4000", "first-key-that-is-long"));
    ASSERT_TRUE(configureRustDesk("h", "k"));
    EXPECT_EQ(testing::readAll(user_), rustDeskConfigContent("h", "k"));
}

// RustDesk uses relay-server as written and cannot reach a bracketed address without a port.
TEST(ConfigContent, PortsThatRustDeskReadsAsMeant) {
    // The log names the ports RustDesk then uses: its defaults where the file names none.
    struct Case {
        std::string host, rendezvous, custom, relay, logged;
    } cases[] = {
        {"rd.example.com", "rd.example.com:21116", "rd.example.com", "rd.example.com",
         "rendezvous rd.example.com:21116, relay rd.example.com:21117"},
        {"10.0.0.1", "10.0.0.1:21116", "10.0.0.1", "10.0.0.1", "rendezvous 10.0.0.1:21116, relay 10.0.0.1:21117"},
        {"rd.example.com:21200", "rd.example.com:21200", "rd.example.com:21200", "rd.example.com:21201",
         "rendezvous rd.example.com:21200, relay rd.example.com:21201"},
        {"10.0.0.1:9", "10.0.0.1:9", "10.0.0.1:9", "10.0.0.1:10", "rendezvous 10.0.0.1:9, relay 10.0.0.1:10"},
        {"[2001:db8::1]", "[2001:db8::1]:21116", "[2001:db8::1]:21116", "[2001:db8::1]:21117",
         "rendezvous [2001:db8::1]:21116, relay [2001:db8::1]:21117"},
        {"[2001:db8::1]:4000", "[2001:db8::1]:4000", "[2001:db8::1]:4000", "[2001:db8::1]:4001",
         "rendezvous [2001:db8::1]:4000, relay [2001:db8::1]:4001"},
    };
    for (const auto& c : cases) {
        std::string expected = "rendezvous_server = '" + c.rendezvous + "'\r\n";
        expected += "nat_type = 1\r\nserial = 0\r\n\r\n[options]\r\n";
        expected += "custom-rendezvous-server = '" + c.custom + "'\r\n";
        expected += "relay-server = '" + c.relay + "'\r\nkey = 'K'\r\n";
        EXPECT_EQ(rustDeskConfigContent(c.host, "K"), expected) << c.host;
        EXPECT_EQ(configuredServers(c.host), c.logged);
    }
}

TEST(ConfigValues, OnlyHostsAndKeysThatCannotBreakTheFile) {
    const std::string label63(63, 'a'), name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    struct Case {
        std::string host;
        bool valid;
    } hosts[] = {
        {"rd.example.net", true},
        {"rd-1.Example.NET:21116", true},
        {"10.0.0.1", true},
        {"10.0.0.1:65534", true},
        {"[2001:db8::1]", true},
        {"[::ffff:10.0.0.1]:21116", true},
        {"h", true},
        {name253, true},
        {label63 + ".x", true},
        {name253 + "c", false},
        {label63 + "a.x", false},
        {"", false},
        {"rd.example.net\n", false},
        {"rd.example.net\r\n", false},
        {"rd'.example.net", false},
        {"rd example.net", false},
        {"a..b", false},
        {".a", false},
        {"a.", false},
        {"h:0", false},
        {"h:65536", false},
        {"h:", false},
        {"h:1:2", false},
        {"h:+1", false},
        {"[2001:db8::1", false},
        {"[]", false},
        {"[::1]x", false},
        {"::1", false},
        {"[g::1]", false},
        {"ex\xC3\xA0mple.net", false},
        {"rd_1.example.net", false},
        {"10.0.0.1:65535", false},
    };
    for (const auto& c : hosts) EXPECT_EQ(isValidRendezvousHost(c.host), c.valid) << c.host;

    struct KeyCase {
        std::string key;
        bool valid;
    } keys[] = {
        {"pnfDe0ArsZ4jBPsAf80HqBBNQna5ag09Zhlfo02lWoY=", true},
        {"a-b_c+d/e=", true},
        {std::string(1024, 'k'), true},
        {std::string(1025, 'k'), false},
        {"", false},
        {"K'\r\nallow-remote-config-modification = 'Y", false},
        {"key\n", false},
        {"ke y", false},
        {"key'", false},
        {"k\xE2\x80\x99", false},
    };
    for (const auto& c : keys) EXPECT_EQ(isValidServerKey(c.key), c.valid) << c.key;
}

TEST_F(ConfigTest, RefusedValuesWriteNothing) {
    const std::pair<std::string, std::string> refused[] = {
        {"rd.example.net", "K'\r\nallow-remote-config-modification = 'Y"},
        {"rd.example.net\n", "key"},
    };
    for (const auto& [host, key] : refused) {
        SCOPED_TRACE(host + " / " + key);
        auto result = configureRustDesk(host, key);
        EXPECT_FALSE(result);
        if (result) continue;
        EXPECT_EQ(result.error().text, "configurazione del servizio remoto non valida: host o chiave non ammessi");
        EXPECT_FALSE(fileStatus(user_));
    }
}

TEST_F(ConfigTest, ConcurrentCallsLeaveOneCompleteContent) {
    std::set<std::string> possible;
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i) {
        std::string host = "host-" + std::to_string(i);
        for (int label = 0; label < i; ++label) host += ".xxxxxxxxxx";
        std::string key = "key-" + std::to_string(i);
        possible.insert(rustDeskConfigContent(host, key));
        threads.emplace_back([host, key] { (void)configureRustDesk(host, key); });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(possible.count(testing::readAll(user_)));
}

TEST_F(ConfigTest, HeldWritesWaitAndNeverLeaveACutFile) {
    // What the end of the interface's lifetime takes before ending the process.
    auto held = holdConfigurationWrites(std::chrono::seconds(30));
    std::thread writer([] { (void)configureRustDesk("held.example.net", "key"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fileStatus(user_));
    held.unlock();
    writer.join();
    EXPECT_EQ(testing::readAll(user_), rustDeskConfigContent("held.example.net", "key"));
}

TEST(IdPattern, PicksTheFirstLineOfOnlyDigits) {
    struct Case {
        const char* output;
        const char* id;
    } cases[] = {
        {"123456789\r\n", "123456789"},
        {"starting\n987654321\n111111111\n", "987654321"},
        {"\n\n  \t123456 \t\r\n\n", "123456"},
        {"\f123456\f", "123456"},
        {"ID: 123456789\n", ""},
        {"123 456 789\n", ""},
        {"123456789012345678901\n", ""},
        {"12345\n", ""},
        {"12345678901234567890\n", "12345678901234567890"},
        {"\v123456\n", ""},
        {"١٢٣٤٥٦\n", ""},
        {"", ""},
        {"123456\rtext\n", ""}, // only a line feed ends a line
        {"text\n\n  123456\n", "123456"},
        {"x 123456\n654321\n", "654321"},
        {"1234567890123456789012\n123456", "123456"},
        {"123456 x\n  \n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rustDeskIDFromOutput(c.output), c.id) << "output: " << c.output;
}

TEST(RustDeskId, FoundAtTheThirdAttemptAfterExactlyTwoPauses) {
    DoublesOnPath doubles;
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", "  555666777\r\n");
    ScopedEnv from("KALMERA_DOUBLE_RUSTDESK_OUTPUT_FROM_RUN", "3");
    int pauses = 0;
    EXPECT_EQ(rustDeskID(testing::doublesFolder() + "\\rustdesk.exe", [&] { ++pauses; }), "555666777");
    EXPECT_EQ(pauses, 2);
    auto runs = doubles.runs();
    ASSERT_EQ(runs.size(), 3u);
    for (const auto& run : runs) {
        EXPECT_EQ(run.args, std::vector<std::string>{"--get-id"});
        EXPECT_EQ(run.show, unsigned(SW_HIDE));
        EXPECT_TRUE(run.flags & STARTF_USESHOWWINDOW);
    }
}

TEST(RustDeskId, IdOnTheErrorStreamCounts) {
    DoublesOnPath doubles;
    ScopedEnv err("KALMERA_DOUBLE_RUSTDESK_STDERR", "123123123\n");
    ScopedEnv code("KALMERA_DOUBLE_RUSTDESK_EXIT", "1");
    int pauses = 0;
    EXPECT_EQ(rustDeskID(testing::doublesFolder() + "\\rustdesk.exe", [&] { ++pauses; }), "123123123");
    EXPECT_EQ(pauses, 0);
}

TEST(RustDeskId, MissingExecutableGivesNothingAfterSixPauses) {
    int pauses = 0;
    EXPECT_EQ(rustDeskID("C:\\nowhere\\rustdesk.exe", [&] { ++pauses; }), "");
    EXPECT_EQ(pauses, 6);
}

TEST(RustDeskId, RealPausesLastOneSecondEach) {
    DoublesOnPath doubles;
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", "424242424\n");
    ScopedEnv from("KALMERA_DOUBLE_RUSTDESK_OUTPUT_FROM_RUN", "2");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(rustDeskID(testing::doublesFolder() + "\\rustdesk.exe"), "424242424");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(950));
}

// As the released RustDesk prints it: the ID comes from the unpacked program after the
// started exe has ended.
TEST(RustDeskId, IdPrintedAfterThePackerEndedIsRead) {
    DoublesOnPath doubles;
    ScopedEnv packed("KALMERA_DOUBLE_RUSTDESK_PACKED", "1");
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", "123456789\n");
    int pauses = 0;
    EXPECT_EQ(rustDeskID(testing::doublesFolder() + "\\rustdesk.exe", [&] { ++pauses; }), "123456789");
    EXPECT_EQ(pauses, 0);
    auto runs = doubles.runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].program, "RUSTDESK");
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"--get-id"});
    EXPECT_EQ(runs[0].show, unsigned(SW_HIDE));
}

TEST(RustDeskId, AnIdLineEndsTheQueryWhileTheOutputStaysOpen) {
    DoublesOnPath doubles;
    ScopedEnv packed("KALMERA_DOUBLE_RUSTDESK_PACKED", "1");
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", "555444333\r\n");
    ScopedEnv sleep("KALMERA_DOUBLE_RUSTDESK_SLEEP_MS", "600000");
    int pauses = 0;
    EXPECT_EQ(rustDeskID(testing::doublesFolder() + "\\rustdesk.exe", [&] { ++pauses; }), "555444333");
    EXPECT_EQ(pauses, 0);
    auto inner = doubles.awaitUnpackedRuns("RUSTDESK");
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_TRUE(testing::isRunning(inner[0].pid));
    testing::endProcess(inner[0].pid);
}

// A line still arriving is not yet an ID: "555666" is only the start of "555666777".
TEST(RustDeskId, DigitsStillArrivingAreNotTakenForTheId) {
    DoublesOnPath doubles;
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", "555666777\r\n");
    ScopedEnv drip("KALMERA_DOUBLE_RUSTDESK_DRIP_MS", "40");
    int pauses = 0;
    EXPECT_EQ(rustDeskID(testing::doublesFolder() + "\\rustdesk.exe", [&] { ++pauses; }), "555666777");
    EXPECT_EQ(pauses, 0);
}

// No line end yet, so no ID while it runs: the run's time limit ends it, then its output counts whole.
TEST(RustDeskId, AHungRunIsEndedAndWhatItPrintedIsSearched) {
    DoublesOnPath doubles;
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", "777888999");
    ScopedEnv sleep("KALMERA_DOUBLE_RUSTDESK_SLEEP_MS", "600000");
    int pauses = 0;
    EXPECT_EQ(rustDeskID(testing::doublesFolder() + "\\rustdesk.exe", [&] { ++pauses; }), "777888999");
    EXPECT_EQ(pauses, 0);
    auto runs = doubles.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(testing::isRunning(runs[0].pid));
}

std::vector<std::wstring> namesIn(const std::string& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(widen(folder)))
        names.push_back(entry.path().filename().wstring());
    return names;
}

// Holds the file open without sharing on a thread of its own, as a scanner would, for `ms`.
std::thread holdFor(const std::string& path, int ms) {
    HANDLE held = CreateFileW(widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    return std::thread([held, ms] {
        Sleep(ms);
        CloseHandle(held);
    });
}

TEST_F(ConfigTest, AShortHoldOnTheFileRustDeskReadsIsWaitedOut) {
    const std::string& user = user_;
    std::thread holder = holdFor(user, 2000);
    ASSERT_TRUE(configureRustDesk("after.example.net", "k"));
    holder.join();
    EXPECT_EQ(testing::readAll(user), rustDeskConfigContent("after.example.net", "k"));
    EXPECT_EQ(namesIn(parentFolder(user)), std::vector<std::wstring>{L"RustDesk2.toml"});
}

TEST_F(ConfigTest, AHoldPastTheRetryFailsAndLeavesTheOldFileWhole) {
    const std::string& user = user_;
    ASSERT_TRUE(configureRustDesk("old.example.net", "k"));
    std::thread holder = holdFor(user, 8000);
    auto result = configureRustDesk("new.example.net", "k");
    holder.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "impossibile salvare la configurazione del servizio remoto");
    // Windows' own reason stays for the technician's details.
    ASSERT_TRUE(result.error().cause);
    EXPECT_NE(result.error().cause->code, 0u) << result.error().cause->text;
    EXPECT_NE(result.error().cause->text.find("RustDesk2.toml"), std::string::npos) << result.error().cause->text;
    EXPECT_EQ(testing::readAll(user), rustDeskConfigContent("old.example.net", "k"));
    EXPECT_EQ(namesIn(parentFolder(user)), std::vector<std::wstring>{L"RustDesk2.toml"});
}

TEST_F(ConfigTest, AStagedFileWaitsBesideTheUsersFileAndGoesWhenNotPutInPlace) {
    ASSERT_TRUE(configureRustDesk("old.example.net", "k"));
    {
        auto staged = stageConfiguration("new.example.net", "k");
        ASSERT_TRUE(staged);
        EXPECT_EQ(testing::readAll(user_), rustDeskConfigContent("old.example.net", "k"));
        EXPECT_EQ(namesIn(parentFolder(user_)).size(), 2u);
    }
    EXPECT_EQ(testing::readAll(user_), rustDeskConfigContent("old.example.net", "k"));
    EXPECT_EQ(namesIn(parentFolder(user_)), std::vector<std::wstring>{L"RustDesk2.toml"});
}

// RustDesk rewrites its file (its NAT test, its own quoting and line ends); what it reads of
// the server stays.
TEST(ServerSettings, AsRustDeskReadsThemInEitherQuoting) {
    const ServerSettings ours{"rd.example.net:21200", "rd.example.net:21201", "KEY/x+="};
    const std::string written = rustDeskConfigContent("rd.example.net:21200", "KEY/x+=");
    struct Case {
        const char* name;
        std::string toml;
        std::optional<ServerSettings> settings;
    } cases[] = {
        {"as the launcher writes it", written, ours},
        {"rewritten by RustDesk",
         "rendezvous_server = \"rs-ny.rustdesk.com:21116\"\nnat_type = 2\nserial = 3\n\n[options]\n"
         "custom-rendezvous-server = \"rd.example.net:21200\"\nkey = \"KEY/x+=\"\nrelay-server = "
         "\"rd.example.net:21201\"\nstop-service = 'N'\n",
         ours},
        {"another key", rustDeskConfigContent("rd.example.net:21200", "OTHER"),
         ServerSettings{"rd.example.net:21200", "rd.example.net:21201", "OTHER"}},
        {"a server outside [options]", "custom-rendezvous-server = 'x'\n[other]\nkey = 'k'\n", std::nullopt},
        {"RustDesk's own servers", "rendezvous_server = 'rs-ny.rustdesk.com:21116'\n", std::nullopt},
        {"not RustDesk's file", "\x89PNG", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(serverSettingsOf(c.toml), c.settings) << c.name;
}

// "In place since" is what lets a second press of the same code leave RustDesk running; the
// launcher's own note of its last write counts, not the file's time, which RustDesk changes.
TEST_F(ConfigTest, InPlaceWhenTheFileNamesThisServerSinceTheLaunchersWrite) {
    const std::string& user = user_;
    const SystemTime before = systemTimeNow();
    Sleep(50);
    auto staged = stageConfiguration("same.example.net", "k");
    ASSERT_TRUE(staged);
    EXPECT_FALSE(staged->inPlaceSince(systemTimeNow())); // no file yet
    ASSERT_TRUE(configureRustDesk("other.example.net", "k"));
    EXPECT_FALSE(staged->inPlaceSince(systemTimeNow())); // another server
    ASSERT_TRUE(staged->putInPlace());
    Sleep(50);
    const SystemTime afterWrite = systemTimeNow();
    EXPECT_TRUE(staged->inPlaceSince(afterWrite));
    EXPECT_FALSE(staged->inPlaceSince(before)); // a RustDesk started before the write read the old file

    // RustDesk stores its NAT type and its own quoting: the same server, and no new write.
    Sleep(50);
    const std::string rewritten = "rendezvous_server = \"same.example.net:21116\"\nnat_type = 2\n\n[options]\n"
                                  "custom-rendezvous-server = \"same.example.net\"\nrelay-server = "
                                  "\"same.example.net\"\nkey = \"k\"\n";
    testing::writeAll(user, rewritten);
    EXPECT_TRUE(staged->inPlaceSince(afterWrite));
    auto again = stageConfiguration("same.example.net", "k");
    ASSERT_TRUE(again && again->putInPlace());
    EXPECT_EQ(testing::readAll(user), rewritten);
    EXPECT_TRUE(again->inPlaceSince(afterWrite));
}

// What a removal by another account believes of a note: only a RustDesk that still runs
// exactly as noted, as the user whose registry holds the note.
TEST(StartedRecord, OnlyANoteThatStillNamesTheRunningRustDeskCounts) {
    TempDir dir;
    ScopedEnv pf("KALMERA_TEST_PROGRAM_FILES", dir / "pf");
    DoublesOnPath doubles;
    ASSERT_TRUE(createFolders(installDir()));
    CopyFileW(widen(testing::doublesFolder() + "\\rustdesk.exe").c_str(), widen(managedRustDesk()).c_str(), FALSE);
    // Another program, not a second RustDesk: that one would contend for the first one's window.
    CopyFileW(widen(testing::doublesFolder() + "\\rundll32.exe").c_str(), widen(dir / "notes.exe").c_str(), FALSE);
    auto rustDesk = startChild(managedRustDesk(), {});
    ASSERT_TRUE(rustDesk);
    ScopedEnv sleep("KALMERA_DOUBLE_NOTES_SLEEP_MS", "60000");
    auto other = startChild(dir / "notes.exe", {});
    ASSERT_TRUE(other);
    for (int i = 0; i < 100 && doubles.runs().size() < 2; ++i) Sleep(100);

    auto later = *rustDesk;
    later.started += 1;
    struct Case {
        const char* name;
        RunningProcess noted;
        bool counts;
    } cases[] = {
        {"the running RustDesk", *rustDesk, true},
        {"its id with another start", later, false},
        {"a program that is no RustDesk", *other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recordStartedRustDesk(c.noted);
        auto found = recordedRustDesk();
        EXPECT_EQ(found.size(), c.counts ? 1u : 0u);
        if (c.counts && found.size() == 1) {
            EXPECT_EQ(found[0].id, rustDesk->id);
        }
    }
    testing::endProcess(other->id);
    testing::endProcess(rustDesk->id);
    recordStartedRustDesk(*rustDesk);
    EXPECT_TRUE(recordedRustDesk().empty()); // it has ended
}

// Which processes are helpers of a main RustDesk; a helper's command line says whether it is
// a session. Helpers that are not running processes cannot be read, so they cannot be told apart.
TEST(IncomingSession, OnlyHelpersOfTheMainProcessAreAskedAbout) {
    const std::string unpacked = "C:\\users\\u\\AppData\\Local\\rustdesk\\rustdesk.exe";
    const std::string managed = "C:\\Program Files\\KALMERA\\Assistenza Remota\\rustdesk.exe";
    const RunningProcess main{10, 1, unpacked, 1000};
    struct Case {
        const char* name;
        std::vector<RunningProcess> processes;
        IncomingSession session;
    };
    const std::vector<Case> cases = {
        {"main alone", {main}, IncomingSession::None},
        {"a helper of the main", {main, {11, 10, unpacked, 2000}}, IncomingSession::CannotTell},
        {"a helper in other letter case",
         {main, {11, 10, "C:\\USERS\\u\\appdata\\local\\RustDesk\\RUSTDESK.EXE", 2000}},
         IncomingSession::CannotTell},
        {"the unpacked program started by the packer",
         {{5, 1, managed, 900}, {10, 5, unpacked, 1000}},
         IncomingSession::None},
        {"a parent id handed out again", {main, {11, 10, unpacked, 500}}, IncomingSession::None},
        {"nothing running", {}, IncomingSession::None},
    };
    for (const auto& c : cases) EXPECT_EQ(incomingSession(c.processes), c.session) << c.name;
}

// The managed copy of this test's own Program Files is the packer.
class StartedRustDesk : public ::testing::Test {
protected:
    StartedRustDesk() {
        (void)createFolders(installDir());
        CopyFileW(widen(testing::doublesFolder() + "\\rustdesk.exe").c_str(), widen(managedRustDesk()).c_str(), FALSE);
        // As on a first start: nothing unpacked yet.
        const std::string folder = parentFolder(unpackedRustDesk());
        (void)removeFile(folder + "\\meta.toml");
        (void)removeFile(unpackedRustDesk());
    }
    // The unpacked program may not have written its log line yet: it is ended by what runs.
    ~StartedRustDesk() override { (void)endProcesses(runningRustDesk(managedRustDesk()), std::chrono::seconds(10)); }
    TempDir dir_;
    ScopedEnv pf_{"KALMERA_TEST_PROGRAM_FILES", dir_ / "pf"};
    DoublesOnPath doubles_;
    ScopedEnv packed_{"KALMERA_DOUBLE_RUSTDESK_PACKED", "1"};
};

// Like RustDesk's released exe, the double takes its time to unpack the program it runs into
// the user's local application-data folder, starts it and ends.
TEST_F(StartedRustDesk, ThePackersUnpackedProgramCountsOnceThePackerHasEnded) {
    ScopedEnv slow("KALMERA_DOUBLE_RUSTDESK_UNPACK_MS", "3000");
    auto packer = startChild(managedRustDesk(), {});
    ASSERT_TRUE(packer);
    auto running = startedRustDesk(*packer, std::chrono::seconds(60));
    ASSERT_TRUE(running) << running.error().text;
    EXPECT_FALSE(stillRunning(*packer));
    EXPECT_TRUE(sameAbsolutePath(running->image, unpackedRustDesk()));
    EXPECT_EQ(running->parentId, packer->id);
    EXPECT_EQ(runningRustDesk(packer->image).size(), 1u);
    EXPECT_EQ(incomingSession(runningRustDesk(packer->image)), IncomingSession::None);
}

TEST_F(StartedRustDesk, APackerStillAtWorkAtTheBoundIsEndedAndTold) {
    ScopedEnv slow("KALMERA_DOUBLE_RUSTDESK_UNPACK_MS", "20000");
    auto packer = startChild(managedRustDesk(), {});
    ASSERT_TRUE(packer);
    auto running = startedRustDesk(*packer, std::chrono::seconds(2));
    ASSERT_FALSE(running);
    EXPECT_NE(running.error().text.find("né finito di prepararsi entro 2 s"), std::string::npos)
        << running.error().text;
    EXPECT_FALSE(stillRunning(*packer));
    EXPECT_TRUE(runningRustDesk(packer->image).empty());
}

// One RustDesk window per session, whatever its path: a second start gives way and ends.
TEST(StartedRustDeskElsewhere, ASecondStartFromAnotherPathDoesNotCount) {
    DoublesOnPath doubles;
    TempDir other;
    CopyFileW(widen(testing::doublesFolder() + "\\rustdesk.exe").c_str(), widen(other / "rustdesk.exe").c_str(), FALSE);
    auto first = startChild(other / "rustdesk.exe", {});
    ASSERT_TRUE(first);
    for (int i = 0; i < 50 && doubles.runs().empty(); ++i) Sleep(100);
    auto second = startChild(testing::doublesFolder() + "\\rustdesk.exe", {});
    ASSERT_TRUE(second);
    Sleep(1500);
    EXPECT_FALSE(startedRustDesk(*second, std::chrono::seconds(60)));
    EXPECT_TRUE(stillRunning(*first));
    // Only what runs from the chosen exe or the unpacked program is the launcher's to restart.
    EXPECT_TRUE(runningRustDesk(testing::doublesFolder() + "\\rustdesk.exe").empty());
}

// RustDesk itself is never taken for a packer by where it lies: run from the managed copy's
// path, it is not ended while it shows no sign of either (here, without a display, it cannot
// show its window) until the bound, and then it is told as what it failed to do.
TEST_F(StartedRustDesk, RustDeskItselfAtTheManagedPathIsNotTakenForAPacker) {
    ScopedEnv itself("KALMERA_DOUBLE_RUSTDESK_PACKED", "0");
    auto started = startChild(managedRustDesk(), {});
    ASSERT_TRUE(started);
    auto running = startedRustDesk(*started, std::chrono::seconds(3));
    ASSERT_FALSE(running);
    EXPECT_NE(running.error().text.find("RustDesk non ha aperto la sua finestra"), std::string::npos)
        << running.error().text;
}

// The connection manager ("--cm") is a session; the codec check RustDesk runs for up to 30 s
// after a start is not.
TEST(IncomingSession, TheConnectionManagerIsASessionTheCodecCheckIsNot) {
    struct Case {
        const char* setting;
        IncomingSession session;
    } cases[] = {{"KALMERA_DOUBLE_RUSTDESK_SESSION", IncomingSession::Open},
                 {"KALMERA_DOUBLE_RUSTDESK_HWCODEC_MS", IncomingSession::None}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        DoublesOnPath doubles;
        ScopedEnv helper(c.setting, std::string(c.setting).ends_with("_MS") ? "20000" : "1");
        const std::string image = testing::doublesFolder() + "\\rustdesk.exe";
        ASSERT_TRUE(startChild(image, {}));
        std::vector<RunningProcess> running;
        for (int i = 0; i < 50 && (running = runningRustDesk(image)).size() < 2; ++i) Sleep(100);
        EXPECT_EQ(running.size(), 2u);
        EXPECT_EQ(incomingSession(running), c.session);
        // The helper may not have written its log line yet: both are ended by what was found.
        EXPECT_TRUE(endProcesses(running, std::chrono::seconds(10)));
    }
}

// RendezvousMediator::get_host_prefix on hbb_common's check_port: the first label of the host
// with its port, unless that label is a number or there is no dot.
TEST(RegistrationPrefix, AsRustDeskNamesTheServer) {
    const struct {
        const char* server;
        const char* prefix;
    } cases[] = {
        {"rd.example.net", "rd"},
        {"rd.example.net:31116", "rd"},
        {"localhost", "localhost:21116"},
        {"localhost:47116", "localhost:47116"},
        {"10.0.0.5", "10.0.0.5:21116"},
        {"10.0.0.5:21116", "10.0.0.5:21116"},
        {"4294967296.example.net", "4294967296"}, // past i32: not a number to RustDesk
        {"2147483647.example.net", "2147483647.example.net:21116"},
        {"[2001:db8::1]:21116", "[2001:db8::1]:21116"},
        {"[::ffff:10.0.0.5]:21116", "[::ffff:10"},
    };
    for (const auto& c : cases) EXPECT_EQ(registrationPrefix(c.server), c.prefix) << c.server;
}

// As RustDesk's toml 0.5 writes the table, and what a reader may meet while RustDesk writes.
TEST(RegistrationRecord, OnlyATrueForThePrefixInTheTableCounts) {
    const std::string head = "enc_id = '00abc'\npassword = ''\nkey_confirmed = true\n\n";
    const struct {
        const char* name;
        std::string toml;
        const char* prefix;
        bool confirmed;
    } cases[] = {
        {"bare key", head + "[keys_confirmed]\nrd = true\n", "rd", true},
        {"quoted key", head + "[keys_confirmed]\n\"localhost:47116\" = true\n", "localhost:47116", true},
        {"literal key, CR LF", head + "[keys_confirmed]\r\n'rd' = true\r\n", "rd", true},
        {"another server", head + "[keys_confirmed]\nrd = true\n", "ab", false},
        {"false", head + "[keys_confirmed]\nrd = false\n", "rd", false},
        {"emptied table", head + "[keys_confirmed]\n", "rd", false},
        {"no table", head, "rd", false},
        {"only key_confirmed", "key_confirmed = true\n", "key_confirmed", false},
        {"in another table", head + "[other]\nrd = true\n[keys_confirmed]\nab = true\n", "rd", false},
        {"cut before the line end", head + "[keys_confirmed]\nrd = true", "rd", false},
        {"cut in the value", head + "[keys_confirmed]\nrd = tr", "rd", false},
        {"a longer key", head + "[keys_confirmed]\nrdx = true\n", "rd", false},
        {"empty file", "", "rd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(confirmedIn(c.toml, c.prefix), c.confirmed) << c.name;
}

// rendezvous.proto: RendezvousMessage { OnlineRequest online_request = 23; OnlineResponse
// online_response = 24; KeyExchange key_exchange = 25; }, OnlineRequest { string id = 1;
// repeated string peers = 2; }, OnlineResponse { bytes states = 1; }; BytesCodec's header is
// the length shifted left by two, with its own size less one in the low two bits.
TEST(OnlineRequest, FramedAsRustDeskSendsIt) {
    const std::string message = "\xba\x01\x16" // field 23, 22 bytes
                                "\x0a\x09"
                                "123456789" // id
                                "\x12\x09"
                                "123456789"; // peers[0]
    EXPECT_EQ(onlineRequestFrame("123456789", {"123456789"}), std::string(1, char(25 << 2)) + message);

    // Past 63 bytes the header takes two bytes, little-endian, with 1 in its low bits.
    const std::vector<std::string> many(8, "1234567890");
    const std::string frame = onlineRequestFrame("1234567890", many);
    const size_t length = frame.size() - 2;
    EXPECT_EQ(std::uint8_t(frame[0]), std::uint8_t((length << 2 | 1) & 0xFF));
    EXPECT_EQ(std::uint8_t(frame[1]), std::uint8_t(length << 2 >> 8));
}

TEST(OnlineResponse, StatesAfterWholeFramesOnly) {
    // OnlineResponse { states: 0b1010_0000, 0b1000_0000 }: peers 0, 2 and 8 online.
    const std::string response = "\xc2\x01\x04\x0a\x02\xa0\x80";
    const std::string frame = std::string(1, char(response.size() << 2)) + response;
    // The server's KeyExchange { keys: "k" } before it is skipped.
    const std::string keyExchange = "\xca\x01\x03\x0a\x01k";
    const std::string both = std::string(1, char(keyExchange.size() << 2)) + keyExchange + frame;

    auto states = onlineStates(both);
    ASSERT_TRUE(states);
    EXPECT_EQ(*states, "\xa0\x80");
    const bool expected[] = {true, false, true, false, false, false, false, false, true, false};
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(markedOnline(*states, i), expected[i]) << i;
    EXPECT_FALSE(markedOnline("", 0));

    for (size_t cut = 0; cut < both.size(); ++cut)
        EXPECT_FALSE(onlineStates(std::string_view(both).substr(0, cut))) << "cut at " << cut;
    // An answer with no states marks nobody online.
    const std::string empty("\xc2\x01\x00", 3);
    EXPECT_EQ(onlineStates(std::string(1, char(empty.size() << 2)) + empty), std::string());
    EXPECT_FALSE(onlineStates("\xff\xff\xff\xff"));
}

// A one-connection server on loopback that answers the request with `answer` (nothing: it
// closes the connection at once) and keeps what it was sent.
class OnlineServer {
public:
    explicit OnlineServer(std::string answer) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        listen(listener_, 1);
        served_ = std::async(std::launch::async, [listener = listener_, answer = std::move(answer)] {
            SOCKET peer = accept(listener, nullptr, nullptr);
            char buffer[512];
            const int got = recv(peer, buffer, sizeof buffer, 0);
            if (!answer.empty()) send(peer, answer.data(), int(answer.size()), 0);
            closesocket(peer);
            return got > 0 ? std::string(buffer, size_t(got)) : std::string();
        });
    }
    // Closing the listener ends a wait for a connection that never came.
    ~OnlineServer() { closesocket(listener_); }
    // The rendezvous server whose online port this is: the one after it.
    std::string rendezvous() const { return "127.0.0.1:" + std::to_string(port_ + 1); }
    std::string received() { return served_.get(); }

private:
    SOCKET listener_;
    unsigned short port_ = 0;
    std::future<std::string> served_;
};

TEST(AskOnline, OnThePortBeforeTheRendezvousServers) {
    const std::string online = "\xc2\x01\x03\x0a\x01\x80";
    OnlineServer server(std::string(1, char(online.size() << 2)) + online);
    const auto answer = askOnline(server.rendezvous(), "123456789", std::chrono::seconds(5));
    EXPECT_EQ(answer.presence, Presence::Online) << answer.told;
    EXPECT_EQ(server.received(), onlineRequestFrame("123456789", {"123456789"}));

    const std::string offline("\xc2\x01\x03\x0a\x01\x00", 6);
    OnlineServer other(std::string(1, char(offline.size() << 2)) + offline);
    EXPECT_EQ(askOnline(other.rendezvous(), "123456789", std::chrono::seconds(5)).presence, Presence::Offline);
}

TEST(AskOnline, NoAnswerIsToldWithItsReason) {
    OnlineServer closing("");
    const auto closed = askOnline(closing.rendezvous(), "123456789", std::chrono::seconds(5));
    EXPECT_EQ(closed.presence, Presence::NoAnswer);
    EXPECT_FALSE(closed.told.empty());

    // Nothing listens on the port after a server that was just closed.
    std::string rendezvous;
    {
        OnlineServer gone("x");
        rendezvous = gone.rendezvous();
        (void)askOnline(rendezvous, "1", std::chrono::seconds(5));
    }
    const auto refused = askOnline(rendezvous, "123456789", std::chrono::seconds(5));
    EXPECT_EQ(refused.presence, Presence::NoAnswer);
    EXPECT_NE(refused.told.find("connect"), std::string::npos) << refused.told;
}

// RustDesk as the wait sees it, played step by step: each reading of its record after the first
// takes the next state (the last one stays), its ID is the one the state stores, and the server
// answers for each ID as set. Times are in the record's own units: the first reading at 1000.
struct RecordState {
    bool exists = true;
    bool confirmed = false;
    SystemTime written = 400; // a morning's write
    std::string id = "111222333";
    std::string salt; // a rewrite that changes nothing of the registration
};

class PlayedRustDesk {
public:
    explicit PlayedRustDesk(std::vector<RecordState> states) : states_(std::move(states)) {}

    // RustDesk moves on to other states from the next reading.
    void becomes(std::vector<RecordState> states) {
        states_ = std::move(states);
        readings_ = 0;
    }

    RegistrationRecord read() {
        const RecordState& state = states_[std::min(readings_++, states_.size() - 1)];
        shown_ = state.id;
        if (!state.exists) return {.readAt = 1000};
        return {state.confirmed, state.written,
                "enc_id = '" + state.id + "'\nsalt = '" + state.salt + "'\n" + (state.confirmed ? "true" : "false"),
                1000};
    }

    Watched watched() {
        return {.record = [this] { return read(); },
                .running = [] { return true; },
                .id = [this](std::chrono::milliseconds) { return shown_; },
                .online =
                    [this](std::string_view id, std::chrono::milliseconds) {
                        asked.emplace_back(id);
                        if (duringQuestion) duringQuestion();
                        const auto found = server.find(std::string(id));
                        const Presence presence = found == server.end() ? Presence::Offline : found->second;
                        return OnlineAnswer{presence, presence == Presence::Online    ? "online"
                                                      : presence == Presence::Offline ? "offline"
                                                                                      : "connect: refused"};
                    }};
    }

    std::map<std::string, Presence> server;
    std::function<void()> duringQuestion;
    std::vector<std::string> asked;

private:
    std::vector<RecordState> states_;
    size_t readings_ = 0;
    std::string shown_;
};

constexpr SystemTime startedBefore = 500, startedAfter = 1100;

TEST(Readiness, ATrueProvesOnlyWhenItAppearedInThisConnectElseTheServerMustVouchForTheIdHeldNow) {
    const RecordState absent{.exists = false}, unconfirmed{}, morning{.confirmed = true};
    const RecordState toTrue{.confirmed = true, .written = 2000};
    const RecordState rewritten{.confirmed = true, .written = 2000, .salt = "new"};
    const RecordState tcpConnect{.written = 1500}; // the TCP path writes false as it connects
    const RecordState emptied{.written = 1500}, newId{.confirmed = true, .written = 2000, .id = "1987654321"};
    const auto online = Presence::Online, silent = Presence::NoAnswer; // unlisted IDs are offline
    struct Case {
        const char* name;
        std::vector<RecordState> states; // the first reading, then what the wait finds
        SystemTime started;
        std::map<std::string, Presence> server;
        std::string heldElsewhere;
        Proof proof;
        std::string id; // the ID the server vouched for
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        {"a first registration", {absent, toTrue}, startedAfter, {}, "", Proof::Registered, "", {}},
        {"a network that came back for a current RustDesk",
         {unconfirmed, unconfirmed, toTrue},
         startedBefore,
         {},
         "",
         Proof::Registered,
         "",
         {}},
        {"never confirmed: nothing to ask about",
         {unconfirmed},
         startedAfter,
         {{"111222333", online}},
         "",
         Proof::None,
         "",
         {}},
        {"a repeat customer on the server's word",
         {morning},
         startedBefore,
         {{"111222333", online}},
         "",
         Proof::KnownOnline,
         "111222333",
         {"111222333"}},
        {"the morning's true on a network that blocks RustDesk",
         {morning},
         startedBefore,
         {},
         "",
         Proof::None,
         "",
         {"111222333"}},
        {"the morning's true and the server gone",
         {morning},
         startedBefore,
         {{"111222333", silent}},
         "",
         Proof::None,
         "",
         {"111222333"}},
        {"rewritten at the start with nothing listening",
         {morning, rewritten},
         startedAfter,
         {{"111222333", silent}},
         "",
         Proof::None,
         "",
         {"111222333"}},
        {"rewritten at the start and online",
         {morning, rewritten},
         startedAfter,
         {{"111222333", online}},
         "",
         Proof::KnownOnline,
         "111222333",
         {"111222333"}},
        {"TCP mode from a true: false on connecting, true after OK",
         {morning, tcpConnect, toTrue},
         startedAfter,
         {{"111222333", online}},
         "",
         Proof::KnownOnline,
         "111222333",
         {"111222333"}},
        {"TCP mode from a false", {unconfirmed, tcpConnect, toTrue}, startedAfter, {}, "", Proof::Registered, "", {}},
        {"an ID another machine holds is never vouched for",
         {morning},
         startedAfter,
         {{"111222333", online}},
         "111222333",
         Proof::None,
         "",
         {}},
        {"a conflict's new ID is",
         {morning, morning, emptied, newId},
         startedAfter,
         {{"111222333", online}, {"1987654321", online}},
         "111222333",
         Proof::KnownOnline,
         "1987654321",
         {"1987654321"}},
    };
    for (const auto& c : cases) {
        PlayedRustDesk rustDesk(c.states);
        rustDesk.server = c.server;
        const Beforehand before{
            .first = rustDesk.read(), .servingStarted = c.started, .heldElsewhere = c.heldElsewhere};
        const auto reach = awaitReachable(rustDesk.watched(), before, std::chrono::milliseconds(1500), [] {});
        EXPECT_EQ(reach.proof, c.proof) << c.name;
        EXPECT_FALSE(reach.ended) << c.name;
        if (c.proof == Proof::KnownOnline) {
            EXPECT_EQ(reach.id, c.id) << c.name;
        }
        // Asked again only every 2 s while the record stands still: once in this wait.
        EXPECT_EQ(rustDesk.asked, c.asked) << c.name;
    }
}

TEST(Readiness, AnOnlineCountsOnlyIfTheRecordStoodStillWhileTheServerWasAsked) {
    // UUID_MISMATCH arrives during the question: the table emptied, then a new ID confirmed.
    PlayedRustDesk rustDesk(std::vector<RecordState>{{.confirmed = true}});
    rustDesk.server = {{"111222333", Presence::Online}, {"1555666777", Presence::Online}};
    rustDesk.duringQuestion = [&] {
        if (rustDesk.asked.size() == 1)
            rustDesk.becomes({{.written = 1500}, {.confirmed = true, .written = 2000, .id = "1555666777"}});
    };
    const Beforehand before{.first = rustDesk.read(), .servingStarted = startedBefore};
    const auto reach = awaitReachable(rustDesk.watched(), before, std::chrono::milliseconds(1500), [] {});
    EXPECT_EQ(reach.proof, Proof::KnownOnline);
    EXPECT_EQ(reach.id, "1555666777");
    EXPECT_EQ(reach.firstId, "111222333");
    EXPECT_EQ(rustDesk.asked, (std::vector<std::string>{"111222333", "1555666777"}));

    // The record turned false during the question and stayed so: that "online" was another's.
    PlayedRustDesk stays(std::vector<RecordState>{{.confirmed = true}});
    stays.server = {{"111222333", Presence::Online}};
    stays.duringQuestion = [&] { stays.becomes({{.written = 1500}}); };
    const Beforehand first{.first = stays.read(), .servingStarted = startedBefore};
    EXPECT_EQ(awaitReachable(stays.watched(), first, std::chrono::milliseconds(1000), [] {}).proof, Proof::None);
}

TEST(Readiness, ALongWaitIsToldOnceAndARustDeskThatEndsEndsIt) {
    PlayedRustDesk rustDesk(std::vector<RecordState>{{.confirmed = true}});
    Watched watched = rustDesk.watched();
    const Beforehand before{.first = rustDesk.read(), .servingStarted = startedBefore};
    int told = 0;
    EXPECT_EQ(awaitReachable(watched, before, std::chrono::milliseconds(4500), [&] { ++told; }).proof, Proof::None);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(awaitReachable(watched, before, std::chrono::milliseconds(500), [&] { ++told; }).proof, Proof::None);
    EXPECT_EQ(told, 1); // too short a wait to tell the page anything

    // One that gave way to another RustDesk's window serves nobody: no need to wait it out.
    int polls = 0;
    watched.running = [&] { return ++polls < 3; };
    const auto ended = awaitReachable(watched, before, std::chrono::seconds(20), [] {});
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(ended.proof, Proof::None);
}

// What RustDesk and the server cost the wait is bounded by what is left of it.
TEST(Readiness, AnIdQueryThatNeverAnswersIsBoundedByTheWait) {
    DoublesOnPath doubles;
    ScopedEnv sleep("KALMERA_DOUBLE_RUSTDESK_SLEEP_MS", "600000");
    PlayedRustDesk rustDesk(std::vector<RecordState>{{.confirmed = true}});
    Watched watched = rustDesk.watched();
    watched.id = [](std::chrono::milliseconds left) {
        return rustDeskID(testing::doublesFolder() + "\\rustdesk.exe", left);
    };
    const Beforehand before{.first = rustDesk.read(), .servingStarted = startedBefore};
    const auto began = std::chrono::steady_clock::now();
    const auto reach = awaitReachable(watched, before, std::chrono::seconds(3), [] {});
    // A run's own limit is 10 s: within the wait's 3 s, with room for Wine to end the run.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8));
    EXPECT_EQ(reach.proof, Proof::None);
    EXPECT_EQ(reach.onlineAnswer, "nessun ID da chiedere");
    for (const auto& run : doubles.runs()) EXPECT_FALSE(testing::isRunning(run.pid));
}

TEST(Readiness, ALookupThatNeverAnswersIsAbandonedAtTheBound) {
    const auto began = std::chrono::steady_clock::now();
    auto hung = lookUpWithin("rd.example.net", 21115, std::chrono::milliseconds(500),
                             [](std::string_view, unsigned short) -> Expected<std::vector<SocketAddress>> {
                                 Sleep(30000);
                                 return std::vector<SocketAddress>{};
                             });
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().kind, FailureKind::NameLookup);

    auto found = lookUpWithin("127.0.0.1", 21115, std::chrono::seconds(5));
    ASSERT_TRUE(found) << found.error().text;
    ASSERT_FALSE(found->empty());
}

// The real record and the real question: a repeat customer whose record stands still.
class RecordTest : public ::testing::Test {
protected:
    RecordTest() { DeleteFileW(widen(record_).c_str()); }
    ~RecordTest() override {
        (void)endProcesses(serving_, std::chrono::seconds(10));
        DeleteFileW(widen(record_).c_str());
    }
    void write(const std::string& prefix, bool confirmed) {
        (void)createFolders(parentFolder(record_));
        testing::writeAll(record_, "key_confirmed = true\n\n[keys_confirmed]\n\"" + prefix +
                                       "\" = " + (confirmed ? "true" : "false") + "\n");
    }
    RunningProcess startServing() {
        ScopedEnv sleep("KALMERA_DOUBLE_POWERSHELL_SLEEP_MS", "60000");
        auto started = startChild(testing::doublesFolder() + "\\powershell.exe", {});
        EXPECT_TRUE(started);
        serving_.push_back(*started);
        return *started;
    }
    const std::string record_ = parentFolder(rustDeskConfigFile()) + "\\RustDesk.toml";
    std::vector<RunningProcess> serving_;
};

TEST_F(RecordTest, ARepeatCustomerIsProvenByTheServerAndAFreshTrueByItself) {
    const std::string online = "\xc2\x01\x03\x0a\x01\x80";
    OnlineServer server(std::string(1, char(online.size() << 2)) + online);
    write(sessionPrefix(server.rendezvous()), true);
    Sleep(50);
    const RunningProcess serving = startServing();
    Watched watched = watching(serving, server.rendezvous());
    int asked = 0;
    watched.id = [&](std::chrono::milliseconds) {
        ++asked;
        return std::string("123456789");
    };
    const Beforehand before{.first = readRegistrationRecord(sessionPrefix(server.rendezvous())),
                            .servingStarted = serving.started};
    EXPECT_TRUE(before.first.confirmed);
    auto reach = awaitReachable(watched, before, std::chrono::seconds(10), [] {});
    EXPECT_EQ(reach.proof, Proof::KnownOnline);
    EXPECT_EQ(reach.onlineAnswer, "online");
    EXPECT_EQ(reach.id, "123456789");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server.received(), onlineRequestFrame("123456789", {"123456789"}));

    // From no record to a true that RustDesk writes while the launcher waits.
    DeleteFileW(widen(record_).c_str());
    const Beforehand none{.first = readRegistrationRecord("localhost:10"), .servingStarted = serving.started};
    std::thread registers([&] {
        Sleep(300);
        write("localhost:10", true);
    });
    auto fresh = awaitReachable(watching(serving, "localhost:10"), none, std::chrono::seconds(10), [] {});
    registers.join();
    EXPECT_EQ(fresh.proof, Proof::Registered);
    EXPECT_GT(fresh.recordWritten, serving.started);
}

TEST_F(ConfigTest, AFileThatNamesTheServerAfterALogonIsNotedAsInPlace) {
    ASSERT_TRUE(configureRustDesk("same.example.net", "k"));
    // A logoff takes the volatile note with it.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\KALMERA\\Assistenza Remota", L"Configurazione scritta");
    ASSERT_FALSE(configurationPlacedAt());
    const SystemTime before = systemTimeNow();
    Sleep(50);
    auto again = stageConfiguration("same.example.net", "k");
    ASSERT_TRUE(again && again->putInPlace());
    const auto noted = configurationPlacedAt();
    ASSERT_TRUE(noted);
    EXPECT_GT(*noted, before);
    // A second note would make every later connect restart RustDesk: the first stays.
    Sleep(50);
    auto third = stageConfiguration("same.example.net", "k");
    ASSERT_TRUE(third && third->putInPlace());
    EXPECT_EQ(configurationPlacedAt(), noted);
}

// The managed copy is the RustDesk stand-in, shaped like the released packer; its unpacked
// program goes where RustDesk's does, emptied before and after.
class WarmUpTest : public ::testing::Test {
protected:
    WarmUpTest() {
        (void)createFolders(installDir());
        forgetTheUnpack();
        (void)createFolders(unpackedFolder());
        CopyFileW(widen(testing::doublesFolder() + "\\rustdesk.exe").c_str(), widen(managedRustDesk()).c_str(), FALSE);
    }
    ~WarmUpTest() override { forgetTheUnpack(); }
    void forgetTheUnpack() {
        (void)removeFile(meta());
        (void)removeFile(unpackedRustDesk());
    }
    std::string unpackedFolder() const { return parentFolder(unpackedRustDesk()); }
    std::string meta() const { return unpackedFolder() + "\\meta.toml"; }
    // Dates `path` `minutes` after the managed copy was last written.
    void dateAfterTheCopy(const std::string& path, int minutes) {
        HANDLE copy = CreateFileW(widen(managedRustDesk()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        FILETIME written{};
        GetFileTime(copy, nullptr, nullptr, &written);
        CloseHandle(copy);
        ULARGE_INTEGER at{{written.dwLowDateTime, written.dwHighDateTime}};
        at.QuadPart += std::int64_t(minutes) * 60 * 10'000'000;
        written = {at.LowPart, at.HighPart};
        HANDLE file = CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        SetFileTime(file, nullptr, nullptr, &written);
        CloseHandle(file);
    }

    TempDir dir_;
    ScopedEnv pf_{"KALMERA_TEST_PROGRAM_FILES", dir_ / "pf"};
    DoublesOnPath doubles_;
};

// A warm-up only for an unpack that is stale, with nothing of RustDesk running that it could
// disturb: a packer of the copy, or RustDesk running from the unpacked folder.
TEST_F(WarmUpTest, OnlyForAStaleUnpackWithNothingOfRustDeskRunning) {
    EXPECT_EQ(warmUpNeeded(managedRustDesk()), WarmUp::Needed); // no meta.toml: never unpacked
    testing::writeAll(meta(), "timestamp = 1");
    dateAfterTheCopy(meta(), -5);
    EXPECT_EQ(warmUpNeeded(managedRustDesk()), WarmUp::Needed); // an update came after the unpack
    dateAfterTheCopy(meta(), 5);
    EXPECT_EQ(warmUpNeeded(managedRustDesk()), WarmUp::Fresh);
    dateAfterTheCopy(meta(), -5);

    {
        testing::HeldChild packer(managedRustDesk());
        ASSERT_TRUE(packer);
        for (int i = 0; i < 100 && doubles_.runs().empty(); ++i) Sleep(100);
        EXPECT_EQ(warmUpNeeded(managedRustDesk()), WarmUp::PackerAtWork);
    }
    {
        const std::string program = unpackedFolder() + "\\rustdesk.exe";
        CopyFileW(widen(managedRustDesk()).c_str(), widen(program).c_str(), FALSE);
        testing::HeldChild running(program);
        ASSERT_TRUE(running);
        for (int i = 0; i < 100 && doubles_.runs().size() < 2; ++i) Sleep(100);
        EXPECT_EQ(warmUpNeeded(managedRustDesk()), WarmUp::ProgramRunning);
    }
    EXPECT_EQ(warmUpNeeded(managedRustDesk()), WarmUp::Needed);
    DeleteFileW(widen(managedRustDesk()).c_str());
    EXPECT_EQ(warmUpNeeded(managedRustDesk()), WarmUp::NoCopy);
}

// The packer runs once with "--version", unpacks, and the version it printed is logged; the
// unpack is then fresh and nothing runs again.
TEST_F(WarmUpTest, RunsThePackerOnceAndLogsTheVersion) {
    ScopedEnv packed("KALMERA_DOUBLE_RUSTDESK_PACKED", "1"), unpack("KALMERA_DOUBLE_RUSTDESK_UNPACK_MS", "500"),
        version("KALMERA_DOUBLE_RUSTDESK_VERSION", "1.4.6");
    startRunLog("interfaccia", false);
    warmUpRustDesk(managedRustDesk());
    EXPECT_TRUE(fileStatus(meta()));
    warmUpRustDesk(managedRustDesk());
    std::vector<std::vector<std::string>> runs;
    for (const auto& run : doubles_.runs()) {
        if (run.program != "RUSTDESK") continue;
        runs.push_back(run.args);
        EXPECT_EQ(run.show, unsigned(SW_HIDE));
    }
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"--version"}}));
    const std::string log = testing::readAll(runLogFile());
    EXPECT_NE(log.find(" | decompressione di RustDesk | versione 1.4.6 | "), std::string::npos) << log;
    EXPECT_NE(log.find(" | decompressione di RustDesk | non necessaria | "), std::string::npos) << log;
}

// A connect waits for a warm-up it did not start, found by its image and its "--version", and
// never for RustDesk itself running from the managed copy (a firm's mirror may ship it).
TEST_F(WarmUpTest, AConnectWaitsForAWarmUpItDidNotStartAndNothingElse) {
    {
        // The program the packer unpacks answers "--version" only 1.5 s after the packer has ended.
        ScopedEnv packed("KALMERA_DOUBLE_RUSTDESK_PACKED", "1"), unpack("KALMERA_DOUBLE_RUSTDESK_UNPACK_MS", "2000"),
            slow("KALMERA_DOUBLE_RUSTDESK_INNER_DELAY_MS", "1500");
        testing::HeldChild warming(managedRustDesk(), "--version");
        ASSERT_TRUE(warming);
        for (int i = 0; i < 100 && doubles_.runs().empty(); ++i) Sleep(100);
        ASSERT_TRUE(warming.running());
        EXPECT_TRUE(awaitWarmUp(managedRustDesk(), std::chrono::seconds(30)));
        EXPECT_FALSE(warming.running());
        EXPECT_TRUE(fileStatus(meta())); // its unpack was let finish
        // Nor is the unpacked program still there to be taken for a RustDesk that runs.
        EXPECT_TRUE(processesWithImage({unpackedRustDesk()}).empty());
    }
    testing::HeldChild itself(managedRustDesk());
    ASSERT_TRUE(itself);
    for (int i = 0; i < 100 && doubles_.runs().size() < 3; ++i) Sleep(100);
    EXPECT_TRUE(awaitWarmUp(managedRustDesk(), std::chrono::seconds(3)));
    EXPECT_TRUE(itself.running());
}

} // namespace
} // namespace kalmera
