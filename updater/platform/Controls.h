#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

namespace platform {

// The state of a form's controls, kept apart from any widget: the updater's procedures read
// and write these, the tests look at them, and the windows of the GUI show them.
// Every change emits changed().
class Control : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool visible() const { return visible_; }
    void setVisible(bool v);
    bool enabled() const { return enabled_; }
    void setEnabled(bool v);

signals:
    void changed();

private:
    bool visible_ = true;
    bool enabled_ = true;
};

class Label : public Control {
    Q_OBJECT
public:
    enum class Alignment { Left, Right, Centre };
    explicit Label(QString caption = {}) : caption_(std::move(caption)) {}
    const QString& caption() const { return caption_; }
    void setCaption(const QString& c);
    int fontSize() const { return fontSize_; }
    void setFontSize(int points);
    Alignment alignment() const { return alignment_; }
    void setAlignment(Alignment a);

private:
    QString caption_;
    int fontSize_ = 8;
    Alignment alignment_ = Alignment::Left;
};

class ProgressBar : public Control {
    Q_OBJECT
public:
    int value() const { return value_; }
    // Outside min..max the value is refused with "Invalid property value" (380), as the common
    // controls' bar refuses it.
    void setValue(int v);
    int minimum() const { return 0; }
    int maximum() const { return 100; }
    // Colours as 0x00BBGGRR; -1 is the system's default.
    std::int64_t barColour() const { return barColour_; }
    std::int64_t backColour() const { return backColour_; }
    void setColours(std::int64_t bar, std::int64_t back);
    // The latest values the bar has taken, in order (the tests read the run's steps from it); at
    // most kHistory, so that a program left running does not keep every value of every run.
    static constexpr std::size_t kHistory = 1024;
    const std::vector<int>& history() const { return history_; }

private:
    int value_ = 0;
    std::int64_t barColour_ = -1;
    std::int64_t backColour_ = -1;
    std::vector<int> history_;
};

// A tick box with a third, greyed state: 0 clear, 1 ticked, 2 greyed.
class CheckBox : public Control {
    Q_OBJECT
public:
    const QString& caption() const { return caption_; }
    void setCaption(const QString& c);
    int value() const { return value_; }
    void setValue(int v);
    // A user's click: toggles between clear and ticked (greyed becomes clear), then clicked().
    void click();

signals:
    void clicked();

private:
    QString caption_;
    int value_ = 0;
};

class MenuItem : public Control {
    Q_OBJECT
public:
    explicit MenuItem(QString caption = {}, QString shortcut = {})
        : caption_(std::move(caption)), shortcut_(std::move(shortcut)) {}
    const QString& caption() const { return caption_; }
    void setCaption(const QString& c);
    const QString& shortcut() const { return shortcut_; }
    bool checked() const { return checked_; }
    void setChecked(bool c);
    // The user chose the item.
    void click() { emit clicked(); }

signals:
    void clicked();

private:
    QString caption_;
    QString shortcut_;
    bool checked_ = false;
};

// An image control: which picture it shows (a resource name) and whether it is visible.
class Image : public Control {
    Q_OBJECT
public:
    explicit Image(QString picture = {}) : picture_(std::move(picture)) {}
    const QString& picture() const { return picture_; }

private:
    QString picture_;
};

// A form: caption, visibility, window state and focus. The GUI's window follows it and reports
// what the user does to it.
class Form : public Control {
    Q_OBJECT
public:
    enum class WindowState { Normal, Minimized, Maximized };
    explicit Form(QString caption = {}) : caption_(std::move(caption)) { setVisible(false); }
    const QString& caption() const { return caption_; }
    void setCaption(const QString& c);
    WindowState windowState() const { return state_; }
    void setWindowState(WindowState s);
    bool hasFocus() const { return focus_; }
    void setFocus(); // gives the window the input focus
    void show() { setVisible(true); }
    void hide() { setVisible(false); }

    // The window's icons as WM_SETICON hands them over: a picture (a resource name) at a size
    // in pixels; the large one for task switching, the small one for the title bar.
    struct Icon {
        QString picture;
        int size = 0;
    };
    const Icon& bigIcon() const { return bigIcon_; }
    const Icon& smallIcon() const { return smallIcon_; }
    void setIcon(bool big, const Icon& icon);
    // The window that owns this one; null for a top-level window.
    Form* owner() const { return owner_; }
    void setOwner(Form* owner) { owner_ = owner; }

signals:
    void focusRequested();

private:
    QString caption_;
    WindowState state_ = WindowState::Normal;
    bool focus_ = false;
    Icon bigIcon_;
    Icon smallIcon_;
    Form* owner_ = nullptr;
};

} // namespace platform
