#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kerrow {

// One line of /proc/<pid>/mountinfo, the fields the tool uses.
struct MountInfoLine {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mountPoint; // octal escapes (\040 ...) undone
    std::string fsType;
    std::string source;
};

std::optional<MountInfoLine> ParseMountInfoLine(std::string_view line);
// Every well-formed line of the file, in its order (a later mount hides an earlier one).
std::vector<MountInfoLine> ReadMountInfo(const std::string& path);

} // namespace kerrow
