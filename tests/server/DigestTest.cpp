#include "Digest.h"

#include <gtest/gtest.h>

using updateserver::Digest;

TEST(ServerDigest, KnownVectorsInTheUpdatersHexForm) {
    struct Case {
        const char* input;
        const char* text;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        // 0x0c is written "0C": the only upper-case letter comes after a leading zero.
        {"a", "0Cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Digest::digestText(c.input), c.text) << '"' << c.input << '"';
    }
}

TEST(ServerDigest, BytesAboveAsciiAreDigestedAsTheyAre) {
    // "\xe9" is one Windows-1252 byte; its UTF-8 form would give another digest.
    EXPECT_NE(Digest::digestText("\xe9"), Digest::digestText("\xc3\xa9"));
    EXPECT_EQ(Digest::digestText(std::string("a\0b", 3)).size(), 32u);
}

TEST(ServerDigest, TokenSourceIsSerialThenReversedSerialThenTokenText) {
    EXPECT_EQ(Digest::requestToken("123", "TokenText"), Digest::digestText("123321TokenText"));
    EXPECT_EQ(Digest::requestToken("TVR0000001", "x"), Digest::digestText("TVR00000011000000RVTx"));
    EXPECT_NE(Digest::requestToken("123", "TokenText"), Digest::requestToken("123", "TokenTexT"));
}
