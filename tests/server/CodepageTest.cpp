/*
 * Checks the conversion between UTF-8 and Windows-1252 in both directions, and the guess made for
 * text of unknown encoding. Converting to Windows-1252 gives an empty optional for malformed UTF-8
 * and for characters the code page lacks, so a caller has to look before using the result.
 */
#include "Codepage.h"

#include <gtest/gtest.h>

using updateserver::Codepage;

TEST(ServerCodepage, Utf8ToWindows1252) {
    struct Case {
        const char* utf8;
        const char* bytes; // nullptr: no Windows-1252 form
    };
    const Case cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"R\xc3\xa9gion \xc3\xbc\xc3\x9f", "R\xe9gion \xfc\xdf"},
        {"\xe2\x82\xac 5", "\x80 5"},               // euro sign
        {"\xe2\x80\x9cq\xe2\x80\x9d", "\x93q\x94"}, // curly quotes
        {"\xc5\x92\xc5\xb8", "\x8c\x9f"},           // OE, Y diaeresis
        {"\xe4\xb8\xad", nullptr},                  // CJK
        {"\xf0\x9f\x98\x80", nullptr},              // emoji
        {"bad \xe9 byte", nullptr},                 // not UTF-8
        {"\xc0\xaf", nullptr},                      // overlong
        {"cut \xe2\x82", nullptr},                  // truncated sequence
    };
    for (const Case& c : cases) {
        const auto result = Codepage::utf8ToWindows1252(c.utf8);
        if (c.bytes == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.utf8;
        } else {
            // ASSERT, not EXPECT, because the next line dereferences the optional.
            ASSERT_TRUE(result.has_value()) << c.utf8;
            EXPECT_EQ(*result, c.bytes);
        }
    }
}

TEST(ServerCodepage, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    // Includes bytes such as 0x81 that Windows-1252 leaves undefined; they too must become valid
    // UTF-8 and come back unchanged.
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string utf8 = Codepage::windows1252ToUtf8(all);
    EXPECT_TRUE(Codepage::isValidUtf8(utf8));
    EXPECT_EQ(Codepage::utf8ToWindows1252(utf8).value_or(""), all);
}

TEST(ServerCodepage, GuessTakesValidUtf8AsItIsAndAnythingElseAsWindows1252) {
    EXPECT_EQ(Codepage::guessToUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
    // A lone 0xE9 opens a UTF-8 sequence that never continues, so the text is read as
    // Windows-1252.
    EXPECT_EQ(Codepage::guessToUtf8("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(Codepage::guessToUtf8("\x80"), "\xe2\x82\xac");
}
