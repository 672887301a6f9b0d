#include "core/run_log.h"
#include "core/product.h"
#include "platform/log_file.h"
#include "platform/process.h"
#include "platform/user_objects.h"
#include "support.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace kalmera {
namespace {

using testing::readAll;
using testing::TempDir;

// Splits at LF only, so each line keeps its CR, which callers either strip or match. A last piece
// without LF still comes back as a line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every line ends with CR LF: nothing was cut or run into another line.
void expectWholeLines(const std::string& text, const std::regex& shape) {
    // Checked on the whole text because the loop below can't tell a final CR LF from a lone CR.
    // Empty text passes.
    if (!text.empty()) {
        EXPECT_TRUE(text.ends_with("\r\n"));
    }
    for (std::string line : linesOf(text)) {
        // Also guards pop_back, since an empty line fails here. The assert leaves this helper
        // only; the calling test goes on.
        ASSERT_TRUE(line.ends_with('\r')) << line;
        line.pop_back();
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
}

TEST(LogFile, StopsGrowingAtTheCapAndKeepsOneOlderFile) {
    TempDir dir;
    const std::string path = dir / "log\\run.log";
    LogFile log(path, UniqueHandle(), 200);
    // Each line takes 31 bytes with its CR LF, so six fit under 200 (186) and a seventh would not
    // (217). After 25 lines the older file holds 118 to 123 and the current one only 124. Counting
    // from 100 keeps the number three digits wide for the substr calls below.
    for (int i = 0; i < 25; ++i) log.append("line " + std::to_string(100 + i) + " ....................");
    const std::string current = readAll(path), older = readAll(path + ".1");
    EXPECT_LE(current.size(), 200u);
    EXPECT_LE(older.size(), 200u);
    EXPECT_GT(older.size(), 150u); // it was full when it was set aside
    // The older file ends where the current one begins: nothing between them was lost.
    auto oldLines = linesOf(older), newLines = linesOf(current);
    ASSERT_FALSE(oldLines.empty());
    ASSERT_FALSE(newLines.empty());
    EXPECT_EQ(std::stoi(oldLines.back().substr(5, 3)) + 1, std::stoi(newLines.front().substr(5, 3)));
    EXPECT_EQ(newLines.back().substr(0, 8), "line 124");
}

// Two processes writing at once (a setup and the interface it starts, two presses): each line
// whole, each writer's lines in order, no file past the cap, even as they rotate together.
// Without the lock (another program holds it) the lines stay whole and in order, and a writer that
// finds the file full after the other set it aside never sets the new one over the older file.
TEST(LogFile, TwoWritersAtOnceNeverInterleaveWithinALine) {
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "with the lock" : "without a lock");
        TempDir dir;
        const std::string path = dir / "log\\run.log";
        const std::string lockName = "KALMERA test log " + std::to_string(currentProcessId());
        auto writer = [&](char who) {
            LogFile log(path, locked ? std::move(userMutex(lockName)->handle) : UniqueHandle(), 4096);
            for (int i = 0; i < 400; ++i)
                log.append(std::string(1, who) + " " + std::to_string(1000 + i) + " " + std::string(40, who));
        };
        std::thread a(writer, 'a'), b(writer, 'b');
        a.join();
        b.join();
        const std::regex shape("([ab]) \\d{4} \\1{40}");
        int last[2] = {0, 0};
        for (const std::string& file : {path + ".1", path}) {
            const std::string text = readAll(file);
            // Unlocked, each writer may add its line to a file the other just filled.
            EXPECT_LE(text.size(), locked ? 4096u : 4096u + 2 * 48);
            expectWholeLines(text, shape);
            for (const auto& line : linesOf(text)) {
                const int n = std::stoi(line.substr(2, 4));
                EXPECT_GT(n, last[line[0] - 'a']) << line;
                last[line[0] - 'a'] = n;
            }
        }
        EXPECT_GT(readAll(path + ".1").size(), 4096u - 2 * 48); // it was full when it was set aside
        // Unlocked, one writer may go on long enough after the other's last line to roll it off.
        if (locked) {
            EXPECT_EQ(last[0], 1399);
            EXPECT_EQ(last[1], 1399);
        } else {
            EXPECT_TRUE(last[0] == 1399 || last[1] == 1399);
        }
    }
}

// Any program of the user could hold the lock: the first line waits for it up to its bound,
// then the writer writes without it, every line whole and none lost.
TEST(LogFile, ALockHeldByAnotherProgramCostsOneWaitNotOnePerLine) {
    TempDir dir;
    const std::string path = dir / "run.log";
    const std::string lockName = "KALMERA test held log " + std::to_string(currentProcessId());
    testing::HeldChild holder(testing::doublesFolder() + "\\helpers\\holdobject.exe",
                              "mutex \"Local\\" + lockName + " {sid}\" \"O:{sid}D:P(A;;GA;;;{sid})\" 60000");
    ASSERT_TRUE(holder);
    for (int i = 0; i < 100; ++i, Sleep(100)) { // until the holder has made it
        HANDLE made = OpenMutexW(SYNCHRONIZE, FALSE, widen(userObjectName(lockName)).c_str());
        if (made) {
            CloseHandle(made);
            break;
        }
    }
    auto lock = userMutex(lockName);
    ASSERT_TRUE(lock && lock->existed); // the holder's, and the user's own
    LogFile log(path, std::move(lock->handle));
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 25; ++i) log.append("riga " + std::to_string(100 + i));
    // 25 waits would take 50 s; one takes 2.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const auto lines = linesOf(readAll(path));
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines.back(), "riga 124\r");
}

TEST(RunLog, FailuresCarryTheirKindCodesAndText) {
    const Error refused{
        .text = "servizio download RustDesk HTTP 403", .kind = FailureKind::DownloadRefused, .status = 403};
    const Error throughProxy{.text = "POST https://svc/authorize: the proxy refused the user name and password (407)",
                             .kind = FailureKind::Proxy,
                             .about = "proxy.lan:3128",
                             .code = 12029};
    // No kind is set, so the wrapped case below reads "Other"; failSaying turns it into "Worded".
    // Both keep code 5.
    const Error denied{.text = "rename a b: Accesso negato.", .code = 5};
    const struct {
        const char* name;
        Error failure;
        std::string line;
    } cases[] = {
        {"refused download", refused, "DownloadRefused, HTTP 403: servizio download RustDesk HTTP 403"},
        {"proxy", throughProxy, "Proxy, WinHTTP 12029, proxy proxy.lan:3128: " + throughProxy.text},
        {"wrapped", wrap("copia launcher", denied), "Other, Windows 5: copia launcher: rename a b: Accesso negato."},
        {"worded with its cause",
         failSaying("impossibile salvare la configurazione del servizio remoto", denied).error(),
         "Worded, Windows 5: impossibile salvare la configurazione del servizio remoto: rename a b: Accesso negato."},
        {"a line break", Error{"first\r\nsecond"}, "Other: first  second"},
    };
    // The kind decides the code's label: 12029 under Proxy reads as WinHTTP, 5 as Windows. CR and
    // LF each become a space, hence the two spaces in the last case, so one failure stays on one
    // log line.
    for (const auto& c : cases) EXPECT_EQ(failureForLog(c.failure), c.line) << c.name;
    EXPECT_EQ(maskedCode("246810"), "24****");
}

// The run's own log: its first line, one line per step, a failure with its facts; deleting it
// takes the folders that only held it.
TEST(RunLog, ARunAsTheUserWritesUnderItsLocalAppDataAndDeletesItsLog) {
    TempDir dir;
    testing::ScopedLocalAppData local(dir.path());
    startRunLog("prova", false);
    const std::string file = runLogFile();
    EXPECT_EQ(file, dir / "KALMERA\\Assistenza Remota\\log\\KALMERA_Assistenza_Remota.log");
    logStep("autorizzazione", "riuscita", std::chrono::steady_clock::now() - std::chrono::milliseconds(250));
    logFailure("download RustDesk", Error{.text = "GET x: y", .kind = FailureKind::Timeout});

    const auto lines = linesOf(readAll(file));
    ASSERT_EQ(lines.size(), 3u);
    const std::string stamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z \\| " +
                              std::to_string(currentProcessId()) + " \\| prova \\| ";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "avvio \\| KALMERA Assistenza Remota " +
                                                      std::string(product::fullVersion) +
                                                      ", build [^,]+, Windows \\d+\\.\\d+\\.\\d+, elevato: no, "
                                                      "sessione \\d+ \\| 0 ms\r")))
        << lines[0];
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(stamp + "autorizzazione \\| riuscita \\| (2[5-9]\\d|[3-9]\\d\\d) ms\r")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + "download RustDesk \\| non riuscito \\| 0 ms \\| "
                                                              "Timeout: GET x: y\r")))
        << lines[2];

    deleteRunLog();
    EXPECT_FALSE(fileStatus(file));
    EXPECT_FALSE(fileStatus(dir / "KALMERA"));
    EXPECT_EQ(runLogFile(), "");
    logStep("dopo", "nulla"); // nothing is written once the log is deleted
    EXPECT_FALSE(fileStatus(dir / "KALMERA"));
}

} // namespace
} // namespace kalmera
