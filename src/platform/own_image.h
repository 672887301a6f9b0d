#pragma once

#include "base/error.h"
#include "platform/files.h"

#include <string>
#include <string_view>

namespace kalmera {

// The running launcher's own file, held (File::openHeld) from the start of a run that copies
// itself: a running exe can be renamed and another file put at its name, which the run would
// otherwise copy in its place.
struct OwnImage {
    std::string path;
    File file;
};

// Holds the file at `path` as an image to copy, with no further check.
Expected<OwnImage> holdImageFile(std::string_view path);

// The open file is the one mapped as this process's image: the same volume and file.
bool isRunningImage(const File& file);

// The name by which the mapped image's NT name (K32GetMappedFileNameW) opens: "\Device\..." as
// "\\?\GLOBALROOT\Device\...", Wine's "\??\C:\..." as "\\?\C:\..."; empty for any other.
std::string imageOpenPath(std::string_view mapped);

// Holds the running exe's file and checks that the handle is the very image this process runs:
// the file mapped as the process's image, by identity. A file renamed away and replaced before
// the hold fails the check.
Expected<OwnImage> openOwnImage();

} // namespace kalmera
