// The floor of a first session: only the steps no launcher can avoid, in the launcher's order,
// with WinHTTP and the bare Windows API, against the same mock, doubles and line.
//   bare_chain.exe <service host:port>                       the double-clicked run
//   bare_chain.exe --elevated <first run's id> <host:port>   its elevated copy: release, download
//   bare_chain.exe --interface <host:port>                   the page and the connect
// It keeps no log, makes no shortcut and checks nothing that a working mock makes certain.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <winhttp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring widen(const std::string& text) {
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
    return wide;
}

std::string narrow(const std::wstring& wide) {
    std::string text(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), int(text.size()), nullptr, nullptr);
    return text;
}

std::wstring variable(const wchar_t* name) {
    std::wstring value(32767, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), DWORD(value.size())));
    return value;
}

std::wstring ownPath() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

// The folder the managed copy lies in; only the elevated copy writes there, as in Program Files.
std::wstring chainFolder() { return variable(L"ProgramFiles") + L"\\KALMERA bare chain"; }
std::wstring managedCopy() { return chainFolder() + L"\\rustdesk.exe"; }

// The text of a JSON string member, for the few flat answers the mock gives; no escapes there.
std::string member(const std::string& json, const std::string& name, size_t from = 0) {
    size_t at = json.find("\"" + name + "\"", from);
    if (at == std::string::npos) return {};
    at = json.find('"', json.find(':', at) + 1);
    if (at == std::string::npos) return {};
    return json.substr(at + 1, json.find('"', at + 1) - at - 1);
}

// One HTTPS exchange, synchronous: the floor need not bound a mock that always answers. The body
// goes to `file` when one is given.
std::string https(const std::string& method, const std::string& url, const std::string& body,
                  const std::wstring& headers, HANDLE file = nullptr) {
    const std::wstring wideUrl = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256], path[2048];
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts)) return {};
    HINTERNET session = WinHttpOpen(L"bare-chain", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = WinHttpConnect(session, host, parts.nPort, 0);
    HINTERNET request = WinHttpOpenRequest(connection, widen(method).c_str(), path, nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    std::string answer;
    if (WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(), DWORD(-1L),
                           LPVOID(body.data()), DWORD(body.size()), DWORD(body.size()), 0) &&
        WinHttpReceiveResponse(request, nullptr)) {
        std::vector<char> buffer(64 * 1024);
        DWORD read = 0;
        while (WinHttpReadData(request, buffer.data(), DWORD(buffer.size()), &read) && read) {
            DWORD written;
            if (file)
                WriteFile(file, buffer.data(), read, &written, nullptr);
            else
                answer.append(buffer.data(), read);
        }
    }
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    return answer;
}

std::wstring eventName(DWORD firstRun) { return L"Local\\KALMERA-bare-chain-installed-" + std::to_wstring(firstRun); }

// The elevated copy: the release's information, its x64 exe downloaded in place, and the word
// to the first run, which opens the page at once, as the launcher's copy gives it.
int elevated(DWORD firstRun, const std::string& service) {
    const std::string release = https("GET", "https://" + service + "/repos/rustdesk/rustdesk/releases/latest", {},
                                      L"Accept: application/json");
    std::string url;
    for (size_t at = release.find("\"name\""); at != std::string::npos && url.empty();
         at = release.find("\"name\"", at + 1)) {
        if (member(release, "name", at).ends_with("-x86_64.exe")) url = member(release, "browser_download_url", at);
    }
    if (url.empty()) return 1;
    CreateDirectoryW(chainFolder().c_str(), nullptr);
    HANDLE file = CreateFileW(managedCopy().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    https("GET", url, {}, {}, file);
    CloseHandle(file);
    if (HANDLE installed = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName(firstRun).c_str())) {
        SetEvent(installed);
        CloseHandle(installed);
    }
    return 0;
}

bool startProcess(const std::wstring& image, const std::wstring& arguments, const std::wstring& folder,
                  PROCESS_INFORMATION& started, DWORD flags = 0, STARTUPINFOW* startup = nullptr,
                  bool inherit = false) {
    std::wstring line = L"\"" + image + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW plain{};
    plain.cb = sizeof plain;
    return CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), startup ? startup : &plain, &started);
}

// The double-clicked run: the elevated copy through the elevation prompt, then the interface as
// the user the moment the copy says the release is in place.
int firstRun(const std::string& service) {
    const DWORD self = GetCurrentProcessId();
    HANDLE installed = CreateEventW(nullptr, TRUE, FALSE, eventName(self).c_str());
    const std::wstring arguments = L"--elevated " + std::to_wstring(self) + L" " + widen(service);
    const std::wstring image = ownPath();
    SHELLEXECUTEINFOW elevation{};
    elevation.cbSize = sizeof elevation;
    elevation.fMask = SEE_MASK_NOCLOSEPROCESS;
    elevation.lpVerb = L"runas";
    elevation.lpFile = image.c_str();
    elevation.lpParameters = arguments.c_str();
    elevation.nShow = SW_NORMAL;
    if (!ShellExecuteExW(&elevation) || !elevation.hProcess) return 1;
    HANDLE waited[] = {installed, elevation.hProcess};
    if (WaitForMultipleObjects(2, waited, FALSE, INFINITE) != WAIT_OBJECT_0) return 1;
    PROCESS_INFORMATION page{};
    if (!startProcess(image, L"--interface " + widen(service), {}, page)) return 1;
    CloseHandle(page.hThread);
    CloseHandle(page.hProcess);
    WaitForSingleObject(elevation.hProcess, INFINITE);
    return 0;
}

// A program of that name in the first absolute PATH entry that holds it, as the launcher finds one.
std::wstring onPath(const std::wstring& name) {
    const std::wstring path = variable(L"PATH");
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.size() < 3 || folder[1] != L':') continue;
        std::wstring candidate = folder + (folder.back() == L'\\' ? L"" : L"\\") + name;
        if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
    }
    return {};
}

unsigned long long fileTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (unsigned long long)now.dwHighDateTime << 32 | now.dwLowDateTime;
}

std::string readFile(const std::wstring& path, unsigned long long* written = nullptr) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    FILETIME modified{};
    GetFileTime(file, nullptr, nullptr, &modified);
    if (written) *written = (unsigned long long)modified.dwHighDateTime << 32 | modified.dwLowDateTime;
    std::string content(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    ReadFile(file, content.data(), DWORD(content.size()), &read, nullptr);
    content.resize(read);
    CloseHandle(file);
    return content;
}

// RustDesk's name for its registration with `host`: the first dot-separated label, or the whole
// host and port where there is no dot.
std::string registrationPrefix(const std::string& host) {
    const std::string server = host.find(':') == std::string::npos ? host + ":21116" : host;
    const size_t dot = server.find('.');
    return dot == std::string::npos ? server : server.substr(0, dot);
}

// The same readiness the launcher waits for: RustDesk's record, written after its start, holding
// true for this server; asked every 100 ms for at most 20 s.
bool awaitRegistration(const std::string& host, unsigned long long startedAt) {
    const std::wstring record = variable(L"APPDATA") + L"\\RustDesk\\config\\RustDesk.toml";
    const std::string prefix = registrationPrefix(host);
    for (int poll = 0; poll < 200; ++poll, Sleep(100)) {
        unsigned long long written = 0;
        const std::string toml = readFile(record, &written);
        if (written < startedAt) continue;
        for (const std::string& key : {"\"" + prefix + "\"", "'" + prefix + "'", prefix}) {
            size_t at = toml.find("\n" + key);
            if (at == std::string::npos) continue;
            size_t value = toml.find_first_not_of(" \t", at + 1 + key.size());
            if (value != std::string::npos && toml.compare(value, 1, "=") == 0 &&
                toml.compare(toml.find_first_not_of(" \t", value + 1), 4, "true") == 0)
                return true;
        }
    }
    return false;
}

// "--get-id" of the running program, its output read until the pipe closes.
std::string rustDeskId(const std::wstring& program) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE reader, writer;
    if (!CreatePipe(&reader, &writer, &inheritable, 0)) return {};
    SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = startup.hStdError = writer;
    PROCESS_INFORMATION query{};
    const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
    const bool started = startProcess(program, L"--get-id", folder, query, 0, &startup, true);
    CloseHandle(writer);
    std::string output;
    char buffer[512];
    DWORD read;
    while (started && ReadFile(reader, buffer, sizeof buffer, &read, nullptr) && read) output.append(buffer, read);
    CloseHandle(reader);
    if (started) {
        CloseHandle(query.hThread);
        CloseHandle(query.hProcess);
    }
    size_t first = output.find_first_of("0123456789");
    return first == std::string::npos ? std::string()
                                      : output.substr(first, output.find_first_not_of("0123456789", first) - first);
}

void writeFile(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
    CloseHandle(file);
}

// Authorized code to answered ID: RustDesk pointed at the session's server (it could reach no
// technician otherwise), started, waited for until registered, asked for its ID, and reported.
std::string connect(const std::string& service, const std::string& code) {
    const std::string session =
        https("POST", "https://" + service + "/api/public/remote-assistance/authorize",
              "{\"code\":\"" + code + "\",\"tenant\":\"corvasi\"}", L"Content-Type: application/json");
    const std::string token = member(session, "session_token");
    const std::string host = member(session, "host"), key = member(session, "key");
    if (token.empty() || host.empty()) return "{\"error\":\"not authorized\"}";

    const std::wstring config = variable(L"APPDATA") + L"\\RustDesk\\config";
    CreateDirectoryW((variable(L"APPDATA") + L"\\RustDesk").c_str(), nullptr);
    CreateDirectoryW(config.c_str(), nullptr);
    writeFile(config + L"\\RustDesk2.toml", "rendezvous_server = '" + host +
                                                ":21116'\r\n\r\n[options]\r\n"
                                                "custom-rendezvous-server = '" +
                                                host + "'\r\nrelay-server = '" + host + "'\r\nkey = '" + key + "'\r\n");

    const unsigned long long startedAt = fileTimeNow();
    PROCESS_INFORMATION packer{};
    if (!startProcess(managedCopy(), {}, chainFolder(), packer)) return "{\"error\":\"not started\"}";
    // The released exe unpacks, starts the program and ends: the program is what serves.
    WaitForSingleObject(packer.hProcess, INFINITE);
    CloseHandle(packer.hThread);
    CloseHandle(packer.hProcess);
    const bool reachable = awaitRegistration(host, startedAt);
    const std::string id = rustDeskId(variable(L"LOCALAPPDATA") + L"\\rustdesk\\rustdesk.exe");

    std::wstring computer(256, L'\0');
    DWORD size = DWORD(computer.size());
    GetComputerNameExW(ComputerNameDnsHostname, computer.data(), &size);
    computer.resize(size);
    https("POST", "https://" + service + "/api/public/remote-assistance/report",
          "{\"client_version\":\"bare\",\"hostname\":\"" + narrow(computer) + "\",\"remote_id\":\"" + id +
              "\",\"support_code\":\"" + code + "\"}",
          widen("Content-Type: application/json\r\nAuthorization: Bearer " + token));
    return std::string("{\"message\":\"") + (reachable ? "ready " : "unreachable ") + id + "\"}";
}

bool sendAll(SOCKET socket, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
        int n = send(socket, data.data() + sent, int(data.size() - sent), 0);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Request after request until the connection ends: the page for any path, the connect for
// POST /connect.
void answerRequests(SOCKET socket, const std::string& service) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        size_t headersEnd;
        while ((headersEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            int n = recv(socket, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, size_t(n));
        }
        const std::string head = buffer.substr(0, headersEnd);
        size_t length = 0;
        for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"})
            if (size_t at = head.find(name); at != std::string::npos)
                length = std::stoul(head.substr(at + std::strlen(name)));
        while (buffer.size() < headersEnd + 4 + length) {
            int n = recv(socket, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, size_t(n));
        }
        const std::string body = buffer.substr(headersEnd + 4, length);
        buffer.erase(0, headersEnd + 4 + length);
        const bool isConnect = head.starts_with("POST /connect ");
        std::string code;
        for (char c : member(body, "code"))
            if (c >= '0' && c <= '9') code += c;
        const std::string answer = isConnect ? connect(service, code) : "<!doctype html><title>bare</title>";
        if (!sendAll(socket,
                     "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(isConnect ? "application/json" : "text/html") +
                         "\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer))
            return;
    }
}

void serve(SOCKET socket, std::string service) {
    answerRequests(socket, service);
    closesocket(socket);
}

// The interface: a loopback listener on a port the system picks, the browser opened on it after
// the launcher's 100 ms pause, a thread per connection.
int servePage(const std::string& service) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) || listen(listener, SOMAXCONN) ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length))
        return 1;
    Sleep(100);
    const std::wstring browser = onPath(L"rundll32.exe");
    PROCESS_INFORMATION opened{};
    if (browser.empty() || !startProcess(browser,
                                         L"url.dll,FileProtocolHandler http://127.0.0.1:" +
                                             std::to_wstring(ntohs(address.sin_port)) + L"/",
                                         {}, opened))
        return 1;
    CloseHandle(opened.hThread);
    CloseHandle(opened.hProcess);
    for (;;) {
        SOCKET connection = accept(listener, nullptr, nullptr);
        if (connection == INVALID_SOCKET) return 1;
        std::thread(serve, connection, service).detach();
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--elevated" && argc > 3) return elevated(std::stoul(argv[2]), narrow(argv[3]));
    if (mode == L"--interface" && argc > 2) return servePage(narrow(argv[2]));
    if (argc == 2) return firstRun(narrow(argv[1]));
    std::fputs("bare_chain.exe <service host:port>\n", stderr);
    return 2;
}
