#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace common {

// A regular file of at most maxBytes, read without blocking on a FIFO or device. Nothing when
// the file is missing (error left empty) or cannot be used (error says why).
std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes,
                                         std::string* error = nullptr);

} // namespace common
