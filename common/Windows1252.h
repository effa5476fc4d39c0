#pragma once

#include <cstdint>
#include <optional>

namespace common {

// 8-bit text in this system is Windows-1252: the unit's files, the server's answers, digests.
namespace windows1252 {

// Code points of the bytes 0x80..0x9F; 0 where Windows-1252 leaves the byte undefined.
inline constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// An undefined byte keeps a code point of its own (the C1 control), as Windows does, so every
// byte round-trips.
constexpr char32_t toCodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F && kHigh[byte - 0x80] != 0)
        return kHigh[byte - 0x80];
    return byte;
}

// Nothing for a character Windows-1252 has no byte for.
constexpr std::optional<unsigned char> fromCodePoint(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<unsigned char>(cp);
    if (cp <= 0x9F)
        return kHigh[cp - 0x80] == 0 ? std::optional<unsigned char>(static_cast<unsigned char>(cp))
                                     : std::nullopt;
    for (unsigned i = 0; i < 32; ++i)
        if (kHigh[i] == cp)
            return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

} // namespace windows1252
} // namespace common
