#pragma once

#include <string>

namespace updateserver {

enum class ServerError {
    BadRequest = 1,
    TokenRefused = 2,
    UnknownSerial = 3,
    UnknownScript = 4,
    ServerFault = 5,
};

// The error answers, in the request's language where there is a text, English otherwise.
class ErrorTexts {
public:
    // The sentence alone, UTF-8.
    static std::string sentence(ServerError error, int languageId);

    // For the check script: the updater shows every line under its own error text, so the
    // sentence comes first and the reference number after it.
    static std::string checkBody(ServerError error, int languageId);

    // For the list script (and unknown addresses): the updater rejects a list by a line that
    // contains "Error", in any language.
    static std::string listBody(ServerError error, int languageId);

    // Short English name for the log and the request table.
    static const char* name(ServerError error);
};

} // namespace updateserver
