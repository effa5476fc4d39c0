// The updater's configuration file and what is read from it: the Windows version the run is
// told, and the server's base address every request starts with.
#include "FuzzCheck.h"
#include "FuzzPlatform.h"

#include "platform/Config.h"
#include "platform/SystemInfo.h"
#include "run/ServerRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::FuzzPlatform& fuzz = fuzzing::FuzzPlatform::instance();
    platform::Platform& platform = fuzz.platform();
    const QString file = fuzz.put(QStringLiteral("TovrinUpdater.conf"), data, size);
    const platform::Config config(platform.prefix().hostPath(file));
    for (const char* key : {"BaseAddress", "TokenText"}) {
        const QString value = config.value(QStringLiteral("Server"), QString::fromLatin1(key));
        FUZZ_CHECK(!value.contains(QLatin1Char('\n')));
    }
    const platform::WindowsVersion version = platform::WindowsVersion::fromConfig(config);
    FUZZ_CHECK(version.platformId == 1 || version.platformId == 2);

    platform.config() = config;
    Updater& updater = fuzz.updater();
    const QString base = updateServerBase(updater);
    FUZZ_CHECK(base.endsWith(QLatin1Char('/')));
    FUZZ_CHECK(checkScriptAddress(updater).startsWith(base));
    // The token text only ever travels as a digest.
    const QString query = BuildRequestQuery(updater);
    FUZZ_CHECK(query.startsWith(QStringLiteral("z=")) && query.count(QLatin1Char('=')) == 5);
    return 0;
}
