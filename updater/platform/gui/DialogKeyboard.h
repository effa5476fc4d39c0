#pragma once

#include <QList>

class QDialog;
class QWidget;

// What every fixed dialog of the program has: a title bar without minimise and maximise (a
// window manager that offers minimise anyway gets the dialog straight back, so a modal dialog
// cannot vanish), and a Tab order that follows the layout, row by row, left to right.
void makeFixedDialog(QDialog* dialog);
void tabInLayoutOrder(const QList<QWidget*>& widgets);

// Marks a tick box as one the user cannot change (the language's forced region): drawn and read
// by assistive technology as checked and unavailable, though it still takes clicks for the form
// to answer. Installs the accessibility factory that reads the mark on first use.
void setForcedOption(QWidget* checkBox, bool forced);
