#include "platform/services.h"

#include "base/utf8.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/text.h"

#include <windows.h>

#include <memory>

namespace kalmera {

namespace {

void closeService(SC_HANDLE h) { CloseServiceHandle(h); }

using ServiceHandle = OwnedHandle<SC_HANDLE, closeService>;

} // namespace

std::string programOfCommandLine(std::string_view line) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.starts_with('"')) {
        line.remove_prefix(1);
        return std::string(line.substr(0, line.find('"')));
    }
    const std::string lower = asciiLower(line);
    if (size_t exe = lower.find(".exe"); exe != std::string::npos) return std::string(line.substr(0, exe + 4));
    return std::string(line.substr(0, line.find(' ')));
}

std::optional<ServiceState> queryService(std::string_view name) {
    // The service manager keeps every registered service under this key. Without it there is no
    // such service, and the manager, a round trip through RPC that pages half a megabyte of code
    // in, is not asked: the interface's start asks about RustDesk's service on every PC.
    if (name.find('\\') == std::string_view::npos &&
        machineKeyMissing("SYSTEM\\CurrentControlSet\\Services\\" + std::string(name)))
        return std::nullopt;
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return std::nullopt;
    ServiceHandle service(
        OpenServiceW(manager.get(), widen(name).c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) return std::nullopt;
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) return std::nullopt;
    ServiceState state;
    state.running = status.dwCurrentState == SERVICE_RUNNING;
    DWORD size = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &size);
    if (size == 0) return state;
    auto buffer = std::make_unique<char[]>(size);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.get());
    if (QueryServiceConfigW(service.get(), config, size, &size) && config->lpBinaryPathName)
        state.executable = programOfCommandLine(narrow(config->lpBinaryPathName));
    return state;
}

} // namespace kalmera
