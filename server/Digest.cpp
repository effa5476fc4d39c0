#include "Digest.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace updateserver {

std::string Digest::digestText(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), md, &length) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
    static const char lower[] = "0123456789abcdef";
    static const char upper[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        const unsigned char b = md[i];
        if (b < 0x10) {
            text += '0';
            text += upper[b];
        } else {
            text += lower[b >> 4];
            text += lower[b & 0x0f];
        }
    }
    return text;
}

std::string Digest::requestToken(std::string_view serial, std::string_view tokenText) {
    std::string source(serial);
    source.append(serial.rbegin(), serial.rend());
    source.append(tokenText);
    return digestText(source);
}

} // namespace updateserver
