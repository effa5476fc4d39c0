#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The token text both sides use until a deployment sets its own; a setting, never logged.
inline constexpr const char* kDefaultTokenText = "whFrGHOvIO7iWo1eJqfIscpTJXgPHLZWA";

// A digest in the one form the request token and the information file carry it: lower-case
// hexadecimal, except that a byte below 0x10 is "0" and its digit in upper case ("0C").
std::string digestHex(const unsigned char* digest, std::size_t size);
// The MD5 digest of the bytes in that form. Throws std::runtime_error without MD5.
std::string digestText(std::string_view bytes);
// What the updater sends as z: serial, serial reversed and token text (Windows-1252 bytes),
// digested.
std::string requestToken(std::string_view serial, std::string_view tokenText);

} // namespace common
