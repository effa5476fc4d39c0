// The stand-in server's request handling from the request target on: the target's path and
// query as the HTTP layer splits and decodes them, the script, and the checks of the query.
// The token text never reaches what is logged or stored, and what is logged is one clean line.
#include "FuzzCheck.h"

#include "Codepage.h"
#include "RequestHandler.h"

#include <algorithm>
#include <string>

using updateserver::Evaluation;
using updateserver::RequestHandler;

namespace {

// The seeds' z values are made with this token text and the registered serial.
constexpr const char* kTokenText = "FuzzTokenText0123456789";
constexpr const char* kRegistered = "TVR0000001";
constexpr int kRegions = 20;

bool oneCleanLine(const std::string& text) {
    return updateserver::Codepage::isValidUtf8(text) &&
           std::none_of(text.begin(), text.end(), [](char c) {
               const auto b = static_cast<unsigned char>(c);
               return b < 0x20 || b == 0x7f;
           });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const RequestHandler handler(kTokenText);
    static const updateserver::Catalogue catalogue{
        [](std::string_view serial) { return serial == kRegistered; },
        [](int index) { return index >= 0 && index < kRegions; }};
    const std::string target(reinterpret_cast<const char*>(data), size);

    const RequestHandler::Target parsed = RequestHandler::parseTarget(target);
    FUZZ_CHECK(parsed.params.size() <=
               static_cast<std::size_t>(std::count(target.begin(), target.end(), '&')) + 1);
    const updateserver::Script script = RequestHandler::scriptFor(parsed.path);
    const Evaluation e = handler.evaluate(script, parsed.path, parsed.params, catalogue);

    const updateserver::RequestRecord& r = e.record;
    for (const std::string* field : {&r.script, &r.serial, &r.version, &r.regions, &r.outcome})
        FUZZ_CHECK(oneCleanLine(*field));
    if (target.find(kTokenText) == std::string::npos) {
        FUZZ_CHECK(e.detail.find(kTokenText) == std::string::npos);
        FUZZ_CHECK(r.outcome.find(kTokenText) == std::string::npos);
    }
    if (e.kind == Evaluation::Kind::Data) {
        FUZZ_CHECK(script == updateserver::Script::Check);
        std::vector<int> sorted = e.regions;
        std::sort(sorted.begin(), sorted.end());
        FUZZ_CHECK(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
        for (int region : e.regions)
            FUZZ_CHECK(catalogue.regionExists(region));
    }
    if (e.kind != Evaluation::Kind::Error)
        FUZZ_CHECK(parsed.params.count("s") == 1 && parsed.params.find("s")->second == kRegistered);

    const std::string shown = RequestHandler::printable(target, 64);
    FUZZ_CHECK(oneCleanLine(shown));
    FUZZ_CHECK(shown.size() <= 64 + 6);
    return 0;
}
