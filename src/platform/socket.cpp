#include "platform/socket.h"

#include <winsock2.h>

namespace kalmera {

namespace {

void setTimeout(std::uintptr_t socket, int option, std::chrono::milliseconds bound) {
    const DWORD ms = DWORD(bound.count());
    setsockopt(SOCKET(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
}

} // namespace

void setReceiveTimeout(std::uintptr_t socket, std::chrono::milliseconds bound) {
    setTimeout(socket, SO_RCVTIMEO, bound);
}

void setSendTimeout(std::uintptr_t socket, std::chrono::milliseconds bound) { setTimeout(socket, SO_SNDTIMEO, bound); }

bool waitReadable(std::uintptr_t socket, std::chrono::milliseconds limit) {
    WSAPOLLFD entry{SOCKET(socket), POLLRDNORM, 0};
    return WSAPoll(&entry, 1, INT(limit.count())) > 0;
}

void shutdownSocket(std::uintptr_t socket) { shutdown(SOCKET(socket), SD_BOTH); }

} // namespace kalmera
