/*
 * Changes the state of the controls and announces it through changed(). The new state is stored
 * before the signal goes out, so a slot reads the new value. Setters that compare first stay
 * silent on an equal value, which keeps a listener that writes the same value back from looping;
 * setColours, setIcon and setFocus signal on each call.
 */
#include "platform/Controls.h"

#include "platform/Error.h"

namespace platform {

void Control::setVisible(bool v) {
    if (visible_ == v)
        return;
    visible_ = v;
    emit changed();
}

void Control::setEnabled(bool v) {
    if (enabled_ == v)
        return;
    enabled_ = v;
    emit changed();
}

void Label::setCaption(const QString& c) {
    if (caption_ == c)
        return;
    caption_ = c;
    emit changed();
}

void Label::setFontSize(int points) {
    if (fontSize_ == points)
        return;
    fontSize_ = points;
    emit changed();
}

void Label::setAlignment(Alignment a) {
    if (alignment_ == a)
        return;
    alignment_ = a;
    emit changed();
}

void ProgressBar::setValue(int v) {
    if (v < minimum() || v > maximum())
        throw makeError(err::InvalidPropertyValue);
    // Compared with the history's own last entry, not with value_: a first setValue(0) is recorded
    // although the bar already stands at 0 and no signal follows.
    if (history_.empty() || history_.back() != v) {
        // At 1024 entries the oldest 512 go at once, which spares shifting the vector on every
        // later push.
        if (history_.size() >= kHistory)
            history_.erase(history_.begin(), history_.begin() + kHistory / 2);
        history_.push_back(v);
    }
    if (value_ == v)
        return;
    value_ = v;
    emit changed();
}

void ProgressBar::setColours(std::int64_t bar, std::int64_t back) {
    barColour_ = bar;
    backColour_ = back;
    emit changed();
}

void CheckBox::setCaption(const QString& c) {
    if (caption_ == c)
        return;
    caption_ = c;
    emit changed();
}

void CheckBox::setValue(int v) {
    if (v < 0 || v > 2)
        throw makeError(err::InvalidPropertyValue);
    if (value_ == v)
        return;
    value_ = v;
    emit changed();
}

void CheckBox::click() {
    // changed() comes before clicked(), so a click handler already sees the new value.
    setValue(value_ == 0 ? 1 : 0);
    emit clicked();
}

void MenuItem::setCaption(const QString& c) {
    if (caption_ == c)
        return;
    caption_ = c;
    emit changed();
}

void MenuItem::setChecked(bool c) {
    if (checked_ == c)
        return;
    checked_ = c;
    emit changed();
}

void Form::setCaption(const QString& c) {
    if (caption_ == c)
        return;
    caption_ = c;
    emit changed();
}

void Form::setWindowState(WindowState s) {
    if (state_ == s)
        return;
    state_ = s;
    emit changed();
}

void Form::setIcon(bool big, const Icon& icon) {
    (big ? bigIcon_ : smallIcon_) = icon;
    emit changed();
}

void Form::setFocus() {
    focus_ = true;
    // Sent even when focus_ is already true, so a repeated call asks for the focus again.
    emit focusRequested();
    emit changed();
}

} // namespace platform
