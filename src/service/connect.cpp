#include "service/connect.h"

#include "core/customer_words.h"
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
// RustDesk saves its state as it goes down; longer than this and something holds it.
constexpr std::chrono::seconds endWait{10};

constexpr std::string_view sessionInProgress = "È in corso una sessione RustDesk: chiudila e premi di nuovo Collegati.";
constexpr std::string_view cannotClose =
    "RustDesk è già aperto e non è stato possibile chiuderlo: chiudi RustDesk e riprova.";
constexpr std::string_view notStarted = "RustDesk non si è avviato: chiudi ogni finestra di RustDesk e riprova.";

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

// Ends the RustDesk that runs on an older configuration, puts the new one in place and starts
// RustDesk on it; returns the RustDesk that then runs, whose ID the technician will see.
Expected<RunningProcess> restartOn(const std::string& executable, const std::string& host, const std::string& key) {
    std::lock_guard lock(restarting);
    auto staged = stageConfiguration(host, key);
    if (!staged) return std::unexpected(staged.error());

    const std::vector<RunningProcess> running = runningRustDesk(executable);
    SystemTime firstStart = systemTimeNow();
    for (const auto& process : running) firstStart = std::min(firstStart, process.started);
    // The same code pressed again: the running RustDesk started on exactly this file.
    const bool current = !running.empty() && staged->inPlaceSince(firstStart);
    const bool restart = !running.empty() && !current;
    if (restart) {
        if (holdsIncomingSession(running)) return fail(sessionInProgress);
        if (!endProcesses(running, endWait)) return fail(cannotClose);
    }
    if (auto placed = staged->putInPlace(); !placed) {
        if (restart) (void)startChild(executable, {}); // back as it was, on the old file
        return std::unexpected(placed.error());
    }

    auto removal = removeRustDeskShortcutsAlongside();
    // With RustDesk already current this start only brings its window forward.
    const auto started = startChild(executable, {});
    std::this_thread::sleep_for(startPause);
    removal.wait();

    if (current) {
        for (const auto& process : running)
            if (stillRunning(process)) return process;
    } else if (started) {
        if (auto serving = startedRustDesk(*started)) return *serving;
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
