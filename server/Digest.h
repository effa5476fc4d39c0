#pragma once

#include <string>
#include <string_view>

namespace updateserver {

// MD5 in the updater's own hex form and the request token built from it (common/Digest.h,
// shared with the updater).
class Digest {
public:
    // Lower-case hex, except that a byte below 0x10 is "0" + its digit in upper case ("0C").
    static std::string digestText(std::string_view bytes);

    // The token the updater sends as z: serial, serial reversed, token text, digested.
    static std::string requestToken(std::string_view serial, std::string_view tokenText);
};

} // namespace updateserver
