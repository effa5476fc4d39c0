#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// One line of /proc/<pid>/mountinfo:
// id parent major:minor root mount-point options [optional...] - type source super-options
struct MountInfoLine {
    unsigned id = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root; // paths with the kernel's octal escapes (\040 ...) undone
    std::string mountPoint;
    std::string fsType;
    std::string source; // empty when the line has none
};

// Even a machine with thousands of mounts stays far below this.
constexpr std::size_t kMaxMountInfoBytes = 64 * 1024 * 1024;

// The kernel writes space, tab, newline and backslash as "\ooo".
std::string unescapeMountField(std::string_view field);
std::optional<MountInfoLine> parseMountInfoLine(std::string_view line);
// Every well-formed line, in the order of the text (a later mount hides an earlier one).
std::vector<MountInfoLine> parseMountInfo(std::string_view text);

} // namespace common
