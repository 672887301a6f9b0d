#include "service/connect.h"

#include "core/layout.h"
#include "core/run_log.h"
#include "core/test_seams.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_processes.h"
#include "rustdesk/config.h"
#include "rustdesk/id.h"
#include "rustdesk/installed.h"
#include "rustdesk/instances.h"
#include "rustdesk/locate.h"
#include "rustdesk/reachability.h"
#include "rustdesk/release.h"
#include "rustdesk/release_record.h"
#include "rustdesk/started_record.h"
#include "rustdesk/warm_up.h"
#include "service/authorize.h"
#include "service/report.h"
#include "shell/shortcuts.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace kalmera {

namespace {

// RustDesk retries its registration every few seconds; a network that lets none through in
// this time blocks it.
constexpr std::chrono::seconds registrationBound{20};
// TerminateProcess gives RustDesk no chance to save anything: this is only how long Windows
// may take to let the process go; longer than this and something holds it.
constexpr std::chrono::seconds endWait{10};
// RustDesk's released exe unpacks tens of MB on a first start, scanned as they land.
constexpr std::chrono::seconds packerBound{60};
// An ID read outside the registration's wait: RustDesk's pipe answers within a few seconds.
constexpr std::chrono::seconds idBound{5};
// The server counts an ID online this long after its last registration.
constexpr std::chrono::seconds onlineWindow{30};

constexpr std::string_view sessionInProgress = "È in corso una sessione RustDesk: chiudila e premi di nuovo Collegati.";
constexpr std::string_view cannotClose =
    "RustDesk è già aperto e non è stato possibile chiuderlo: chiudi RustDesk e riprova.";
constexpr std::string_view notStarted = "RustDesk non si è avviato: chiudi ogni finestra di RustDesk e riprova.";
constexpr std::string_view otherInstallation =
    "RustDesk è già aperto da un'altra installazione: chiudilo e premi di nuovo Collegati.";
constexpr std::string_view stillRegistering = "Collegamento di RustDesk al server di assistenza in corso…";

// What the page may show of a connect that takes long; empty when there is nothing to add.
std::mutex progressGuard;
std::string progress;

void showProgress(std::string_view text) {
    std::lock_guard lock(progressGuard);
    progress = text;
}

// Two presses at once would end each other's RustDesk. It also guards what this interface
// remembers of the RustDesk it left serving.
std::mutex restarting;

// The RustDesk this interface last left serving, and the server it served.
struct Served {
    RunningProcess process;
    std::string prefix;
};
std::optional<Served> lastServed;
// When this interface last ended a RustDesk that served a server, by the server's prefix: for a
// while the server still calls that ID online, from that RustDesk's registration.
std::map<std::string, std::chrono::steady_clock::time_point> endedServing;

bool endedServingLately(const std::string& prefix) {
    const auto ended = endedServing.find(prefix);
    return ended != endedServing.end() && std::chrono::steady_clock::now() - ended->second < onlineWindow;
}

// The removals of RustDesk's shortcuts begun with RustDesk's starts. They run on after the answer:
// PowerShell takes seconds to start on a real PC, and neither the technician nor the page needs
// them done.
std::mutex removalsGuard;
std::vector<std::shared_future<void>> removals;

void removeShortcutsAlongside() {
    // An installed RustDesk's shortcuts are its owner's.
    if (rustDeskInstalled()) return;
    std::lock_guard lock(removalsGuard);
    std::erase_if(removals, [](const std::shared_future<void>& removal) {
        return removal.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    removals.push_back(removeRustDeskShortcutsAlongside().share());
}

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

// Which release runs, as setup recorded the managed copy, and whether it is the one this build
// wants; the interface never downloads. A program started before the copy was last replaced is
// the older release still.
void logRelease(const RunningProcess& serving) {
    const auto record = readReleaseRecord();
    if (const auto copy = fileStatus(managedRustDesk()); record && copy && serving.started < copy->modified) {
        logStep("rilascio RustDesk", "in esecuzione un programma avviato prima dell'aggiornamento a " + record->tag +
                                         ": il nuovo rilascio parte al prossimo riavvio di RustDesk");
        return;
    }
    const std::string wanted = wantedRustDeskTag();
    std::string outcome = releaseForLog(record);
    if (!wanted.empty() && (!record || record->tag != wanted))
        outcome += ", non quello voluto da questo launcher (" + wanted + "): va ripetuto il setup";
    logStep("rilascio RustDesk", outcome);
}

std::string readId(const std::string& image, std::chrono::milliseconds bound) {
    const auto asking = std::chrono::steady_clock::now();
    std::string id = rustDeskID(image, bound);
    logStep("ID", id.empty() ? "non letto" : id, asking);
    return id;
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

// The ID this PC holds before a start of ours, as RustDesk tells it: the running RustDesk's (its
// pipe answers only its own path), else the unpacked program's, else that of RustDesk itself
// where the copy is no packer. Never a packer's start while one may be unpacking.
std::string idBeforeStart(const std::vector<RunningProcess>& running, const std::string& executable) {
    if (auto main = runningMain(running)) return readId(main->image, idBound);
    const std::string unpacked = unpackedRustDesk();
    return readId(fileStatus(unpacked) ? unpacked : executable, idBound);
}

// A RustDesk this connect starts on a server that its record already confirms meets any conflict
// on that server only in its first round with it, which may end after the server was asked. So
// the server is asked first: an ID it calls online already is another machine's (or this
// interface's own RustDesk's, just ended), and one it does not answer for is no better.
void askBeforeStart(Beforehand& before, const std::vector<RunningProcess>& running, const std::string& executable,
                    const std::string& host) {
    if (endedServingLately(sessionPrefix(host))) {
        logStep("ID prima dell'avvio", "non chiesto al server: RustDesk su questo server terminato da poco");
        return;
    }
    const std::string id = idBeforeStart(running, executable);
    if (id.empty()) return;
    const auto answer = askServer(host, id, idBound);
    const bool suspect = answer.presence != Presence::Offline;
    logStep("ID prima dell'avvio",
            id + ", risposta del server: " + answer.told +
                (suspect ? ": nessun \"online\" per questo ID vale in questo collegamento" : ""));
    if (!suspect) return;
    before.heldElsewhere = id;
    before.heldElsewhereAnswer = answer.told;
}

// The RustDesk already running on this server, which a start of ours only brought forward.
Expected<RunningProcess> currentRustDesk(const std::vector<RunningProcess>& running) {
    if (auto main = runningMain(running)) {
        logStep("RustDesk in servizio", "già sul server giusto: " + processesForLog({*main}));
        return *main;
    }
    logStep("RustDesk in servizio", "nessuno");
    return failSaying(notStarted);
}

// The RustDesk that our start left serving.
Expected<RunningProcess> startedServing(const std::optional<RunningProcess>& started) {
    if (!started) {
        logStep("RustDesk in servizio", "nessuno");
        return failSaying(notStarted);
    }
    const auto checking = std::chrono::steady_clock::now();
    auto serving = startedRustDesk(*started, packerBound);
    if (!serving) {
        logFailure("RustDesk in servizio", serving.error(), checking);
        return failSaying(notStarted, serving.error());
    }
    logStep("RustDesk in servizio", processesForLog({*serving}), checking);
    return *serving;
}

// The RustDesk that serves this connect, and what the wait for its registration must know.
struct Serving {
    RunningProcess process;
    Beforehand before;
};

// Ends the RustDesk that runs on an older configuration, puts the new one in place and starts
// RustDesk on it; returns the RustDesk that then runs, whose ID the technician will see.
Expected<Serving> restartOn(const std::string& executable, const std::string& host, const std::string& key) {
    if (anotherInstallationIsOpen(executable)) {
        logStep("RustDesk di un'altra installazione", "aperto: nulla viene chiuso");
        return failSaying(otherInstallation);
    }
    // The interface's warm-up may still be unpacking: a packer started now would delete the
    // folder under it.
    const auto warming = std::chrono::steady_clock::now();
    if (!awaitWarmUp(executable, packerBound))
        logStep("decompressione di RustDesk", "ancora in corso al termine dell'attesa", warming);
    Beforehand before{.first = readRegistrationRecord(sessionPrefix(host))};
    std::optional<RunningProcess> started;
    bool current = false;
    std::vector<RunningProcess> running;
    {
        // From the write to the start: the lifetime's end waits for this, so RustDesk is never
        // left ended, nor a staged file left behind. Declared first, released last.
        auto whole = holdConfigurationWrites();
        auto staged = stageConfiguration(host, key);
        if (!staged) {
            logFailure("configurazione", staged.error());
            return std::unexpected(staged.error());
        }

        running = runningRustDesk(executable);
        logStep("RustDesk in esecuzione", processesForLog(running));
        SystemTime firstStart = systemTimeNow();
        for (const auto& process : running) firstStart = std::min(firstStart, process.started);
        // The same code pressed again: the running RustDesk started on this server.
        current = !running.empty() && staged->inPlaceSince(firstStart);
        const bool restart = !running.empty() && !current;
        if (restart) {
            switch (incomingSession(running)) {
            case IncomingSession::Open:
                logStep("RustDesk terminato", "no: sessione in corso");
                return failSaying(sessionInProgress);
            case IncomingSession::CannotTell:
                logStep("RustDesk terminato", "no: impossibile sapere se c'è una sessione in corso");
                return failSaying(cannotClose);
            case IncomingSession::None: break;
            }
        }
        if (!current && before.first.confirmed) askBeforeStart(before, running, executable, host);
        if (restart) {
            const auto ending = std::chrono::steady_clock::now();
            if (!endProcesses(running, endWait)) {
                logStep("RustDesk terminato", "no: non è stato possibile chiuderlo", ending);
                // None is ended when one cannot be; if some went after all, they come back as they were.
                if (std::any_of(running.begin(), running.end(), [](const auto& p) { return !stillRunning(p); }))
                    (void)startRustDesk(executable);
                return failSaying(cannotClose);
            }
            logStep("RustDesk terminato", processesForLog(running), ending);
            noteRustDeskEnded(running);
        }
        const auto placing = std::chrono::steady_clock::now();
        if (auto placed = staged->putInPlace(); !placed) {
            logFailure("configurazione", placed.error(), placing);
            if (restart) (void)startRustDesk(executable); // back as it was, on the old file
            return std::unexpected(placed.error());
        }
        logStep("configurazione", configuredServers(host), placing);
        // With RustDesk already current this start only brings its window forward, through the
        // program that runs: a packer started now would rewrite the files it runs from.
        const auto main = current ? runningMain(running) : std::nullopt;
        const std::string program =
            main && sameAbsolutePath(main->image, unpackedRustDesk()) ? main->image : executable;
        auto child = startRustDesk(program);
        if (child) {
            started = *child;
            logStep("avvio RustDesk", "pid " + std::to_string(child->id) + " " + program);
        } else {
            logFailure("avvio RustDesk", child.error());
        }
    }

    removeShortcutsAlongside();
    auto serving = current ? currentRustDesk(running) : startedServing(started);
    if (!serving) return std::unexpected(serving.error());
    if (sameAbsolutePath(executable, managedRustDesk())) logRelease(*serving);
    before.servingStarted = serving->started;
    return Serving{*serving, std::move(before)};
}

// The server, its ports, how long the launcher waited and what the server said, if asked.
std::string unreachableDetails(const std::string& host, const Reachability& reach) {
    std::string details = "nessuna registrazione dopo " + std::to_string(reach.waited.count() / 1000) + " s su " +
                          configuredServers(host) + " (prefisso " + sessionPrefix(host) + ")";
    if (!reach.onlineAnswer.empty())
        details += ", risposta del server alla richiesta di presenza: " + reach.onlineAnswer;
    return details;
}

std::string notReachable(const std::string& id) {
    const std::string sentence =
        "RustDesk è avviato ma non raggiunge il server di assistenza: la rete di questo computer potrebbe bloccarlo.";
    if (id.empty()) return sentence + " Apri RustDesk e comunica al tecnico l'ID che vedi.";
    return sentence + " Comunica al tecnico questo ID: " + id + ".";
}

// Waits until the server of `host` has the serving RustDesk registered, and logs how that was
// known or what was found instead.
Reachability awaitRegistration(const Serving& serving, const std::string& host) {
    const auto waiting = std::chrono::steady_clock::now();
    const auto bound = boundOrTestOverride("KALMERA_TEST_REGISTRATION_SECONDS", registrationBound);
    Watched watched = watching(serving.process, host);
    watched.id = [&](std::chrono::milliseconds left) { return readId(serving.process.image, left); };
    Reachability reach = awaitReachable(watched, serving.before, bound, [] { showProgress(stillRegistering); });
    const std::string prefix = sessionPrefix(host);
    if (reach.ended)
        logStep("registrazione", "RustDesk si è chiuso durante l'attesa: " + processesForLog({serving.process}),
                waiting);
    else if (reach.proof == Proof::Registered)
        logStep("registrazione", "confermata da RustDesk durante l'attesa (" + prefix + ")", waiting);
    else if (reach.proof == Proof::KnownOnline)
        logStep("registrazione", "già registrato, online sul server (" + prefix + ")", waiting);
    else
        logStep("registrazione", "non raggiungibile: " + unreachableDetails(host, reach), waiting);
    return reach;
}

// The serving RustDesk's reachability and the ID to tell the technician.
struct Reached {
    Reachability reach;
    std::string id;
};

Reached reachedWithId(const Serving& serving, const std::string& host) {
    Reachability reach = awaitRegistration(serving, host);
    if (reach.ended) return {std::move(reach), {}};
    // The ID the server vouched for; else read now: a conflict on the server gives RustDesk a new
    // ID before it records the acceptance.
    std::string id = reach.proof == Proof::KnownOnline || (reach.proof == Proof::None && !reach.id.empty())
                         ? reach.id
                         : readId(serving.process.image, idBound);
    const std::string& earlier = reach.firstId.empty() ? serving.before.heldElsewhere : reach.firstId;
    if (!earlier.empty() && id != earlier)
        logStep("ID", "cambiato da " + earlier + " a " + (id.empty() ? "nessuno" : id));
    return {std::move(reach), std::move(id)};
}

} // namespace

std::unique_lock<std::mutex> holdConnects() { return std::unique_lock(restarting); }

void noteRustDeskEnded(const std::vector<RunningProcess>& ended) {
    if (!lastServed) return;
    for (const auto& process : ended)
        if (process.id == lastServed->process.id && process.started == lastServed->process.started)
            endedServing[lastServed->prefix] = std::chrono::steady_clock::now();
}

std::string connectProgress() {
    std::lock_guard lock(progressGuard);
    return progress;
}

Expected<std::string> connect(std::string_view code) {
    showProgress({});
    struct ProgressCleared {
        ~ProgressCleared() { showProgress({}); }
    } cleared;
    logStep("codice", code.size() == 6 ? maskedCode(code) : "non di 6 cifre");
    if (code.size() != 6) return failSaying("inserisci un codice valido di 6 cifre");

    const std::string executable = remoteBinary();
    if (executable.empty()) {
        logStep("RustDesk", "non trovato");
        return failSaying("componente di assistenza non disponibile: reinstalla KALMERA Assistenza Remota");
    }

    const auto authorizing = std::chrono::steady_clock::now();
    auto session = authorize(code);
    if (!session) {
        logFailure("autorizzazione", session.error(), authorizing);
        return std::unexpected(session.error());
    }
    logStep("autorizzazione", "riuscita", authorizing);

    // An installed RustDesk belongs to its owner and serves on its own server: nothing of it
    // is changed, and the firm's server, which does not know it, gets no report.
    if (auto service = runningRustDeskService()) {
        const std::string id = rustDeskID(*service);
        logStep("RustDesk installato come servizio",
                *service + ", ID " + (id.empty() ? "non letto" : id) + ", nessun resoconto");
        return installedAnswer(id);
    }

    const std::string& host = session->RustDesk.Host;
    // One connect at a time from the restart to the ID, so that none ends the RustDesk another
    // is waiting for.
    std::unique_lock lock(restarting);
    auto serving = restartOn(executable, host, session->RustDesk.Key);
    if (!serving) return std::unexpected(serving.error());
    // A removal by another account (a deployment tool) must be able to end it.
    recordStartedRustDesk(serving->process);
    lastServed = Served{serving->process, sessionPrefix(host)};

    const auto [reach, id] = reachedWithId(*serving, host);
    lock.unlock();
    // One that gave way to another RustDesk's window serves nobody: there is nothing to report.
    if (reach.ended)
        return failSaying(notStarted, Error{"il programma di RustDesk è terminato subito dopo l'avvio (" +
                                            serving->process.image + ")"});

    const auto reporting = std::chrono::steady_clock::now();
    const bool delivered = reportSession(session->SessionToken, code, id);
    logStep("resoconto", delivered ? "consegnato" : "non consegnato", reporting);

    if (reach.proof == Proof::None) return failSaying(notReachable(id), Error{unreachableDetails(host, reach)});
    // Only what happened: nothing sends the ID later, and a report may not have arrived.
    if (id.empty()) return std::string("Assistenza avviata. Apri RustDesk e comunica al tecnico l'ID che vedi.");
    if (!delivered) return "Assistenza pronta. ID remoto: " + id + ". Comunica questo ID al tecnico.";
    return "Assistenza pronta. ID remoto: " + id + ". Il tecnico ha ricevuto automaticamente l'ID.";
}

} // namespace kalmera
