#pragma once

#include "Database.h"
#include "ErrorTexts.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace updateserver {

enum class Script { Check, List, Unknown };

using QueryParams = std::multimap<std::string, std::string>;

// What the handler needs to know of the database.
struct Catalogue {
    std::function<bool(std::string_view serial)> unitRegistered;
    std::function<bool(int index)> regionExists;
};

struct Evaluation {
    enum class Kind { Data, List, Error };
    Kind kind = Kind::Error;
    ServerError error = ServerError::BadRequest;
    int language = 0;         // for the error texts
    std::vector<int> regions; // Data: in the order asked, each once, unknown ones dropped
    std::string detail;       // why, for the log; never holds the token text
    RequestRecord record;     // everything but the time
};

// Decides the answer to a request from its address and query alone (no I/O of its own).
class RequestHandler {
public:
    explicit RequestHandler(std::string tokenText);

    // A request target as it arrived ("/path?query"): the path and the query's keys and
    // values, percent-decoded ("+" is a space in the query).
    struct Target {
        std::string path;
        QueryParams params;
    };
    static Target parseTarget(std::string_view target);

    static Script scriptFor(std::string_view path);
    static const char* scriptName(Script script);

    Evaluation evaluate(Script script, std::string_view path, const QueryParams& params,
                        const Catalogue& catalogue) const;

    // The list script's answer: caption, "**", size in kB, "**" per region, Windows-1252.
    static std::string listBody(const std::vector<RegionInfo>& regions);

    // Text safe for one log line and the request table: UTF-8 (other bytes read as the
    // updater's Windows-1252), control bytes escaped, cut to about `limit` bytes.
    static std::string printable(std::string_view text, size_t limit = 64);

private:
    std::string tokenText_;
};

} // namespace updateserver
