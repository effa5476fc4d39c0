/*
 * Checks the mapping between Windows-1252 bytes and code points in both directions: by round trip
 * over the 256 bytes, then against fixed pairs, which also catch two functions that are wrong in
 * the same way.
 */
#include "common/Windows1252.h"

#include <gtest/gtest.h>

namespace {

using common::windows1252::fromCodePoint;
using common::windows1252::toCodePoint;

TEST(Windows1252, EveryByteRoundTrips) {
    for (unsigned b = 0; b < 256; ++b) {
        const auto back = fromCodePoint(toCodePoint(static_cast<unsigned char>(b)));
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, b);
    }
}

TEST(Windows1252, Characters) {
    struct Case {
        unsigned byte;
        char32_t cp;
    };
    // 0x80 to 0x9F is where the set departs from Latin-1: 0x80 is U+20AC, while 0x81 and 0x9D keep
    // their own number.
    const Case cases[] = {
        {0x41, U'A'}, {0x80, 0x20AC}, {0x81, 0x81}, {0x8A, 0x0160}, {0x9F, 0x0178},
        {0x9D, 0x9D}, {0xA0, 0xA0},   {0xE9, 0xE9}, {0xFF, 0xFF},   {0x96, 0x2013},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toCodePoint(static_cast<unsigned char>(c.byte)), c.cp) << c.byte;
        EXPECT_EQ(fromCodePoint(c.cp), static_cast<unsigned char>(c.byte)) << c.byte;
    }
    // Characters without a byte: a C1 control that has a character of its own, and beyond.
    for (char32_t cp :
         {char32_t(0x80), char32_t(0x8A), char32_t(0x100), char32_t(0x20AD), char32_t(0x1F600)})
        EXPECT_FALSE(fromCodePoint(cp).has_value()) << static_cast<unsigned long>(cp);
}

} // namespace
