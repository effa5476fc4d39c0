/*
 * Parses settings text into a flat list of entries in file order and answers lookups from it. read
 * loads the file within a size limit and hands it to parse, which sends each value through
 * iniValue. Lines that fit no rule are skipped without an error.
 */
#include "common/IniFile.h"

#include "common/SmallFile.h"
#include "common/Text.h"

namespace common {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view withoutComment(std::string_view value) {
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ';' || c == '#') && i > 0 &&
                 (value[i - 1] == ' ' || value[i - 1] == '\t'))
            return value.substr(0, i);
    }
    return value;
}

} // namespace

std::string iniValue(std::string_view text) {
    std::string_view value = trim(withoutComment(text));
    // The length check keeps a lone quote from matching as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

IniFile IniFile::parse(std::string_view text) {
    IniFile file;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    // An empty name holds keys that come before any section; no value at all means a broken "["
    // line, whose keys are dropped.
    std::optional<std::string> section = std::string();
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos)
                section.reset();
            else
                section = std::string(trim(line.substr(1, close - 1)));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!section || equals == std::string_view::npos)
            continue;
        const std::string_view key = trim(line.substr(0, equals));
        if (key.empty())
            continue;
        // The text after "=" is passed untrimmed, because a blank before "#" decides whether a
        // comment starts there.
        file.entries_.push_back({*section, std::string(key), iniValue(line.substr(equals + 1))});
    }
    return file;
}

std::optional<IniFile> IniFile::read(const std::string& path, std::string* error) {
    const std::optional<std::string> text = readSmallFile(path, kMaxBytes, error);
    if (!text)
        return std::nullopt;
    return parse(*text);
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    // Searching from the end makes the last of repeated keys win, while entries_ keeps them all.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (sameText(it->key, key) && sameText(it->section, section))
            return it->value;
    return std::nullopt;
}

} // namespace common
