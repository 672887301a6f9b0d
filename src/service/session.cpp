#include "service/session.h"

#include "core/run_log.h"
#include "rustdesk/instances.h"
#include "rustdesk/started_record.h"
#include "service/connect.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace kalmera {

namespace {

// Pages poll every 2 s; however many are open, the processes are listed at most this often.
constexpr std::chrono::seconds snapshotAge{1};
// How long Windows may take to let RustDesk go once ended; longer and something holds it.
constexpr std::chrono::seconds endWait{10};

constexpr std::string_view waitingText = "In attesa del tecnico.";
constexpr std::string_view sessionText = "Il tecnico chiede di collegarsi o è collegato. Se RustDesk chiede conferma, "
                                         "premi Accetta nella sua finestra: può essere dietro il browser.";
constexpr std::string_view leftText = "Il tecnico si è scollegato. Puoi terminare l'assistenza quando vuoi.";
constexpr std::string_view endedText = "Assistenza terminata: il tecnico non può più collegarsi a questo computer.";
constexpr std::string_view endedByCustomer =
    "Assistenza terminata: RustDesk è stato chiuso e il tecnico non può più collegarsi a questo computer.";
constexpr std::string_view cannotEnd =
    "Non è stato possibile chiudere RustDesk: chiudilo dalla sua finestra e riprova.";
constexpr std::string_view pressAgain = "Il tecnico è collegato o si sta collegando: premi di nuovo Termina "
                                        "assistenza entro 10 secondi per chiudere la sessione.";
constexpr std::string_view nothingToEnd = "Nessuna assistenza avviata da questa pagina è in corso.";

// What this interface has seen of the RustDesk it follows.
struct Followed {
    RunningProcess main;
    bool helperSeen = false;
    SessionState logged = SessionState::None;
};

std::mutex guard;
std::optional<Followed> followed;
std::optional<std::chrono::steady_clock::time_point> takenAt;
SessionView latest;

std::string_view messageOf(SessionState state) {
    switch (state) {
    case SessionState::None: return {};
    case SessionState::Waiting: return waitingText;
    case SessionState::Session: return sessionText;
    case SessionState::Left: return leftText;
    case SessionState::Ended: return endedText;
    }
    return {};
}

// Under `guard`.
SessionState observe() {
    const auto noted = thisUsersStartedRustDesk();
    if (!noted) return SessionState::None;
    if (!followed || followed->main.id != noted->id || followed->main.started != noted->started)
        followed = Followed{*noted};
    const auto processes = rustDeskWithHelpers(*noted);
    if (processes.empty()) return SessionState::Ended;
    if (incomingSession(processes) == IncomingSession::Open) {
        followed->helperSeen = true;
        return SessionState::Session;
    }
    return followed->helperSeen ? SessionState::Left : SessionState::Waiting;
}

// Under `guard`.
void show(SessionState state) {
    latest = {state, std::string(messageOf(state))};
    takenAt = std::chrono::steady_clock::now();
    if (!followed || followed->logged == state) return;
    followed->logged = state;
    logStep("assistenza", std::string(sessionStateName(state)) + ": " + processesForLog({followed->main}));
}

} // namespace

std::string_view sessionStateName(SessionState state) {
    switch (state) {
    case SessionState::None: return "none";
    case SessionState::Waiting: return "waiting";
    case SessionState::Session: return "session";
    case SessionState::Left: return "left";
    case SessionState::Ended: return "ended";
    }
    return "none";
}

SessionView followSession() {
    std::lock_guard lock(guard);
    if (takenAt && std::chrono::steady_clock::now() - *takenAt < snapshotAge) return latest;
    show(observe());
    return latest;
}

Expected<std::string> endAssistance(bool sessionConfirmed) {
    // A connect in progress may be starting the very RustDesk to end.
    auto connects = holdConnects();
    std::lock_guard lock(guard);
    const auto noted = thisUsersStartedRustDesk();
    if (!noted) return failSaying(nothingToEnd);
    const auto processes = rustDeskWithHelpers(*noted);
    if (processes.empty()) {
        show(SessionState::Ended);
        return std::string(endedText);
    }
    const bool session = incomingSession(processes) == IncomingSession::Open;
    if (session && !sessionConfirmed) {
        logStep("assistenza terminata dal cliente", "no: sessione in corso, da confermare");
        auto refused = failSaying(pressAgain);
        refused.error().status = 409;
        return refused;
    }
    const auto ending = std::chrono::steady_clock::now();
    if (!endProcesses(processes, endWait)) {
        logStep("assistenza terminata dal cliente", "no: RustDesk non si è chiuso: " + processesForLog(processes),
                ending);
        return failSaying(cannotEnd, Error{"RustDesk non terminato: " + processesForLog(processes)});
    }
    noteRustDeskEnded(processes);
    logStep("assistenza terminata dal cliente",
            processesForLog(processes) + (session ? ", con una sessione in corso" : ", nessuna sessione in corso"),
            ending);
    show(SessionState::Ended);
    return std::string(endedByCustomer);
}

} // namespace kalmera
