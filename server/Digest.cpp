/*
 * Passes both calls on unchanged to the functions of the same names in common, adding no logic.
 */
#include "Digest.h"

#include "common/Digest.h"

namespace updateserver {

std::string Digest::digestText(std::string_view bytes) {
    return common::digestText(bytes);
}

std::string Digest::requestToken(std::string_view serial, std::string_view tokenText) {
    return common::requestToken(serial, tokenText);
}

} // namespace updateserver
