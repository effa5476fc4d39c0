/*
 * Translates the program's icon kinds into Qt's and runs the box modally, so show() returns only
 * once the box is closed. An empty title falls back to the application's name.
 */
#include "platform/gui/QtMessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>

void QtMessageBoxes::show(const QString& text, const QString& title, platform::MsgIcon icon) {
    QMessageBox::Icon qtIcon = QMessageBox::NoIcon;
    switch (icon) {
    case platform::MsgIcon::Critical:
        qtIcon = QMessageBox::Critical;
        break;
    case platform::MsgIcon::Information:
        qtIcon = QMessageBox::Information;
        break;
    case platform::MsgIcon::Exclamation:
        qtIcon = QMessageBox::Warning;
        break;
    case platform::MsgIcon::None:
        break;
    }
    QMessageBox box(qtIcon, title.isEmpty() ? QCoreApplication::applicationName() : title, text,
                    QMessageBox::Ok);
    // Left to itself, Qt would render text that looks like markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
