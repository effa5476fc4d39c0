/*
 * Wraps the updater's formLoaded and showModal hooks so that the two settings forms get Qt
 * windows, while other forms pass on to the hooks that were set before. Both lambdas share a table
 * from form to window, so a form has to go through formLoaded before showModal can find its
 * window.
 */
#include "settings/gui/SettingsWindows.h"

#include "core/Updater.h"
#include "core/frmDownloadSettings.h"
#include "settings/FrmLanguage.h"
#include "settings/gui/DownloadSettingsDialog.h"
#include "settings/gui/LanguageDialog.h"

#include <QEventLoop>
#include <QHash>
#include <QPointer>
#include <memory>

void installSettingsWindows(Updater& updater, QWidget* parent) {
    using Windows = QHash<const platform::Form*, QPointer<QWidget>>;
    auto windows = std::make_shared<Windows>();
    auto previousLoaded = updater.formLoaded;
    auto previousModal = updater.showModal;

    updater.formLoaded = [&updater, parent, windows, previousLoaded](platform::Form& form) {
        QWidget* window = nullptr;
        if (auto* settings = dynamic_cast<frmDownloadSettings*>(&form))
            window = new DownloadSettingsDialog(updater, *settings, parent);
        else if (auto* language = dynamic_cast<FrmLanguage*>(&form))
            window = new LanguageDialog(*language, parent);
        if (!window) {
            if (previousLoaded)
                previousLoaded(form);
            return;
        }
        windows->insert(&form, window);
        // The address serves only as a key, as the form is already being destroyed.
        QObject::connect(&form, &QObject::destroyed, window,
                         [windows, key = &form] { windows->remove(key); });
    };

    updater.showModal = [windows, previousModal](platform::Form& form) {
        QPointer<QWidget> window = windows->value(&form);
        if (!window) {
            if (previousModal)
                previousModal(form);
            return;
        }
        QPointer<platform::Form> alive(&form);
        QEventLoop loop;
        QObject::connect(&form, &platform::Control::changed, &loop, [&] {
            if (!alive || !alive->visible())
                loop.quit();
        });
        QObject::connect(&form, &QObject::destroyed, &loop, &QEventLoop::quit);
        // Set before the window shows, since Qt does not apply a new modality to a visible window.
        window->setWindowModality(Qt::ApplicationModal);
        form.show();
        // Showing may already have led to the form being hidden or destroyed. A quit() before
        // exec() is lost, so the loop would then never end.
        if (alive && alive->visible())
            loop.exec();
        if (window) {
            window->hide();
            window->setWindowModality(Qt::NonModal);
        }
    };
}
