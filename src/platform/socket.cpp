#include "platform/socket.h"

#include "platform/text.h"
#include "platform/winerror.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <future>
#include <memory>
#include <thread>

namespace kalmera {

namespace {

void setTimeout(std::uintptr_t socket, int option, std::chrono::milliseconds bound) {
    // Windows takes these timeouts as a DWORD of milliseconds, not as a timeval.
    const DWORD ms = DWORD(bound.count());
    setsockopt(SOCKET(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
}

SOCKET raw(const UniqueSocket& socket) { return SOCKET(reinterpret_cast<std::uintptr_t>(socket.get())); }

Error socketError(std::string_view what, int code) {
    Error error{std::string(what) + ": " + systemMessage(unsigned(code)), nullptr, FailureKind::Connection};
    error.code = unsigned(code);
    return error;
}

// The process's Winsock, started once; a server of this process may have started it already.
bool winsockStarted() {
    // A failed start is remembered too: later calls return false without trying again.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// One address, without blocking beyond `bound`: the connect runs non-blocking and is waited on.
Expected<UniqueSocket> connectAddress(const SocketAddress& address, std::chrono::milliseconds bound) {
    UniqueSocket socket(reinterpret_cast<void*>(
        WSASocketW(address.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
    if (!socket) return std::unexpected(socketError("socket", WSAGetLastError()));
    u_long nonBlocking = 1;
    ioctlsocket(raw(socket), FIONBIO, &nonBlocking);
    if (connect(raw(socket), reinterpret_cast<const sockaddr*>(address.bytes.data()), int(address.bytes.size())) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK)
        return std::unexpected(socketError("connect", WSAGetLastError()));
    WSAPOLLFD entry{raw(socket), POLLWRNORM, 0};
    const int ready = WSAPoll(&entry, 1, INT(bound.count()));
    if (ready == 0) return std::unexpected(socketError("connect", WSAETIMEDOUT));
    int error = 0;
    int size = sizeof error;
    getsockopt(raw(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    if (ready < 0 || error != 0 || !(entry.revents & POLLWRNORM))
        return std::unexpected(socketError("connect", error ? error : WSAECONNREFUSED));
    nonBlocking = 0;
    ioctlsocket(raw(socket), FIONBIO, &nonBlocking);
    return socket;
}

} // namespace

void setReceiveTimeout(std::uintptr_t socket, std::chrono::milliseconds bound) {
    setTimeout(socket, SO_RCVTIMEO, bound);
}

void setSendTimeout(std::uintptr_t socket, std::chrono::milliseconds bound) { setTimeout(socket, SO_SNDTIMEO, bound); }

bool waitReadable(std::uintptr_t socket, std::chrono::milliseconds limit) {
    WSAPOLLFD entry{SOCKET(socket), POLLRDNORM, 0};
    // A closed or failed connection also ends the poll with a positive count; the receive that
    // follows then reports it.
    return WSAPoll(&entry, 1, INT(limit.count())) > 0;
}

// The handle stays open, so its owner must still close it.
void shutdownSocket(std::uintptr_t socket) { shutdown(SOCKET(socket), SD_BOTH); }

void closeSocketHandle(void* socket) { closesocket(SOCKET(reinterpret_cast<std::uintptr_t>(socket))); }

Expected<std::vector<SocketAddress>> lookUpHost(std::string_view host, unsigned short port) {
    if (!winsockStarted()) return std::unexpected(socketError("WSAStartup", WSASYSNOTREADY));
    // A bracketed IPv6 address is looked up without its brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    ADDRINFOW hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    const std::wstring service = std::to_wstring(port);
    if (int code = GetAddrInfoW(widen(host).c_str(), service.c_str(), &hints, &found); code != 0) {
        Error error = socketError("lookup " + std::string(host), code);
        error.kind = FailureKind::NameLookup;
        return std::unexpected(error);
    }
    std::vector<SocketAddress> addresses;
    for (const ADDRINFOW* address = found; address; address = address->ai_next)
        addresses.push_back(
            {address->ai_family, std::string(reinterpret_cast<const char*>(address->ai_addr), address->ai_addrlen)});
    FreeAddrInfoW(found);
    return addresses;
}

Expected<std::vector<SocketAddress>> lookUpWithin(std::string_view host, unsigned short port,
                                                  std::chrono::milliseconds bound, const Lookup& lookup) {
    // GetAddrInfoExW's time-out needs an OVERLAPPED and Windows 8, and Wine ignores it: the lookup
    // runs apart, and what it finds is the thread's to free if nobody waits any more.
    std::promise<Expected<std::vector<SocketAddress>>> promise;
    auto found = promise.get_future();
    std::thread([promise = std::move(promise), name = std::string(host), port, lookup]() mutable {
        promise.set_value(lookup(name, port));
    }).detach();
    if (found.wait_for(bound) != std::future_status::ready) {
        Error error = socketError("lookup " + std::string(host), WSAETIMEDOUT);
        error.kind = FailureKind::NameLookup;
        return std::unexpected(error);
    }
    return found.get();
}

Expected<UniqueSocket> connectTcp(std::string_view host, unsigned short port, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto addresses = lookUpWithin(host, port, bound);
    if (!addresses) return std::unexpected(addresses.error());
    Expected<UniqueSocket> connected = std::unexpected(socketError("connect", WSAEHOSTUNREACH));
    for (const SocketAddress& address : *addresses) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return std::unexpected(socketError("connect", WSAETIMEDOUT));
        connected = connectAddress(address, left);
        if (connected) break;
    }
    return connected;
}

Status sendAll(const UniqueSocket& socket, std::string_view bytes, std::chrono::milliseconds bound) {
    setSendTimeout(reinterpret_cast<std::uintptr_t>(socket.get()), bound);
    while (!bytes.empty()) {
        const int sent = send(raw(socket), bytes.data(), int(bytes.size()), 0);
        if (sent <= 0) return std::unexpected(socketError("send", WSAGetLastError()));
        // send() may take only a part: if 4,000 of 10,000 bytes go, the next round offers the
        // other 6,000.
        bytes.remove_prefix(size_t(sent));
    }
    return {};
}

Expected<std::string> receiveSome(const UniqueSocket& socket, size_t limit, std::chrono::milliseconds bound) {
    if (!waitReadable(reinterpret_cast<std::uintptr_t>(socket.get()), bound))
        return std::unexpected(socketError("recv", WSAETIMEDOUT));
    std::string bytes(limit, '\0');
    const int got = recv(raw(socket), bytes.data(), int(limit), 0);
    if (got < 0) return std::unexpected(socketError("recv", WSAGetLastError()));
    // Cut to what arrived; 0 bytes, the peer's orderly close, leaves the string empty.
    bytes.resize(size_t(got));
    return bytes;
}

} // namespace kalmera
