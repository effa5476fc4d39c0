#pragma once

#include <QString>
#include <cstdint>
#include <optional>

struct Updater;

// The unit was pulled out during a run (the run state has been reset already): tells the user,
// removes the run's temporary files and prepares the temporary folder for the next run.
void ReportUpdateFailed(Updater& updater);

// The texts, by language. Spanish, Portuguese and German have no message box.
QString UpdateFailedStatusText(std::int16_t languageId);
struct UpdateFailedBox {
    QString text;
    QString title;
};
std::optional<UpdateFailedBox> UpdateFailedBoxFor(std::int16_t languageId);
