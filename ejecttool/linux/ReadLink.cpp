/*
 * Reads a link's text of whatever length by growing the buffer until the text fits.
 */
#include "ReadLink.h"

#include <unistd.h>
#include <vector>

namespace kerrow {

std::optional<std::string> ReadLink(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return std::nullopt;
        // A full buffer may hold a cut-off text, so it is doubled and read again.
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace kerrow
