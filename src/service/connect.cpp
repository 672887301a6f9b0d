#include "service/connect.h"

#include "core/customer_words.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_processes.h"
#include "rustdesk/config.h"
#include "rustdesk/id.h"
#include "rustdesk/installed.h"
#include "rustdesk/instances.h"
#include "rustdesk/locate.h"
#include "rustdesk/started_record.h"
#include "service/authorize.h"
#include "service/report.h"
#include "shell/shortcuts.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace kalmera {

namespace {

// RustDesk needs a moment after its start before it can tell its ID.
constexpr std::chrono::seconds startPause{2};
// TerminateProcess gives RustDesk no chance to save anything: this is only how long Windows
// may take to let the process go; longer than this and something holds it.
constexpr std::chrono::seconds endWait{10};
// RustDesk's released exe unpacks tens of MB on a first start, scanned as they land.
constexpr std::chrono::seconds packerBound{60};

constexpr std::string_view sessionInProgress = "È in corso una sessione RustDesk: chiudila e premi di nuovo Collegati.";
constexpr std::string_view cannotClose =
    "RustDesk è già aperto e non è stato possibile chiuderlo: chiudi RustDesk e riprova.";
constexpr std::string_view notStarted = "RustDesk non si è avviato: chiudi ogni finestra di RustDesk e riprova.";
constexpr std::string_view otherInstallation =
    "RustDesk è già aperto da un'altra installazione: chiudilo e premi di nuovo Collegati.";

// Two presses at once would end each other's RustDesk.
std::mutex restarting;

std::string installedAnswer(const std::string& id) {
    if (id.empty())
        return "RustDesk è già installato su questo computer con la propria configurazione: apri RustDesk e "
               "comunica al tecnico l'ID che vedi.";
    return "RustDesk è già installato su questo computer con la propria configurazione. Comunica al tecnico "
           "questo ID: " +
           id + ".";
}

// A RustDesk of another installation owns this session's RustDesk window: a start of ours would
// only bring that window forward, and that RustDesk is not ours to end.
bool anotherInstallationIsOpen(const std::string& executable) {
    auto owner = rustDeskWindowOwner();
    return owner && !sameAbsolutePath(owner->image, executable) && !sameAbsolutePath(owner->image, unpackedRustDesk());
}

// The main process among RustDesk's running processes: one of the unpacked program, if any.
std::optional<RunningProcess> runningMain(const std::vector<RunningProcess>& running) {
    std::optional<RunningProcess> found;
    for (const auto& process : running) {
        if (!stillRunning(process)) continue;
        if (sameAbsolutePath(process.image, unpackedRustDesk())) return process;
        found = process;
    }
    return found;
}

// Ends the RustDesk that runs on an older configuration, puts the new one in place and starts
// RustDesk on it; returns the RustDesk that then runs, whose ID the technician will see.
Expected<RunningProcess> restartOn(const std::string& executable, const std::string& host, const std::string& key) {
    std::lock_guard lock(restarting);
    if (anotherInstallationIsOpen(executable)) return fail(otherInstallation);
    std::optional<RunningProcess> started;
    bool current = false;
    std::vector<RunningProcess> running;
    {
        // From the write to the start: the lifetime's end waits for this, so RustDesk is never
        // left ended, nor a staged file left behind. Declared first, released last.
        auto whole = holdConfigurationWrites();
        auto staged = stageConfiguration(host, key);
        if (!staged) return std::unexpected(staged.error());

        running = runningRustDesk(executable);
        SystemTime firstStart = systemTimeNow();
        for (const auto& process : running) firstStart = std::min(firstStart, process.started);
        // The same code pressed again: the running RustDesk started on this server.
        current = !running.empty() && staged->inPlaceSince(firstStart);
        const bool restart = !running.empty() && !current;
        if (restart) {
            switch (incomingSession(running)) {
            case IncomingSession::Open: return fail(sessionInProgress);
            case IncomingSession::CannotTell: return fail(cannotClose);
            case IncomingSession::None: break;
            }
            if (!endProcesses(running, endWait)) {
                // None is ended when one cannot be; if some went after all, they come back as they were.
                if (std::any_of(running.begin(), running.end(), [](const auto& p) { return !stillRunning(p); }))
                    (void)startChild(executable, {});
                return fail(cannotClose);
            }
        }
        if (auto placed = staged->putInPlace(); !placed) {
            if (restart) (void)startChild(executable, {}); // back as it was, on the old file
            return std::unexpected(placed.error());
        }
        // With RustDesk already current this start only brings its window forward.
        if (auto child = startChild(executable, {})) started = *child;
    }

    auto removal = removeRustDeskShortcutsAlongside();
    std::this_thread::sleep_for(startPause);
    removal.wait();

    if (current) {
        if (auto main = runningMain(running)) return *main;
    } else if (started) {
        auto serving = startedRustDesk(*started, packerBound);
        if (serving) return *serving;
        return fail(withDetails(notStarted, serving.error().text));
    }
    return fail(notStarted);
}

} // namespace

Expected<std::string> connect(std::string_view code) {
    if (code.size() != 6) return fail("inserisci un codice valido di 6 cifre");

    const std::string executable = remoteBinary();
    if (executable.empty())
        return fail("componente di assistenza non disponibile: reinstalla KALMERA Assistenza Remota");

    // A failure to reach or read the service is told in words the customer can act on.
    auto session = authorize(code);
    if (!session) return fail(forCustomer(session.error()));

    // An installed RustDesk belongs to its owner and serves on its own server: nothing of it
    // is changed, and the firm's server, which does not know it, gets no report.
    if (auto service = runningRustDeskService()) return installedAnswer(rustDeskID(*service));

    auto serving = restartOn(executable, session->RustDesk.Host, session->RustDesk.Key);
    if (!serving) return std::unexpected(serving.error());
    // A removal by another account (a deployment tool) must be able to end it.
    recordStartedRustDesk(*serving);

    // The running program answers for itself: RustDesk's pipe answers only its own path.
    const std::string id = rustDeskID(serving->image);
    const bool delivered = reportSession(session->SessionToken, code, id);

    // Only what happened: nothing sends the ID later, and a report may not have arrived.
    if (id.empty()) return std::string("Assistenza avviata. Apri RustDesk e comunica al tecnico l'ID che vedi.");
    if (!delivered) return "Assistenza pronta. ID remoto: " + id + ". Comunica questo ID al tecnico.";
    return "Assistenza pronta. ID remoto: " + id + ". Il tecnico ha ricevuto automaticamente l'ID.";
}

} // namespace kalmera
