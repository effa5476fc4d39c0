#include "RequestHandler.h"

#include "Codepage.h"
#include "Digest.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace updateserver {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool allOf(std::string_view text, const char* allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

const char* const kDigits = "0123456789";

bool validToken(std::string_view z) {
    return z.size() == 32 && allOf(z, "0123456789abcdefABCDEF");
}

bool validSerial(std::string_view s) {
    if (s.empty() || s.size() > 64) {
        return false;
    }
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) {
            return false;
        }
    }
    return true;
}

bool validVersion(std::string_view v) {
    return !v.empty() && v.size() <= 9 && allOf(v, kDigits);
}

// The updater writes the random number in the user's regional format: a comma may be the
// decimal separator, and very small values come with an exponent.
bool validRandom(std::string_view b) {
    return !b.empty() && b.size() <= 32 && allOf(b, "0123456789.,Ee+-") &&
           b.find_first_of(kDigits) != std::string_view::npos;
}

bool parseLanguage(std::string_view o, int& language) {
    std::string_view digits = o;
    if (!digits.empty() && digits.front() == '-') {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 5 || !allOf(digits, kDigits)) {
        return false;
    }
    const long value = std::stol(std::string(o));
    if (value < -32768 || value > 32767) {
        return false;
    }
    language = static_cast<int>(value);
    return true;
}

// "0,3,4", or empty for the "&c" form. Indices keep their order; repeats are left out.
bool parseRegions(std::string_view c, std::vector<int>& regions) {
    regions.clear();
    if (c.empty()) {
        return true;
    }
    size_t start = 0;
    int count = 0;
    while (true) {
        const size_t comma = c.find(',', start);
        const std::string_view item = c.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (item.empty() || item.size() > 3 || !allOf(item, kDigits) || ++count > 64) {
            return false;
        }
        const int index = std::stoi(std::string(item));
        if (std::find(regions.begin(), regions.end(), index) == regions.end()) {
            regions.push_back(index);
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        start = comma + 1;
    }
}

std::string joinIndices(const std::vector<int>& indices) {
    std::string text;
    for (int index : indices) {
        if (!text.empty()) {
            text += ',';
        }
        text += std::to_string(index);
    }
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%41" is "A"; a "%" without two hex digits stays as it is.
std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plusIsSpace && c == '+' ? ' ' : c;
    }
    return out;
}

} // namespace

RequestHandler::Target RequestHandler::parseTarget(std::string_view target) {
    Target result;
    const size_t question = target.find('?');
    result.path = percentDecode(target.substr(0, question), false);
    if (question == std::string_view::npos) {
        return result;
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const size_t equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        result.params.emplace(percentDecode(key, true), percentDecode(value, true));
    }
    return result;
}

RequestHandler::RequestHandler(std::string tokenText) : tokenText_(std::move(tokenText)) {}

Script RequestHandler::scriptFor(std::string_view path) {
    // Script names ignore case: updaters and proxies that fold the path's case still reach
    // the script.
    if (equalsIgnoreCase(path, "/KerrowCheck.cfm")) {
        return Script::Check;
    }
    if (equalsIgnoreCase(path, "/KerrowList.cfm")) {
        return Script::List;
    }
    return Script::Unknown;
}

const char* RequestHandler::scriptName(Script script) {
    switch (script) {
    case Script::Check:
        return "KerrowCheck.cfm";
    case Script::List:
        return "KerrowList.cfm";
    case Script::Unknown:
        break;
    }
    return "other";
}

std::string RequestHandler::printable(std::string_view raw, size_t limit) {
    // The request table of a PostgreSQL database takes UTF-8 only.
    const std::string text =
        Codepage::isValidUtf8(raw) ? std::string(raw) : Codepage::windows1252ToUtf8(raw);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Never inside a character: the cut text stays UTF-8.
        if (out.size() >= limit && (b & 0xC0) != 0x80) {
            out += "...";
            break;
        }
        if (b < 0x20 || b == 0x7f || b == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

Evaluation RequestHandler::evaluate(Script script, std::string_view path, const QueryParams& params,
                                    const Catalogue& catalogue) const {
    Evaluation e;
    e.record.script = script == Script::Unknown ? printable(path) : scriptName(script);

    auto single = [&params](const char* key, std::string& value) -> int {
        const auto range = params.equal_range(key);
        const auto count = std::distance(range.first, range.second);
        if (count == 1) {
            value = range.first->second;
        }
        return static_cast<int>(count);
    };
    std::string z, s, v, b, o, c;
    int language = 0;
    const int oCount = single("o", o);
    if (oCount == 1 && parseLanguage(o, language)) {
        e.language = language;
        e.record.language = language;
    }
    if (single("s", s) == 1) {
        e.record.serial = printable(s);
    }
    if (single("v", v) == 1) {
        e.record.version = printable(v, 16);
    }
    const int cCount = single("c", c);
    if (script == Script::Check && cCount == 1) {
        e.record.regions = printable(c);
    }

    auto fail = [&e](ServerError error, std::string detail) {
        e.kind = Evaluation::Kind::Error;
        e.error = error;
        e.detail = std::move(detail);
        e.record.outcome = std::string(ErrorTexts::name(error)) + ": " + e.detail;
        return e;
    };

    if (script == Script::Unknown) {
        return fail(ServerError::UnknownScript, "no such script");
    }

    std::vector<const char*> keys = {"z", "s", "v", "b", "o"};
    if (script == Script::Check) {
        keys.push_back("c");
    }
    for (const char* key : keys) {
        std::string ignored;
        const int count = single(key, ignored);
        if (count == 0) {
            return fail(ServerError::BadRequest, std::string("missing key ") + key);
        }
        if (count > 1) {
            return fail(ServerError::BadRequest, std::string("key ") + key + " given twice");
        }
    }
    single("z", z);
    single("b", b);
    std::vector<int> regions;
    if (!validToken(z)) {
        return fail(ServerError::BadRequest, "malformed z");
    }
    if (!validSerial(s)) {
        return fail(ServerError::BadRequest, "malformed s");
    }
    if (!validVersion(v)) {
        return fail(ServerError::BadRequest, "malformed v");
    }
    if (!validRandom(b)) {
        return fail(ServerError::BadRequest, "malformed b");
    }
    if (!parseLanguage(o, language)) {
        return fail(ServerError::BadRequest, "malformed o");
    }
    if (script == Script::Check && !parseRegions(c, regions)) {
        return fail(ServerError::BadRequest, "malformed c");
    }
    // The form is exact: the updater writes the token in one spelling only. Compared in
    // constant time, so that response times tell nothing about a guessed token.
    const std::string expected = Digest::requestToken(s, tokenText_);
    if (z.size() != expected.size() || CRYPTO_memcmp(z.data(), expected.data(), z.size()) != 0) {
        return fail(ServerError::TokenRefused, "token does not match");
    }
    if (!catalogue.unitRegistered(s)) {
        return fail(ServerError::UnknownSerial, "serial not registered");
    }

    if (script == Script::List) {
        e.kind = Evaluation::Kind::List;
        e.record.outcome = "list";
        return e;
    }
    std::vector<int> unknown;
    for (int index : regions) {
        if (catalogue.regionExists(index)) {
            e.regions.push_back(index);
        } else {
            unknown.push_back(index);
        }
    }
    e.kind = Evaluation::Kind::Data;
    e.record.outcome = "data";
    if (!unknown.empty()) {
        // A region the server dropped may still be ticked in an updater: serve the rest.
        e.detail = "unknown regions left out: " + joinIndices(unknown);
        e.record.outcome += " (" + e.detail + ")";
    }
    return e;
}

std::string RequestHandler::listBody(const std::vector<RegionInfo>& regions) {
    std::string body;
    for (const RegionInfo& region : regions) {
        body += Codepage::utf8ToWindows1252(region.caption).value_or("?");
        body += "**" + std::to_string(region.sizeKb) + "**\r\n";
    }
    return body;
}

} // namespace updateserver
