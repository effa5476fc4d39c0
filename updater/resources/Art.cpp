/*
 * Registers the compiled-in pictures once, then builds an icon by matching a picture's name
 * against the file names in the art folder and adding each size found.
 */
#include "resources/Art.h"

#include <QDir>
#include <QRegularExpression>

void initArtResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(art);
        return true;
    }();
    Q_UNUSED(done);
}

QIcon artIcon(const QString& picture) {
    initArtResources();
    QIcon icon;
    if (picture.isEmpty())
        return icon;
    // Anchoring keeps names apart: "tray" matches "tray-16x16.png" but not
    // "tray-waiting-16x16.png".
    const QRegularExpression sized(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(picture.toLower()) + QStringLiteral("-\\d+x\\d+\\.png")));
    const QDir art(QStringLiteral(":/art"));
    for (const QString& file : art.entryList(QDir::Files, QDir::Name)) {
        if (sized.match(file).hasMatch())
            icon.addFile(art.filePath(file));
    }
    return icon;
}
