/*
 * Checks that an open file carries a valid Authenticode signature made with one particular
 * certificate. checkSignature has WinVerifyTrust judge the file, reads the signer's thumbprint
 * from the state that call leaves behind, releases the state, and only then compares. The verdict
 * is reported before the thumbprint, so a file that fails verification is never described as
 * signed by another certificate.
 */
#include "platform/signature.h"

#include "base/hex.h"
#include "base/utf8.h"
#include "platform/systemdll.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <span>
#include <string>

namespace kalmera {

namespace {

// Bound only by a signed build's setup and removal.
LazyDll wintrust{L"wintrust.dll"};
LazyFunction<decltype(::WinVerifyTrust)> winVerifyTrust{wintrust, "WinVerifyTrust"};
LazyFunction<decltype(::WTHelperProvDataFromStateData)> providerData{wintrust, "WTHelperProvDataFromStateData"};
LazyFunction<decltype(::WTHelperGetProvSignerFromChain)> signerFromChain{wintrust, "WTHelperGetProvSignerFromChain"};
LazyDll crypt32{L"crypt32.dll"};
LazyFunction<decltype(::CertGetCertificateContextProperty)> certificateProperty{crypt32,
                                                                                "CertGetCertificateContextProperty"};

// The leaf signer's SHA-1 thumbprint from a verification's state; empty when there is none.
std::string signerThumbprint(HANDLE state) {
    // The state belongs to WinVerifyTrust, and these pointers into it hold only until it is
    // closed.
    CRYPT_PROVIDER_DATA* data = providerData.get()(state);
    CRYPT_PROVIDER_SGNR* signer = data ? signerFromChain.get()(data, 0, FALSE, 0) : nullptr;
    // The chain starts with the signer's own certificate; its issuers follow.
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain || !signer->pasCertChain[0].pCert) return {};
    // A SHA-1 hash has 20 bytes, giving 40 hexadecimal digits.
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!certificateProperty.get()(signer->pasCertChain[0].pCert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return {};
    return lowerHex(std::span(hash, size));
}

} // namespace

Status checkSignature(const File& file, std::string_view path, std::string_view signer) {
    // If any function is missing the check fails, so a signature that cannot be verified is not
    // accepted.
    if (!winVerifyTrust.get() || !providerData.get() || !signerFromChain.get() || !certificateProperty.get())
        return fail(std::string(path) + ": impossibile verificare la firma");
    // Kept in a variable because fileInfo holds only a pointer to the text, which both calls below
    // may use.
    const std::wstring widePath = widen(path);
    WINTRUST_FILE_INFO fileInfo{sizeof fileInfo, widePath.c_str(), file.handle(), nullptr};
    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &fileInfo;
    // Keeps the verification state in hWVTStateData until a second call closes it.
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG verdict = winVerifyTrust.get()(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    const std::string thumbprint = verdict == ERROR_SUCCESS ? signerThumbprint(trust.hWVTStateData) : std::string();
    // Needed whatever the verdict, or the state would leak, and only after the thumbprint has been
    // copied out.
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    winVerifyTrust.get()(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    if (verdict != ERROR_SUCCESS)
        return fail(std::string(path) + ": firma non valida (" + systemMessage(static_cast<unsigned long>(verdict)) +
                    ")");
    // A thumbprint that could not be read is empty and so does not match a 40-digit `signer`.
    if (!equalsIgnoringAsciiCase(thumbprint, signer))
        return fail(std::string(path) + ": firmato da un altro certificato (" + thumbprint + ")");
    return {};
}

} // namespace kalmera
