#pragma once

#include "platform/running_processes.h"

#include <optional>
#include <string_view>

namespace kalmera {

// The process that owns the top-level window of this class and title on this desktop;
// nullopt when there is none or its process cannot be read.
std::optional<RunningProcess> windowOwner(std::string_view windowClass, std::string_view title);

} // namespace kalmera
