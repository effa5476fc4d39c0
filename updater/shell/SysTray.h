#pragma once

#include "core/SysTrayIcon.h"

#include <QString>

struct Updater;

// The tray icon's two states and its animation, as frmMain's methods.
void SysTrayWait(Updater& updater);     // waiting for the unit: still icon, window hidden
void SysTrayUpdating(Updater& updater); // a run is under way: blinking icon, window shown
void tmrSysTrayAnim_Timer(Updater& updater);
// The shell's callback message with the mouse message in lParam.
void SysTrayMouseMove(Updater& updater, int lParam);
// The icon leaves the notification area (the main window's unload).
void SysTrayRemove(Updater& updater);

// Where the window goes when it leaves the screen: into the tray, or, on a desktop without
// one, minimised to the taskbar so that it can always be found again.
void HideToTray(Updater& updater);

// The texts of the tray's states.
QString WaitingStatusText(int languageId);
QString WaitingTipText(int languageId);
QString UpdatingText(int languageId);
QString AnimationTipText(int languageId);
