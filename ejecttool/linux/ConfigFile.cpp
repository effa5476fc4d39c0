#include "ConfigFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace kerrow {

namespace {
std::string Trim(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// "WindowsVersion=5.0      ; a note": a ";" or "#" after a space or tab begins a comment,
// outside double quotes; the updater's reader takes the same rule.
std::string WithoutComment(const std::string& value) {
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

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
} // namespace

std::optional<std::string> ReadConfigValue(const std::string& file, const std::string& section,
                                           const std::string& key) {
    std::ifstream in(file);
    std::string line;
    bool inSection = false;
    std::optional<std::string> found;
    bool first = true;
    while (std::getline(in, line)) {
        // A byte order mark from a Windows editor would hide the first section.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        first = false;
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            inSection =
                close != std::string::npos && SameText(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inSection || equals == std::string::npos ||
            !SameText(Trim(line.substr(0, equals)), key))
            continue;
        std::string value = Trim(WithoutComment(line.substr(equals + 1)));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        found = value; // the last one counts
    }
    return found;
}

} // namespace kerrow
