#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace platform {

enum class MsgIcon { None, Critical, Information, Exclamation };

struct MessageBoxRecord {
    QString text;
    QString title; // empty: the program's own name
    MsgIcon icon = MsgIcon::None;
};

// Modal message boxes with one OK button. show() returns when the user has closed the box.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void show(const QString& text, const QString& title, MsgIcon icon) = 0;
};

// Records every box in order and answers it at once; a test may act while a box is "open".
class ScriptedMessageBoxes : public MessageBoxes {
public:
    void show(const QString& text, const QString& title, MsgIcon icon) override {
        shown.push_back({text, title, icon});
        if (onShow)
            onShow(shown.back());
    }
    std::vector<MessageBoxRecord> shown;
    std::function<void(const MessageBoxRecord&)> onShow;
};

} // namespace platform
