#include "core/customer_words.h"

#include "core/build_date.h"
#include "core/settings.h"

namespace kalmera {

namespace {

constexpr std::string_view detailsLabel = "\nDettagli per il tecnico: ";

constexpr SystemTime ticksPerSecond = 10'000'000;
constexpr SystemTime unixEpoch = 11'644'473'600 * ticksPerSecond; // 1970 in steps since 1601
constexpr SystemTime twoDays = 2 * 24 * 3600 * ticksPerSecond;

// The kind that decides the words: the failure's own, or that of the failure it wraps.
FailureKind kindOf(const Error& failure) {
    for (const Error* at = &failure; at; at = at->cause.get())
        if (at->kind != FailureKind::Other) return at->kind;
    return FailureKind::Other;
}

const Error& carrierOf(const Error& failure) {
    for (const Error* at = &failure; at; at = at->cause.get())
        if (at->kind != FailureKind::Other) return *at;
    return failure;
}

std::string sentenceFor(const Error& carrier, FailureKind kind, SystemTime now) {
    const bool tls = kind == FailureKind::CertificateDate || kind == FailureKind::SecureChannel;
    if (tls && clockCannotBeRight(now))
        return "La data o l'ora di questo computer non è corretta: attiva «Imposta ora automaticamente» nelle "
               "impostazioni di Windows (o chiedi a chi gestisce il computer) e riprova.";
    const std::string status = std::to_string(carrier.status);
    switch (kind) {
    case FailureKind::NameLookup:
    case FailureKind::Connection:
    case FailureKind::Timeout:
        return "Il servizio di assistenza non è raggiungibile: controlla la connessione a Internet e riprova.";
    case FailureKind::Proxy:
        return (carrier.about.empty() ? std::string("Il proxy di questa rete") : "Il proxy " + carrier.about) +
               " non ha lasciato passare la connessione al servizio di assistenza: controlla le impostazioni del "
               "proxy (o chiedi a chi gestisce la rete) e riprova.";
    case FailureKind::CertificateDate:
        return "Il certificato del servizio di assistenza non risulta valido alla data di questo computer (" +
               localDate(now) + "): se la data è sbagliata correggila, altrimenti contatta l'assistenza.";
    case FailureKind::SecureChannel:
        return "Non è stato possibile stabilire una connessione sicura con il servizio di assistenza.";
    case FailureKind::HttpStatus:
        if (carrier.status == 429 || carrier.status / 100 == 5)
            return "Il servizio di assistenza non è al momento disponibile (HTTP " + status +
                   "): riprova tra qualche minuto.";
        return "Il servizio di assistenza ha rifiutato la richiesta (HTTP " + status + "): scrivi a " +
               std::string(settings::contactEmail) + ".";
    case FailureKind::UnreadableAnswer:
        return "Il servizio di assistenza ha dato una risposta non valida: riprova tra qualche minuto.";
    case FailureKind::RateLimited:
        return "Il servizio da cui si scarica RustDesk ha ricevuto troppe richieste da questa rete: riprova tra "
               "un'ora.";
    case FailureKind::Other: break;
    }
    return {};
}

} // namespace

bool clockCannotBeRight(SystemTime now) {
    if (build::commitTime <= 0) return false;
    return now < unixEpoch + build::commitTime * ticksPerSecond - twoDays;
}

std::string forCustomer(const Error& failure, SystemTime now) {
    const std::string sentence = sentenceFor(carrierOf(failure), kindOf(failure), now);
    if (sentence.empty()) return failure.text;
    return withDetails(sentence, failure.text);
}

std::string withDetails(std::string_view sentence, std::string_view details) {
    return std::string(sentence) + std::string(detailsLabel) + std::string(details);
}

std::string forCustomer(const Error& failure) { return forCustomer(failure, systemTimeNow()); }

} // namespace kalmera
