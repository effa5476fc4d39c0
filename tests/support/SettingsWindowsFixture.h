#pragma once

#include "settings/FrmLanguage.h"
#include "settings/gui/SettingsWindows.h"
#include "support/GuiApp.h"
#include "support/TestPlatform.h"
#include "support/WiredUpdater.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

namespace testing_support {

// A wired updater whose settings windows are the real dialogs, as on a first run.
struct WindowsFixture : ::testing::Test {
    WindowsFixture() : updater((guiApp(), tp.platform())) {
        tp.platform().registry().deleteValue(kTovrinKey, kFirstRunValue);
        installSettingsWindows(updater);
    }
    ~WindowsFixture() override {
        updater.unloadDownloadSettings();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TestPlatform tp;
    WiredUpdater updater;
};

} // namespace testing_support
