// A stand-in for a Windows program the launcher starts (powershell.exe, rundll32.exe,
// taskkill.exe). It appends what it was given to the file named by KALMERA_DOUBLE_LOG, one
// JSON line per run, then behaves as the environment says (see behaveAsSet), with
//   KALMERA_DOUBLE_<NAME>_START_DELAY_MS     pause before anything else, as a slow start
// <NAME> is the program's own file name without extension, in capitals.
#include "double_common.h"

int wmain(int argc, wchar_t** argv) {
    const std::wstring prefix = L"KALMERA_DOUBLE_" + ownName() + L"_";
    Sleep(milliseconds(env(prefix + L"START_DELAY_MS"), 0));
    const std::string programTag = "{\"program\":" + jsonString(utf8(ownName())) + ",";
    const int run = record(runFields(programTag, argc, argv) + "}\n", programTag);
    return behaveAsSet(prefix, run);
}
