/*
 * Decides how an updater's request is answered. parseTarget() splits the request target into a
 * path and decoded parameters, scriptFor() maps the path to a script, and evaluate() tests form,
 * token and serial in that order before it settles on an error, the list or region data. The
 * record for the log is filled before the first test, so refused requests are described too. The
 * handler keeps only the token text, and evaluate() does not change it.
 */
#include "RequestHandler.h"

#include "Codepage.h"
#include "Digest.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

namespace updateserver {

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts keep std::tolower from getting a negative value, which is undefined.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// True for an empty text, so callers that need at least one character test for that themselves.
bool allOf(std::string_view text, const char* allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

const char* const kDigits = "0123456789";

// Accepts hex digits in either case; the exact spelling is settled by the comparison in
// evaluate().
bool validToken(std::string_view z) {
    return z.size() == 32 && allOf(z, "0123456789abcdefABCDEF");
}

// Takes 1 to 64 bytes without control characters. Bytes from 0x80 up pass, so a serial need not be
// ASCII.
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

// Nine digits at most, so the number fits a 32-bit integer.
bool validVersion(std::string_view v) {
    return !v.empty() && v.size() <= 9 && allOf(v, kDigits);
}

// The updater writes the random number in the user's regional format: a comma may be the
// decimal separator, and very small values come with an exponent.
bool validRandom(std::string_view b) {
    // "1,5E-05" passes; "E+-" has only allowed characters but no digit and fails.
    return !b.empty() && b.size() <= 32 && allOf(b, "0123456789.,Ee+-") &&
           b.find_first_of(kDigits) != std::string_view::npos;
}

// Accepts an optional minus and one to five digits within the signed 16-bit range. The digit limit
// comes first so that std::stol cannot overflow; "40000" has five digits and falls to the range
// test. `language` is left as it was on failure.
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
        // An empty item, as in "3,,4" or after a trailing comma, makes the whole list malformed.
        // `++count` stands last, so it counts well-formed items, repeats included, and the 65th is
        // refused. On failure `regions` may hold the items read so far.
        if (item.empty() || item.size() > 3 || !allOf(item, kDigits) || ++count > 64) {
            return false;
        }
        // Repeats are found by value, not by spelling: "3,003,0" gives 3 and 0.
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

// Returns -1 for anything but a hex digit, which percentDecode() takes as a sign to leave the "%"
// alone.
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
        // Two characters must follow, so "%4" at the end of the text is copied as it is.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2C" gives 2 * 16 + 12 = 44, a comma. The result is not looked at again, so
                // "%2541" becomes "%41" and not "A".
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

// Splits at the separators before decoding, so an encoded "&" or "=" stays part of its key or
// value.
RequestHandler::Target RequestHandler::parseTarget(std::string_view target) {
    Target result;
    // The absolute form a proxy may send ("http://host/path?query") names the same resource.
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() &&
            equalsIgnoreCase(target.substr(0, scheme.size()), scheme)) {
            const size_t pathAt = target.find_first_of("/?", scheme.size());
            target =
                pathAt == std::string_view::npos ? std::string_view("/") : target.substr(pathAt);
            break;
        }
    }
    const size_t question = target.find('?');
    // "+" means a space only in the query, so the path is decoded without that rule. When there is
    // no "?", substr() takes the whole target.
    result.path = percentDecode(target.substr(0, question), false);
    if (question == std::string_view::npos) {
        return result;
    }
    std::string_view query = target.substr(question + 1);
    // Each round cuts off one pair. "s=1&&v" gives s with "1", skips the empty piece and gives v
    // with an empty value.
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        // The first "=" separates key and value; later ones belong to the value.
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

// Escapes control bytes and the backslash as "\x" with two hex digits, so an escape in the log
// cannot be mistaken for text that was sent. The limit is soft: with 16, sixteen plain characters
// stay whole and a seventeenth is replaced by "...", while an escape begun just below the limit is
// still finished.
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
            // An escape takes four characters and the closing NUL.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

namespace {

// The keys a script reads, each looked up once: how often it came, and its value when once.
struct QueryFields {
    struct Field {
        explicit Field(const char* name) : key(name) {}
        const char* key;
        int count = 0;
        std::string value;
    };
    Field z{"z"}, s{"s"}, v{"v"}, b{"b"}, o{"o"}, c{"c"};

    explicit QueryFields(const QueryParams& params) {
        for (Field* field : {&z, &s, &v, &b, &o, &c}) {
            // A key given more than once keeps an empty value, so no code can pick one of its
            // values by accident; the count tells the cases apart.
            const auto range = params.equal_range(field->key);
            field->count = static_cast<int>(std::distance(range.first, range.second));
            if (field->count == 1) {
                field->value = range.first->second;
            }
        }
    }
};

// Fills the error fields and the record's outcome together, so the log and the answer agree. It
// returns its argument, which lets evaluate() refuse in a single statement.
Evaluation& failed(Evaluation& e, ServerError error, std::string detail) {
    e.kind = Evaluation::Kind::Error;
    e.error = error;
    e.detail = std::move(detail);
    e.record.outcome = std::string(ErrorTexts::name(error)) + ": " + e.detail;
    return e;
}

// What the log and the request table show of a request, whatever its answer.
void describe(Script script, const QueryFields& q, Evaluation& e) {
    int language = 0;
    // Runs before the request is checked, so a refusal can be written in the requester's language.
    // A missing, repeated or malformed value leaves the default language.
    if (q.o.count == 1 && parseLanguage(q.o.value, language)) {
        e.language = language;
        e.record.language = language;
    }
    if (q.s.count == 1) {
        e.record.serial = RequestHandler::printable(q.s.value);
    }
    if (q.v.count == 1) {
        e.record.version = RequestHandler::printable(q.v.value, 16);
    }
    if (script == Script::Check && q.c.count == 1) {
        e.record.regions = RequestHandler::printable(q.c.value);
    }
}

// Why the query is not one the updater would send, or nothing.
std::optional<std::string> formProblem(Script script, const QueryFields& q,
                                       std::vector<int>& regions) {
    // c is required for the check script only; a list request that carries one is not refused for
    // it.
    std::vector<const QueryFields::Field*> fields = {&q.z, &q.s, &q.v, &q.b, &q.o};
    if (script == Script::Check) {
        fields.push_back(&q.c);
    }
    // Counts come before contents, because a missing or repeated key has an empty value and would
    // otherwise be reported as malformed.
    for (const QueryFields::Field* field : fields) {
        if (field->count == 0) {
            return std::string("missing key ") + field->key;
        }
        if (field->count > 1) {
            return std::string("key ") + field->key + " given twice";
        }
    }
    int language = 0;
    // Building the array runs all the checks at once, and the loop below reports the first that
    // failed. parseRegions() fills the caller's `regions` along the way; for the list script the
    // "||" skips it and `regions` stays empty.
    const std::pair<bool, const char*> checks[] = {
        {validToken(q.z.value), "malformed z"},
        {validSerial(q.s.value), "malformed s"},
        {validVersion(q.v.value), "malformed v"},
        {validRandom(q.b.value), "malformed b"},
        {parseLanguage(q.o.value, language), "malformed o"},
        {script != Script::Check || parseRegions(q.c.value, regions), "malformed c"},
    };
    for (const auto& [valid, problem] : checks) {
        if (!valid) {
            return std::string(problem);
        }
    }
    return std::nullopt;
}

} // namespace

// The order of the tests matters. The token is computed from s, so the form is tested first, and
// the serial is looked up only after the token matches, so a request with a wrong token does not
// learn whether a serial is registered.
Evaluation RequestHandler::evaluate(Script script, std::string_view path, const QueryParams& params,
                                    const Catalogue& catalogue) const {
    Evaluation e;
    e.record.script = script == Script::Unknown ? printable(path) : scriptName(script);
    const QueryFields query(params);
    describe(script, query, e);
    if (script == Script::Unknown) {
        return failed(e, ServerError::UnknownScript, "no such script");
    }
    std::vector<int> regions;
    if (const auto problem = formProblem(script, query, regions)) {
        return failed(e, ServerError::BadRequest, *problem);
    }
    // The form is exact: the updater writes the token in one spelling only. Compared in
    // constant time, so that response times tell nothing about a guessed token.
    const std::string expected = Digest::requestToken(query.s.value, tokenText_);
    const std::string& z = query.z.value;
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be equal
    // before it is called.
    if (z.size() != expected.size() || CRYPTO_memcmp(z.data(), expected.data(), z.size()) != 0) {
        return failed(e, ServerError::TokenRefused, "token does not match");
    }
    if (!catalogue.unitRegistered(query.s.value)) {
        return failed(e, ServerError::UnknownSerial, "serial not registered");
    }
    if (script == Script::List) {
        e.kind = Evaluation::Kind::List;
        e.record.outcome = "list";
        return e;
    }
    // Existing regions keep the order in which they were asked for. If "0,3,12" is requested and
    // 12 does not exist, 0 and 3 are served and the detail names 12. If none exists, or none was
    // asked for, the answer is still data, with an empty region list.
    std::vector<int> unknown;
    for (int index : regions) {
        (catalogue.regionExists(index) ? e.regions : unknown).push_back(index);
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

// A region with caption "North" and 12 KB becomes the line "North**12". The updater asks for
// regions by their position in this list, so the caller must pass them in index order without
// gaps. A caption that cannot be converted is shown as "?", which keeps its line and the positions
// after it.
std::string RequestHandler::listBody(const std::vector<RegionInfo>& regions) {
    std::string body;
    for (const RegionInfo& region : regions) {
        body += Codepage::utf8ToWindows1252(region.caption).value_or("?");
        body += "**" + std::to_string(region.sizeKb) + "**\r\n";
    }
    return body;
}

} // namespace updateserver
