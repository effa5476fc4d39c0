/*
 * Converts text between UTF-8 and Windows-1252 and tells which of the two a text is in. Validation
 * and conversion from UTF-8 both step through the input with decodeOne(), so they agree on what
 * counts as well formed; one bad sequence fails the whole text.
 */
#include "Codepage.h"

#include "common/Windows1252.h"

#include <cstdint>

namespace updateserver {

namespace {

// Decodes one UTF-8 sequence at text[pos]; false on a malformed or overlong sequence.
bool decodeOne(std::string_view text, size_t& pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    int extra;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        ++pos;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    // The last continuation byte would be at pos + extra: a lone 0xC3 ending the text gives 0 + 1
    // >= 1 and fails before anything is read past the end.
    if (pos + extra >= text.size()) {
        return false;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) {
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. Surrogates are refused
    // too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return false;
    }
    // Only a good sequence moves pos.
    pos += extra + 1;
    return true;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Three bytes suffice, as Windows-1252 characters reach no higher than U+2122. The euro
        // sign, U+20AC, becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

bool Codepage::isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool Codepage::isValidUtf8(std::string_view text) {
    size_t pos = 0;
    char32_t cp;
    while (pos < text.size()) {
        if (!decodeOne(text, pos, cp)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> Codepage::utf8ToWindows1252(std::string_view utf8) {
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    char32_t cp;
    while (pos < utf8.size()) {
        if (!decodeOne(utf8, pos, cp)) {
            return std::nullopt;
        }
        const std::optional<unsigned char> byte = common::windows1252::fromCodePoint(cp);
        if (!byte) {
            return std::nullopt;
        }
        out += static_cast<char>(*byte);
    }
    return out;
}

std::string Codepage::windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        appendUtf8(out, common::windows1252::toCodePoint(static_cast<unsigned char>(c)));
    }
    return out;
}

// An accented Windows-1252 letter seldom passes as UTF-8: E9 before a space lacks its continuation
// bytes. The pair C3 A9 does pass, and is read as one é.
std::string Codepage::guessToUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) {
        return std::string(bytes);
    }
    return windows1252ToUtf8(bytes);
}

} // namespace updateserver
