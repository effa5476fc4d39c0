#pragma once

#include <QObject>

struct Updater;

// Starting the program while a copy of it runs brings that copy's window forward: the copy
// listens on the session bus, and the new start asks it to show its window before it ends. This
// is the keyboard's way to the window (the desktop's menu or launcher, a shortcut) on every
// desktop, also without a tray.
class RunningCopy : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quillmoor.TovrinUpdater")
public:
    static constexpr const char* kService = "com.quillmoor.TovrinUpdater";

    // Listens for the request while it lives (nothing where there is no session bus).
    explicit RunningCopy(Updater& updater, QObject* parent = nullptr);
    ~RunningCopy() override;

    // Asks a running copy to show its window; false when none answered.
    static bool askToShow();

public slots:
    Q_SCRIPTABLE void Show();

private:
    Updater& updater_;
    bool registered_ = false;
};
