/*
 * Builds the object name of a machine-wide lock and makes, opens, waits on or probes the Win32
 * mutex of that name. The three functions that take a lock name go through `objectName`, which
 * asks `lockObjectName` with the real Windows calls; an empty answer ends them before any mutex is
 * touched. The private namespace is made or opened on the first request, and that result, failure
 * included, is kept in function-local statics. Taking a lock is either one step,
 * `acquireNamedMutex`, or two, `openNamedMutex` followed by `takeNamedMutex`.
 */
#include "platform/named_mutex.h"

#include "platform/systemdll.h"
#include "platform/text.h"

#include <windows.h>
#include <sddl.h>

namespace kalmera {

namespace {

// Both views cover whole literals, so `data()` ends in a null character, as the Windows calls
// expect.
constexpr std::wstring_view namespaceAlias = L"KALMERA";
constexpr std::wstring_view boundaryName = L"KALMERA Assistenza Remota";

// Resolved at run time: Wine 8 has none of them, and a static import would stop the exe loading.
LazyDll kernel32{L"kernel32.dll"};
LazyFunction<HANDLE WINAPI(LPCWSTR, ULONG)> createBoundaryDescriptor{kernel32, "CreateBoundaryDescriptorW"};
LazyFunction<BOOL WINAPI(HANDLE*, PSID)> addSidToBoundary{kernel32, "AddSIDToBoundaryDescriptor"};
LazyFunction<BOOL WINAPI(HANDLE*, PSID)> addIntegrityLabelToBoundary{kernel32, "AddIntegrityLabelToBoundaryDescriptor"};
LazyFunction<HANDLE WINAPI(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR)> createPrivateNamespace{kernel32,
                                                                                           "CreatePrivateNamespaceW"};
LazyFunction<HANDLE WINAPI(LPVOID, LPCWSTR)> openPrivateNamespace{kernel32, "OpenPrivateNamespaceW"};

// The boundary: the Administrators group at high integrity. Kept for the life of the process.
HANDLE boundary() {
    // The initialiser runs once even with several threads calling, and a null result is kept too:
    // a failure is not retried.
    static HANDLE made = [] {
        HANDLE descriptor = createBoundaryDescriptor.get()(boundaryName.data(), 0);
        if (!descriptor) return HANDLE(nullptr);
        BYTE administrators[SECURITY_MAX_SID_SIZE], high[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof administrators;
        if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) return HANDLE(nullptr);
        // `CreateWellKnownSid` overwrites `size` with the length it used, so it must be set back
        // to the buffer's size before the second call.
        size = sizeof high;
        if (!CreateWellKnownSid(WinHighLabelSid, nullptr, high, &size)) return HANDLE(nullptr);
        // Both calls take the descriptor's address because they may replace the handle; the value
        // to use afterwards is the one left in `descriptor`.
        if (!addSidToBoundary.get()(&descriptor, administrators) ||
            !addIntegrityLabelToBoundary.get()(&descriptor, high))
            return HANDLE(nullptr);
        return descriptor;
    }();
    return made;
}

const LockNamespaceCalls& windowsCalls() {
    static const LockNamespaceCalls calls{
        .available =
            [] {
                // Must hold before `create` or `open` is called, since both call these functions
                // without testing the pointers again.
                return createBoundaryDescriptor.get() && addSidToBoundary.get() && addIntegrityLabelToBoundary.get() &&
                       createPrivateNamespace.get() && openPrivateNamespace.get();
            },
        // Each made or opened once, and kept open for the life of the process: the locks in it
        // are reachable by name only while the namespace is open.
        .create = []() -> void* {
            static void* made = []() -> void* {
                if (!boundary()) return nullptr;
                // Administrators and SYSTEM only, full access.
                PSECURITY_DESCRIPTOR descriptor = nullptr;
                if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;BA)(A;;GA;;;SY)",
                                                                          SDDL_REVISION_1, &descriptor, nullptr))
                    return nullptr;
                SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
                HANDLE made = createPrivateNamespace.get()(&attributes, boundary(), namespaceAlias.data());
                // The descriptor was allocated by the conversion and is needed only during the
                // creation, so it is freed whether or not that succeeded.
                LocalFree(descriptor);
                return made;
            }();
            return made;
        },
        .open = []() -> void* {
            static void* opened = boundary() ? openPrivateNamespace.get()(boundary(), namespaceAlias.data()) : nullptr;
            return opened;
        },
    };
    return calls;
}

std::wstring objectName(std::string_view name) { return widen(lockObjectName(name, windowsCalls())); }

} // namespace

std::string lockObjectName(std::string_view name, const LockNamespaceCalls& calls) {
    // For the name "run" this gives "Global\run"; with namespaces available the result is
    // "KALMERA\run".
    if (!calls.available()) return "Global\\" + std::string(name);
    // Another launcher may have made it first: then it is opened.
    if (!calls.create() && !calls.open()) return {};
    return narrow(namespaceAlias) + "\\" + std::string(name);
}

std::optional<UniqueHandle> acquireNamedMutex(std::string_view name) {
    const std::wstring object = objectName(name);
    if (object.empty()) return std::nullopt;
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, object.c_str()));
    // When the mutex already exists, `CreateMutexW` still returns a handle but ignores the request
    // for ownership. Only the error code tells the two cases apart, and returning nothing closes
    // that extra handle.
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
    return mutex;
}

UniqueHandle openNamedMutex(std::string_view name) {
    const std::wstring object = objectName(name);
    if (object.empty()) return {};
    // An existing mutex is as good as a new one here, so the already-exists code is not looked at.
    return UniqueHandle(CreateMutexW(nullptr, FALSE, object.c_str()));
}

bool takeNamedMutex(const UniqueHandle& mutex, std::chrono::milliseconds timeout) {
    // A zero timeout tests the mutex once and returns without waiting.
    const DWORD waited = WaitForSingleObject(mutex.get(), DWORD(timeout.count()));
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

bool namedMutexExists(std::string_view name) {
    const std::wstring object = objectName(name);
    if (object.empty()) return false;
    // `SYNCHRONIZE` is the least right that opens it, and the handle closes on return, so the
    // probe does not keep the lock's object alive.
    UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, object.c_str()));
    return mutex || GetLastError() == ERROR_ACCESS_DENIED;
}

} // namespace kalmera
