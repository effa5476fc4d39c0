#pragma once

#include <string>

namespace kerrow::testing {

// The tool's answer to a drive that maps to no device, written once for every test that
// expects it.
inline std::string InvalidDrive(const std::string& drive) {
    return "Invalid drive specification '" + drive + "'!\n";
}

} // namespace kerrow::testing
