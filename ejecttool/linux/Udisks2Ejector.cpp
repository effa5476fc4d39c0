/*
 * Turns an eject request for a device node into blocking D-Bus calls to udisks2 on the system bus.
 * Eject() takes the disks and partitions below the node from the sysfs tree, unmounts what is
 * mounted and collects the drives behind them, then powers those drives off or ejects their
 * medium. A reply that is a real failure ends the run, and its error name is translated to a
 * CONFIGRET. The class records no progress, so a repeated request starts from the beginning.
 */
#include "Udisks2Ejector.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace kerrow {

namespace {
const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Unmounting and powering off wait for the device to write back what it holds.
constexpr int kCallTimeoutMs = 120000;

QDBusMessage Call(const QString& object, const QString& interface, const QString& method,
                  const QVariantList& arguments, int timeoutMs = kCallTimeoutMs) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, object, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::systemBus().call(message, QDBus::Block, timeoutMs);
}

// Errors that mean the object lacks the interface or property, rather than a failure.
bool IsAbsent(const QDBusMessage& reply) {
    static const QStringList absent = {
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
        QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
    };
    // Some services name these after their own interface ("<interface>.UnknownProperty").
    const QString name = reply.errorName();
    return absent.contains(name) || name.endsWith(QLatin1String(".UnknownProperty")) ||
           name.endsWith(QLatin1String(".UnknownInterface"));
}

// A property, or the error reply that stood in its way.
std::optional<QVariant> Property(const QString& object, const QString& interface,
                                 const QString& name, QDBusMessage* error) {
    const QDBusMessage reply =
        Call(object, kProperties, QStringLiteral("Get"), {interface, name}, 25000);
    // A normal reply without arguments also counts as no value. It has no error name, so
    // IsAbsent() does not match it and callers treat it as a failure.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = reply;
        return std::nullopt;
    }
    // Properties.Get wraps its value in a D-Bus variant, which is opened here to give callers the
    // plain value.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// MountPoints is an array of byte arrays, which QtDBus hands over undecoded as a QDBusArgument.
// Such a value has to be read element by element; one that arrives already decoded is only checked
// for being an empty list.
bool HasMountPoints(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>())
        return !value.toList().isEmpty();
    const QDBusArgument argument = value.value<QDBusArgument>();
    int count = 0;
    argument.beginArray();
    while (!argument.atEnd()) {
        QByteArray mountPoint;
        // Extracting the element is what moves the argument forward; without it atEnd() would not
        // turn true.
        argument >> mountPoint;
        ++count;
    }
    argument.endArray();
    return count > 0;
}

EjectOutcome Refused(const QDBusMessage& reply, const QString& object) {
    EjectOutcome outcome;
    outcome.result = Udisks2Ejector::ResultForError(reply.errorName(), &outcome.vetoType);
    outcome.vetoName = object.toStdString();
    return outcome;
}
} // namespace

QString Udisks2Ejector::BlockObjectPath(const std::string& deviceName) {
    QString path = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
    for (unsigned char c : deviceName) {
        // Other bytes become an underscore and two lowercase hex digits: "dm-0" gives "dm_2d0",
        // since '-' is 0x2d. The unsigned char keeps bytes above 0x7f from turning negative.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            path += QLatin1Char(static_cast<char>(c));
        else
            path += QStringLiteral("_%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return path;
}

CONFIGRET Udisks2Ejector::ResultForError(const QString& errorName, PNP_VETO_TYPE* vetoType) {
    if (errorName == QLatin1String("org.freedesktop.UDisks2.Error.DeviceBusy")) {
        *vetoType = PNP_VetoOutstandingOpen;
        return CR_REMOVE_VETOED;
    }
    // A prefix match, as udisks2 also has longer names that begin this way, such as
    // NotAuthorizedCanObtain.
    if (errorName.startsWith(QLatin1String("org.freedesktop.UDisks2.Error.NotAuthorized")))
        return CR_ACCESS_DENIED;
    if (errorName == QLatin1String("org.freedesktop.UDisks2.Error.NotSupported"))
        return CR_CALL_NOT_IMPLEMENTED;
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
        return CR_DEVICE_NOT_THERE;
    // After NoReply or Timeout the request may still have been carried out; the result tells only
    // that the conversation failed.
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return CR_REMOTE_COMM_FAILURE;
    return CR_FAILURE;
}

bool Udisks2Ejector::ServiceAnswers() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    // Ping starts the service when the bus can activate it.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/UDisks2"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    return bus.call(ping, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

EjectOutcome Udisks2Ejector::Eject(const std::string& rel) {
    EjectOutcome outcome;
    if (!QDBusConnection::systemBus().isConnected()) {
        outcome.result = CR_REMOTE_COMM_FAILURE;
        return outcome;
    }
    // The list has parents first, so the backward walk below handles sdb, sdb1, sdb2 as sdb2,
    // sdb1, sdb.
    const std::vector<SysfsTree::BlockDevice> devices = tree_.BlockDevicesBelow(rel);
    QStringList drives;
    // Partitions come off before their disk.
    for (auto device = devices.rbegin(); device != devices.rend(); ++device) {
        const QString object = BlockObjectPath(device->name);
        QDBusMessage error;
        // A block device without a filesystem, such as a partitioned disk, has no MountPoints.
        // That absence is passed over, while other errors stop the eject before any drive is
        // powered off or ejected.
        if (const auto mountPoints =
                Property(object, kFilesystem, QStringLiteral("MountPoints"), &error)) {
            if (HasMountPoints(*mountPoints)) {
                const QDBusMessage reply = Call(object, kFilesystem, QStringLiteral("Unmount"),
                                                {QVariant::fromValue(QVariantMap())});
                // NotMounted is accepted because the filesystem may have been unmounted between
                // the property read and this call. After another error, filesystems unmounted
                // earlier in the loop stay unmounted.
                if (reply.type() != QDBusMessage::ReplyMessage &&
                    reply.errorName() != QLatin1String("org.freedesktop.UDisks2.Error.NotMounted"))
                    return Refused(reply, object);
            }
        } else if (!IsAbsent(error)) {
            return Refused(error, object);
        }
        if (const auto drive = Property(object, kBlock, QStringLiteral("Drive"), &error)) {
            // udisks2 gives "/" for a block device with no drive behind it. A disk and its
            // partitions can report the same drive, so a path is taken once; prepending undoes the
            // backward walk and leaves the drives in tree order.
            const QString path = drive->value<QDBusObjectPath>().path();
            if (!path.isEmpty() && path != QLatin1String("/") && !drives.contains(path))
                drives.prepend(path);
        } else if (!IsAbsent(error)) {
            return Refused(error, object);
        }
    }
    if (drives.isEmpty()) {
        outcome.result = CR_DEVICE_NOT_THERE;
        return outcome;
    }
    for (const QString& drive : drives) {
        QDBusMessage error;
        // If CanPowerOff cannot be read, its error is dropped and the drive is asked to eject its
        // medium instead.
        const bool canPowerOff =
            Property(drive, kDrive, QStringLiteral("CanPowerOff"), &error).value_or(false).toBool();
        const QDBusMessage reply =
            Call(drive, kDrive, canPowerOff ? QStringLiteral("PowerOff") : QStringLiteral("Eject"),
                 {QVariant::fromValue(QVariantMap())});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return Refused(reply, drive);
        // Powering off takes every drive of the device with it.
        if (canPowerOff)
            break;
    }
    return outcome;
}

} // namespace kerrow
