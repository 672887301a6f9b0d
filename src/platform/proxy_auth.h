#pragma once

#include <optional>

namespace kalmera {

// How the launcher answers a proxy's 407, from the schemes the proxy offers (the flags of
// WinHttpQueryAuthSchemes): Negotiate, then NTLM, then Basic. Negotiate and NTLM go with the
// given credentials or, with none, as the logged-on user; Basic only with given credentials.
// Only ever for the proxy: a server's 401 is never answered with them.
struct ProxyAnswer {
    unsigned long scheme; // one WINHTTP_AUTH_SCHEME_ flag
    bool asLoggedOnUser; // WinHttpSetCredentials with no name and no password
};

// nullopt when the proxy offers nothing the launcher can answer.
std::optional<ProxyAnswer> chooseProxyAnswer(unsigned long offeredSchemes, bool haveCredentials);

} // namespace kalmera
