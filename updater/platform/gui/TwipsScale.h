#pragma once

#include <QRect>
#include <QString>

class QFont;

// A designed form's places and sizes in pixels. The design's twips were laid out for a narrower
// font than a Linux desktop draws with; the scale starts at the design's 15 twips a pixel and
// grows where a text measured in the form's font needs more room, so arrangement, order and
// proportions stay those of the design.
class TwipsScale {
public:
    // A text `pixels` wide (or high) must fit into a length of `twips` of the design.
    void needWidth(int pixels, int twips);
    void needHeight(int pixels, int twips);
    // One factor for both directions (a form with a picture that must not be stretched).
    void makeUniform();
    // Both factors a little larger, for a text that wraps into more lines than there is room.
    void grow(double factor);

    int x(int twips) const;
    int y(int twips) const;
    // Edges are scaled, not sizes, so that controls that meet in the design still meet.
    QRect rect(int left, int top, int width, int height) const;
    QSize size(int width, int height) const { return {x(width), y(height)}; }

    double pixelsPerTwipX() const { return x_; }
    double pixelsPerTwipY() const { return y_; }

    // Width a window needs for its caption in the title bar: the text in the bold form of
    // the font, and room for the icon and the buttons beside it.
    static int titleWidth(const QFont& font, const QString& caption);

    static constexpr double kDesignPixelsPerTwip = 1.0 / 15.0; // 96 dpi

private:
    double x_ = kDesignPixelsPerTwip;
    double y_ = kDesignPixelsPerTwip;
};
