#pragma once

#include "Database.h"
#include "Digest.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace servertest {

// A private directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tovrin-server-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// As the updater sends query values: letters, digits and -._~ unchanged.
inline std::string percentEncode(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The query the updater builds; `c` empty gives the "&c" form. No c at all for the list.
inline std::string updaterQuery(const std::string& serial, const std::string& tokenText,
                                int language, const std::string* c) {
    std::string query =
        "z=" + percentEncode(updateserver::Digest::requestToken(serial, tokenText)) +
        "&s=" + percentEncode(serial) + "&v=204&b=0.7055475&o=" + std::to_string(language);
    if (c != nullptr) {
        query += c->empty() ? "&c" : "&c=" + percentEncode(*c);
    }
    return query;
}

inline std::string checkPath(const std::string& serial, const std::string& tokenText, int language,
                             const std::string& c) {
    return "/KerrowCheck.cfm?" + updaterQuery(serial, tokenText, language, &c);
}

inline std::string listPath(const std::string& serial, const std::string& tokenText, int language) {
    return "/KerrowList.cfm?" + updaterQuery(serial, tokenText, language, nullptr);
}

inline std::string firstLine(const std::string& body) {
    return body.substr(0, body.find("\r\n"));
}

} // namespace servertest
