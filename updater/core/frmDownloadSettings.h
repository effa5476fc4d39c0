#pragma once

#include "platform/Controls.h"

#include <array>

// The download settings dialog's controls, as the dialog is designed: the live store of the
// region choices that the server request reads and the region list refresh rewrites. The
// window itself (in the GUI library) shows this model.
class frmDownloadSettings : public platform::Form {
    Q_OBJECT
public:
    static constexpr int kOptionCount = 12;

    frmDownloadSettings();

    // Places and sizes from the design, in twips; the dialog is black with white text.
    static constexpr int kClientWidthTwips = 6270;
    static constexpr int kClientHeightTwips = 4020;
    static constexpr int kOptionWidthTwips = 2655;
    static constexpr int kOptionHeightTwips = 375;
    // Even options stand in the left column, odd ones in the right.
    static constexpr int kOptionLeftTwips[2] = {360, 3240};
    static constexpr int kOptionTopTwips[kOptionCount] = {1080, 1080, 1440, 1470, 1800, 1845,
                                                          2205, 2220, 2580, 2595, 2955, 2970};

    // A tick box per region option: 0 clear, 1 ticked, 2 greyed (the language's forced option).
    std::array<platform::CheckBox, kOptionCount> chkOptions;
    // Each option's download size in kB as text; never shown.
    std::array<platform::Label, kOptionCount> lblSize;
    platform::Label Label1;      // the explanation at the top
    platform::Label Label3;      // the total's caption
    platform::Label lblFileSize; // the total
};
