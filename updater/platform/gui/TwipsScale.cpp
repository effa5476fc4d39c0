/*
 * Turns design twips into pixels with one factor per direction. Measure first and convert
 * afterwards: results computed earlier do not follow a later change of the factors.
 */
#include "platform/gui/TwipsScale.h"

#include <QFont>
#include <QFontMetrics>
#include <algorithm>
#include <cmath>

void TwipsScale::needWidth(int pixels, int twips) {
    if (twips > 0)
        x_ = std::max(x_, double(pixels) / twips);
}

void TwipsScale::needHeight(int pixels, int twips) {
    if (twips > 0)
        y_ = std::max(y_, double(pixels) / twips);
}

void TwipsScale::makeUniform() {
    x_ = y_ = std::max(x_, y_);
}

void TwipsScale::grow(double factor) {
    x_ *= factor;
    y_ *= factor;
}

// Rounds up; the tiny subtraction keeps floating-point noise from turning an exact 3 into 4.
int TwipsScale::x(int twips) const {
    return static_cast<int>(std::ceil(twips * x_ - 1e-9));
}

int TwipsScale::y(int twips) const {
    return static_cast<int>(std::ceil(twips * y_ - 1e-9));
}

// At 15 twips a pixel, left 20 and width 20 give edges 2 and 3, so the width is 1, not x(20) = 2.
QRect TwipsScale::rect(int left, int top, int width, int height) const {
    const int l = x(left);
    const int t = y(top);
    return {l, t, x(left + width) - l, y(top + height) - t};
}

int TwipsScale::titleWidth(const QFont& font, const QString& caption) {
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // An icon and three buttons, each about as wide as the bar is high.
    return fm.horizontalAdvance(caption) + 5 * fm.height();
}
