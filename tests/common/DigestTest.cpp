#include "common/Digest.h"

#include <gtest/gtest.h>

namespace {

TEST(Digest, HexFormWritesSmallBytesWithAnUpperCaseDigit) {
    const unsigned char bytes[] = {0x00, 0x0a, 0x0f, 0x10, 0xab, 0xff, 0x09};
    EXPECT_EQ(common::digestHex(bytes, sizeof bytes), "000A0F10abff09");
    EXPECT_EQ(common::digestHex(bytes, 0), "");
}

TEST(Digest, TextAndToken) {
    // md5("") = d41d8cd98f00b204e9800998ecf8427e; md5("a") = 0cc175b9c0f1b6a831c399e269772661
    EXPECT_EQ(common::digestText(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(common::digestText("a"), "0Cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(common::digestText(std::string("a\0b", 3)).size(), 32u);
    // The token digests serial, serial reversed and the token text, byte for byte.
    EXPECT_EQ(common::requestToken("AB12", "tok"), common::digestText("AB1221BAtok"));
    EXPECT_EQ(common::requestToken("", ""), common::digestText(""));
    EXPECT_EQ(common::requestToken("\xe9x", "t"), common::digestText("\xe9xx\xe9t"));
}

} // namespace
