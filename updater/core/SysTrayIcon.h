#pragma once

#include <QObject>
#include <QString>
#include <vector>

namespace platform {
class Form;
}

// The notification-area icon as the shell keeps it: the record of the last call, whether the
// icon is there, and the latest calls made, for the tests. The GUI's TrayIcon shows it and hands
// the mouse back as the shell's callback messages.
class SysTrayIcon : public QObject {
    Q_OBJECT
public:
    enum class Message { Add, Modify, Delete }; // NIM_ADD, NIM_MODIFY, NIM_DELETE

    static constexpr int kRecordSize = 88;
    static constexpr int kIconId = 1;
    static constexpr int kFlags = 7;                // NIF_MESSAGE | NIF_ICON | NIF_TIP
    static constexpr int kCallbackMessage = 0x0200; // WM_MOUSEMOVE
    static constexpr int kTipChars = 63;            // 64 bytes with the closing NUL

    static constexpr int WM_LBUTTONDBLCLK = 0x0203;
    static constexpr int WM_RBUTTONUP = 0x0205;

    // NOTIFYICONDATA in its first form; the picture is the resource name of the icon.
    struct Record {
        int cbSize = 0;
        const platform::Form* hWnd = nullptr;
        int uID = 0;
        int uFlags = 0;
        int uCallbackMessage = 0;
        QString hIcon;
        QString szTip;
    };

    struct Call {
        Message message;
        Record record;
        bool result;
    };

    // Shell_NotifyIcon: adding an icon that is there, or changing or deleting one that is not,
    // fails and changes nothing. The tip is cut to what the shell's field holds.
    bool notify(Message message, const Record& record);

    bool added() const { return added_; }
    const QString& picture() const { return shown_.hIcon; }
    const QString& tip() const { return shown_.szTip; }
    // The latest calls, oldest first: at most kCallHistory, so that a program left running for
    // months does not keep every animation frame it ever showed.
    static constexpr std::size_t kCallHistory = 1024;
    const std::vector<Call>& calls() const { return calls_; }
    int count(Message message) const;

    // Whether the desktop has a notification area at all. Without one nothing may disappear
    // into it: the window goes to the taskbar instead (see HideToTray).
    bool available() const { return available_; }
    void setAvailable(bool available) { available_ = available; }

    // The shell's callback: the mouse message the user made on the icon.
    void mouseMessage(int message) { emit mouse(message); }
    // The program asks for its menu at the mouse position.
    void popUpMenu() { emit menuRequested(); }

signals:
    void changed();
    void mouse(int message);
    void menuRequested();

private:
    bool added_ = false;
    bool available_ = true;
    Record shown_;
    std::vector<Call> calls_;
};
