#pragma once

#include "common/MountInfo.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kerrow {

// One line of /proc/<pid>/mountinfo, read as the updater reads it.
using MountInfoLine = common::MountInfoLine;

inline std::optional<MountInfoLine> ParseMountInfoLine(std::string_view line) {
    return common::parseMountInfoLine(line);
}
// Every well-formed line of the file, in its order (a later mount hides an earlier one).
std::vector<MountInfoLine> ReadMountInfo(const std::string& path);

} // namespace kerrow
