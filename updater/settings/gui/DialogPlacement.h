#pragma once

class QWidget;

// Where a dialog comes up: centred over its main window while that is on screen (the menu),
// otherwise centred on the screen (the first start, the tray's menu). Called before it shows.
void placeDialog(QWidget* dialog);
