#pragma once

#include "platform/MessageBoxes.h"

// Modal Qt message boxes with one OK button; texts are shown as plain text.
class QtMessageBoxes : public platform::MessageBoxes {
public:
    void show(const QString& text, const QString& title, platform::MsgIcon icon) override;
};
