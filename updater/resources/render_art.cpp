// Renders one of the program's SVG pictures to a PNG of the given size.
//   render_art <picture.svg> <out.png> <width>x<height>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv); // fonts for the banner's text
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 4) {
        err << "usage: render_art <picture.svg> <out.png> <width>x<height>\n";
        return 2;
    }
    // "64x32" gives 64 and 32; a missing or non-numeric part becomes 0, which the check below
    // refuses.
    const QStringList size = args[3].split(QLatin1Char('x'));
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    QSvgRenderer svg(args[1]);
    if (!svg.isValid() || width <= 0 || height <= 0) {
        err << "render_art: cannot render " << args[1] << " at " << args[3] << "\n";
        return 1;
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, so without this fill the areas the picture leaves
    // bare would hold garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The picture is stretched to the whole rectangle, so a size of other proportions distorts it.
    svg.render(&painter, QRectF(0, 0, width, height));
    // Painting has to end before the image is saved.
    painter.end();
    if (!image.save(args[2], "PNG")) {
        err << "render_art: cannot write " << args[2] << "\n";
        return 1;
    }
    return 0;
}
