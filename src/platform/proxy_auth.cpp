#include "platform/proxy_auth.h"

#include <windows.h>
#include <winhttp.h>

namespace kalmera {

std::optional<ProxyAnswer> chooseProxyAnswer(unsigned long offered, bool haveCredentials) {
    // Windows authentication first: corporate proxies often offer Basic only as a fallback.
    for (unsigned long scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM})
        if (offered & scheme) return ProxyAnswer{scheme, !haveCredentials};
    if ((offered & WINHTTP_AUTH_SCHEME_BASIC) && haveCredentials) return ProxyAnswer{WINHTTP_AUTH_SCHEME_BASIC, false};
    return std::nullopt;
}

} // namespace kalmera
