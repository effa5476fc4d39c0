#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updateserver {

// The updater reads 8-bit Windows-1252 text; the database and the terminal speak UTF-8.
class Codepage {
public:
    static bool isAscii(std::string_view text);
    static bool isValidUtf8(std::string_view text);

    // Nothing when a character has no Windows-1252 byte (or the input is not UTF-8).
    static std::optional<std::string> utf8ToWindows1252(std::string_view utf8);
    static std::string windows1252ToUtf8(std::string_view bytes);

    // Text files from administrators come in either form: valid UTF-8 is taken as such,
    // anything else as Windows-1252.
    static std::string guessToUtf8(std::string_view bytes);
};

} // namespace updateserver
