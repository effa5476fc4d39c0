// The region list the server's list script answers, as the refresh reads it from its file into
// the download settings' options, and the sizes the next request adds up from their captions.
#include "FuzzCheck.h"
#include "FuzzPlatform.h"

#include "core/frmDownloadSettings.h"
#include "platform/Files.h"
#include "run/RegionListRefresh.h"
#include "run/ServerRequest.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::FuzzPlatform& fuzz = fuzzing::FuzzPlatform::instance();
    Updater& updater = fuzz.updater();
    // Each input on the dialog as it is designed, so that no input depends on the one before.
    updater.unloadDownloadSettings();
    const QString file = fuzz.put(QStringLiteral("temptovu.qd"), data, size);

    const std::optional<int> applied = ApplyRegionList(updater, file);
    FUZZ_CHECK(!applied || (*applied >= 0 && *applied <= frmDownloadSettings::kOptionCount));
    FUZZ_CHECK(fuzz.platform().files().openCount() == 0);

    frmDownloadSettings& form = updater.downloadSettings();
    for (platform::CheckBox& option : form.chkOptions)
        option.setValue(1);
    const QString query = BuildOptionsQuery(updater);
    static const QRegularExpression indices(QStringLiteral("^&c=?([0-9]+(,[0-9]+)*)?$"));
    FUZZ_CHECK(indices.match(query).hasMatch());
    FUZZ_CHECK(updater.state.expectedDownloadBytes > 0);
    return 0;
}
