#pragma once

#include <optional>
#include <string>

namespace kerrow {

// The text of a symbolic link, as stored; nothing when path is not a link.
std::optional<std::string> ReadLink(const std::string& path);

} // namespace kerrow
