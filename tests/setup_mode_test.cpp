#include "core/layout.h"
#include "core/run_log.h"
#include "mock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "core/settings.h"
#include "platform/named_mutex.h"
#include "platform/session_event.h"
#include "platform/ui.h"
#include "platform/winerror.h"
#include "rustdesk/config.h"
#include "rustdesk/release_record.h"
#include "setup/setup_mode.h"
#include "shell_link_reader.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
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

struct Shown {
    std::string text;
    unsigned flags;
    size_t launcherRunsBefore; // installed-launcher starts recorded when the box was shown
};

const std::string successText =
    "Installazione KALMERA Assistenza Remota 1.2 completata.\n\nI vecchi collegamenti sono stati rimossi. Sul Desktop "
    "deve restare solo KALMERA Assistenza Remota.\n\nLa nuova interfaccia si apre nel browser locale e verifica il "
    "codice solo quando premi Collegati.";

class SetupFlow : public ::testing::Test {
protected:
    SetupFlow() {
        // The "launcher" to install is a double, so its start after setup is recorded.
        testing::placeFakeLauncher(dir_ / "setup.exe");
        DeleteFileW(widen(rustDeskConfigFile()).c_str());
    }
    ~SetupFlow() override { DeleteFileW(widen(rustDeskConfigFile()).c_str()); }

    std::vector<testing::DoubleRun> launcherRuns() const {
        std::vector<testing::DoubleRun> out;
        for (auto& run : doubles_.runs())
            if (run.program == "KALMERA_ASSISTENZA_REMOTA") out.push_back(run);
        return out;
    }

    SetupSystem system(bool admin, Expected<std::string> ownPath, bool elevatedRun = false) {
        return {.isAdmin = [admin] { return admin; },
                .message =
                    [this](std::string_view text, unsigned flags) {
                        shown_.push_back({std::string(text), flags, launcherRuns().size()});
                    },
                .ownPath = ownPath,
                .ownImage =
                    [ownPath] {
                        return ownPath ? holdImageFile(*ownPath) : Expected<OwnImage>(std::unexpected(ownPath.error()));
                    },
                .elevatedRun = elevatedRun,
                // Wine hands "runas" over like an ordinary start: the double stands for the elevated copy.
                .runElevated = ui::runElevatedAndWait,
                .startInterface =
                    [this] {
                        interfaceStarts_.push_back("as the user");
                        return true;
                    },
                .startInterfaceFromShell =
                    [this] {
                        interfaceStarts_.push_back("by the shell");
                        return true;
                    }};
    }

    // The PowerShell scripts the run sent, in order.
    std::vector<std::string> scripts() const {
        std::vector<std::string> out;
        for (const auto& run : doubles_.runs())
            if (run.program == "POWERSHELL") out.push_back(run.args[3]);
        return out;
    }

    TempDir dir_;
    ScopedEnv pf_{"KALMERA_TEST_PROGRAM_FILES", dir_ / "pf"}, pf86_{"ProgramFiles(x86)", dir_ / "pf86"};
    testing::ScopedLocalAppData local_{dir_ / "local"};
    ScopedEnv appData_{"APPDATA", dir_ / "roaming"};
    DoublesOnPath doubles_{{"powershell", "taskkill"}};
    ScopedEnv noSystemPath_{"PATH", environmentVariable("PATH").substr(0, environmentVariable("PATH").find(';'))};
    Mock mock_;
    std::vector<Shown> shown_;
    std::vector<std::string> interfaceStarts_;
    testing::AllUsersLauncherShortcuts shortcuts_;
};

const std::string userFolders = "[Environment]::GetFolderPath('Programs'));$dirs=@([Environment]::GetFolderPath("
                                "'DesktopDirectory'))";

// The elevated copy installs; what is the user's is done by the run the user started, as the user.
TEST_F(SetupFlow, NotElevatedHandsOverThenDoesTheUsersPartAndStartsTheInterface) {
    EXPECT_EQ(setupMode(system(false, dir_ / "setup.exe")), 0);
    EXPECT_TRUE(shown_.empty());
    std::vector<std::string> elevated;
    for (const auto& run : doubles_.runs())
        if (run.program == "SETUP") elevated = run.args;
    EXPECT_EQ(elevated, std::vector<std::string>{"--install-elevated"});
    EXPECT_EQ(interfaceStarts_, std::vector<std::string>{"as the user"});
    EXPECT_EQ(testing::readAll(rustDeskConfigFile()),
              rustDeskConfigContent(settings::defaultRendezvousHost, settings::defaultServerKey));
    // The user's own shortcuts, old launcher ones included; the all-users ones are the elevated copy's.
    auto sent = scripts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(userFolders), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].find("Common"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("KALMERA*Assistenza*Remota"), std::string::npos);
    EXPECT_FALSE(fileStatus(installDir()));
}

// Deployment tools read the outcome from the run they started; a success that leaves the old
// launcher to the restart is a success for the user's part too.
TEST_F(SetupFlow, TheElevatedCopysCodePassesOnAndOnlySuccessStartsTheInterface) {
    {
        ScopedEnv exit("KALMERA_DOUBLE_SETUP_EXIT", "3010");
        EXPECT_EQ(setupMode(system(false, dir_ / "setup.exe")), 3010);
        EXPECT_EQ(interfaceStarts_, std::vector<std::string>{"as the user"});
        EXPECT_TRUE(fileStatus(rustDeskConfigFile()));
        interfaceStarts_.clear();
        DeleteFileW(widen(rustDeskConfigFile()).c_str());
    }
    for (const char* code : {"1603", "1618", "1602"}) {
        SCOPED_TRACE(code);
        ScopedEnv exit("KALMERA_DOUBLE_SETUP_EXIT", code);
        EXPECT_EQ(setupMode(system(false, dir_ / "setup.exe")), std::stoi(code));
        EXPECT_TRUE(shown_.empty());
        EXPECT_TRUE(interfaceStarts_.empty());
        EXPECT_FALSE(fileStatus(rustDeskConfigFile()));
    }
}

// An installed launcher run by a process this setup cannot end (another user's page) is set aside
// for the new one and deleted at the restart: 3010, as a removal answers, and nothing breaks for
// the process that runs it. A later setup deletes what was set aside once nothing runs it.
TEST_F(SetupFlow, AnInstalledLauncherThatCannotBeEndedIsSetAsideForTheRestart) {
    startRunLog("installazione", false);
    ASSERT_TRUE(createFolders(installDir()));
    CopyFileW(widen(testing::doublesFolder() + "\\taskkill.exe").c_str(), widen(installedExe()).c_str(), FALSE);
    const std::string oldBytes = testing::readAll(installedExe());
    std::optional<testing::HeldChild> guarded;
    {
        ScopedEnv sleep("KALMERA_DOUBLE_KALMERA_ASSISTENZA_REMOTA_SLEEP_MS", "60000");
        ScopedEnv refuse("KALMERA_DOUBLE_KALMERA_ASSISTENZA_REMOTA_REFUSE", "end");
        guarded.emplace(installedExe());
    }
    ASSERT_TRUE(guarded->awaitRefusing(PROCESS_TERMINATE));
    auto setAside = [] {
        std::vector<std::string> found;
        for (const auto& entry : folderEntries(installDir()))
            if (entry.name.starts_with("KALMERA_Assistenza_Remota.exe.") && entry.name.ends_with(".old"))
                found.push_back(entry.path);
        return found;
    };
    auto pending = [](const std::string& path) {
        const auto all = testing::pendingDeletions();
        return std::count(all.begin(), all.end(), L"\\??\\" + widen(path));
    };
    const auto release = [&] {
        mock_.script({{releasePath, releaseListing(mockBase + "/dl/r.exe")}, {"/dl/r.exe", download(1'500'000)}});
    };

    release();
    EXPECT_EQ(setupMode(system(true, dir_ / "setup.exe")), 3010);
    EXPECT_EQ(testing::readAll(installedExe()), testing::readAll(dir_ / "setup.exe"));
    ASSERT_EQ(setAside().size(), 1u);
    const std::string aside = setAside()[0];
    EXPECT_EQ(testing::readAll(aside), oldBytes);
    EXPECT_EQ(pending(aside), 1);
    EXPECT_TRUE(guarded->running());
    EXPECT_EQ(fileStatus(managedRustDesk())->size, 1'500'000u);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].text, successText);
    const std::string log = testing::readAll(runLogFile());
    EXPECT_NE(log.find(" | launcher non terminato | non riuscito | "), std::string::npos) << log;
    EXPECT_NE(log.find(" | launcher precedente | ancora in uso, eliminato al riavvio: " + aside + " | "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" | esito | installazione completata, il launcher precedente va al riavvio (codice 3010) | "),
              std::string::npos)
        << log;

    // Still running from there: it stays, and stays to be deleted at the restart.
    release();
    EXPECT_EQ(setupMode(system(true, dir_ / "setup.exe")), 0);
    EXPECT_EQ(setAside(), std::vector<std::string>{aside});
    EXPECT_EQ(pending(aside), 1);

    guarded.reset();
    release();
    EXPECT_EQ(setupMode(system(true, dir_ / "setup.exe")), 0);
    EXPECT_TRUE(setAside().empty());
    EXPECT_EQ(testing::readAll(installedExe()), testing::readAll(dir_ / "setup.exe"));
}

// The page opens once the elevated copy says it has installed, while the copy still clears up.
TEST_F(SetupFlow, TheUsersPartFollowsTheCopysWordNotItsEnd) {
    const std::string name = "KALMERA test installed " + std::to_string(GetCurrentProcessId());
    std::atomic<int> started = 0;
    bool startedBeforeTheEnd = false;
    auto flow = system(false, dir_ / "setup.exe");
    flow.startInterface = [&] { return ++started > 0; };
    flow.installedEvent = [&] { return makeSessionEvent(name); };
    flow.runElevated = [&](std::string_view, std::string_view) -> Expected<std::optional<unsigned long>> {
        EXPECT_TRUE(createFolders(installDir()));
        EXPECT_TRUE(CopyFileW(widen(dir_ / "setup.exe").c_str(), widen(installedExe()).c_str(), FALSE));
        EXPECT_TRUE(setSessionEvent(name));
        for (int i = 0; i < 100 && started == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        startedBeforeTheEnd = started == 1;
        return 0ul;
    };
    EXPECT_EQ(setupMode(flow), 0);
    EXPECT_TRUE(startedBeforeTheEnd);
    EXPECT_EQ(started, 1); // once, not again at the end
    EXPECT_EQ(testing::readAll(rustDeskConfigFile()),
              rustDeskConfigContent(settings::defaultRendezvousHost, settings::defaultServerKey));

    // A copy that never says so (it failed) starts nothing, and the wait for its word ends with it.
    started = 0;
    flow.runElevated = [](std::string_view, std::string_view) -> Expected<std::optional<unsigned long>> {
        return 1603ul;
    };
    EXPECT_EQ(setupMode(flow), 1603);
    EXPECT_EQ(started, 0);
}

// Anyone who can set the event could claim the installation done: it is believed only when the
// installed exe is this launcher's own file, and the user's part is done only once the
// interface has started.
TEST_F(SetupFlow, TheCopysWordIsBelievedOnlyForThisLauncherAndAFailedStartIsTriedAgain) {
    startRunLog("installazione", false);
    const std::string name = "KALMERA test installed " + std::to_string(GetCurrentProcessId());
    std::atomic<int> started = 0;
    auto flow = system(false, dir_ / "setup.exe");
    flow.installedEvent = [&] { return makeSessionEvent(name); };
    flow.startInterface = [&] { return ++started > 0; };
    int whileTheCopyRan = -1;
    auto setTheEventThenEndWith = [&](unsigned long code) {
        return [&, code](std::string_view, std::string_view) -> Expected<std::optional<unsigned long>> {
            EXPECT_TRUE(setSessionEvent(name));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            whileTheCopyRan = started;
            return code;
        };
    };

    // Set before the installation, by someone else: an older launcher is where the new one goes.
    ASSERT_TRUE(createFolders(installDir()));
    testing::writeAll(installedExe(), "an older launcher");
    for (const unsigned long code : {1603ul, 0ul}) {
        SCOPED_TRACE(code);
        started = 0;
        flow.runElevated = setTheEventThenEndWith(code);
        EXPECT_EQ(setupMode(flow), int(code));
        EXPECT_EQ(whileTheCopyRan, 0);
        EXPECT_EQ(started, code == 0 ? 1 : 0); // a success still opens the page, after the copy's end
    }
    EXPECT_NE(testing::readAll(runLogFile())
                  .find(" | evento di installazione | ignorato: il launcher installato non è questo | "),
              std::string::npos);

    // Believed, but the interface would not start: tried again once the copy has ended.
    ASSERT_TRUE(CopyFileW(widen(dir_ / "setup.exe").c_str(), widen(installedExe()).c_str(), FALSE));
    started = 0;
    flow.startInterface = [&] { return ++started > 1; };
    flow.runElevated = setTheEventThenEndWith(0);
    EXPECT_EQ(setupMode(flow), 0);
    EXPECT_EQ(whileTheCopyRan, 1) << testing::readAll(runLogFile());
    EXPECT_EQ(started, 2);
}

// The elevated copy gives that word only once everything is installed, before its box.
TEST_F(SetupFlow, TheElevatedCopyAnnouncesOnlyASuccessfulInstallation) {
    int announced = 0;
    size_t boxesBefore = 99;
    auto flow = system(true, dir_ / "setup.exe", true);
    flow.announceInstalled = [&] {
        ++announced;
        boxesBefore = shown_.size();
    };
    mock_.script({{releasePath, testing::answer(502, "")}});
    EXPECT_EQ(setupMode(flow), 1603);
    EXPECT_EQ(announced, 0);
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/r.exe")}, {"/dl/r.exe", download(1'500'000)}});
    shown_.clear();
    EXPECT_EQ(setupMode(flow), 0);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(boxesBefore, 0u);
}

// A "No" at the prompt is the user's answer, not a failure to report.
TEST_F(SetupFlow, ElevationRefusedByTheUserExits1602WithoutABox) {
    auto flow = system(false, dir_ / "setup.exe");
    flow.runElevated = [](std::string_view, std::string_view) -> Expected<std::optional<unsigned long>> {
        return std::nullopt;
    };
    EXPECT_EQ(setupMode(flow), 1602);
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(interfaceStarts_.empty());
    EXPECT_FALSE(fileStatus(rustDeskConfigFile()));
}

// The user's own environment names Program Files for an elevated process too, relative even
// (resolved against wherever a run stands): the installation stays under Windows' own folder.
TEST_F(SetupFlow, TheUsersProgramFilesVariableNeverRedirectsTheInstallation) {
    startRunLog("installazione", false);
    testing::ScopedCurrentFolder here(dir_ / "a\\b");
    ScopedEnv named("ProgramFiles", "..\\..\\elsewhere");
    mock_.script({{releasePath, testing::answer(502, "")}});
    EXPECT_EQ(setupMode(system(true, dir_ / "setup.exe")), 1603); // RustDesk could not be fetched
    EXPECT_EQ(testing::readAll(installedExe()), testing::readAll(dir_ / "setup.exe"));
    EXPECT_TRUE(samePath(parentFolder(parentFolder(installDir())), dir_ / "pf"));
    EXPECT_FALSE(fileStatus(dir_ / "elsewhere"));
    const std::string log = testing::readAll(runLogFile());
    EXPECT_NE(log.find(" | variabile ProgramFiles | non usata: \"..\\..\\elsewhere\" non è la cartella Programmi "
                       "di Windows, " +
                       dir_ / "pf"),
              std::string::npos)
        << log;
}

// The technician asks for the log a failure names: every failure box ends with it.
TEST_F(SetupFlow, AFailureBoxEndsWithWhereTheLogIs) {
    startRunLog("installazione", false);
    mock_.script({{releasePath, testing::answer(502, "")}});
    EXPECT_EQ(setupMode(system(true, dir_ / "setup.exe")), 1603);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_TRUE(
        shown_[0].text.ends_with("\n\nVerifica la connessione Internet e ripeti il setup.\n\nRegistro: " +
                                 dir_ / "local\\KALMERA\\Assistenza Remota\\log\\KALMERA_Assistenza_Remota.log"))
        << shown_[0].text;
    const std::string log = testing::readAll(runLogFile());
    EXPECT_NE(log.find(" | download RustDesk | non riuscito | "), std::string::npos) << log;
    EXPECT_NE(log.find(" | esito | RustDesk non preparato (codice 1603) | "), std::string::npos) << log;
}

// Without the release service, the copy already there runs on: setup succeeds and the log says
// which release runs and that the wanted one could not be had.
TEST_F(SetupFlow, WithTheReleaseServiceDownThePresentCopyStays) {
    startRunLog("installazione", false);
    ASSERT_TRUE(createFolders(installDir()));
    const std::string present(1'500'000, 'p');
    testing::writeAll(managedRustDesk(), present);
    ASSERT_TRUE(writeReleaseRecord({"1.3.9", "rustdesk-1.3.9-x86_64.exe", "x86_64", std::string(64, 'a')}));
    mock_.script({{releasePath, testing::answer(503, "")}});
    EXPECT_EQ(setupMode(system(true, dir_ / "setup.exe")), 0);
    EXPECT_EQ(testing::readAll(managedRustDesk()), present);
    const std::string log = testing::readAll(runLogFile());
    EXPECT_NE(log.find(" | RustDesk in uso | 1.3.9 (x86_64); voluto l'ultimo rilascio, non ottenuto | "),
              std::string::npos)
        << log;
}

TEST_F(SetupFlow, PreparationFailureKeepsTheInstallation) {
    mock_.script({{releasePath, testing::answer(502, "")}});
    EXPECT_EQ(setupMode(system(true, dir_ / "setup.exe")), 1603);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].flags, 16u);
    EXPECT_EQ(shown_[0].text, "KALMERA è stato installato, ma il componente di assistenza non è stato preparato:\n"
                              "Non è stato possibile scaricare o preparare RustDesk.\nDettagli per il tecnico: "
                              "impossibile preparare il componente di assistenza: servizio download RustDesk HTTP 502"
                              "\n\nVerifica la connessione Internet e ripeti il setup.");
    EXPECT_TRUE(fileStatus(installedExe()));
    EXPECT_TRUE(launcherRuns().empty());
}

// GitHub limits anonymous requests from one address; a network failure reads as the page's does.
TEST_F(SetupFlow, PreparationFailuresLeadWithAnItalianSentence) {
    struct Case {
        const char* name;
        boost::json::object release;
        std::string sentence;
        std::string details;
    };
    const Case cases[] = {
        {"rate limit 403",
         {{"status", 403}, {"body", "API rate limit exceeded"}, {"headers", {{"X-RateLimit-Remaining", "0"}}}},
         "Il servizio da cui si scarica RustDesk ha ricevuto troppe richieste da questa rete: riprova tra un'ora.",
         "servizio download RustDesk HTTP 403"},
        {"a filter's 403", testing::answer(403, "Blocked by policy"),
         "Il sito da cui si scarica RustDesk ha rifiutato il download (HTTP 403): un proxy o un filtro di questa "
         "rete potrebbe bloccarlo; chiedi a chi gestisce la rete.",
         "servizio download RustDesk HTTP 403"},
        {"rate limit 429", testing::answer(429, ""),
         "Il servizio da cui si scarica RustDesk ha ricevuto troppe richieste da questa rete: riprova tra un'ora.",
         "servizio download RustDesk HTTP 429"},
        {"a connection cut",
         {{"status", 200}, {"size", 100'000}, {"cut_after", 10}},
         "Il servizio di assistenza non è raggiungibile: controlla la connessione a Internet e riprova.",
         "GET https://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown_.clear();
        mock_.script({{releasePath, c.release}});
        setupMode(system(true, dir_ / "setup.exe"));
        ASSERT_EQ(shown_.size(), 1u);
        EXPECT_EQ(shown_[0].flags, 16u);
        const std::string lead =
            "KALMERA è stato installato, ma il componente di assistenza non è stato preparato:\n" + c.sentence +
            "\nDettagli per il tecnico: impossibile preparare il componente di assistenza: " + c.details;
        EXPECT_EQ(shown_[0].text.rfind(lead, 0), 0u) << shown_[0].text;
        EXPECT_TRUE(shown_[0].text.ends_with("\n\nVerifica la connessione Internet e ripeti il setup."));
    }
}

// Run as administrator from the start (and always under Wine): the interface must not inherit
// this token, so the desktop shell starts it, and the user's configuration is left to the first connect.
TEST_F(SetupFlow, SuccessShowsOneBoxThenHasTheShellStartTheInterface) {
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/r.exe")}, {"/dl/r.exe", download(1'500'000)}});
    EXPECT_EQ(setupMode(system(true, dir_ / "setup.exe")), 0);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].flags, 64u);
    EXPECT_EQ(shown_[0].text, successText);
    EXPECT_EQ(fileStatus(managedRustDesk())->size, 1'500'000u);
    EXPECT_EQ(interfaceStarts_, std::vector<std::string>{"by the shell"});
    std::this_thread::sleep_for(std::chrono::seconds(1)); // a start by this process would have recorded itself
    EXPECT_TRUE(launcherRuns().empty());
    EXPECT_FALSE(fileStatus(rustDeskConfigFile()));
    for (const auto& script : scripts()) EXPECT_EQ(script.find("'DesktopDirectory'"), std::string::npos) << script;
}

// The elevated copy of a hand-over leaves the interface to the run that waits for it; where
// nobody sees a window (session 0, an invisible window station, LocalSystem) or when told to be
// quiet, there is no box, no progress window and no shell to ask.
TEST_F(SetupFlow, TheElevatedCopyAndAnUnseenOrQuietRunStartNothing) {
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/r.exe")}, {"/dl/r.exe", download(1'500'000)}});
    EXPECT_EQ(setupMode(system(true, dir_ / "setup.exe", true)), 0);
    EXPECT_EQ(shown_.size(), 1u);
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "unseen");
        auto flow = system(true, dir_ / "setup.exe");
        flow.quiet = quiet;
        if (!quiet) flow.windowsSeen = [] { return false; };
        bool progressShown = false;
        flow.withProgress = [&](const std::function<void(const ui::ShowProgress&)>&) { progressShown = true; };
        EXPECT_EQ(setupMode(flow), 0);
        EXPECT_EQ(shown_.size(), 1u);
        EXPECT_FALSE(progressShown);
        EXPECT_TRUE(interfaceStarts_.empty());
        EXPECT_TRUE(launcherRuns().empty());
    }
}

// A deployment tool's quiet setup through the hand-over: the elevated copy is told to be quiet
// too, no box tells of a failure, the page is never opened, and the code is the copy's.
TEST_F(SetupFlow, AQuietHandOverShowsNothingOpensNoPageAndPassesTheCodeOn) {
    for (const char* code : {"0", "1603"}) {
        SCOPED_TRACE(code);
        ScopedEnv exit("KALMERA_DOUBLE_SETUP_EXIT", code);
        auto flow = system(false, dir_ / "setup.exe");
        flow.quiet = true;
        EXPECT_EQ(setupMode(flow), std::stoi(code));
        std::vector<std::string> elevated;
        for (const auto& run : doubles_.runs())
            if (run.program == "SETUP") elevated = run.args;
        EXPECT_EQ(elevated, (std::vector<std::string>{"--install-elevated", "--quiet"}));
        EXPECT_TRUE(shown_.empty());
        EXPECT_TRUE(interfaceStarts_.empty());
    }
    // Refused elevation, failed elevation: still no box.
    auto refused = system(false, dir_ / "setup.exe");
    refused.quiet = true;
    refused.runElevated = [](std::string_view, std::string_view) -> Expected<std::optional<unsigned long>> {
        return std::unexpected(Error{"no elevation here", nullptr});
    };
    EXPECT_EQ(setupMode(refused), 1603);
    EXPECT_TRUE(shown_.empty());
}

TEST_F(SetupFlow, AnotherSetupOrARemovalAtWorkIsToldAndNothingChanges) {
    struct Rival {
        std::vector<std::string_view> mutexes;
        std::string text;
    } rivals[] = {
        {{setupMutexName}, "L'installazione di KALMERA Assistenza Remota è già in corso."},
        {{removalMutexName, setupMutexName}, "La rimozione di KALMERA Assistenza Remota è in corso."},
    };
    for (const auto& rival : rivals) {
        std::vector<UniqueHandle> held;
        for (auto name : rival.mutexes) {
            auto mutex = acquireNamedMutex(name);
            ASSERT_TRUE(mutex) << name << " is held by another run";
            held.push_back(std::move(*mutex));
        }
        for (bool admin : {true, false}) {
            SCOPED_TRACE(rival.text + (admin ? " (administrator)" : " (user)"));
            shown_.clear();
            EXPECT_EQ(setupMode(system(admin, dir_ / "setup.exe")), 1618);
            EXPECT_EQ(shown_.size(), 1u);
            if (shown_.size() != 1) continue;
            EXPECT_EQ(shown_[0].flags, 64u);
            EXPECT_EQ(shown_[0].text, rival.text);
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // an elevated copy would have recorded its start
    EXPECT_TRUE(doubles_.runs().empty());
    EXPECT_FALSE(fileStatus(installDir()));
    EXPECT_TRUE(mock_.requests().empty());
}

TEST_F(SetupFlow, ProgressFollowsEveryStepAndTheBoxComesAfter) {
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/r.exe", {{"size", 1500000}})},
                  {"/dl/r.exe", download(1'500'000)}});
    std::vector<std::pair<std::string, std::optional<int>>> lines;
    bool boxDuringWork = false;
    auto flow = system(true, dir_ / "setup.exe");
    flow.withProgress = [&](const std::function<void(const ui::ShowProgress&)>& work) {
        work([&](std::string_view line, std::optional<int> percent) {
            lines.emplace_back(std::string(line), percent);
            boxDuringWork = boxDuringWork || !shown_.empty();
        });
    };
    setupMode(flow);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].flags, 64u);
    EXPECT_FALSE(boxDuringWork);
    const std::string installing = "Installazione di KALMERA Assistenza Remota in corso\u2026";
    const std::string configuring = "Configurazione del componente di assistenza\u2026";
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), std::pair(installing, std::optional<int>()));
    // The bytes as they arrive, then what is left: the shortcuts, the configuration.
    size_t at = 1;
    for (int last = -1; at < lines.size() && lines[at].first.starts_with("Download del componente di assistenza: ");
         ++at) {
        ASSERT_TRUE(lines[at].second);
        EXPECT_GE(*lines[at].second, last);
        last = *lines[at].second;
    }
    ASSERT_GT(at, 1u);
    EXPECT_EQ(lines[at - 1].first, "Download del componente di assistenza: 1,4 MB di 1,4 MB");
    ASSERT_LT(at, lines.size());
    for (; at < lines.size(); ++at) EXPECT_EQ(lines[at], std::pair(configuring, std::optional<int>()));

    // The all-users shortcuts, made in this process: the elevated copy starts no PowerShell.
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(testing::readShellLink(shortcuts_.onDesktop()));
    EXPECT_TRUE(testing::readShellLink(shortcuts_.inMenu()));
}

TEST_F(SetupFlow, AFailedInstallationAbandonsTheDownloadAndWritesNoConfiguration) {
    // Ten seconds of download; the launcher's copy fails after its eight attempts (2.8 s).
    mock_.script({{releasePath, releaseListing(mockBase + "/dl/r.exe", {{"size", 3000000}})},
                  {"/dl/r.exe", download(3'000'000, 300'000)}});
    ASSERT_TRUE(createFolders(installDir()));
    testing::writeAll(installedExe(), "old");
    HANDLE lock = CreateFileW(widen(installedExe()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    setupMode(system(true, dir_ / "setup.exe"));
    CloseHandle(lock);
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].text.rfind("Installazione non riuscita:\nNon è stato possibile installare i file di KALMERA "
                                   "Assistenza Remota.\nDettagli per il tecnico: copia launcher: ",
                                   0),
              0u)
        << shown_[0].text;
    bool transferStarted = false;
    for (const auto& request : mock_.requests()) transferStarted = transferStarted || request.path == "/dl/r.exe";
    EXPECT_TRUE(transferStarted);
    EXPECT_FALSE(fileStatus(managedRustDesk()));
    EXPECT_FALSE(fileStatus(managedRustDesk() + ".download"));
    EXPECT_FALSE(fileStatus(rustDeskConfigFile()));
    EXPECT_TRUE(launcherRuns().empty());
}

// Whatever the work throws (the window thread hands it back) ends in a box naming the step.
TEST_F(SetupFlow, AnUnexpectedFailureEndsInTheBoxOfItsStep) {
    struct Case {
        std::string throwingAt, box;
    } cases[] = {
        {"Installazione di KALMERA Assistenza Remota in corso\u2026",
         "Installazione non riuscita:\nNon è stato possibile installare i file di KALMERA Assistenza Remota.\n"
         "Dettagli per il tecnico: errore imprevisto (senza memoria)"},
        // Shown beside the shortcut work, while the launcher is being installed.
        {"Configurazione del componente di assistenza\u2026",
         "Installazione non riuscita:\nNon è stato possibile installare i file di KALMERA Assistenza Remota.\n"
         "Dettagli per il tecnico: errore imprevisto (senza memoria)"},
    };
    for (const auto& c : cases) {
        shown_.clear();
        auto flow = system(true, dir_ / "setup.exe");
        flow.withProgress = [&](const std::function<void(const ui::ShowProgress&)>& work) {
            work([&](std::string_view line, std::optional<int>) {
                if (line == c.throwingAt) throw std::runtime_error("senza memoria");
            });
        };
        setupMode(flow);
        EXPECT_EQ(shown_.size(), 1u) << c.throwingAt;
        if (shown_.size() != 1) continue;
        EXPECT_EQ(shown_[0].text, c.box);
        EXPECT_EQ(shown_[0].flags, 16u);
        EXPECT_TRUE(launcherRuns().empty());
    }
}

TEST(DownloadProgressLine, ItalianMegabytesWithOneDecimal) {
    EXPECT_EQ(downloadProgressLine(0, 25'000'000), "Download del componente di assistenza: 0,0 MB di 23,8 MB");
    EXPECT_EQ(downloadProgressLine(1'048'576, 2'097'152), "Download del componente di assistenza: 1,0 MB di 2,0 MB");
    EXPECT_EQ(downloadProgressLine(1'101'005, std::nullopt), "Download del componente di assistenza: 1,1 MB");
    EXPECT_EQ(downloadProgressLine(104'857'600, std::nullopt), "Download del componente di assistenza: 100,0 MB");
}

} // namespace
} // namespace kalmera
