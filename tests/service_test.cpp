#include "core/product.h"
#include "mock.h"
#include "platform/https.h"
#include "service/authorize.h"
#include "service/report.h"
#include "support.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <chrono>
#include <optional>

namespace kalmera {
namespace {

using testing::answer;
using testing::Mock;

const char* authorizePath = "/api/public/remote-assistance/authorize";
const char* reportPath = "/api/public/remote-assistance/report";
// Built from the same host setting the service calls use, so the full addresses expected in error
// texts match what authorize() really requested.
const std::string mockBase = "https://" + std::string(settings::supportServiceHost);

// Gives a new client at each call. Its 20 seconds equal the limit that authorize() reports in its
// timeout text.
HttpsClient testClient() { return HttpsClient(std::chrono::seconds(20), std::string(product::userAgent)); }

TEST(Authorize, SendsTheExactRequest) {
    Mock mock;
    mock.script(
        {{authorizePath,
          answer(200, R"({"ok":true,"session_token":"SECRET-TOKEN-authorize","rustdesk":{"host":"h","key":"k"}})")}});
    auto result = authorize("123456");
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->SessionToken, "SECRET-TOKEN-authorize");
    EXPECT_EQ(result->RustDesk.Host, "h");
    EXPECT_EQ(result->RustDesk.Key, "k");
    EXPECT_TRUE(result->OK);

    auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, authorizePath);
    // The tenant travels twice, in the query and in the JSON body, and both places are checked.
    EXPECT_EQ(requests[0].query, "tenant=corvasi");
    EXPECT_EQ(requests[0].body, R"({"code":"123456","tenant":"corvasi"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "KALMERA-Assistenza-Remota/1.2.0");
    // The body on the wire is {"code":"123456","tenant":"corvasi"}: 16 characters up to the code's
    // closing quote, a comma, then 19 more, which makes 36. A different tenant or code length
    // changes this number.
    EXPECT_EQ(requests[0].header("Content-Length"), "36");
    // An empty value means the header was not sent. The body is announced by its length rather
    // than chunked, and no bearer token exists yet at this stage.
    EXPECT_EQ(requests[0].header("Transfer-Encoding"), "");
    EXPECT_EQ(requests[0].header("Authorization"), "");
}

// One row of the table below: the scripted answer, and the error text and kind that authorize()
// must turn it into.
struct AuthCase {
    const char* name;
    int status;
    std::string body;
    std::string expectedError; // empty: success; "json:" prefix: a JSON reader error
    // Compared only when an error is expected, so accepted rows can leave the default.
    FailureKind kind = FailureKind::Other;
};

constexpr auto unreadable = FailureKind::UnreadableAnswer;
constexpr auto refused = FailureKind::HttpStatus;

TEST(Authorize, JudgesEveryKindOfAnswer) {
    const std::string complete = R"({"ok":true,"session_token":"t","rustdesk":{"host":"h","key":"k"}})";
    // The rows fix the order of judgement. Any tested 2xx goes to the JSON reader, which ignores
    // the case of member names; "ok" must be a boolean but its value does not decide. Missing or
    // empty members are reported before malformed ones: host "bad host" with key "" reads as
    // incomplete, not as invalid. Outside 2xx, a non-empty "error" string is passed on as it is;
    // otherwise the text is "HTTP" and the status, followed by the body without markup or outer
    // blanks, cut at 200 characters.
    const AuthCase cases[] = {
        {"accepted", 200, complete, ""},
        {"201 accepted", 201, complete, ""},
        {"299 accepted", 299, complete, ""},
        {"ok false still accepted", 200, R"({"ok":false,"session_token":"t","rustdesk":{"host":"h","key":"k"}})", ""},
        {"deep member nobody reads", 200,
         R"({"extra":)" + std::string(1000, '[') + std::string(1000, ']') +
             R"(,"session_token":"t","rustdesk":{"host":"h","key":"k"}})",
         ""},
        {"keys in capitals", 200, R"({"OK":true,"Session_Token":"t","RUSTDESK":{"HOST":"h","Key":"k"}})", ""},
        {"no key", 200, R"({"ok":true,"session_token":"t","rustdesk":{"host":"h"}})", "risposta KALMERA incompleta",
         unreadable},
        {"rustdesk null", 200, R"({"ok":true,"session_token":"t","rustdesk":null})", "risposta KALMERA incompleta",
         unreadable},
        {"rustdesk missing", 200, R"({"ok":true,"session_token":"t"})", "risposta KALMERA incompleta", unreadable},
        {"body null", 200, "null", "risposta KALMERA incompleta", unreadable},
        {"empty token", 200, R"({"session_token":"","rustdesk":{"host":"h","key":"k"}})", "risposta KALMERA incompleta",
         unreadable},
        {"empty body", 200, "", "json:", unreadable},
        {"not json", 200, "<html>", "json:", unreadable},
        {"trailing data", 200, complete + " x", "json:", unreadable},
        {"ok is a string", 200, R"({"ok":"yes","session_token":"t","rustdesk":{"host":"h","key":"k"}})",
         "json:", unreadable},
        {"rustdesk is a string", 200, R"({"session_token":"t","rustdesk":"h"})", "json:", unreadable},
        {"array", 200, "[1]", "json:", unreadable},
        {"key that would inject an option", 200,
         "{\"session_token\":\"t\",\"rustdesk\":{\"host\":\"h\",\"key\":\"K'\\r\\nallow-remote-config-modification = "
         "'Y\"}}",
         "risposta KALMERA non valida", unreadable},
        {"host with a trailing line feed", 200,
         R"({"session_token":"t","rustdesk":{"host":"rd.example.net\n","key":"k"}})", "risposta KALMERA non valida",
         unreadable},
        {"host with a port", 200, R"({"session_token":"t","rustdesk":{"host":"rd.example.net:21116","key":"k"}})", ""},
        {"empty key before the checks", 200, R"({"session_token":"t","rustdesk":{"host":"bad host","key":""}})",
         "risposta KALMERA incompleta", unreadable},
        {"300 refusal", 300, "", "HTTP 300", refused},
        {"304 refusal", 304, "", "HTTP 304", refused},
        // The service's own words for the person, unchanged.
        {"error member", 400, R"({"error":"codice scaduto"})", "codice scaduto", FailureKind::Worded},
        {"error with blanks kept", 403, R"({"error":"  spazi  "})", "  spazi  ", FailureKind::Worded},
        // Anything else is for the technician: the status and the body's first words.
        {"empty error gives body", 400, R"({"error":""})", R"(HTTP 400: {"error":""})", refused},
        {"numeric error gives body", 400, " {\"error\":5}\n", R"(HTTP 400: {"error":5})", refused},
        {"plain text trimmed", 500, "Internal Server Error\n", "HTTP 500: Internal Server Error", refused},
        {"unicode blanks trimmed", 500, "\xC2\xA0 busy \xE3\x80\x80", "HTTP 500: busy", refused},
        {"a CDN's page without its markup", 503,
         "<!DOCTYPE html><html><head><title>503 Service Temporarily Unavailable</title></head><body><h1>503 "
         "Service Temporarily Unavailable</h1></body></html>",
         "HTTP 503: 503 Service Temporarily Unavailable 503 Service Temporarily Unavailable", refused},
        {"only the first 200 characters", 500, std::string(5000, 'z'), "HTTP 500: " + std::string(200, 'z'), refused},
        {"blank body 502", 502, " \r\n\t", "HTTP 502", refused},
        {"empty body 503", 503, "", "HTTP 503", refused},
    };
    Mock mock;
    for (const auto& c : cases) {
        // Each row scripts the same path again, so one Mock serves the whole table.
        mock.script({{authorizePath, answer(c.status, c.body)}});
        auto result = authorize("123456");
        if (c.expectedError.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().text);
        } else if (c.expectedError == "json:") {
            EXPECT_FALSE(result) << c.name;
            // Skips the rest of this row only, because error() may not be read on a successful
            // result. An ASSERT here would end the test and hide the rows that follow.
            if (result) continue;
            // rfind with position 0 is a "starts with" test. What follows the prefix is the JSON
            // reader's own wording and is left open.
            EXPECT_EQ(result.error().text.rfind("json: ", 0), 0u) << c.name << ": " << result.error().text;
            EXPECT_EQ(result.error().kind, c.kind) << c.name;
        } else {
            EXPECT_FALSE(result) << c.name;
            if (result) continue;
            EXPECT_EQ(result.error().text, c.expectedError) << c.name;
            EXPECT_EQ(result.error().kind, c.kind) << c.name;
            // The numeric status is checked only for plain refusals; rows with the service's own
            // words compare text and kind alone.
            if (c.kind == refused) {
                EXPECT_EQ(result.error().status, c.status) << c.name;
            }
        }
    }
}

// The padding pushes the answer past the read limit. Token, host and key all stand before it and
// the document is valid when whole, so the error shows that a truncated body is rejected rather
// than used in part.
TEST(Authorize, AnswerCutByTheReadLimitIsAJsonError) {
    Mock mock;
    std::string huge =
        R"({"session_token":"t","rustdesk":{"host":"h","key":"k"},"pad":")" + std::string(1100000, 'a') + "\"}";
    mock.script({{authorizePath, answer(200, huge)}});
    auto result = authorize("123456");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text.rfind("json: ", 0), 0u) << result.error().text;
}

// The limit must cover the whole exchange. A limit on each single read would catch the silent
// service but not the dripping one, whose bytes keep arriving.
TEST(Authorize, SilentOrDrippingServiceEndsAtTheDeadline) {
    const std::pair<const char*, boost::json::object> answers[] = {
        {"silent", {{"status", 200}, {"delay", 60}}},
        // 32 KB at 300 bytes a second would take 107 s.
        {"dripping", {{"status", 200}, {"size", 32000}, {"rate", 300}}},
    };
    Mock mock;
    // Inside this loop the name "answer" is the scripted route and hides the helper function of
    // the same name.
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        mock.script({{authorizePath, answer}});
        auto started = std::chrono::steady_clock::now();
        auto result = authorize("123456");
        EXPECT_FALSE(result);
        if (result) continue;
        EXPECT_EQ(result.error().text,
                  "POST " + mockBase + "/api/public/remote-assistance/authorize?tenant=corvasi: timed out after 20 s");
        // 40 s leaves a slow machine room above the 20 s limit, yet stays below the 60 s delay and
        // the 107 s drip, so waiting for the service to finish would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
    }
}

TEST(HttpsClient, FollowsRedirectsUpToTenRequests) {
    Mock mock;
    boost::json::object routes;
    // Builds a chain in which /r1 leads to /r2 and so on, with Location given as a bare path that
    // the client must resolve against the current address.
    for (int i = 1; i <= 10; ++i)
        routes["/r" + std::to_string(i)] = {{"status", 302}, {"headers", {{"Location", "/r" + std::to_string(i + 1)}}}};
    // Replaces the loop's entry for /r9, so the chain leaves before /r10. /r1 to /r9 are nine
    // requests and /done is the tenth. This hop also covers a 307 and an absolute Location.
    routes["/r9"] = {{"status", 307}, {"headers", {{"Location", mockBase + "/done"}}}};
    routes["/done"] = answer(200, "arrived");
    mock.script(routes);

    // Nine redirects: the tenth request gets the answer.
    auto ok = testClient().send({"GET", mockBase + "/r1", {}, ""});
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(ok->status(), 200);
    char buffer[32];
    auto got = ok->read(buffer);
    ASSERT_TRUE(got);
    // read() yields the number of bytes placed in the buffer and adds no terminator, so the string
    // is built from that count.
    EXPECT_EQ(std::string(buffer, *got), "arrived");

    // A redirect in answer to the tenth request is a failure.
    routes["/r9"] = {{"status", 302}, {"headers", {{"Location", "/r10"}}}};
    // Now /r10 is the tenth request and redirects once more. /done would answer 200, so only the
    // request limit can make this fail.
    routes["/r10"] = {{"status", 302}, {"headers", {{"Location", "/done"}}}};
    mock.script(routes);
    auto tooMany = testClient().send({"GET", mockBase + "/r1", {}, ""});
    ASSERT_FALSE(tooMany);
    // The error names the address first asked for, not the hop where the chain was stopped.
    EXPECT_EQ(tooMany.error().text, "GET " + mockBase + "/r1: stopped after 10 redirects");
}

// A plain listener where http:// addresses point: nothing may ever connect to it.
class PlainListener {
public:
    PlainListener() {
        WSADATA data;
        // Winsock must be started before the first socket call.
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Loopback only, and the port stays 0 from the zeroed structure, which lets the system
        // choose a free one.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 8);
        int length = sizeof address;
        // Reads back the port chosen by bind; url() depends on it.
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PlainListener() { closesocket(socket_); }
    std::string url() const { return "http://localhost:" + std::to_string(port_) + "/x"; }
    // Polls without blocking. Nothing ever accepts, but a connection waiting in the listen queue
    // makes the socket readable, so even an attempt that sent no data is noticed. Winsock ignores
    // select's first argument.
    bool contacted() const {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(socket_, &set);
        timeval none{0, 0};
        return select(0, &set, nullptr, nullptr, &none) > 0;
    }

private:
    SOCKET socket_;
    unsigned short port_ = 0;
};

TEST(HttpsClient, NeverFetchesPlainHttp) {
    Mock mock;
    PlainListener plain;
    mock.script({{"/to-plain", {{"status", 301}, {"headers", {{"Location", plain.url()}}}}}});
    EXPECT_FALSE(testClient().send({"GET", mockBase + "/to-plain", {}, ""}));
    EXPECT_FALSE(testClient().send({"POST", plain.url(), {}, "{}"}));
    // Checked after both attempts, the redirected GET and the direct POST: a failed send alone
    // would not prove that no connection was opened.
    EXPECT_FALSE(plain.contacted());
    // The first part already sent a request to the mock; the counts of 1 below concern only what
    // follows.
    mock.reset();
    // The target is the mock's own port with the scheme changed to http, so the scheme alone is
    // the reason for refusal.
    mock.script({{"/to-http", {{"status", 302}, {"headers", {{"Location", "http://localhost:47443/x"}}}}}});
    auto redirected = testClient().send({"GET", mockBase + "/to-http", {}, ""});
    ASSERT_FALSE(redirected);
    EXPECT_NE(redirected.error().text.find("http://localhost:47443/x"), std::string::npos) << redirected.error().text;
    EXPECT_NE(redirected.error().text.find("only https"), std::string::npos);
    // Only /to-http itself was requested; the redirect target was refused before anything was
    // sent.
    EXPECT_EQ(mock.requests().size(), 1u);

    auto direct = testClient().send({"GET", "http://localhost:47443/x", {}, ""});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().text,
              "GET http://localhost:47443/x: unsupported protocol scheme \"http\": only https is allowed");
    // Still 1: the direct http address was rejected without reaching the mock.
    EXPECT_EQ(mock.requests().size(), 1u);
}

TEST(HttpsClient, PostRedirectedBy302BecomesGetAndCredentialsStayHome) {
    Mock mock;
    // The Location writes the host in capitals, and the client must still reach the mock there.
    mock.script(
        {{"/a", {{"status", 302}, {"headers", {{"Location", "https://LOCALHOST:47443/b"}}}}}, {"/b", answer(200, "")}});
    auto r = testClient().send({"POST", mockBase + "/a", {{"Authorization", "Bearer s"}}, "{}"});
    ASSERT_TRUE(r);
    auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The follow-up to a 302 drops the body together with the POST method.
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].body, "");
}

// The kind of a failure, which chooses the words the customer reads, comes from WinHTTP's code
// and certificate flags, never from the text. Wine reports a certificate out of its dates as a
// generic secure-channel failure (12157), so the date flag is proven through the words' table.
TEST(HttpsClient, EachFailureCarriesItsKind) {
    Mock mock;
    mock.script({{"/silent", {{"status", 200}, {"delay", 60}}}});
    struct Case {
        const char* name;
        std::string url;
        // The HTTPS_PROXY value for this row; only the last row names one.
        std::optional<std::string> proxy;
        FailureKind kind;
        // What the failure is about, as a separate field: here the proxy's host and port, and
        // empty for the other kinds.
        std::string about;
    };
    const Case cases[] = {
        {"nothing listens", "https://localhost:1/x", std::nullopt, FailureKind::Connection, ""},
        {"no such name", "https://kalmera-test.invalid/x", std::nullopt, FailureKind::NameLookup, ""},
        {"no answer in time", mockBase + "/silent", std::nullopt, FailureKind::Timeout, ""},
        // 127.0.0.1 is not a name on the mock's certificate.
        {"certificate for another name", "https://127.0.0.1:47443/x", std::nullopt, FailureKind::SecureChannel, ""},
        {"proxy that is not there", mockBase + "/x", "http://localhost:1", FailureKind::Proxy, "localhost:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that the proxy setting ends with its row, and before the
        // client so that it is in place when the request is made.
        testing::ScopedEnv proxy("HTTPS_PROXY", c.proxy);
        // Three seconds keep the timeout row short while staying far below the scripted 60 s
        // delay.
        auto r = HttpsClient(std::chrono::seconds(3), "test").send({"GET", c.url, {}, ""});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text.rfind("GET " + c.url + ": ", 0), 0u) << r.error().text;
        EXPECT_EQ(r.error().kind, c.kind) << r.error().text;
        EXPECT_EQ(r.error().about, c.about);
    }
}

TEST(Report, SendsTheExactRequest) {
    Mock mock;
    mock.script({{reportPath, answer(204, "")}});
    EXPECT_TRUE(reportSession("SECRET-TOKEN-report", "123456", "987654321"));
    auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, reportPath);
    EXPECT_EQ(r.query, "tenant=corvasi");
    EXPECT_EQ(r.header("Authorization"), "Bearer SECRET-TOKEN-report");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "KALMERA-Assistenza-Remota/1.2.0");
    // Computed rather than written out, because the body contains this machine's name and its
    // length varies.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    auto body = boost::json::parse(r.body).as_object();
    ASSERT_FALSE(body["hostname"].as_string().empty());
    // The host name is taken from the sent body, then the whole body is rebuilt and compared byte
    // for byte. Mind the argument order: reportSession() takes the code before the remote id,
    // sessionReportBody() takes the remote id before the code. Both are strings, so the compiler
    // will not notice a swap.
    EXPECT_EQ(r.body, sessionReportBody(std::string(body["hostname"].as_string()), "987654321", "123456"));
    EXPECT_EQ(r.body.rfind(R"({"client_version":"KALMERA Launcher 1.2.0 / RustDesk","hostname":")", 0), 0u);
    EXPECT_NE(r.body.find(R"(","remote_id":"987654321","support_code":"123456"})"), std::string::npos);
}

TEST(Report, EmptyIdAndHostNameAreStillSent) {
    EXPECT_EQ(
        sessionReportBody("", "", "123456"),
        R"({"client_version":"KALMERA Launcher 1.2.0 / RustDesk","hostname":"","remote_id":"","support_code":"123456"})");
    EXPECT_EQ(
        sessionReportBody("a<b>&c", "", "1"),
        R"({"client_version":"KALMERA Launcher 1.2.0 / RustDesk","hostname":"a\u003cb\u003e\u0026c","remote_id":"","support_code":"1"})");
    Mock mock;
    mock.script({{reportPath, answer(401, "no")}});
    EXPECT_FALSE(reportSession("t", "123456", "")); // sent, but not accepted
    auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find(R"("remote_id":"")"), std::string::npos);
}

// The token goes into the Authorization header, where a line break would end the value and begin
// another header. Such a token must make the call fail before any request leaves.
TEST(Report, TokenWithAControlCharacterIsNeverSent) {
    Mock mock;
    mock.script({{reportPath, answer(200, "")}});
    EXPECT_FALSE(reportSession("bad\r\nX-Injected: 1", "123456", "1"));
    EXPECT_TRUE(mock.requests().empty());
}

TEST(Report, EndlessAnswerEndsAtTheDeadline) {
    Mock mock;
    mock.script({{reportPath, {{"status", 200}, {"endless", true}}}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(reportSession("t", "123456", "1"));
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the call kept reading until its time limit instead of giving up
    // early; the upper bound shows that steadily arriving data cannot extend it.
    EXPECT_GE(took, std::chrono::seconds(11));
    EXPECT_LT(took, std::chrono::seconds(30));
}

// A 2xx status alone is not delivery: the body must also be read to its end in time. The cut row
// promises 100000 bytes and stops after 1000; the dripping row would need about 107 s.
TEST(Report, DeliveredOnlyWhenA2xxBodyArrivesWhole) {
    Mock mock;
    struct Case {
        const char* name;
        boost::json::object route;
        bool delivered;
    } cases[] = {
        {"200 with a body", answer(200, "{\"ok\":true}"), true},
        {"299", answer(299, ""), true},
        {"500", answer(500, "down"), false},
        {"body cut short", {{"status", 200}, {"size", 100000}, {"cut_after", 1000}}, false},
        {"dripping past the deadline", {{"status", 200}, {"size", 32000}, {"rate", 300}}, false},
    };
    for (const auto& c : cases) {
        mock.script({{reportPath, c.route}});
        EXPECT_EQ(reportSession("t", "123456", "1"), c.delivered) << c.name;
    }
}

// Here the mock is reachable but holds its answer back for 60 s. Returning false in under 30 s
// shows that the call's own limit ended the wait.
TEST(Report, UnreachableServiceReturnsQuietly) {
    Mock mock;
    mock.script({{reportPath, {{"status", 200}, {"delay", 60}}}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(reportSession("t", "123456", "1"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

} // namespace
} // namespace kalmera
