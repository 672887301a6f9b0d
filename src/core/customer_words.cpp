/*
 * Turns a chain of errors into the Italian words a person reads. The search goes from the
 * outermost error inwards, and the first one with a kind of its own chooses the sentence; if that
 * kind has none, the place of the failure does. A technical text follows on a details line. The
 * log's path can be added afterwards, by functions that work on the finished text.
 */
#include "core/customer_words.h"

#include "core/build_date.h"
#include "core/settings.h"

namespace kalmera {

namespace {

// withLogOnDetailsLine also searches for this label, so a details line written in any other way
// would get no log path.
constexpr std::string_view detailsLabel = "\nDettagli per il tecnico: ";
constexpr std::string_view logLabel = "Registro: ";

// One tick is 100 nanoseconds, so two days are 172,800 seconds or 1,728,000,000,000 ticks, more
// than 32 bits can hold.
constexpr SystemTime ticksPerSecond = 10'000'000;
constexpr SystemTime twoDays = 2 * 24 * 3600 * ticksPerSecond;

// The kind that decides the words: the failure's own, or that of the failure it wraps.
FailureKind kindOf(const Error& failure) {
    // wrap leaves its own error at Other, so wrappers are passed over until the kind beneath them
    // is found.
    for (const Error* at = &failure; at; at = at->cause.get())
        if (at->kind != FailureKind::Other) return at->kind;
    return FailureKind::Other;
}

// Takes the same walk as kindOf but returns the error itself, whose status and `about` the
// sentence needs; a wrapper made by wrap has neither. Both walks must stop at the same error. The
// reference points into the chain of `failure` and lasts no longer than it.
const Error& carrierOf(const Error& failure) {
    for (const Error* at = &failure; at; at = at->cause.get())
        if (at->kind != FailureKind::Other) return *at;
    return failure;
}

std::string sentenceFor(const Error& carrier, FailureKind kind, SystemTime now) {
    const bool tls = kind == FailureKind::CertificateDate || kind == FailureKind::SecureChannel;
    // A wrong clock can make a good certificate look expired or not yet valid, so the clock is
    // judged before the certificate is blamed.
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
        // 429 and the 5xx codes (503 / 100 is 5) usually pass with time, so the advice is to
        // retry; another status, such as 403, leads to the contact address.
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
    case FailureKind::DownloadRefused:
        return "Il sito da cui si scarica RustDesk ha rifiutato il download (HTTP " + status +
               "): un proxy o un filtro di questa rete potrebbe bloccarlo; chiedi a chi gestisce la rete.";
    case FailureKind::Worded:
    case FailureKind::Other: break;
    }
    // The empty string tells forCustomer to choose by place instead. Worded does not get this far,
    // as forCustomer answers it first.
    return {};
}

// With no default label, a compiler can warn when a new place has no sentence.
std::string_view sentenceFor(FailurePlace place) {
    switch (place) {
    case FailurePlace::Installation: return "Non è stato possibile installare i file di KALMERA Assistenza Remota.";
    case FailurePlace::RustDeskPreparation: return "Non è stato possibile scaricare o preparare RustDesk.";
    case FailurePlace::Configuration: return "Non è stato possibile configurare RustDesk.";
    case FailurePlace::Service:
        return "Non è stato possibile comunicare con il servizio di assistenza: riprova tra qualche minuto.";
    case FailurePlace::Interface: return "Non è stato possibile avviare l'interfaccia di assistenza.";
    }
    return {};
}

} // namespace

bool clockCannotBeRight(SystemTime now) {
    // Without a usable commit time there is nothing to compare with, so no clock is called wrong.
    if (build::commitTime <= 0) return false;
    // Only a clock that is behind shows up here. For a commit on the 10th at noon the limit is the
    // 8th at noon: the 9th passes, the 7th does not.
    return now < fromUnixSeconds(build::commitTime) - twoDays;
}

std::string forCustomer(const Error& failure, FailurePlace place, SystemTime now) {
    const FailureKind kind = kindOf(failure);
    if (kind == FailureKind::Worded) {
        const Error& worded = carrierOf(failure);
        // The worded text stands without the prefixes of its wrappers, and its direct cause
        // supplies the details.
        return worded.cause ? withDetails(worded.text, worded.cause->text) : worded.text;
    }
    std::string sentence = sentenceFor(carrierOf(failure), kind, now);
    if (sentence.empty()) sentence = sentenceFor(place);
    // The outermost text is enough, since wrap has already joined the inner texts to it.
    return withDetails(sentence, failure.text);
}

std::string forCustomer(const Error& failure, FailurePlace place) {
    // The clock is read once, so the check and the date in the sentence agree.
    return forCustomer(failure, place, systemTimeNow());
}

std::string withDetails(std::string_view sentence, std::string_view details) {
    return std::string(sentence) + std::string(detailsLabel) + std::string(details);
}

std::string withLogOnDetailsLine(std::string_view words, std::string_view logFile) {
    if (logFile.empty() || words.find(detailsLabel) == std::string_view::npos) return std::string(words);
    // The path goes at the very end, which is the details line only as long as the details come
    // last and hold no line break.
    return std::string(words) + " — " + std::string(logLabel) + std::string(logFile);
}

// Adds the path whether or not there are details, set off by an empty line.
std::string withLogLine(std::string_view words, std::string_view logFile) {
    if (logFile.empty()) return std::string(words);
    return std::string(words) + "\n\n" + std::string(logLabel) + std::string(logFile);
}

} // namespace kalmera
