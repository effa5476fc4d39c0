#include "core/SysTrayIcon.h"

#include <algorithm>

bool SysTrayIcon::notify(Message message, const Record& record) {
    bool result = false;
    switch (message) {
    case Message::Add:
        result = !added_;
        added_ = true;
        break;
    case Message::Modify:
        result = added_;
        break;
    case Message::Delete:
        result = added_;
        added_ = false;
        break;
    }
    Record stored = record;
    stored.szTip.truncate(kTipChars);
    if (result && message != Message::Delete)
        shown_ = stored;
    if (calls_.size() >= kCallHistory)
        calls_.erase(calls_.begin(), calls_.begin() + kCallHistory / 2);
    calls_.push_back({message, stored, result});
    if (result)
        emit changed();
    return result;
}

int SysTrayIcon::count(Message message) const {
    return static_cast<int>(std::count_if(
        calls_.begin(), calls_.end(), [message](const Call& c) { return c.message == message; }));
}
