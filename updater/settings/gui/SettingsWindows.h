#pragma once

class QWidget;
struct Updater;

// Gives the settings dialogs their windows: each form gets its window when it is loaded, and a
// modal display runs until the form is hidden or unloaded.
void installSettingsWindows(Updater& updater, QWidget* parent = nullptr);
