/*
 * Fills the settings form's options from one table of captions and sizes, and shows at first just
 * those that have a caption.
 */
#include "core/frmDownloadSettings.h"

namespace {
struct DesignOption {
    const char* caption;
    const char* size;
};
// Options 6 to 11 stay empty until the server's region list fills them.
constexpr DesignOption kDesign[frmDownloadSettings::kOptionCount] = {
    {"UK Cameras", "400"},
    {"UK Schools", "1400"},
    {"France, Spain, Portugal", "100"},
    {"Holland, Belgium, Luxembourg", "250"},
    {"Germany, Austria, Switzerland", "250"},
    {"Finland, Denmark, Sweden, Norway", "100"},
    {"", "0"},
    {"", "0"},
    {"", "0"},
    {"", "0"},
    {"", "0"},
    {"", "0"},
};
// Options 0 to 5 start visible, 6 to 11 hidden. Keep this equal to the number of filled rows at
// the top of kDesign, or an empty box shows or a named one stays hidden.
constexpr int kFirstHiddenOption = 6;
} // namespace

frmDownloadSettings::frmDownloadSettings()
    : platform::Form(QStringLiteral("Tovrin Safety Camera Download Settings")),
      lblFileSize(QStringLiteral("300 Kb")) {
    for (int i = 0; i < kOptionCount; ++i) {
        chkOptions[i].setCaption(QString::fromUtf8(kDesign[i].caption));
        chkOptions[i].setVisible(i < kFirstHiddenOption);
        lblSize[i].setCaption(QString::fromUtf8(kDesign[i].size));
        lblSize[i].setVisible(false);
    }
}
