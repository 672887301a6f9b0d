#include "platform/https.h"

#include "base/utf8.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/proxy_auth.h"
#include "platform/text.h"
#include "platform/url.h"
#include "platform/winerror.h"
#include "platform/winhttp_functions.h"

#include <algorithm>
#include <stop_token>
#include <cstring>
#include <cwchar>
#include <optional>

namespace kalmera {

namespace {

constexpr int maxRequests = 10;
constexpr DWORD readChunk = 256 * 1024;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string hostOf(const HttpsUrl& url) { return url.host + ":" + std::to_string(url.port); }

void closeInternetHandle(HINTERNET h) { winhttp::closeHandle.get()(h); }

using InternetHandle = OwnedHandle<HINTERNET, closeInternetHandle>;

bool validHeaderValue(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

// What the WinHTTP callback reports for the step in progress. It lives until WinHTTP
// announces that the request handle is closing: a closed request's worker may still write
// into it (under Wine it can stay stuck until the peer goes away).
struct Context {
    UniqueHandle done{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    DWORD completed = 0;
    DWORD error = 0;
    DWORD bytes = 0;
    DWORD secureFlags = 0;
    std::string body;
    std::wstring headers;
    std::vector<char> buffer; // grown to the largest read asked for
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR value, DWORD code, LPVOID info, DWORD length) {
    auto* context = reinterpret_cast<Context*>(value);
    if (!context) return;
    switch (code) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: context->secureFlags = *static_cast<DWORD*>(info); return;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: delete context; return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        context->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: context->bytes = length; break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: context->bytes = *static_cast<DWORD*>(info); break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
    default: return;
    }
    context->completed = code;
    SetEvent(context->done.get());
}

// The date comes first: a PC clock years off makes every certificate look untrusted too.
std::string secureFailureText(DWORD flags, DWORD code) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "certificate has expired or is not yet valid";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "certificate signed by an untrusted authority";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "certificate is not valid for this host";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate has been revoked";
    return systemMessage(code, winhttp::dll.module());
}

// The proxy from HTTPS_PROXY or HTTP_PROXY, with NO_PROXY as bypass list.
struct Proxy {
    std::wstring name, bypass, user, password;
};

Proxy proxyFromEnvironment() {
    std::string value = environmentVariable("HTTPS_PROXY");
    if (value.empty()) value = environmentVariable("HTTP_PROXY");
    if (value.empty()) return {};
    ProxyAddress address = parseProxyAddress(value);
    std::string bypass = environmentVariable("NO_PROXY");
    std::replace(bypass.begin(), bypass.end(), ',', ';');
    return {widen(address.name), widen(bypass), widen(address.user), widen(address.password)};
}

HINTERNET openAsyncSession(std::string_view userAgent, const Proxy& proxy) {
    std::wstring agent = widen(userAgent);
    if (!proxy.name.empty())
        return winhttp::open.get()(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.name.c_str(),
                                   proxy.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy.bypass.c_str(),
                                   WINHTTP_FLAG_ASYNC);
    HINTERNET session = winhttp::open.get()(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (session) return session;
    // Systems before Windows 8.1 know only the configured default proxy.
    return winhttp::open.get()(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
}

constexpr std::chrono::milliseconds stopCheck{100};

} // namespace

struct HttpsExchange {
    std::string method;
    std::string url;
    std::chrono::milliseconds timeout;
    std::chrono::steady_clock::time_point deadline;
    std::optional<std::chrono::milliseconds> idle; // the longest wait for one step, when bounded
    Proxy proxy;
    InternetHandle session, connection, request;
    Context* context = nullptr; // owned by the callback once the request handle exists
    std::optional<std::uint64_t> announcedLength; // Content-Length, when the answer gave one
    std::uint64_t received = 0;
    bool proxyAsLoggedOnUser = false; // the 407 was answered with the logged-on user
    // Every wait also ends when a stop is requested. It is looked at every tenth of a second: a
    // stop callback that sets an event, destroyed while another thread runs it, hung under
    // this toolchain's thread library.
    std::stop_token stop;

    ~HttpsExchange() { closeRequest(); }

    void closeRequest() {
        if (request.get()) {
            request.reset(); // the callback frees the context when the handle closes
        } else {
            delete context;
        }
        context = nullptr;
        connection.reset();
    }

    Error failure(const std::string& cause, FailureKind kind = FailureKind::Other) const {
        return Error{method + " " + url + ": " + cause, nullptr, kind, 0, {}};
    }

    Error proxyFailure(const std::string& cause) const {
        Error error = failure(cause, FailureKind::Proxy);
        error.about = narrow(proxy.name);
        return error;
    }

    Error timedOut(std::chrono::milliseconds after) const {
        return failure("timed out after " + std::to_string(after.count() / 1000) + " s", FailureKind::Timeout);
    }
    Error timedOut() const { return timedOut(timeout); }

    // A proxy's 407 to the tunnel is the cause, whatever failed after it (Wine goes on to the
    // TLS handshake with the proxy). No user name or password ever enters the text.
    Error proxyRefusal() const {
        if (proxyAsLoggedOnUser) return proxyFailure("the proxy refused the logged-on Windows user (407)");
        return proxyFailure(proxy.user.empty() ? "the proxy asks for a user name and password (407)"
                                               : "the proxy refused the user name and password (407)");
    }

    // The failure a WinHTTP or socket code stands for, with the code kept for the log.
    Error windowsFailure(DWORD code) {
        Error error = failureFor(code);
        error.code = code;
        return error;
    }

    // The kind is read from the code and the certificate flags, never from the text.
    Error failureFor(DWORD code) {
        if (request.get() && statusCode() == 407) return proxyRefusal();
        const std::string text = systemMessage(code, winhttp::dll.module());
        switch (code) {
        case ERROR_WINHTTP_SECURE_FAILURE: {
            const DWORD flags = context ? context->secureFlags : 0;
            const FailureKind kind = (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
                                         ? FailureKind::CertificateDate
                                         : FailureKind::SecureChannel;
            return failure(secureFailureText(flags, code), kind);
        }
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return failure(text, FailureKind::CertificateDate);
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return failure(text, FailureKind::SecureChannel);
        case ERROR_WINHTTP_TIMEOUT: return timedOut();
        case ERROR_WINHTTP_AUTODETECTION_FAILED:
        case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
        case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT: return proxyFailure(text);
        // Through a named proxy, the proxy is what could not be found or reached.
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return proxy.name.empty() ? failure(text, FailureKind::NameLookup) : proxyFailure(text);
        // Wine hands some connection failures over as the socket's own code.
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNREFUSED:
        case WSAECONNABORTED:
        case WSAETIMEDOUT:
        case WSAENETDOWN:
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH: return proxy.name.empty() ? failure(text, FailureKind::Connection) : proxyFailure(text);
        default: return failure(text);
        }
    }

    // Waits for the step started last, within what is left of the deadline.
    // Once the deadline has passed the exchange is over, even when the step has completed:
    // an answer that keeps dripping in must not outlive it.
    Status awaitStep() {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(timedOut());
        const bool idleFirst = idle && *idle < left;
        const auto until = std::chrono::steady_clock::now() + (idleFirst ? *idle : left);
        for (;;) {
            if (stop.stop_requested()) return std::unexpected(failure("stopped"));
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (stop.stop_possible()) wait = std::min(wait, stopCheck);
            if (WaitForSingleObject(context->done.get(), DWORD(std::max<long long>(wait.count(), 0))) == WAIT_OBJECT_0)
                break;
            if (std::chrono::steady_clock::now() >= until)
                return std::unexpected(idleFirst ? timedOut(*idle) : timedOut());
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(timedOut());
        if (context->completed == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
            return std::unexpected(windowsFailure(context->error));
        return {};
    }

    Status open(const HttpsUrl& target, const std::vector<std::pair<std::string, std::string>>& headers,
                const std::string& body) {
        closeRequest();
        connection = InternetHandle(winhttp::connect.get()(session.get(), widen(target.host).c_str(), target.port, 0));
        if (!connection.get()) return std::unexpected(windowsFailure(GetLastError()));
        request = InternetHandle(
            winhttp::openRequest.get()(connection.get(), widen(method).c_str(), widen(target.pathAndQuery).c_str(),
                                       nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request.get()) return std::unexpected(windowsFailure(GetLastError()));

        context = new Context;
        context->body = body;
        for (const auto& [name, value] : headers) context->headers += widen(name + ": " + value + "\r\n");
        auto value = reinterpret_cast<DWORD_PTR>(context);
        winhttp::setOption.get()(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value);
        DWORD disable = WINHTTP_DISABLE_REDIRECTS; // followed here, so every target is checked
        winhttp::setOption.get()(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
        if (winhttp::setStatusCallback.get()(request.get(), onStatus,
                                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                             0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            // No callback will announce the handle's closing, so the context is freed here.
            DWORD code = GetLastError();
            delete std::exchange(context, nullptr);
            return std::unexpected(windowsFailure(code));
        }

        if (!proxy.user.empty()) {
            winhttp::setOption.get()(request.get(), WINHTTP_OPTION_PROXY_USERNAME, proxy.user.data(),
                                     DWORD(proxy.user.size()));
            winhttp::setOption.get()(request.get(), WINHTTP_OPTION_PROXY_PASSWORD, proxy.password.data(),
                                     DWORD(proxy.password.size()));
        }
        if (auto answered = sendAndReceive(); !answered) return answered;
        // A proxy that asks for credentials gets them once, on the same request, in the
        // strongest scheme it offers.
        if (statusCode() != 407) return {};
        DWORD offered = 0, first = 0, asker = 0;
        if (!winhttp::queryAuthSchemes.get()(request.get(), &offered, &first, &asker) ||
            asker != WINHTTP_AUTH_TARGET_PROXY)
            return {};
        auto answer = chooseProxyAnswer(offered, !proxy.user.empty());
        if (!answer)
            return std::unexpected(proxyFailure("the proxy asks for an authentication the launcher cannot give (407)"));
        proxyAsLoggedOnUser = answer->asLoggedOnUser;
        if (!winhttp::setCredentials.get()(request.get(), WINHTTP_AUTH_TARGET_PROXY, answer->scheme,
                                           answer->asLoggedOnUser ? nullptr : proxy.user.c_str(),
                                           answer->asLoggedOnUser ? nullptr : proxy.password.c_str(), nullptr))
            return {};
        return sendAndReceive();
    }

    Status sendAndReceive() {
        if (!winhttp::sendRequest.get()(
                request.get(), context->headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : context->headers.c_str(),
                DWORD(-1L), context->body.empty() ? WINHTTP_NO_REQUEST_DATA : context->body.data(),
                DWORD(context->body.size()), DWORD(context->body.size()), reinterpret_cast<DWORD_PTR>(context)))
            return std::unexpected(windowsFailure(GetLastError()));
        if (auto sent = awaitStep(); !sent) return sent;
        if (!winhttp::receiveResponse.get()(request.get(), nullptr))
            return std::unexpected(windowsFailure(GetLastError()));
        return awaitStep();
    }

    int statusCode() {
        DWORD status = 0, size = sizeof status;
        winhttp::queryHeaders.get()(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        return int(status);
    }

    std::optional<std::uint64_t> contentLength() {
        wchar_t value[32];
        DWORD size = sizeof value;
        if (!winhttp::queryHeaders.get()(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                                         value, &size, WINHTTP_NO_HEADER_INDEX))
            return std::nullopt;
        return std::wcstoull(value, nullptr, 10);
    }

    // The value of a header of the answer: `query` names it, or WINHTTP_QUERY_CUSTOM and `name`.
    std::optional<std::string> header(DWORD query, const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) {
        DWORD size = 0;
        winhttp::queryHeaders.get()(request.get(), query, name, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
        if (size == 0) return std::nullopt;
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        if (!winhttp::queryHeaders.get()(request.get(), query, name, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
            return std::nullopt;
        value.resize(size / sizeof(wchar_t));
        return narrow(value);
    }

    std::string location() { return header(WINHTTP_QUERY_LOCATION).value_or(""); }
};

HttpsResponse::HttpsResponse(std::unique_ptr<HttpsExchange> exchange, int status)
    : exchange_(std::move(exchange)), status_(status) {}
HttpsResponse::HttpsResponse(HttpsResponse&&) noexcept = default;
HttpsResponse& HttpsResponse::operator=(HttpsResponse&&) noexcept = default;
HttpsResponse::~HttpsResponse() = default;

Expected<size_t> HttpsResponse::read(std::span<char> buffer) {
    HttpsExchange& x = *exchange_;
    if (!x.context) return 0;
    // Only what has arrived is read: a read asking for more may block until its whole buffer
    // is filled (Wine runs later reads on the calling thread), past any deadline.
    if (!winhttp::queryDataAvailable.get()(x.request.get(), nullptr))
        return std::unexpected(x.windowsFailure(GetLastError()));
    if (auto arrived = x.awaitStep(); !arrived) {
        x.closeRequest();
        return std::unexpected(arrived.error());
    }
    DWORD got = 0;
    if (const DWORD available = x.context->bytes; available > 0) {
        DWORD want = DWORD(std::min<size_t>({buffer.size(), size_t(available), size_t(readChunk)}));
        // WinHTTP writes into the context's own buffer, which outlives an abandoned read.
        if (x.context->buffer.size() < want) x.context->buffer.resize(want);
        if (!winhttp::readData.get()(x.request.get(), x.context->buffer.data(), want, nullptr))
            return std::unexpected(x.windowsFailure(GetLastError()));
        if (auto done = x.awaitStep(); !done) {
            x.closeRequest();
            return std::unexpected(done.error());
        }
        got = x.context->bytes;
    }
    x.received += got;
    // A connection that drops before the announced length is a failure, not the end of the body.
    if (got == 0 && x.announcedLength && x.received < *x.announcedLength)
        return std::unexpected(x.failure("unexpected end of the answer after " + std::to_string(x.received) + " of " +
                                             std::to_string(*x.announcedLength) + " bytes",
                                         FailureKind::Connection));
    std::memcpy(buffer.data(), x.context->buffer.data(), got);
    return size_t(got);
}

std::optional<std::uint64_t> HttpsResponse::contentLength() const { return exchange_->announcedLength; }

std::optional<std::string> HttpsResponse::header(std::string_view name) const {
    return exchange_->header(WINHTTP_QUERY_CUSTOM, widen(name).c_str());
}

void HttpsResponse::setBodyBounds(std::chrono::milliseconds idle, std::chrono::milliseconds total) {
    exchange_->idle = idle;
    exchange_->timeout = total;
    exchange_->deadline = std::chrono::steady_clock::now() + total;
}

Expected<std::string> HttpsResponse::readBody(size_t limit) {
    std::string body;
    char buffer[16 * 1024];
    while (body.size() < limit) {
        auto got = read(std::span(buffer, std::min(sizeof buffer, limit - body.size())));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        body.append(buffer, *got);
    }
    return body;
}

Status HttpsResponse::skipBody() {
    char buffer[16 * 1024];
    for (;;) {
        auto got = read(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return {};
    }
}

Expected<HttpsResponse> HttpsClient::send(const HttpsRequest& request) {
    auto exchange = std::make_unique<HttpsExchange>();
    exchange->method = request.method;
    exchange->url = request.url;
    exchange->timeout = timeout_;
    exchange->deadline = std::chrono::steady_clock::now() + timeout_;
    exchange->stop = stop_;

    for (const auto& [name, value] : request.headers)
        if (!validHeaderValue(value))
            return std::unexpected(exchange->failure("invalid value for header \"" + name + "\""));
    if (!winhttp::dll.module())
        return std::unexpected(exchange->failure("winhttp.dll: " + systemMessage(GetLastError())));
    auto target = parseHttpsUrl(request.url);
    if (!target) return std::unexpected(exchange->failure(target.error().text));

    exchange->proxy = proxyFromEnvironment();
    exchange->session = InternetHandle(openAsyncSession(userAgent_, exchange->proxy));
    if (!exchange->session.get()) return std::unexpected(exchange->windowsFailure(GetLastError()));

    auto headers = request.headers;
    std::string body = request.body;
    const std::string firstMethod = request.method, firstUrl = request.url;
    for (int sent = 1;; ++sent) {
        if (auto opened = exchange->open(*target, headers, body); !opened) return std::unexpected(opened.error());
        int status = exchange->statusCode();
        if (status == 407) return std::unexpected(exchange->proxyRefusal());
        bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        std::string location = redirect ? exchange->location() : std::string();
        if (location.empty()) {
            // These answers carry no body whatever length they announce.
            if (exchange->method != "HEAD" && status != 204 && status != 304)
                exchange->announcedLength = exchange->contentLength();
            return HttpsResponse(std::move(exchange), status);
        }

        if (sent == maxRequests)
            return std::unexpected(Error{firstMethod + " " + firstUrl + ": stopped after 10 redirects", nullptr});
        std::string next = resolveRedirect(exchange->url, location);
        auto nextTarget = parseHttpsUrl(next);
        if (!nextTarget)
            return std::unexpected(Error{exchange->method + " " + next + ": " + nextTarget.error().text, nullptr});
        if (status != 307 && status != 308 && exchange->method != "GET" && exchange->method != "HEAD") {
            exchange->method = "GET";
            body.clear();
            std::erase_if(headers, [](const auto& h) { return startsWithIgnoringCase(h.first, "content-"); });
        }
        // Credentials never follow a redirect to another host.
        if (hostOf(*nextTarget) != hostOf(*target))
            std::erase_if(headers, [](const auto& h) { return startsWithIgnoringCase(h.first, "authorization"); });
        exchange->url = next;
        target = std::move(nextTarget);
    }
}

} // namespace kalmera
