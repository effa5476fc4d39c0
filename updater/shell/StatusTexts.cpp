/*
 * Gathers one language's status texts from the builders of several modules, so that MainWindow can
 * grow its layout until the label holds them.
 */
#include "shell/StatusTexts.h"

#include "device/Identification.h"
#include "install/CompleteUpdate.h"
#include "install/FailureRecovery.h"
#include "shell/SysTray.h"

QStringList StatusTexts(std::int16_t id) {
    const QString serial = QStringLiteral("TV0123456789");
    QStringList texts = {WaitingStatusText(id),    UpdatingText(id),
                         SerialText(id) + serial,  InfoFileSerialText(id) + serial,
                         NotDetectedText(id),      UpdateFailedStatusText(id),
                         VolumeOpenFailedText(id), DisconnectFailedText(id),
                         EjectByHotplugText(id),   DisconnectUnitText(id)};
    // Builders that share a wording leave one entry, as measuring it twice cannot change the fit.
    texts.removeDuplicates();
    return texts;
}
