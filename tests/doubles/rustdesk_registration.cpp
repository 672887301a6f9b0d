#include "rustdesk_registration.h"

#include "double_common.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <map>

namespace {

// RustDesk's timings: a timer tick, a registration unanswered for this long is sent again,
// and an answered one is renewed after this long.
constexpr DWORD tick = 1000;
constexpr DWORD registerTimeout = 3000;
constexpr DWORD registerInterval = 15000;

// rendezvous.proto's field numbers.
enum : std::uint32_t {
    registerPeerField = 6,
    registerPeerResponseField = 7,
    registerPkField = 15,
    registerPkResponseField = 16,
};
enum Result { ok = 0, uuidMismatch = 2, notDeployed = 8 };

std::wstring recordFile() { return env(L"APPDATA") + L"\\RustDesk\\config\\RustDesk.toml"; }

// What RustDesk.toml holds of the registration, and the ID.
struct Record {
    std::string id;
    // The ID from the network card is the double's setting, not stored; a conflict's is.
    bool idStored = false;
    bool keyConfirmed = false;
    std::map<std::string, bool> keysConfirmed;
    std::string salt;
};

// RustDesk stores the ID encrypted; here it is only kept from being read as digits.
std::string hidden(const std::string& id) {
    std::string out = "00";
    for (auto c = id.rbegin(); c != id.rend(); ++c) out += char('a' + (*c - '0'));
    return out;
}

std::string shown(const std::string& stored) {
    std::string id;
    for (size_t i = stored.size(); i > 2; --i) id += char('0' + (stored[i - 1] - 'a'));
    return id;
}

std::string unquoted(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"')) return text.substr(1, text.size() - 2);
    return text;
}

Record load() {
    Record record;
    const std::string text = readWhole(recordFile());
    bool inTable = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line.starts_with('[')) {
            inTable = line == "[keys_confirmed]";
            continue;
        }
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        const std::string key = unquoted(line.substr(0, equals)), value = unquoted(line.substr(equals + 3));
        if (inTable)
            record.keysConfirmed[key] = value == "true";
        else if (key == "enc_id") {
            record.id = shown(value);
            record.idStored = !record.id.empty();
        } else if (key == "key_confirmed") {
            record.keyConfirmed = value == "true";
        } else if (key == "salt") {
            record.salt = value;
        }
    }
    return record;
}

// As toml 0.5 writes it: plain values first, then the table; a key that is not a bare word in
// double quotes. Written in place, as RustDesk does, so a reader may find it half written.
void store(const Record& record) {
    std::string text =
        "enc_id = '" + (record.idStored ? hidden(record.id) : "") + "'\npassword = ''\nsalt = '" + record.salt + "'\n";
    text += std::string("key_confirmed = ") + (record.keyConfirmed ? "true" : "false") + "\n\n[keys_confirmed]\n";
    for (const auto& [key, confirmed] : record.keysConfirmed) {
        const bool bare = key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
                          std::string::npos;
        text += (bare ? key : "\"" + key + "\"") + " = " + (confirmed ? "true" : "false") + "\n";
    }
    HANDLE h = CreateFileW(recordFile().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    if (h == INVALID_HANDLE_VALUE) return;
    WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(h);
}

std::string digitsOf(const std::wstring& text) {
    std::string digits;
    for (wchar_t c : text)
        if (c >= L'0' && c <= L'9')
            digits += char(c);
        else if (!digits.empty())
            break;
    return digits;
}

void putVarint(std::string& out, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) out += char((value & 0x7F) | 0x80);
    out += char(value);
}

void putBytes(std::string& out, std::uint32_t field, const std::string& bytes) {
    putVarint(out, std::uint64_t(field) << 3 | 2);
    putVarint(out, bytes.size());
    out += bytes;
}

bool takeVarint(const std::string& in, size_t& at, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
        const auto byte = std::uint8_t(in[at++]);
        value |= std::uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

// The fields of one message: number to varint value or bytes.
std::map<std::uint32_t, std::string> fieldsOf(const std::string& message) {
    std::map<std::uint32_t, std::string> fields;
    for (size_t at = 0; at < message.size();) {
        std::uint64_t key, value;
        if (!takeVarint(message, at, key)) break;
        if ((key & 7) == 0) {
            if (!takeVarint(message, at, value)) break;
            fields[std::uint32_t(key >> 3)] = std::to_string(value);
        } else if ((key & 7) == 2) {
            if (!takeVarint(message, at, value) || value > message.size() - at) break;
            fields[std::uint32_t(key >> 3)] = message.substr(at, size_t(value));
            at += size_t(value);
        } else {
            break;
        }
    }
    return fields;
}

class Mediator {
public:
    Mediator(SOCKET socket, std::string prefix) : socket_(socket), prefix_(std::move(prefix)), record_(load()) {
        if (record_.id.empty()) record_.id = currentId();
    }

    void run() {
        DWORD lastSent = 0, lastAnswer = 0;
        bool sent = false, answered = false;
        for (;;) {
            const DWORD now = GetTickCount();
            const bool timedOut = sent && now - lastSent >= registerTimeout;
            const bool expired = !answered || now - lastAnswer >= registerInterval;
            if (timedOut || (!sent && expired)) {
                registerPeer();
                sent = true;
                lastSent = now;
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket_, &readable);
            timeval wait{0, long(tick) * 1000};
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
            std::string datagram(2048, '\0');
            // A port nobody listens on answers with an error here; RustDesk goes on trying.
            const int got = recv(socket_, datagram.data(), int(datagram.size()), 0);
            if (got <= 0) {
                Sleep(tick);
                continue;
            }
            datagram.resize(size_t(got));
            auto message = fieldsOf(datagram);
            if (message.count(registerPeerResponseField)) {
                sent = false, answered = true, lastAnswer = GetTickCount();
                if (fieldsOf(message[registerPeerResponseField])[2] == "1") registerPk();
            } else if (message.count(registerPkResponseField)) {
                sent = false, answered = true, lastAnswer = GetTickCount();
                handleResult(std::stoi("0" + fieldsOf(message[registerPkResponseField])[1]));
            }
        }
    }

private:
    void handleResult(int result) {
        if (result == ok) {
            setKeyConfirmed(true);
            setHostKeyConfirmed(true);
        } else if (result == uuidMismatch) {
            setKeyConfirmed(false);
            // Config::update_id: a new random ID, stored at once.
            record_.id =
                std::to_string(1'000'000'000 + (GetTickCount() * 7919u + GetCurrentProcessId()) % 1'000'000'000);
            record_.idStored = true;
            store(record_);
            registerPk();
        } else if (result == notDeployed) {
            setKeyConfirmed(false);
            setHostKeyConfirmed(false);
        }
    }

    // Both setters write only when the value changes; false empties the table.
    void setKeyConfirmed(bool value) {
        if (record_.keyConfirmed == value) return;
        record_.keyConfirmed = value;
        if (!value) record_.keysConfirmed.clear();
        store(record_);
    }

    void setHostKeyConfirmed(bool value) {
        if (hostKeyConfirmed() == value) return;
        record_.keysConfirmed[prefix_] = value;
        store(record_);
    }

    bool hostKeyConfirmed() const {
        auto found = record_.keysConfirmed.find(prefix_);
        return found != record_.keysConfirmed.end() && found->second;
    }

    // Registered on this server already: only the ID is renewed, which a server answers for a
    // known ID without asking for the key again.
    void registerPeer() {
        if (!record_.keyConfirmed || !hostKeyConfirmed()) return registerPk();
        std::string peer;
        putBytes(peer, 1, record_.id);
        std::string message;
        putBytes(message, registerPeerField, peer);
        send(socket_, message.data(), int(message.size()), 0);
    }

    void registerPk() {
        std::string pk;
        putBytes(pk, 1, record_.id);
        putBytes(pk, 2, "double-uuid");
        putBytes(pk, 3, std::string(32, 'k'));
        std::string message;
        putBytes(message, registerPkField, pk);
        send(socket_, message.data(), int(message.size()), 0);
    }

    SOCKET socket_;
    std::string prefix_;
    Record record_;
};

// hbb_common's check_port: the default port added to a host without one (a bracketed IPv6
// address keeps what it has).
std::string withPort(const std::string& host) {
    if (host.front() == '[' || host.find(':') != std::string::npos) return host;
    return host + ":21116";
}

// RendezvousMediator::get_host_prefix.
std::string prefixOf(const std::string& host) {
    const size_t dot = host.find('.');
    if (dot == std::string::npos) return host;
    const std::string label = host.substr(0, dot);
    // str::parse::<i32>
    const bool number = !label.empty() && label.size() <= 10 &&
                        label.find_first_not_of("0123456789") == std::string::npos && std::stoll(label) <= 2147483647;
    return number ? host : label;
}

DWORD WINAPI registration(void* argument) {
    const std::string host = withPort(*static_cast<std::string*>(argument));
    const size_t colon = host.rfind(':');
    std::string name = host.substr(0, colon);
    if (name.front() == '[') name = name.substr(1, name.size() - 2);
    if (std::wstring resolved = env(L"KALMERA_DOUBLE_RUSTDESK_RESOLVE"); !resolved.empty()) name = utf8(resolved);
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    addrinfo hints{};
    // The stand-in servers listen on IPv4 loopback, which "localhost" may also name as ::1.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // A name that does not resolve is looked up again, as RustDesk does every few seconds.
    while (getaddrinfo(name.c_str(), host.substr(colon + 1).c_str(), &hints, &found) != 0) Sleep(registerTimeout);
    SOCKET socket = ::socket(found->ai_family, SOCK_DGRAM, IPPROTO_UDP);
    connect(socket, found->ai_addr, int(found->ai_addrlen));
    freeaddrinfo(found);
    Mediator(socket, prefixOf(host)).run();
    return 0;
}

} // namespace

std::string storedId() { return load().id; }

void completeRecordAtLoad() {
    Record record = load();
    if (!record.salt.empty()) return;
    record.salt = "s" + std::to_string(GetTickCount());
    store(record);
}

std::string currentId() {
    if (std::string stored = storedId(); !stored.empty()) return stored;
    std::string digits = digitsOf(env(L"KALMERA_DOUBLE_RUSTDESK_STDOUT"));
    return digits.size() >= 6 ? digits : "100000001";
}

void registerInBackground(const std::string& server) {
    CreateThread(nullptr, 0, registration, new std::string(server), 0, nullptr);
}
