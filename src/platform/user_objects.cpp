#include "platform/user_objects.h"

#include "platform/account.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace kalmera {

namespace {

// The user as owner, and full access for the user alone.
class UserOnly {
public:
    explicit UserOnly(const std::string& sid) {
        const std::wstring text = L"O:" + widen(sid) + L"D:P(A;;GA;;;" + widen(sid) + L")";
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_, nullptr))
            attributes_ = {sizeof attributes_, descriptor_, FALSE};
    }
    ~UserOnly() { LocalFree(descriptor_); }
    UserOnly(const UserOnly&) = delete;
    UserOnly& operator=(const UserOnly&) = delete;

    SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

bool ownedBy(HANDLE object, const std::string& sid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    PSID mine = nullptr;
    const bool same = ConvertStringSidToSidW(widen(sid).c_str(), &mine) && EqualSid(owner, mine);
    LocalFree(mine);
    LocalFree(descriptor);
    return same;
}

template <class Create>
Expected<UserObject> userObject(std::string_view name, Create create) {
    const std::string sid = userSid();
    if (sid.empty()) return std::unexpected(wrap("utente del processo", lastError()));
    const std::string object = userObjectName(name);
    UserOnly access(sid);
    if (!access.get()) return std::unexpected(wrap("accesso di " + object, lastError()));
    UniqueHandle handle(create(access.get(), widen(object).c_str()));
    if (!handle) return std::unexpected(wrap(object + " di un altro utente o non disponibile", lastError()));
    if (GetLastError() != ERROR_ALREADY_EXISTS) return UserObject{std::move(handle), false};
    if (!ownedBy(handle.get(), sid)) return fail(object + " creato da un altro utente");
    return UserObject{std::move(handle), true};
}

} // namespace

std::string userObjectName(std::string_view name) { return "Local\\" + std::string(name) + " " + userSid(); }

Expected<UserObject> userEvent(std::string_view name) {
    return userObject(name, [](SECURITY_ATTRIBUTES* access, const wchar_t* object) {
        return CreateEventW(access, FALSE, FALSE, object);
    });
}

Expected<UserObject> userMutex(std::string_view name) {
    return userObject(
        name, [](SECURITY_ATTRIBUTES* access, const wchar_t* object) { return CreateMutexW(access, FALSE, object); });
}

} // namespace kalmera
