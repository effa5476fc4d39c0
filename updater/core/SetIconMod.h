#pragma once

#include <QString>

namespace platform {
class Form;
}

namespace SetIconMod {

// The system's icon sizes (SM_CXICON, SM_CXSMICON) at 96 dpi.
constexpr int kLargeIconSize = 32;
constexpr int kSmallIconSize = 16;

// Gives the window the named icon from the program's resources, large then small. With
// setTopmostOwner the topmost window of its owner chain gets each icon first (that is the one
// task switching shows).
void SetWindowIcons(platform::Form& window, const QString& iconName, bool setTopmostOwner);

} // namespace SetIconMod
