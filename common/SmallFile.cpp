/*
 * Reads a whole file into memory through one descriptor: open, check its type, then collect blocks
 * until end of file. The text is handed over only once the end is reached, so every failure
 * returns nothing rather than a partial text.
 */
#include "common/SmallFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

namespace {
void setError(std::string* error, std::string text) {
    if (error != nullptr)
        *error = std::move(text);
}

} // namespace

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes,
                                         std::string* error) {
    setError(error, {});
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
    // below can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT)
            setError(error, std::string(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) != 0) {
        setError(error, std::string(std::strerror(errno)));
    } else if (!S_ISREG(st.st_mode)) {
        setError(error, "not a regular file");
    } else {
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                setError(error, std::string(std::strerror(errno)));
                break;
            }
            if (n == 0) {
                text = std::move(bytes);
                break;
            }
            // Checked before the append, so bytes cannot outgrow maxBytes; a file of exactly
            // maxBytes still passes.
            if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
                setError(error, "larger than " + std::to_string(maxBytes) + " bytes");
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

} // namespace common
