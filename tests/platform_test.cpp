#include "base/command_line.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/named_mutex.h"
#include "platform/own_image.h"
#include "platform/session_event.h"
#include "platform/user_objects.h"
#include "platform/privilege.h"
#include "platform/signature.h"
#include "platform/paths.h"
#include "platform/pathsearch.h"
#include "platform/process.h"
#include "platform/progress_window.h"
#include "platform/proxy_auth.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/running_processes.h"
#include "platform/services.h"
#include "platform/ui.h"
#include "platform/url.h"
#include "platform/winerror.h"
#include "support.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kalmera {
namespace {

using testing::DoublesOnPath;
using testing::ScopedEnv;
using testing::TempDir;

TEST(QuoteArgument, RoundTripsThroughCommandLineToArgv) {
    const std::vector<std::wstring> arguments = {L"plain",
                                                 L"",
                                                 L"two words",
                                                 L"tab\there",
                                                 L"quote\"inside",
                                                 L"trailing\\",
                                                 L"back\\\\slashes\\\"quote",
                                                 L"ends with space ",
                                                 L"\\\\server\\share\\",
                                                 L"-Command",
                                                 L"$a='x';Write-Host \"$a\"",
                                                 L"àèì ✓"};
    std::wstring line = L"program.exe";
    for (const auto& a : arguments) line += L" " + quoteArgument(a);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(size_t(argc), arguments.size() + 1);
    for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(std::wstring(argv[i + 1]), arguments[i]) << i;
    LocalFree(argv);
}

TEST(RunChild, HiddenChildGetsExactArgumentsAndTheHideFlag) {
    DoublesOnPath doubles;
    auto result = runChild("powershell.exe", {"-NoProfile", "-Command", "a \"b\" c\\"},
                           {.window = Window::Hidden, .output = Output::Discard});
    ASSERT_TRUE(result) << result.error().text;
    auto runs = doubles.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-NoProfile", "-Command", "a \"b\" c\\"}));
    EXPECT_TRUE(runs[0].flags & STARTF_USESHOWWINDOW);
    EXPECT_EQ(runs[0].show, unsigned(SW_HIDE));
}

TEST(RunChild, PlainChildHasNoWindowFlags) {
    DoublesOnPath doubles;
    ASSERT_TRUE(runChild("taskkill.exe", {"/F"}, {.output = Output::Discard}));
    auto runs = doubles.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].flags & STARTF_USESHOWWINDOW);
}

TEST(RunChild, CapturesBothStreamsAndTheExitCode) {
    DoublesOnPath doubles;
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", "first\r\n");
    ScopedEnv err("KALMERA_DOUBLE_RUSTDESK_STDERR", "second\r\n");
    ScopedEnv code("KALMERA_DOUBLE_RUSTDESK_EXIT", "3");
    auto result = runChild("rustdesk.exe", {"--get-id"}, {.window = Window::Hidden, .output = Output::Capture});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "first\r\nsecond\r\n");
    EXPECT_EQ(result->exitCode, 3ul);
    EXPECT_FALSE(result->timedOut);
}

TEST(RunChild, CapturesOutputLargerThanThePipeBuffer) {
    DoublesOnPath doubles;
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", std::string(10000, 'x'));
    ScopedEnv repeat("KALMERA_DOUBLE_RUSTDESK_REPEAT", "30");
    auto result = runChild("rustdesk.exe", {"--get-id"}, {.output = Output::Capture});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, std::string(300000, 'x'));
}

TEST(RunChild, TimeLimitEndsAHungChildAndKeepsItsOutput) {
    DoublesOnPath doubles;
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", "partial");
    ScopedEnv sleep("KALMERA_DOUBLE_RUSTDESK_SLEEP_MS", "60000");
    auto started = std::chrono::steady_clock::now();
    auto result = runChild("rustdesk.exe", {"--get-id"},
                           {.output = Output::Capture, .timeLimit = std::chrono::milliseconds(1500)});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
    EXPECT_EQ(result->output, "partial");
    EXPECT_LT(took, std::chrono::seconds(20));
}

// RustDesk's released exe starts the real program with its handles and ends; the output ends
// when the last of them has gone.
TEST(RunChild, OutputIsReadUntilEveryWriterHasEnded) {
    DoublesOnPath doubles;
    ScopedEnv packed("KALMERA_DOUBLE_RUSTDESK_PACKED", "1");
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", "from the unpacked program\n");
    ScopedEnv code("KALMERA_DOUBLE_RUSTDESK_EXIT", "3");
    auto result = runChild("rustdesk.exe", {"--get-id"}, {.window = Window::Hidden, .output = Output::Capture});
    ASSERT_TRUE(result);
    EXPECT_NE(result->output.find("executing "), std::string::npos) << result->output;
    EXPECT_NE(result->output.find("is windows7: false\n"), std::string::npos) << result->output;
    EXPECT_TRUE(result->output.ends_with("from the unpacked program\n")) << result->output;
    EXPECT_EQ(result->exitCode, 0ul); // the packer's own
    EXPECT_FALSE(result->timedOut);
}

TEST(RunChild, EnoughOutputEndsTheRunWhileTheOutputIsStillOpen) {
    DoublesOnPath doubles;
    ScopedEnv packed("KALMERA_DOUBLE_RUSTDESK_PACKED", "1");
    ScopedEnv out("KALMERA_DOUBLE_RUSTDESK_STDOUT", "ready\n");
    ScopedEnv sleep("KALMERA_DOUBLE_RUSTDESK_SLEEP_MS", "600000");
    auto result =
        runChild("rustdesk.exe", {"--get-id"},
                 {.output = Output::Capture, .timeLimit = std::chrono::seconds(60), .enough = [](std::string_view o) {
                      return o.ends_with("ready\n");
                  }});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->output.ends_with("ready\n"));
    EXPECT_FALSE(result->timedOut);
    auto inner = doubles.awaitUnpackedRuns("RUSTDESK");
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_TRUE(testing::isRunning(inner[0].pid)); // still holding the output when the run returned
    testing::endProcess(inner[0].pid);
}

TEST(RunChild, TimeLimitBoundsAnOutputHeldOpenAfterTheChildEnded) {
    for (const bool endTree : {true, false}) {
        SCOPED_TRACE(endTree ? "the whole tree ended" : "only the child bounded");
        DoublesOnPath doubles;
        ScopedEnv packed("KALMERA_DOUBLE_RUSTDESK_PACKED", "1");
        ScopedEnv sleep("KALMERA_DOUBLE_RUSTDESK_SLEEP_MS", "600000");
        auto result = runChild(
            "rustdesk.exe", {"--get-id"},
            {.output = Output::Capture, .timeLimit = std::chrono::milliseconds(1500), .endTreeOnTimeout = endTree});
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->timedOut);
        EXPECT_EQ(result->exitCode, 0ul); // the packer ended; the program it started did not
        EXPECT_NE(result->output.find("executing "), std::string::npos) << result->output;
        // With its job, the program the packer started goes with the run; without, it stays.
        auto inner = doubles.awaitUnpackedRuns("RUSTDESK");
        ASSERT_EQ(inner.size(), 1u);
        EXPECT_EQ(testing::isRunning(inner[0].pid), !endTree);
        if (!endTree) testing::endProcess(inner[0].pid);
    }
}

// RustDesk's main process runs until it is ended, like the real one.
TEST(RunningProcesses, FoundByTheirImageAndEndedByHandle) {
    DoublesOnPath doubles;
    const std::string image = testing::doublesFolder() + "\\rustdesk.exe";
    auto started = startChild(image, {});
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_EQ(started->image, image);
    for (int i = 0; i < 50 && doubles.runs().empty(); ++i) Sleep(100);

    auto found = processesWithImage({"C:\\elsewhere\\rustdesk.exe", image});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, started->id);
    EXPECT_EQ(found[0].started, started->started);
    EXPECT_EQ(found[0].parentId, GetCurrentProcessId());
    EXPECT_TRUE(processesWithImage({testing::doublesFolder() + "\\powershell.exe"}).empty());
    EXPECT_TRUE(stillRunning(found[0]));

    // An id handed out again names another process: same id, another start.
    RunningProcess other = found[0];
    other.started -= 1;
    EXPECT_FALSE(stillRunning(other));
    EXPECT_TRUE(endProcesses({other}, std::chrono::seconds(1))); // nothing of it is left to end
    EXPECT_TRUE(stillRunning(found[0]));

    EXPECT_TRUE(endProcesses(found, std::chrono::seconds(10)));
    EXPECT_FALSE(stillRunning(found[0]));
}

// Under Wine as on Windows, a process whose access list refuses PROCESS_TERMINATE (an
// elevated one, seen from the user's launcher) cannot be ended.
TEST(RunningProcesses, OneThatRefusesToBeEndedIsReported) {
    DoublesOnPath doubles;
    ScopedEnv protectedFor("KALMERA_DOUBLE_RUSTDESK_PROTECTED_MS", "4000");
    const std::string image = testing::doublesFolder() + "\\rustdesk.exe";
    auto started = startChild(image, {});
    ASSERT_TRUE(started);
    for (int i = 0; i < 50 && doubles.runs().empty(); ++i) Sleep(100);
    Sleep(200); // its access list is set just after its log line
    EXPECT_FALSE(endProcesses({*started}, std::chrono::seconds(1)));
    EXPECT_TRUE(stillRunning(*started));
    // It ends by itself; the next test must not find its window.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, started->id);
    ASSERT_TRUE(process);
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);
}

// Best effort: one that refuses to be ended, or even opened, spares no other, and each left is
// told with the system's own reason; one already gone counts as ended.
TEST(RunningProcesses, EachIsEndedOnItsOwnAndWhatIsLeftSaysWhy) {
    DoublesOnPath doubles;
    TempDir dir;
    auto place = [&](const char* name) {
        CopyFileW(widen(testing::doublesFolder() + "\\taskkill.exe").c_str(), widen(dir / name).c_str(), FALSE);
        return dir / name;
    };
    ScopedEnv sleeps[] = {{"KALMERA_DOUBLE_ENDABLE_SLEEP_MS", "60000"},
                          {"KALMERA_DOUBLE_GUARDED_SLEEP_MS", "60000"},
                          {"KALMERA_DOUBLE_HIDDEN_SLEEP_MS", "60000"},
                          {"KALMERA_DOUBLE_GUARDED_REFUSE", "end"},
                          {"KALMERA_DOUBLE_HIDDEN_REFUSE", "open"}};
    testing::HeldChild endable(place("endable.exe")), guarded(place("guarded.exe")), hidden(place("hidden.exe"));
    ASSERT_TRUE(endable && guarded && hidden);
    ASSERT_TRUE(guarded.awaitRefusing(PROCESS_TERMINATE));
    ASSERT_TRUE(hidden.awaitRefusing(PROCESS_QUERY_LIMITED_INFORMATION));

    // Another user's process, seen without the debug privilege: listed by its name alone, for
    // any user only.
    const std::vector<std::string> images = {dir / "endable.exe", dir / "guarded.exe", dir / "hidden.exe"};
    auto found = processesWithImage(images, Whose::AnyUserAndSession);
    ASSERT_EQ(found.size(), 3u);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.image < b.image; });
    EXPECT_EQ(found[0].image, dir / "endable.exe");
    EXPECT_EQ(found[1].image, dir / "guarded.exe");
    EXPECT_EQ(found[2].image, "hidden.exe");
    EXPECT_EQ(found[2].id, hidden.id());
    EXPECT_EQ(found[2].started, 0u);
    EXPECT_TRUE(existsUnopenable(found[2]));
    EXPECT_FALSE(existsUnopenable(found[1]));
    EXPECT_EQ(processesWithImage(images).size(), 2u);

    RunningProcess gone = found[0];
    gone.started -= 1;
    // The unopenable one first: it stops nothing after it.
    const Ending ending = endEach({found[2], found[1], gone, found[0]}, std::chrono::seconds(10));
    ASSERT_EQ(ending.ended.size(), 2u);
    EXPECT_EQ(ending.ended[0].started, gone.started);
    EXPECT_EQ(ending.ended[1].id, endable.id());
    EXPECT_FALSE(endable.running());
    ASSERT_EQ(ending.left.size(), 2u);
    EXPECT_EQ(ending.left[0].first.id, hidden.id());
    EXPECT_EQ(ending.left[1].first.id, guarded.id());
    for (const auto& [process, why] : ending.left) {
        EXPECT_TRUE(why.text.starts_with("non si può aprire per terminarlo: ")) << why.text;
        ASSERT_TRUE(why.cause);
        EXPECT_EQ(why.cause->code, unsigned(ERROR_ACCESS_DENIED));
    }
    EXPECT_TRUE(guarded.running());
    EXPECT_TRUE(hidden.running());
}

// The user's own objects are shared by the user's processes only. One of the same name that
// someone else made first (an access list that refuses the user, another owner, another kind of
// object) is never used: a claim names why and claims nothing.
TEST(UserObjects, OneOfTheNameMadeFirstBySomeoneElseIsNeverUsed) {
    const std::string name = "KALMERA test object " + std::to_string(GetCurrentProcessId());
    const std::string object = userObjectName(name);
    EXPECT_TRUE(object.starts_with("Local\\" + name + " S-1-5-")) << object;
    {
        auto first = claimSessionEvent(name);
        ASSERT_TRUE(first) << first.error().text;
        ASSERT_TRUE(first->owned);
        auto second = claimSessionEvent(name);
        ASSERT_TRUE(second) << second.error().text;
        EXPECT_FALSE(second->owned);
        EXPECT_EQ(WaitForSingleObject(first->owned.get(), 0), WAIT_OBJECT_0); // the owner was woken
    }
    struct Case {
        const char* what;
        const char* kind;
        const char* access;
        DWORD createError; // what a plain CreateEventW of the name meets, as Wine and Windows enforce it
    };
    const Case cases[] = {
        {"an access list that refuses the user", "event", "D:P", ERROR_ACCESS_DENIED},
        {"another owner, open to everyone", "event", "O:BAD:P(A;;GA;;;WD)", ERROR_ALREADY_EXISTS},
        {"a mutex of the name", "mutex", "D:P(A;;GA;;;WD)", ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::HeldChild holder(testing::doublesFolder() + "\\helpers\\holdobject.exe",
                                  std::string(c.kind) + " \"" + name + " {sid}\" \"" + c.access + "\" 60000");
        ASSERT_TRUE(holder);
        for (int i = 0; i < 100; ++i, Sleep(100)) { // until the holder has made it
            HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, widen(object).c_str());
            const DWORD error = GetLastError();
            if (opened) CloseHandle(opened);
            if (opened || error != ERROR_FILE_NOT_FOUND) break;
        }
        HANDLE plain = CreateEventW(nullptr, FALSE, FALSE, widen(object).c_str());
        EXPECT_EQ(GetLastError(), c.createError);
        if (plain) CloseHandle(plain);
        auto claim = claimSessionEvent(name);
        ASSERT_FALSE(claim);
        EXPECT_NE(claim.error().text.find(object), std::string::npos) << claim.error().text;
        EXPECT_FALSE(userMutex(name));
    }
}

// The token as it was before the scope comes back after it, whether the privilege was disabled
// or already enabled by an outer scope; one the token lacks is an error and changes nothing.
TEST(Privileges, EnabledForTheScopeOnlyAndPutBackAsTheyWere) {
    const wchar_t* debug = L"SeDebugPrivilege";
    ASSERT_FALSE(testing::privilegeEnabled(debug)); // an administrator's token holds it disabled
    {
        auto outer = ScopedPrivilege::enable(debug);
        ASSERT_TRUE(outer) << outer.error().text;
        EXPECT_TRUE(testing::privilegeEnabled(debug));
        {
            auto inner = ScopedPrivilege::enable(debug);
            ASSERT_TRUE(inner);
            auto moved = std::move(*inner); // only the last owner puts it back
        }
        EXPECT_TRUE(testing::privilegeEnabled(debug));
    }
    EXPECT_FALSE(testing::privilegeEnabled(debug));

    for (const wchar_t* missing : {L"SeCreateTokenPrivilege", L"NoSuchPrivilege"}) {
        auto scope = ScopedPrivilege::enable(missing);
        EXPECT_FALSE(scope) << narrow(missing);
        if (!scope) {
            EXPECT_TRUE(scope.error().text.starts_with("privilegio " + narrow(missing) + ": ")) << scope.error().text;
        }
        EXPECT_FALSE(testing::privilegeEnabled(missing));
    }
}

// The rules of CommandLineToArgvW, without SHELL32: Windows' own split is the reference.
TEST(CommandLineArguments, SplitAsCommandLineToArgvDoes) {
    const std::string lines[] = {
        "\"C:\\Program Files\\rustdesk\\rustdesk.exe\" --cm",
        "rustdesk.exe --check-hwcodec-config",
        "\"C:\\a b\\rustdesk.exe\"\t  --cm  x",
        "prog \"a b\" c\\\\\"d e\" f\\\"g",
        "prog a\\\\b \"\\\\\" \"\"\"\"",
        "\"prog\"x --cm",
        "prog",
        "prog   ",
        "prog \"unclosed arg",
        "prog --cm=1 \"--cm\"",
    };
    for (const auto& line : lines) {
        int count = 0;
        LPWSTR* split = CommandLineToArgvW(widen(line).c_str(), &count);
        ASSERT_TRUE(split);
        std::vector<std::string> expected;
        for (int i = 1; i < count; ++i) expected.push_back(narrow(split[i]));
        LocalFree(split);
        EXPECT_EQ(commandLineArguments(line), expected) << line;
    }
}

// Wine 8 has no ProcessCommandLineInformation: the PEB answers there.
TEST(RunningProcesses, ACommandLineIsReadFromTheRunningProcess) {
    DoublesOnPath doubles;
    ScopedEnv sleep("KALMERA_DOUBLE_TASKKILL_SLEEP_MS", "20000");
    auto started = startChild(testing::doublesFolder() + "\\taskkill.exe", {"--check-hwcodec-config", "a b"});
    ASSERT_TRUE(started);
    auto line = processCommandLine(*started);
    ASSERT_TRUE(line);
    EXPECT_EQ(commandLineArguments(*line), (std::vector<std::string>{"--check-hwcodec-config", "a b"}));
    RunningProcess gone = *started;
    gone.started -= 1;
    EXPECT_FALSE(processCommandLine(gone));
    testing::endProcess(started->id);
}

// All or nothing: with one that cannot be ended, the others keep running too.
TEST(RunningProcesses, NoneIsEndedWhenOneCannotBe) {
    DoublesOnPath doubles;
    const std::string image = testing::doublesFolder() + "\\rustdesk.exe";
    TempDir other;
    CopyFileW(widen(testing::doublesFolder() + "\\taskkill.exe").c_str(), widen(other / "helper.exe").c_str(), FALSE);
    ScopedEnv sleep("KALMERA_DOUBLE_HELPER_SLEEP_MS", "20000");
    auto endable = startChild(other / "helper.exe", {});
    ScopedEnv protectedFor("KALMERA_DOUBLE_RUSTDESK_PROTECTED_MS", "4000");
    auto refusing = startChild(image, {});
    ASSERT_TRUE(endable && refusing);
    for (int i = 0; i < 50 && doubles.runs().size() < 2; ++i) Sleep(100);
    Sleep(200); // its access list is set just after its log line
    EXPECT_FALSE(endProcesses({*endable, *refusing}, std::chrono::seconds(1)));
    EXPECT_TRUE(stillRunning(*endable));
    EXPECT_TRUE(stillRunning(*refusing));
    testing::endProcess(endable->id);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, refusing->id);
    ASSERT_TRUE(process);
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);
}

// Wine 8 has no private namespaces: there the Global\ name stays, and the namespace is proven
// with calls of the test's own.
TEST(Locks, APrivateNamespaceWhereWindowsHasOne) {
    int made = 1;
    struct Case {
        const char* name;
        bool available;
        void* created;
        void* opened;
        std::string object;
        int creates, opens;
    } cases[] = {
        {"no namespaces (Wine 8)", false, nullptr, nullptr, "Global\\KALMERA Assistenza Remota Setup", 0, 0},
        {"made by this run", true, &made, nullptr, "KALMERA\\KALMERA Assistenza Remota Setup", 1, 0},
        {"made by another launcher", true, nullptr, &made, "KALMERA\\KALMERA Assistenza Remota Setup", 1, 1},
        // A standard user's program cannot make it, and then no lock is to be had at all.
        {"neither made nor opened", true, nullptr, nullptr, "", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int creates = 0, opens = 0;
        const LockNamespaceCalls calls{
            .available = [&] { return c.available; },
            .create = [&] { return ++creates, c.created; },
            .open = [&] { return ++opens, c.opened; },
        };
        EXPECT_EQ(lockObjectName("KALMERA Assistenza Remota Setup", calls), c.object);
        EXPECT_EQ(creates, c.creates);
        EXPECT_EQ(opens, c.opens);
    }
    // This Wine lacks the functions: the lock is the Global\ mutex, which another holder keeps.
    auto held = acquireNamedMutex("KALMERA test lock");
    ASSERT_TRUE(held);
    HANDLE same = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\KALMERA test lock");
    EXPECT_TRUE(same);
    if (same) CloseHandle(same);
    EXPECT_TRUE(namedMutexExists("KALMERA test lock"));
}

TEST(Services, ProgramOfARegisteredCommandLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"C:\\Program Files\\RustDesk\\rustdesk.exe\" --service", "C:\\Program Files\\RustDesk\\rustdesk.exe"},
        {"C:\\Program Files\\RustDesk\\RustDesk.EXE --service", "C:\\Program Files\\RustDesk\\RustDesk.EXE"},
        {"C:\\tools\\svc --service", "C:\\tools\\svc"},
        {"  \"C:\\a b\\x.exe\"", "C:\\a b\\x.exe"},
    };
    for (const auto& [line, program] : cases) EXPECT_EQ(programOfCommandLine(line), program) << line;
}

TEST(Services, AMissingServiceIsNone) { EXPECT_FALSE(queryService("KALMERA-no-such-service")); }

// Without its key a service is not asked after: a service registered a moment ago has its key
// at once, so it is found, and a removed one is gone at once.
TEST(Services, AServiceIsFoundFromItsRegistrationToItsRemoval) {
    const std::string name = "KALMERA-test-service-" + std::to_string(GetCurrentProcessId());
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + name;
    EXPECT_TRUE(machineKeyMissing(key));
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = CreateServiceW(manager, widen(name).c_str(), widen(name).c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                       L"\"C:\\Program Files\\Some Tool\\tool.exe\" --service", nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    EXPECT_FALSE(machineKeyMissing(key));
    const auto registered = queryService(name);
    DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    ASSERT_TRUE(registered);
    EXPECT_FALSE(registered->running);
    EXPECT_EQ(registered->executable, "C:\\Program Files\\Some Tool\\tool.exe");
    EXPECT_FALSE(queryService(name));
    EXPECT_FALSE(machineKeyMissing("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"));
}

// The work starts at once on a thread of its own, whether or not a window can be made (these
// tests have no display); what it reports before any window exists is no failure, and its
// exception comes back to the caller.
TEST(ProgressWindow, TheWorkRunsBesideTheCallerAndItsFailureComesBack) {
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id worker;
    std::vector<std::string> shown;
    EXPECT_THROW(ui::runWithProgressWindow("KALMERA prova", 1,
                                           [&](const ui::ShowProgress& show) {
                                               worker = std::this_thread::get_id();
                                               show("prima", std::nullopt);
                                               shown.push_back("prima");
                                               show("metà", 50);
                                               shown.push_back("metà");
                                               throw std::runtime_error("guasto");
                                           }),
                 std::runtime_error);
    EXPECT_NE(worker, std::thread::id());
    EXPECT_NE(worker, caller);
    EXPECT_EQ(shown, (std::vector<std::string>{"prima", "metà"}));

    bool ran = false;
    ui::runWithProgressWindow("KALMERA prova", 1, [&](const ui::ShowProgress&) { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(RunChild, MissingProgramIsAnError) {
    ScopedEnv path("PATH", "C:\\windows\\system32");
    auto result = runChild("no-such-program.exe", {}, {});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text.find("no-such-program.exe"), std::string::npos);
}

class FindProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetCurrentDirectoryW(MAX_PATH, oldCwd_);
        CreateDirectoryW(widen(dir_ / "abs").c_str(), nullptr);
        CreateDirectoryW(widen(dir_ / "cwd").c_str(), nullptr);
        CreateDirectoryW(widen(dir_ / "cwd\\rel").c_str(), nullptr);
        SetCurrentDirectoryW(widen(dir_ / "cwd").c_str());
    }
    void TearDown() override { SetCurrentDirectoryW(oldCwd_); }
    TempDir dir_;
    wchar_t oldCwd_[MAX_PATH];
};

TEST_F(FindProgramTest, FindsThroughAbsoluteEntriesWithPathext) {
    testing::writeAll(dir_ / "abs\\tool.com", "x");
    ScopedEnv path("PATH", "rel;" + dir_.path() + "\\abs");
    ScopedEnv ext("PATHEXT", ".EXE;.COM");
    EXPECT_EQ(findProgram("tool"), dir_ / "abs\\tool.com");
    testing::writeAll(dir_ / "abs\\tool", "x");
    EXPECT_EQ(findProgram("tool"), dir_ / "abs\\tool"); // the bare name comes before the extensions
}

TEST_F(FindProgramTest, NeverUsesTheCurrentFolderOrARelativeEntry) {
    ScopedEnv ext("PATHEXT", ".EXE");
    testing::writeAll(dir_ / "cwd\\tool.exe", "x");
    testing::writeAll(dir_ / "cwd\\rel\\other.exe", "x");
    testing::writeAll(dir_ / "abs\\tool.exe", "x");
    ScopedEnv path("PATH", "rel;" + dir_.path() + "\\abs");
    // Windows would take the current folder's: a program planted in Downloads neither wins nor
    // keeps the real one from being found.
    EXPECT_EQ(findProgram("tool.exe"), dir_ / "abs\\tool.exe");
    EXPECT_EQ(findProgram("other.exe"), std::nullopt);
}

TEST_F(FindProgramTest, AcceptsTheSameFileReachedThroughAnAbsoluteEntry) {
    ScopedEnv ext("PATHEXT", ".EXE");
    testing::writeAll(dir_ / "cwd\\tool.exe", "x");
    ScopedEnv path("PATH", dir_.path() + "\\cwd");
    EXPECT_EQ(findProgram("tool.exe"), dir_ / "cwd\\tool.exe");
}

TEST_F(FindProgramTest, SkipsFolders) {
    ScopedEnv ext("PATHEXT", ".EXE");
    CreateDirectoryW(widen(dir_ / "abs\\tool.exe").c_str(), nullptr);
    ScopedEnv path("PATH", dir_.path() + "\\abs");
    EXPECT_EQ(findProgram("tool.exe"), std::nullopt);
}

// The handle a run copies itself from is its running image; any other file's handle is not.
TEST(OwnImage, TheHeldHandleIsTheRunningImageAndItsBytes) {
    auto image = openOwnImage();
    ASSERT_TRUE(image) << image.error().text;
    EXPECT_TRUE(sameAbsolutePath(image->path, *ownExecutablePath()));
    EXPECT_TRUE(isRunningImage(image->file));
    TempDir dir;
    ASSERT_TRUE(CopyFileW(widen(image->path).c_str(), widen(dir / "copy.exe").c_str(), FALSE));
    auto other = holdImageFile(dir / "copy.exe");
    ASSERT_TRUE(other);
    EXPECT_FALSE(isRunningImage(other->file)); // the same bytes, another file
    std::string bytes(64, '\0');
    auto read = image->file.read(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(bytes.substr(0, *read), testing::readAll(image->path).substr(0, 64));
}

// The folders the page's start needs come from the registry, where the shell reads them, not from
// the shell itself nor from a variable; the user's local application data expanded as the user's.
TEST(KnownFolders, FromTheRegistryTheVariableOnlyWhereTheValueIsMissing) {
    TempDir dir;
    ScopedEnv variable("LOCALAPPDATA", dir / "variable");
    ScopedEnv profile("KALMERA_TEST_PROFILE", dir / "profile");
    {
        testing::ScopedLocalAppData plain(dir / "plain");
        EXPECT_EQ(localAppDataFolder(), dir / "plain");
    }
    {
        testing::ScopedLocalAppData expanded("%KALMERA_TEST_PROFILE%\\AppData\\Local", true);
        EXPECT_EQ(localAppDataFolder(), dir / "profile\\AppData\\Local");
    }
    {
        testing::ScopedLocalAppData missing(std::nullopt);
        EXPECT_EQ(localAppDataFolder(), dir / "variable");
    }
    wchar_t programFiles[MAX_PATH];
    DWORD size = sizeof programFiles;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir",
                           RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, programFiles, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(programFilesFolder(), narrow(programFiles));
}

// Wine 8 opens no GLOBALROOT name, so Windows' form is proven as text.
TEST(OwnImage, TheMappedNameOpensByItsNtForm) {
    const struct {
        const char* mapped;
        const char* opened;
    } cases[] = {
        {"\\Device\\HarddiskVolume3\\Users\\MARIOR~1\\AppData\\Local\\Temp\\setup.exe",
         "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\Users\\MARIOR~1\\AppData\\Local\\Temp\\setup.exe"},
        {"\\Device\\Mup\\server\\share\\setup.exe", "\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share\\setup.exe"},
        {"\\??\\C:\\users\\root\\Downloads\\setup.exe", "\\\\?\\C:\\users\\root\\Downloads\\setup.exe"},
        {"C:\\setup.exe", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(imageOpenPath(c.mapped), c.opened) << c.mapped;
}

// An unsigned file never passes, whatever signer is asked for; the test program is unsigned.
TEST(OwnImage, AnUnsignedFileFailsTheSignatureCheck) {
    auto image = openOwnImage();
    ASSERT_TRUE(image);
    auto checked = checkSignature(image->file, image->path, std::string(40, '0'));
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().text.find(": firma non valida ("), std::string::npos) << checked.error().text;
}

// While held, Windows refuses what a program of the user's would do to put another file at the
// name: rename it, delete it, write it. Another reader is still let in.
TEST(OwnImage, AHeldFileCannotBeRenamedDeletedOrWritten) {
    TempDir dir;
    testing::writeAll(dir / "setup.exe", "the consented file");
    auto held = holdImageFile(dir / "setup.exe");
    ASSERT_TRUE(held);
    EXPECT_FALSE(MoveFileW(widen(dir / "setup.exe").c_str(), widen(dir / "aside.exe").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(widen(dir / "setup.exe").c_str()));
    EXPECT_EQ(CreateFileW(widen(dir / "setup.exe").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(testing::readAll(dir / "setup.exe"), "the consented file");
    EXPECT_FALSE(fileStatus(dir / "aside.exe"));
}

// A message box nobody can answer never returns: nobody sees a window in session 0 (a deployment
// agent under any account), on an invisible window station (a service's), or as LocalSystem.
TEST(Desktop, OnlySomeoneAtAVisibleDesktopSeesAWindow) {
    struct Case {
        unsigned long session;
        bool visibleStation, localSystem, seen;
    } cases[] = {
        {1, true, false, true},   {3, true, false, true}, {0, true, false, false},
        {1, false, false, false}, {1, true, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::seenOnDesktop(c.session, c.visibleStation, c.localSystem), c.seen)
            << c.session << " " << c.visibleStation << " " << c.localSystem;
    // The calls' own results: this test runs in a user's session on the interactive station; a
    // station made as a service's is, without WSF_VISIBLE, read as one.
    EXPECT_TRUE(ui::windowsCanBeSeen());
    HWINSTA hidden = CreateWindowStationW(L"kalmera-test-hidden", 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_TRUE(hidden);
    USEROBJECTFLAGS flags{};
    EXPECT_TRUE(GetUserObjectInformationW(hidden, UOI_FLAGS, &flags, sizeof flags, nullptr));
    EXPECT_FALSE(flags.dwFlags & WSF_VISIBLE);
    CloseWindowStation(hidden);
}

TEST(SystemMessage, UsesTheSystemTextOrTheCode) {
    std::string text = systemMessage(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_EQ(systemMessage(0x2ABCDEF), "winapi error #44813807");
    EXPECT_EQ(fileError("open", "C:\\x", ERROR_FILE_NOT_FOUND).text, "open C:\\x: " + text);
}

TEST(Wrap, PrefixesTheTextAndKeepsTheCause) {
    Error inner{"refused", nullptr};
    Error outer = wrap("avvio interfaccia locale", inner);
    EXPECT_EQ(outer.text, "avvio interfaccia locale: refused");
    ASSERT_TRUE(outer.cause);
    EXPECT_EQ(outer.cause->text, "refused");
}

TEST(JsonWriter, SortsEscapesAndKeepsUtf8) {
    std::map<std::string, JsonScalar> members = {{"ok", true},
                                                 {"message", std::string("a<b>&\"c\"\\ \n\x01 à ✓")},
                                                 {"bad", std::string("x\xff"
                                                                     "y")}};
    EXPECT_EQ(
        writeJsonObject(members),
        "{\"bad\":\"x\xEF\xBF\xBDy\",\"message\":\"a\\u003cb\\u003e\\u0026\\\"c\\\"\\\\ \\n\\u0001 à ✓\",\"ok\":true}");
    EXPECT_EQ(writeJsonObject({}), "{}");
}

TEST(JsonReader, FillsByExactOrCaseInsensitiveKey) {
    auto v = parseJson(R"({"Session_Token":"t","session_token":"exact","ok":null,"n":1})");
    ASSERT_TRUE(v);
    std::string token, missing = "kept";
    bool ok = true;
    ASSERT_TRUE(readString(*v, "session_token", token));
    EXPECT_EQ(token, "exact");
    ASSERT_TRUE(readBool(*v, "ok", ok)); // null leaves the field as it was
    EXPECT_TRUE(ok);
    ASSERT_TRUE(readString(*v, "absent", missing));
    EXPECT_EQ(missing, "kept");
    auto wrongType = readString(*v, "n", token);
    ASSERT_FALSE(wrongType);
    EXPECT_EQ(wrongType.error().text, "json: cannot read number into text field \"n\"");

    auto upper = parseJson(R"({"HOST":"h","host2":"x"})");
    std::string host;
    ASSERT_TRUE(readString(*upper, "host", host));
    EXPECT_EQ(host, "h");
    auto repeated = parseJson(R"({"k":"first","k":"last"})");
    std::string k;
    ASSERT_TRUE(readString(*repeated, "k", k));
    EXPECT_EQ(k, "last");
}

TEST(JsonReader, ReadsEveryKindOfValue) {
    auto v = parseJson(
        R"( {"s":"a\"b\\c\/\b\f\n\r\t\u00e0\ud83d\ude00x","n":-1.5e+3,"z":0,"big":18446744073709551616,"t":true,"f":false,"a":[1,[],{}],"o":{}} )");
    ASSERT_TRUE(v) << v.error().text;
    ASSERT_TRUE(v->isObject());
    EXPECT_EQ(findMember(*v, "s")->text, "a\"b\\c/\b\f\n\r\t\u00e0\U0001F600x");
    EXPECT_EQ(findMember(*v, "big")->text, "18446744073709551616");
    EXPECT_EQ(findMember(*v, "n")->text, "-1.5e+3");
    EXPECT_EQ(findMember(*v, "n")->kind, JsonValue::Kind::Number);
    EXPECT_TRUE(findMember(*v, "t")->boolean);
    EXPECT_FALSE(findMember(*v, "f")->boolean);
    EXPECT_EQ(findMember(*v, "a")->items.size(), 3u);
    EXPECT_TRUE(findMember(*v, "o")->isObject());
    EXPECT_EQ(findMember(*v, "missing"), nullptr);
    auto invalidUtf8 = parseJson("{\"k\xC3\":\"a\xff\xF0\x9F\x98\"}");
    ASSERT_TRUE(invalidUtf8);
    EXPECT_EQ(invalidUtf8->keys[0], "k\xEF\xBF\xBD");
    // Each byte that begins no valid sequence is replaced: \xff and the three of a cut emoji.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(invalidUtf8->items[0].text, "a" + r + r + r + r);
}

TEST(JsonReader, RefusesWhatIsNotJson) {
    const char* bad[] = {"",          " ",   "{",     "[1,]",  "{\"a\" 1}", "{\"a\":1,}",   "01",       "1.",
                         "-",         "1e",  ".5",    "tru",   "nul",       "\"abc",        "\"a\nb\"", "\"\\x\"",
                         "\"\\u12\"", "'a'", "{a:1}", "[1 2]", "NaN",       "\"\\ud800x\"", "[1]/*c*/"};
    for (const char* text : bad) {
        auto parsed = parseJson(text);
        EXPECT_FALSE(parsed) << text;
        if (parsed) continue;
        EXPECT_EQ(parsed.error().text.rfind("json: ", 0), 0u) << text;
    }
}

TEST(JsonReader, DeepNestingInsideAnUnreadMemberIsFine) {
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto v = parseJson(R"({"extra":)" + nested(1000) + R"(,"session_token":"t"})");
    ASSERT_TRUE(v) << v.error().text;
    std::string token;
    ASSERT_TRUE(readString(*v, "session_token", token));
    EXPECT_EQ(token, "t");
    // Hostile depth is refused rather than exhausting memory.
    auto hostile = parseJson(nested(100000));
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error().text.rfind("json: ", 0), 0u);
}

TEST(JsonReader, StrictAndFirstValueParsing) {
    auto strict = parseJson(R"({"code":"123456"} trailing)");
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().text.rfind("json: ", 0), 0u);
    EXPECT_TRUE(parseJson(" {\"a\":1} \r\n"));
    EXPECT_EQ(parseJson("").error().text.rfind("json: ", 0), 0u);
    auto first = parseFirstJsonValue(R"({"code":"123456"} trailing)");
    ASSERT_TRUE(first);
    EXPECT_EQ(findMember(*first, "code")->text, "123456");
    EXPECT_FALSE(parseFirstJsonValue(R"({"code":"12)"));
    EXPECT_TRUE(parseFirstJsonValue("7 8"));
}

TEST(Url, SplitsHttpsAddressesAndRefusesTheRest) {
    auto full = parseHttpsUrl("https://Example.com:8443/a/b?q=1#frag");
    ASSERT_TRUE(full) << full.error().text;
    EXPECT_EQ(full->host, "Example.com");
    EXPECT_EQ(full->port, 8443);
    EXPECT_EQ(full->pathAndQuery, "/a/b?q=1");
    auto bare = parseHttpsUrl("HTTPS://example.com");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->port, 443);
    EXPECT_EQ(bare->pathAndQuery, "/");

    struct Refused {
        const char* address;
        const char* error;
    } refused[] = {
        {"http://example.com/x", "unsupported protocol scheme \"http\": only https is allowed"},
        {"ftp://example.com/x", "unsupported protocol scheme \"ftp\": only https is allowed"},
        {"example.com/x", "unsupported protocol scheme \"\": only https is allowed"},
        {"https://user:pw@example.com/x", "user information in addresses is not supported"},
    };
    for (const auto& r : refused) {
        auto parsed = parseHttpsUrl(r.address);
        EXPECT_FALSE(parsed) << r.address;
        if (parsed) continue;
        EXPECT_EQ(parsed.error().text, r.error) << r.address;
    }
    EXPECT_FALSE(parseHttpsUrl("https://example.com:99999/"));
    EXPECT_EQ(formatHttpsUrl({"example.com", 443, "/p?q=1"}), "https://example.com/p?q=1");
    EXPECT_EQ(formatHttpsUrl({"localhost", 47443, "/"}), "https://localhost:47443/");
}

TEST(Url, ProxyNameLeavesTheCredentialsOut) {
    struct Row {
        std::string value, name, user, password;
    } rows[] = {
        {"http://proxy:3128", "proxy:3128", "", ""},
        {"http://proxy:3128/", "proxy:3128", "", ""},
        {"proxy.example.net:8080", "proxy.example.net:8080", "", ""},
        {"http://user:secret@proxy:3128", "proxy:3128", "user", "secret"},
        {"https://user:secret@proxy:3128/", "proxy:3128", "user", "secret"},
        {"user@proxy:3128", "proxy:3128", "user", ""},
        {"http://dom%5Cuser:p%40ss%3Aw%25rd@proxy:3128", "proxy:3128", "dom\\user", "p@ss:w%rd"},
        {"http://u:p@ss@proxy:3128", "proxy:3128", "u", "p@ss"},
        {"http://u:100%@proxy:3128", "proxy:3128", "u", "100%"},
        {"http://u:%e2%9c%93@[::1]:3128", "[::1]:3128", "u", "\xE2\x9C\x93"},
    };
    for (const auto& row : rows) {
        ProxyAddress proxy = parseProxyAddress(row.value);
        EXPECT_EQ(proxy.name, row.name) << row.value;
        EXPECT_EQ(proxy.user, row.user) << row.value;
        EXPECT_EQ(proxy.password, row.password) << row.value;
    }
}

// Wine's WinHTTP never surfaces a proxy's 407 on a CONNECT (it goes on to the TLS handshake),
// so no test here can see an answer reach a proxy: the tunnel case cannot pass under Wine. What
// the launcher hands WinHTTP for each offer is proven here instead.
TEST(ProxyAuthentication, TheStrongestOfferedSchemeAndWhoAnswersIt) {
    constexpr unsigned long negotiate = WINHTTP_AUTH_SCHEME_NEGOTIATE, ntlm = WINHTTP_AUTH_SCHEME_NTLM,
                            basic = WINHTTP_AUTH_SCHEME_BASIC, digest = WINHTTP_AUTH_SCHEME_DIGEST;
    struct Case {
        const char* name;
        unsigned long offered;
        bool haveCredentials;
        std::optional<unsigned long> scheme; // nullopt: nothing to answer with
        bool asLoggedOnUser;
    };
    const Case cases[] = {
        {"Negotiate first", negotiate | ntlm | basic, true, negotiate, false},
        {"NTLM before Basic", ntlm | basic, true, ntlm, false},
        {"Basic alone with credentials", basic, true, basic, false},
        {"Negotiate as the logged-on user", negotiate | basic, false, negotiate, true},
        {"NTLM as the logged-on user", ntlm, false, ntlm, true},
        {"Basic needs credentials", basic, false, std::nullopt, false},
        {"Digest is not answered", digest, true, std::nullopt, false},
        {"nothing offered", 0, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto answer = chooseProxyAnswer(c.offered, c.haveCredentials);
        ASSERT_EQ(answer.has_value(), c.scheme.has_value()) << c.name;
        if (!answer) continue;
        EXPECT_EQ(answer->scheme, *c.scheme) << c.name;
        EXPECT_EQ(answer->asLoggedOnUser, c.asLoggedOnUser) << c.name;
    }
}

TEST(Url, ResolvesEveryFormOfRedirect) {
    const std::string base = "https://example.com:8443/a/b/c?q=1#f";
    struct Case {
        const char* location;
        const char* expected;
    } cases[] = {
        {"https://other.example/x?y=1", "https://other.example/x?y=1"},
        {"HTTPS://Other.example/x", "HTTPS://Other.example/x"},
        {"http://plain.example/x", "http://plain.example/x"}, // absolute; refused when fetched
        {"//cdn.example/path", "https://cdn.example/path"},
        {"/abs?x=1", "https://example.com:8443/abs?x=1"},
        {"rel/y", "https://example.com:8443/a/b/rel/y"},
        {"?a=1", "https://example.com:8443/a/b/c?a=1"},
        {"/dl?src=https://x", "https://example.com:8443/dl?src=https://x"},
        {"dl?src=https://x", "https://example.com:8443/a/b/dl?src=https://x"},
        {"/p#frag", "https://example.com:8443/p"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveRedirect(base, c.location), c.expected) << c.location;
    EXPECT_EQ(resolveRedirect("https://example.com/p", "/q"), "https://example.com/q");
}

TEST(Files, WriteStatusRemoveAndRename) {
    TempDir dir;
    std::string nested = dir / "a\\b\\c";
    ASSERT_TRUE(createFolders(nested));
    ASSERT_TRUE(createFolders(nested)); // existing is fine
    std::string file = nested + "\\f.txt";
    ASSERT_TRUE(writeFile(file, std::string_view("hello")));
    ASSERT_TRUE(writeFile(file, std::string_view("hi")));
    EXPECT_EQ(testing::readAll(file), "hi");
    EXPECT_EQ(fileStatus(file)->size, 2u);
    EXPECT_TRUE(fileStatus(nested)->isFolder);

    SetFileAttributesW(widen(file).c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(removeFile(file)); // read-only files are removed too
    EXPECT_FALSE(fileStatus(file));

    std::string from = dir / "from", to = dir / "to";
    testing::writeAll(from, "new");
    testing::writeAll(to, "old");
    ASSERT_TRUE(renameReplacing(from, to));
    EXPECT_EQ(testing::readAll(to), "new");

    auto missing = removeFile(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text.rfind("remove " + (dir / "missing") + ": ", 0), 0u);
}

TEST(Files, CreateFoldersFailsUnderAFile) {
    TempDir dir;
    testing::writeAll(dir / "file", "x");
    EXPECT_FALSE(createFolders(dir / "file\\sub"));
}

// The page's secret: lower-case hex of the asked length, never the same twice.
TEST(RandomHex, SixteenBytesAsThirtyTwoHexDigitsEachTimeNew) {
    auto first = randomHex(16), second = randomHex(16);
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
    EXPECT_NE(*first, *second);
}

} // namespace
} // namespace kalmera
