#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The settings files of all three programs, read by one set of rules:
// - a UTF-8 byte order mark at the start is skipped;
// - a line whose first character is ";" or "#" is a comment;
// - "[Name]" opens a section; whatever follows the "]" is a comment ("[System] ; note"); a "["
//   line without "]" opens no section, so the keys after it belong nowhere;
// - "Key=Value": key and value trimmed; a ";" or "#" after a space or tab begins a comment, so
//   one inside a word or right after the "=" belongs to the value ("TokenText=#abc" is "#abc",
//   "TokenText= #abc" is empty), as does anything between double quotes; double quotes around
//   the whole value are removed;
// - sections and keys compare without regard to ASCII case; the last of a repeated key counts.
class IniFile {
public:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };

    // Far beyond any real settings file; a larger one is refused rather than read into memory.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    static IniFile parse(std::string_view text);
    // Nothing when the file is missing (error left empty) or unusable: not a regular file, too
    // large, unreadable (error says which).
    static std::optional<IniFile> read(const std::string& path, std::string* error = nullptr);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // Every key in the order of the file, repeats included.
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// The value of "Key=Value" after its "=": comment, blanks and surrounding quotes removed.
std::string iniValue(std::string_view text);

} // namespace common
