// Shared by the resource script and the C++ code that reads the resources.
#pragma once

#define KALMERA_ICON 1
#define KALMERA_ASSET_LOGO 102
#define KALMERA_PAGE 103
