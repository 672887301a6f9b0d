#pragma once

namespace kalmera {

// Makes every later DLL load search System32 only, so a DLL planted beside the executable (a
// Downloads folder) is never loaded. The first thing the process does.
void restrictDllSearchToSystem32();

} // namespace kalmera
