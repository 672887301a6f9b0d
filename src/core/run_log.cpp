#include "core/run_log.h"

#include "core/build_date.h"
#include "core/layout.h"
#include "core/product.h"
#include "platform/account.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/log_file.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/user_objects.h"

#include <memory>
#include <mutex>

namespace kalmera {

namespace {

constexpr std::string_view logName = "KALMERA_Assistenza_Remota.log";
constexpr std::string_view lockName = "KALMERA Assistenza Remota Registro";

struct RunLog {
    std::string mode;
    std::string top; // the highest folder of the log's own, removed with it when empty
    std::unique_ptr<LogFile> file;
};

// Guards `run`. It is not recursive, so code that holds it must not call logStep, logFailure or
// runLogFile.
std::mutex state;
RunLog run;

std::string_view kindName(FailureKind kind) {
    // There is no default label, so a compiler that warns of unhandled enumerators can point at a
    // kind added later.
    switch (kind) {
    case FailureKind::Other: return "Other";
    case FailureKind::Worded: return "Worded";
    case FailureKind::NameLookup: return "NameLookup";
    case FailureKind::Connection: return "Connection";
    case FailureKind::Timeout: return "Timeout";
    case FailureKind::Proxy: return "Proxy";
    case FailureKind::CertificateDate: return "CertificateDate";
    case FailureKind::SecureChannel: return "SecureChannel";
    case FailureKind::HttpStatus: return "HttpStatus";
    case FailureKind::UnreadableAnswer: return "UnreadableAnswer";
    case FailureKind::RateLimited: return "RateLimited";
    case FailureKind::DownloadRefused: return "DownloadRefused";
    }
    return "?";
}

// One line whatever the texts hold.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

void write(std::string_view step, std::string_view outcome, LogTime began, std::string_view details) {
    std::lock_guard lock(state);
    if (!run.file) return;
    // A default `began` means nothing was timed, and the line then says 0 ms. The steady clock
    // keeps a change of the PC's time out of the figure.
    const long long took =
        began == LogTime{}
            ? 0
            : std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    std::string line = utcTimestamp(systemTimeNow()) + " | " + std::to_string(currentProcessId()) + " | " + run.mode +
                       " | " + std::string(step) + " | " + std::string(outcome) + " | " + std::to_string(took) + " ms";
    if (!details.empty()) line += " | " + std::string(details);
    // Flattened last, over the whole line, so a line break in any field cannot split one step in
    // two.
    run.file->append(oneLine(std::move(line)));
}

std::string buildDate() {
    if (build::commitTime <= 0) return "sconosciuta";
    // The first ten characters are the date: "2026-12-17T09:05:03.042Z" gives "2026-12-17".
    return utcTimestamp(fromUnixSeconds(build::commitTime)).substr(0, 10);
}

} // namespace

void startRunLog(std::string_view mode, bool elevated) {
    {
        std::lock_guard lock(state);
        run.mode = mode;
        if (elevated) {
            // Never a folder of the user's: an elevated run writes nothing a standard user can redirect.
            run.top = joinPath({programFilesDir(), product::word, "log"});
            run.file = std::make_unique<LogFile>(joinPath({run.top, logName}), openNamedMutex(lockName));
        } else {
            // The user's own folder: a run as the user writes where the user's registry says.
            const std::string local = localAppDataFolder();
            if (!local.empty()) {
                run.top = joinPath({local, product::word});
                // The user's own: one that anyone else made first is not waited for.
                auto lock = userMutex(lockName);
                run.file = std::make_unique<LogFile>(joinPath({run.top, "Assistenza Remota", "log", logName}),
                                                     lock ? std::move(lock->handle) : UniqueHandle());
            }
        }
    }
    logStep("avvio", std::string(product::displayName) + " " + std::string(product::fullVersion) + ", build " +
                         buildDate() + ", Windows " + windowsVersion() + ", elevato: " + (elevated ? "sì" : "no") +
                         ", sessione " + std::to_string(currentSessionId()));
}

std::string runLogFile() {
    std::lock_guard lock(state);
    return run.file ? run.file->path() : std::string();
}

void logStep(std::string_view step, std::string_view outcome, LogTime began) { write(step, outcome, began, {}); }

void logFailure(std::string_view step, const Error& failure, LogTime began) {
    write(step, "non riuscito", began, failureForLog(failure));
}

void deleteRunLog() {
    std::lock_guard lock(state);
    if (!run.file) return;
    run.file->remove(run.top);
    // From here on write finds no file and returns early, so a late step cannot bring the deleted
    // log back.
    run.file.reset();
}

// Goes from the outermost failure to its root cause, gathering facts from each. A Worded "A"
// caused by a Timeout "B" with code 12002 gives "Timeout, WinHTTP 12002: A: B". Deeper causes add
// their codes but no text, as B's text is taken to hold theirs.
std::string failureForLog(const Error& failure) {
    std::string facts;
    auto add = [&facts](const std::string& fact) { facts += (facts.empty() ? "" : ", ") + fact; };
    bool kindTold = false;
    std::string text;
    for (const Error* at = &failure; at; at = at->cause.get()) {
        // Only the first telling kind is named; Other and Worded are passed over, since a cause
        // may say more.
        if (!kindTold && at->kind != FailureKind::Other && at->kind != FailureKind::Worded) {
            add(std::string(kindName(at->kind)));
            kindTold = true;
        }
        // WinHTTP's codes are 12000 to 12999; any other is Windows' own (or a socket's).
        if (at->code) add((at->code >= 12000 && at->code < 13000 ? "WinHTTP " : "Windows ") + std::to_string(at->code));
        if (at->status) add("HTTP " + std::to_string(at->status));
        if (!at->about.empty()) add("proxy " + at->about);
        // A wrapped failure's text holds its cause's already; a worded one's does not.
        if (text.empty() || (at == failure.cause.get() && failure.kind == FailureKind::Worded))
            text += (text.empty() ? "" : ": ") + at->text;
    }
    // No telling kind in the whole chain: the outermost failure's own goes first, as in "Worded,
    // HTTP 409: ...".
    if (!kindTold) facts = std::string(kindName(failure.kind)) + (facts.empty() ? "" : ", ") + facts;
    return oneLine(facts + ": " + text);
}

std::string processesForLog(const std::vector<RunningProcess>& processes) {
    std::string text;
    for (const auto& process : processes)
        text += (text.empty() ? "" : ", ") + ("pid " + std::to_string(process.id) + " " + process.image);
    return text.empty() ? "nessuno" : text;
}

void logEnding(std::string_view what, const Ending& ending, LogTime began) {
    logStep(std::string(what) + " terminati", processesForLog(ending.ended), began);
    for (const auto& [process, why] : ending.left)
        logFailure(std::string(what) + " non terminato", wrap(processesForLog({process}), why));
}

// An empty code gives "****" alone. The number of stars is fixed, so it does not tell the code's
// length.
std::string maskedCode(std::string_view code) { return std::string(code.substr(0, 2)) + "****"; }

} // namespace kalmera
