/*
 * Gives dialogs their window behaviour, Tab order and a forced mark for tick boxes. The mark is a
 * dynamic property on the widget: setForcedOption() writes it, and the accessibility factory and
 * the interface it creates read it whenever they are asked. The dialog's window flags and an event
 * filter together keep it from staying minimised.
 */
#include "platform/gui/DialogKeyboard.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <algorithm>

namespace {

const char kForcedProperty[] = "tovrinForcedOption";

// Brings a minimised dialog back: the dialog has no minimise of its own, and a modal one out of
// sight would hold the program with nothing to click.
class StayOnScreen : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange) {
            auto* w = static_cast<QWidget*>(watched);
            // The state is put back from the event loop, after this change has been dealt with.
            // With w as the timer's context, the call is dropped if the dialog is destroyed first.
            if (w->isMinimized())
                QTimer::singleShot(0, w, [w] {
                    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
                    w->activateWindow();
                });
        }
        return false;
    }
};

// A tick box as assistive technology reads it, with the forced mark: checked and unavailable.
class ForcedCheckBoxAccessible : public QAccessibleWidget {
public:
    explicit ForcedCheckBoxAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::CheckBox) {}

    // Falls back to the box's own label without its mnemonic mark, so "&Name" is read as "Name".
    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty())
            s = box()->text().remove(QLatin1Char('&'));
        return s;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = box()->checkState() != Qt::Unchecked;
        // The mark overrides the real check state: a forced box reads as checked even while it is
        // unticked.
        if (box()->property(kForcedProperty).toBool()) {
            s.checked = true;
            s.disabled = true;
            s.readOnly = true;
        }
        return s;
    }
    QStringList actionNames() const override {
        return box()->property(kForcedProperty).toBool() ? QStringList()
                                                         : QStringList{toggleAction()};
    }
    void doAction(const QString& name) override {
        if (name != toggleAction())
            QAccessibleWidget::doAction(name);
        else if (!box()->property(kForcedProperty).toBool())
            box()->click();
    }

private:
    QCheckBox* box() const { return static_cast<QCheckBox*>(widget()); }
};

// Tests that the property exists, not that it is true: a box whose mark was taken back keeps this
// interface and reads as an ordinary one. Null leaves other objects to Qt's other factories.
QAccessibleInterface* forcedCheckBoxFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QCheckBox") && object && object->isWidgetType() &&
        object->property(kForcedProperty).isValid())
        return new ForcedCheckBoxAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

// Call it before the dialog is shown, as setWindowFlags() hides a visible widget. The dialog owns
// the filter as its parent.
void makeFixedDialog(QDialog* dialog) {
    dialog->setWindowFlags((dialog->windowFlags() & ~(Qt::WindowMinMaxButtonsHint)) | Qt::Dialog |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog->installEventFilter(new StayOnScreen(dialog));
}

void tabInLayoutOrder(const QList<QWidget*>& widgets) {
    QList<QWidget*> ordered = widgets;
    std::stable_sort(ordered.begin(), ordered.end(), [](const QWidget* a, const QWidget* b) {
        // One row while the tops are within half a height of each other.
        const int row = std::max(1, std::min(a->height(), b->height()) / 2);
        // Heights 20 and 30 give a row of 10: tops at 100 and 108 count as one row and go by x,
        // tops at 100 and 110 are two rows.
        if (std::abs(a->y() - b->y()) >= row)
            return a->y() < b->y();
        return a->x() < b->x();
    });
    for (int i = 1; i < ordered.size(); ++i)
        QWidget::setTabOrder(ordered[i - 1], ordered[i]);
}

void setForcedOption(QWidget* checkBox, bool forced) {
    static const bool installed = [] {
        QAccessible::installFactory(forcedCheckBoxFactory);
        return true;
    }();
    Q_UNUSED(installed);
    const QVariant before = checkBox->property(kForcedProperty);
    // A box never marked has no valid property, so a first call with false still stores it.
    if (before.isValid() && before.toBool() == forced)
        return;
    checkBox->setProperty(kForcedProperty, forced);
    if (QAccessible::isActive()) {
        // The event names the states that changed, not their new values, so it is the same for
        // setting and clearing.
        QAccessible::State changed;
        changed.checked = true;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(checkBox, changed);
        QAccessible::updateAccessibility(&event);
    }
}
