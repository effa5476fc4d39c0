/*
 * Reads the text of a mountinfo table into records. Each line is split at spaces first and
 * unescaped afterwards, so an escaped space in a path cannot split its field. Lines that do not
 * parse are left out of the list.
 */
#include "common/MountInfo.h"

namespace common {

namespace {

// Runs of spaces count as one break. The results are views into line and must not outlive its
// text.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

bool parseNumber(std::string_view text, unsigned& value) {
    // Nine digits reach at most 999999999, which fits a 32-bit unsigned, so the sum below cannot
    // overflow.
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

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

} // namespace

std::string unescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs a backslash and three octal digits: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
        // Anything shorter is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

std::optional<MountInfoLine> parseMountInfoLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::vector<std::string_view> f = fields(line);
    // Six fixed fields and the "-" separator make seven; this also makes the indexes up to f[5]
    // valid.
    if (f.size() < 7)
        return std::nullopt;
    MountInfoLine parsed;
    const std::size_t colon = f[2].find(':');
    if (!parseNumber(f[0], parsed.id) || colon == std::string_view::npos ||
        !parseNumber(f[2].substr(0, colon), parsed.major) ||
        !parseNumber(f[2].substr(colon + 1), parsed.minor))
        return std::nullopt;
    // A varying number of optional fields may stand before "-". With one, such as "shared:1" at
    // index 6, the separator is at 7, the type at 8 and the source at 9.
    std::size_t separator = 6;
    while (separator < f.size() && f[separator] != "-")
        ++separator;
    // Rejects a line with no separator or with no type after it. A missing source is accepted and
    // left at its default.
    if (separator + 1 >= f.size())
        return std::nullopt;
    parsed.root = unescapeMountField(f[3]);
    parsed.mountPoint = unescapeMountField(f[4]);
    parsed.fsType = unescapeMountField(f[separator + 1]);
    if (separator + 2 < f.size())
        parsed.source = unescapeMountField(f[separator + 2]);
    return parsed;
}

std::vector<MountInfoLine> parseMountInfo(std::string_view text) {
    std::vector<MountInfoLine> mounts;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (auto parsed = parseMountInfoLine(text.substr(0, end)))
            mounts.push_back(std::move(*parsed));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return mounts;
}

} // namespace common
