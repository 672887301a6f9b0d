#include "service/connect.h"

#include "platform/process.h"
#include "rustdesk/config.h"
#include "rustdesk/id.h"
#include "rustdesk/locate.h"
#include "service/authorize.h"
#include "service/report.h"
#include "shell/shortcuts.h"

#include <chrono>
#include <thread>

namespace kalmera {

namespace {

// RustDesk needs a moment after its start before it can tell its ID.
constexpr std::chrono::seconds startPause{2};

} // namespace

Expected<std::string> connect(std::string_view code) {
    if (code.size() != 6) return fail("inserisci un codice valido di 6 cifre");

    const std::string executable = remoteBinary();
    if (executable.empty())
        return fail("componente di assistenza non disponibile: reinstalla KALMERA Assistenza Remota");

    auto session = authorize(code);
    if (!session) return std::unexpected(session.error());

    if (auto configured = configureRustDesk(session->RustDesk.Host, session->RustDesk.Key); !configured)
        return std::unexpected(configured.error());

    auto removal = removeRustDeskShortcutsAlongside();
    (void)startChild(executable, {});
    std::this_thread::sleep_for(startPause);
    removal.wait();

    const std::string id = rustDeskID(executable);
    const bool delivered = reportSession(session->SessionToken, code, id);

    // Only what happened: nothing sends the ID later, and a report may not have arrived.
    if (id.empty()) return std::string("Assistenza avviata. Apri RustDesk e comunica al tecnico l'ID che vedi.");
    if (!delivered) return "Assistenza pronta. ID remoto: " + id + ". Comunica questo ID al tecnico.";
    return "Assistenza pronta. ID remoto: " + id + ". Il tecnico ha ricevuto automaticamente l'ID.";
}

} // namespace kalmera
