#include "core/SetIconMod.h"

#include "platform/Controls.h"

namespace SetIconMod {

void SetWindowIcons(platform::Form& window, const QString& iconName, bool setTopmostOwner) {
    platform::Form* top = nullptr;
    if (setTopmostOwner) {
        for (platform::Form* f = window.owner(); f; f = f->owner())
            top = f;
    }
    for (const bool big : {true, false}) {
        const platform::Form::Icon icon{iconName, big ? kLargeIconSize : kSmallIconSize};
        if (top)
            top->setIcon(big, icon);
        window.setIcon(big, icon);
    }
}

} // namespace SetIconMod
