/*
 * Produces MD5 text in the project's mixed-case form: requestToken builds the input, digestText
 * hashes it and digestHex alone decides the letter case.
 */
#include "common/Digest.h"

#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace common {

std::string digestHex(const unsigned char* digest, std::size_t size) {
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = digest[i];
        if (b < 0x10) {
            // The byte 0x0c becomes "0C", while 0xc0 takes the other branch and becomes "c0".
            text += '0';
            text += kUpper[b];
        } else {
            text += kLower[b >> 4];
            text += kLower[b & 0x0f];
        }
    }
    return text;
}

std::string digestText(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The unique_ptr frees the context on the throwing path too.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), md, &length) != 1)
        throw std::runtime_error("MD5 is not available");
    return digestHex(md, length);
}

std::string requestToken(std::string_view serial, std::string_view tokenText) {
    // Serial "123" and token text "x" give "123321x". The reversal goes byte by byte, which suits
    // a single-byte encoding.
    std::string source(serial);
    source.append(serial.rbegin(), serial.rend());
    source.append(tokenText);
    return digestText(source);
}

} // namespace common
