#include "MountInfo.h"

#include <cstdlib>
#include <fstream>

namespace kerrow {

namespace {
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            bool octal = true;
            for (char d : digits)
                octal = octal && d >= '0' && d <= '7';
            if (octal) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool ParseNumber(std::string_view text, unsigned& value) {
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}
} // namespace

std::optional<MountInfoLine> ParseMountInfoLine(std::string_view line) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const std::vector<std::string_view> fields = Fields(line);
    if (fields.size() < 7)
        return std::nullopt;
    MountInfoLine parsed;
    const std::string_view device = fields[2];
    const std::size_t colon = device.find(':');
    if (colon == std::string_view::npos || !ParseNumber(device.substr(0, colon), parsed.major) ||
        !ParseNumber(device.substr(colon + 1), parsed.minor))
        return std::nullopt;
    parsed.mountPoint = Unescape(fields[4]);
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-")
        ++separator;
    if (separator + 1 >= fields.size())
        return std::nullopt;
    parsed.fsType = Unescape(fields[separator + 1]);
    if (separator + 2 < fields.size())
        parsed.source = Unescape(fields[separator + 2]);
    return parsed;
}

std::vector<MountInfoLine> ReadMountInfo(const std::string& path) {
    std::vector<MountInfoLine> mounts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (auto parsed = ParseMountInfoLine(line))
            mounts.push_back(std::move(*parsed));
    }
    return mounts;
}

} // namespace kerrow
