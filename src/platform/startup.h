#pragma once

namespace kalmera {

// Makes every later DLL load search System32 only, so a DLL planted beside the executable (a
// Downloads folder) is never loaded. The first thing the process does.
void restrictDllSearchToSystem32();

// Makes System32 the current folder: a run started from Downloads (or from the install folder,
// which a current folder would hold in use) resolves nothing against where it was started.
void workInSystem32();

} // namespace kalmera
