/*
 * Writes a shortcut file through the shell's COM object. saveShellLink checks that the ole32
 * functions are there, joins a COM apartment, lets save() do the work, and leaves the apartment
 * again if it joined one. save() relies on that check and on COM being ready, so it must not be
 * called by itself.
 */
#include "platform/shell_link.h"

#include "platform/com_ptr.h"
#include "platform/ole32_functions.h"
#include "platform/text.h"
#include "platform/winerror.h"

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

namespace kalmera {

namespace {

Error comError(HRESULT result) { return Error{systemMessage(static_cast<unsigned long>(result)), nullptr}; }

Status save(std::string_view path, const ShellLink& link) {
    ComPtr<IShellLinkW> shellLink;
    HRESULT result = ole32::createInstance.get()(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                                 reinterpret_cast<void**>(shellLink.out()));
    if (FAILED(result)) return std::unexpected(comError(result));
    ComPtr<IPersistFile> file;
    // The chain stops at the first failure and `result` keeps its code for the error. Save comes
    // last, so nothing is written unless every property was accepted.
    if (FAILED(result = shellLink->SetPath(widen(link.target).c_str())) ||
        FAILED(result = shellLink->SetWorkingDirectory(widen(link.workingFolder).c_str())) ||
        FAILED(result = shellLink->SetIconLocation(widen(link.icon).c_str(), link.iconIndex)) ||
        FAILED(result = shellLink->SetDescription(widen(link.description).c_str())) ||
        FAILED(result = shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.out()))) ||
        FAILED(result = file->Save(widen(path).c_str(), TRUE)))
        return std::unexpected(comError(result));
    return {};
}

} // namespace

Status saveShellLink(std::string_view path, const ShellLink& link) {
    auto initialize = ole32::initialize.get();
    auto uninitialize = ole32::uninitialize.get();
    if (!initialize || !uninitialize || !ole32::createInstance.get()) return std::unexpected(lastError());
    // Balanced on this thread; a thread already in another apartment keeps it and serves as well.
    const HRESULT joined = initialize(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(joined) && joined != RPC_E_CHANGED_MODE) return std::unexpected(comError(joined));
    // save() releases its COM pointers before it returns, as they must be gone before
    // uninitialize().
    Status saved = save(path, link);
    // S_FALSE, for a thread already initialised, also needs its matching call; RPC_E_CHANGED_MODE
    // does not.
    if (SUCCEEDED(joined)) uninitialize();
    return saved;
}

} // namespace kalmera
