// The stand-in server's settings file: a token text is never empty.
#include "FuzzCheck.h"

#include "ServerConfig.h"

#include <sstream>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const updateserver::ServerConfig config = updateserver::ServerConfig::parse(in);
        FUZZ_CHECK(!config.tokenText.empty());
        FUZZ_CHECK(config.tokenText.find('\n') == std::string::npos);
    } catch (const std::runtime_error&) {
        // An empty token text is refused with its reason.
    }
    return 0;
}
