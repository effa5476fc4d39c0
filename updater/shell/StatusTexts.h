#pragma once

#include <QStringList>
#include <cstdint>

// The status texts the main window is sized for in a language: the waiting and updating
// texts, the serial number lines (with a long serial number), and the texts of the failures
// and of the completion. The run's own short texts and the server's error text are not here.
QStringList StatusTexts(std::int16_t languageId);
