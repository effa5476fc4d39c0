#pragma once

struct Updater;

// The tray icon's two states.
void SysTrayWait(Updater& updater);     // waiting for the unit: still icon, window hidden
void SysTrayUpdating(Updater& updater); // a run is under way: blinking icon, window shown
