#include "platform/https.h"

#include "core/product.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/systemdll.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <optional>

namespace kalmera {

namespace {

LazyDll winhttp{L"winhttp.dll"};
LazyFunction<decltype(::WinHttpOpen)> openSession{winhttp, "WinHttpOpen"};
LazyFunction<decltype(::WinHttpConnect)> connectTo{winhttp, "WinHttpConnect"};
LazyFunction<decltype(::WinHttpOpenRequest)> openRequest{winhttp, "WinHttpOpenRequest"};
LazyFunction<decltype(::WinHttpSetStatusCallback)> setStatusCallback{winhttp, "WinHttpSetStatusCallback"};
LazyFunction<decltype(::WinHttpSetOption)> setOption{winhttp, "WinHttpSetOption"};
LazyFunction<decltype(::WinHttpSendRequest)> sendRequest{winhttp, "WinHttpSendRequest"};
LazyFunction<decltype(::WinHttpReceiveResponse)> receiveResponse{winhttp, "WinHttpReceiveResponse"};
LazyFunction<decltype(::WinHttpQueryHeaders)> queryHeaders{winhttp, "WinHttpQueryHeaders"};
LazyFunction<decltype(::WinHttpReadData)> readData{winhttp, "WinHttpReadData"};
LazyFunction<decltype(::WinHttpCloseHandle)> closeHandle{winhttp, "WinHttpCloseHandle"};

constexpr int maxRequests = 10;
constexpr DWORD readChunk = 256 * 1024;

struct Url {
    std::string host;
    INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
    std::string pathAndQuery = "/";
};

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

Expected<Url> parseUrl(std::string_view url) {
    if (!startsWithIgnoringCase(url, "https://")) {
        size_t colon = url.find(':');
        std::string scheme = colon == std::string_view::npos ? "" : std::string(url.substr(0, colon));
        return fail("unsupported protocol scheme \"" + scheme + "\": only https is allowed");
    }
    std::string_view rest = url.substr(8);
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    Url out;
    if (end != std::string_view::npos) {
        std::string_view tail = rest.substr(end);
        tail = tail.substr(0, tail.find('#'));
        out.pathAndQuery = tail.empty() || tail[0] != '/' ? "/" + std::string(tail) : std::string(tail);
    }
    if (authority.find('@') != std::string_view::npos) return fail("user information in addresses is not supported");
    size_t portAt = authority.rfind(':');
    if (portAt != std::string_view::npos && authority.find(']', portAt) == std::string_view::npos) {
        std::string_view digits = authority.substr(portAt + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return fail("invalid port \"" + std::string(digits) + "\" in address");
        unsigned long port = std::stoul(std::string(digits));
        if (port == 0 || port > 65535) return fail("invalid port \"" + std::string(digits) + "\" in address");
        out.port = INTERNET_PORT(port);
        authority = authority.substr(0, portAt);
    }
    if (authority.size() >= 2 && authority.front() == '[' && authority.back() == ']')
        authority = authority.substr(1, authority.size() - 2);
    if (authority.empty()) return fail("no host in address");
    out.host = std::string(authority);
    return out;
}

std::string hostOf(std::string_view url) {
    auto parsed = parseUrl(url);
    return parsed ? parsed->host + ":" + std::to_string(parsed->port) : std::string();
}

// A redirect target relative to the address that answered.
std::string resolveLocation(const std::string& base, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    size_t authorityEnd = base.find_first_of("/?#", 8);
    std::string origin = base.substr(0, authorityEnd);
    if (location.rfind("//", 0) == 0) return "https:" + location;
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string path = authorityEnd == std::string::npos ? "/" : base.substr(authorityEnd);
    path = path.substr(0, path.find_first_of("?#"));
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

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
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        context->secureFlags = *static_cast<DWORD*>(info);
        return;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        delete context;
        return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        context->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        context->bytes = length;
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        break;
    default:
        return;
    }
    context->completed = code;
    SetEvent(context->done.get());
}

// Owns a WinHTTP handle.
class InternetHandle {
public:
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET h) : handle_(h) {}
    InternetHandle(InternetHandle&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
    InternetHandle& operator=(InternetHandle&& o) noexcept {
        if (this != &o) {
            reset();
            handle_ = std::exchange(o.handle_, nullptr);
        }
        return *this;
    }
    ~InternetHandle() { reset(); }
    HINTERNET get() const { return handle_; }
    void reset() {
        if (handle_) closeHandle.get()(std::exchange(handle_, nullptr));
    }

private:
    HINTERNET handle_ = nullptr;
};

std::string secureFailureText(DWORD flags, DWORD code) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "certificate signed by an untrusted authority";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "certificate is not valid for this host";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "certificate has expired or is not yet valid";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate has been revoked";
    return systemMessage(code, winhttp.module());
}

// The proxy from HTTPS_PROXY or HTTP_PROXY (scheme and trailing slash dropped), with NO_PROXY as bypass list.
struct Proxy {
    std::wstring name, bypass;
};

Proxy proxyFromEnvironment() {
    std::string value = environmentVariable("HTTPS_PROXY");
    if (value.empty()) value = environmentVariable("HTTP_PROXY");
    if (value.empty()) return {};
    if (size_t scheme = value.find("://"); scheme != std::string::npos) value = value.substr(scheme + 3);
    while (!value.empty() && value.back() == '/') value.pop_back();
    std::string bypass = environmentVariable("NO_PROXY");
    std::replace(bypass.begin(), bypass.end(), ',', ';');
    return {widen(value), widen(bypass)};
}

HINTERNET openAsyncSession() {
    std::wstring agent = widen(product::userAgent);
    Proxy proxy = proxyFromEnvironment();
    if (!proxy.name.empty())
        return openSession.get()(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.name.c_str(),
                                 proxy.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy.bypass.c_str(),
                                 WINHTTP_FLAG_ASYNC);
    HINTERNET session = openSession.get()(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (session) return session;
    // Systems before Windows 8.1 know only the configured default proxy.
    return openSession.get()(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
}

} // namespace

struct HttpsExchange {
    std::string method;
    std::string url;
    std::chrono::milliseconds timeout;
    std::chrono::steady_clock::time_point deadline;
    InternetHandle session, connection, request;
    Context* context = nullptr; // owned by the callback once the request handle exists
    std::optional<std::uint64_t> announcedLength; // Content-Length, when the answer gave one
    std::uint64_t received = 0;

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

    Error failure(const std::string& cause) const { return Error{method + " " + url + ": " + cause, nullptr}; }

    Error timedOut() const {
        return failure("timed out after " + std::to_string(timeout.count() / 1000) + " s");
    }

    Error windowsFailure(DWORD code) const {
        if (code == ERROR_WINHTTP_SECURE_FAILURE && context) return failure(secureFailureText(context->secureFlags, code));
        if (code == ERROR_WINHTTP_TIMEOUT) return timedOut();
        return failure(systemMessage(code, winhttp.module()));
    }

    // Waits for the step started last, within what is left of the deadline.
    Status awaitStep() {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        DWORD wait = DWORD(std::max<long long>(left.count(), 0));
        if (WaitForSingleObject(context->done.get(), wait) != WAIT_OBJECT_0) return std::unexpected(timedOut());
        if (context->completed == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
            return std::unexpected(windowsFailure(context->error));
        return {};
    }

    Status open(const Url& target, const std::vector<std::pair<std::string, std::string>>& headers,
                const std::string& body) {
        closeRequest();
        connection = InternetHandle(connectTo.get()(session.get(), widen(target.host).c_str(), target.port, 0));
        if (!connection.get()) return std::unexpected(windowsFailure(GetLastError()));
        request = InternetHandle(openRequest.get()(connection.get(), widen(method).c_str(),
                                                   widen(target.pathAndQuery).c_str(), nullptr, WINHTTP_NO_REFERER,
                                                   WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request.get()) return std::unexpected(windowsFailure(GetLastError()));

        context = new Context;
        context->body = body;
        for (const auto& [name, value] : headers) context->headers += widen(name + ": " + value + "\r\n");
        auto value = reinterpret_cast<DWORD_PTR>(context);
        setOption.get()(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value);
        DWORD disable = WINHTTP_DISABLE_REDIRECTS; // followed here, so every target is checked
        setOption.get()(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
        if (setStatusCallback.get()(request.get(), onStatus,
                                    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                    0) == WINHTTP_INVALID_STATUS_CALLBACK)
            return std::unexpected(windowsFailure(GetLastError()));

        if (!sendRequest.get()(request.get(), context->headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : context->headers.c_str(),
                               DWORD(-1L), context->body.empty() ? WINHTTP_NO_REQUEST_DATA : context->body.data(),
                               DWORD(context->body.size()), DWORD(context->body.size()), value))
            return std::unexpected(windowsFailure(GetLastError()));
        if (auto sent = awaitStep(); !sent) return sent;
        if (!receiveResponse.get()(request.get(), nullptr)) return std::unexpected(windowsFailure(GetLastError()));
        return awaitStep();
    }

    int statusCode() {
        DWORD status = 0, size = sizeof status;
        queryHeaders.get()(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        return int(status);
    }

    std::optional<std::uint64_t> contentLength() {
        wchar_t value[32];
        DWORD size = sizeof value;
        if (!queryHeaders.get()(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, value, &size,
                                WINHTTP_NO_HEADER_INDEX))
            return std::nullopt;
        return std::wcstoull(value, nullptr, 10);
    }

    std::string location() {
        DWORD size = 0;
        queryHeaders.get()(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                           WINHTTP_NO_HEADER_INDEX);
        if (size == 0) return {};
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        if (!queryHeaders.get()(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, value.data(),
                                &size, WINHTTP_NO_HEADER_INDEX))
            return {};
        value.resize(size / sizeof(wchar_t));
        return narrow(value);
    }
};

HttpsResponse::HttpsResponse(std::unique_ptr<HttpsExchange> exchange, int status)
    : exchange_(std::move(exchange)), status_(status) {}
HttpsResponse::HttpsResponse(HttpsResponse&&) noexcept = default;
HttpsResponse& HttpsResponse::operator=(HttpsResponse&&) noexcept = default;
HttpsResponse::~HttpsResponse() = default;

Expected<size_t> HttpsResponse::read(std::span<char> buffer) {
    HttpsExchange& x = *exchange_;
    if (!x.context) return 0;
    DWORD want = DWORD(std::min<size_t>(buffer.size(), readChunk));
    // WinHTTP writes into the context's own buffer, which outlives an abandoned read.
    if (x.context->buffer.size() < want) x.context->buffer.resize(want);
    if (!readData.get()(x.request.get(), x.context->buffer.data(), want, nullptr))
        return std::unexpected(x.windowsFailure(GetLastError()));
    if (auto done = x.awaitStep(); !done) {
        x.closeRequest();
        return std::unexpected(done.error());
    }
    const DWORD got = x.context->bytes;
    x.received += got;
    // A connection that drops before the announced length is a failure, not the end of the body.
    if (got == 0 && x.announcedLength && x.received < *x.announcedLength)
        return std::unexpected(x.failure("unexpected end of the answer after " + std::to_string(x.received) + " of " +
                                         std::to_string(*x.announcedLength) + " bytes"));
    std::memcpy(buffer.data(), x.context->buffer.data(), got);
    return size_t(got);
}

Expected<HttpsResponse> HttpsClient::send(const HttpsRequest& request) {
    auto exchange = std::make_unique<HttpsExchange>();
    exchange->method = request.method;
    exchange->url = request.url;
    exchange->timeout = timeout_;
    exchange->deadline = std::chrono::steady_clock::now() + timeout_;

    for (const auto& [name, value] : request.headers)
        if (!validHeaderValue(value))
            return std::unexpected(exchange->failure("invalid value for header \"" + name + "\""));
    auto target = parseUrl(request.url);
    if (!target) return std::unexpected(exchange->failure(target.error().text));
    if (!winhttp.module()) return std::unexpected(exchange->failure("winhttp.dll: " + systemMessage(GetLastError())));

    exchange->session = InternetHandle(openAsyncSession());
    if (!exchange->session.get()) return std::unexpected(exchange->windowsFailure(GetLastError()));

    auto headers = request.headers;
    std::string body = request.body;
    const std::string firstMethod = request.method, firstUrl = request.url;
    for (int sent = 1;; ++sent) {
        if (auto opened = exchange->open(*target, headers, body); !opened) return std::unexpected(opened.error());
        int status = exchange->statusCode();
        bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        std::string location = redirect ? exchange->location() : std::string();
        if (location.empty()) {
            // These answers carry no body whatever length they announce.
            if (exchange->method != "HEAD" && status != 204 && status != 304)
                exchange->announcedLength = exchange->contentLength();
            return HttpsResponse(std::move(exchange), status);
        }

        if (sent == maxRequests) return std::unexpected(Error{firstMethod + " " + firstUrl + ": stopped after 10 redirects", nullptr});
        std::string next = resolveLocation(exchange->url, location);
        auto nextTarget = parseUrl(next);
        if (!nextTarget) return std::unexpected(Error{exchange->method + " " + next + ": " + nextTarget.error().text, nullptr});
        if (status != 307 && status != 308 && exchange->method != "GET" && exchange->method != "HEAD") {
            exchange->method = "GET";
            body.clear();
            std::erase_if(headers, [](const auto& h) { return startsWithIgnoringCase(h.first, "content-"); });
        }
        // Credentials never follow a redirect to another host.
        if (hostOf(next) != hostOf(exchange->url))
            std::erase_if(headers, [](const auto& h) { return startsWithIgnoringCase(h.first, "authorization"); });
        exchange->url = next;
        target = std::move(nextTarget);
    }
}

} // namespace kalmera
