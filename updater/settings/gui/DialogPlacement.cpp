#include "settings/gui/DialogPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void placeDialog(QWidget* dialog) {
    QWidget* owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    QRect area;
    if (owner && owner->isVisible() && !owner->isMinimized()) {
        area = owner->frameGeometry();
    } else {
        // A main window that was never shown stands at 0,0: its screen is all that counts.
        QScreen* screen = owner ? owner->screen() : dialog->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            area = screen->availableGeometry();
    }
    if (area.isValid())
        dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}
