/*
 * Finds the port a command line means and says how ports stand. choosePort takes the argument,
 * else the default from the environment or the saved setting, and gives back a number and the name
 * to show. A device path outside the user's port map gets a temporary map where it is COM1, and
 * namedAsGiven puts the path back into texts that speak of COM1. checkPort tries an entry by
 * opening it, and stateOfError turns the error number into a state.
 */
#include "port_lookup.h"

#include "command_line.h"

#include <velorin/com_client.h>
#include <velorin/runtime_error.h>
#include <velorin/settings_store.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace velorin::cli {

qint32 portNumberOf(const QString &argument)
{
    bool isNumber = false;
    const qint32 bare = argument.toInt(&isNumber);
    // toInt also takes a sign or blanks around the number, so the digit test keeps +5 from passing
    // as a bare 5. isNumber is tested first, which keeps at(0) off an empty text. The upper bound
    // is what fits the qint16 that choosePort casts to.
    return isNumber && bare >= 1 && bare <= 32767 && argument.at(0).isDigit()
        ? bare
        : PortMap::portNumber(argument);
}

QString defaultPort()
{
    QString fromEnvironment = qEnvironmentVariable("VELORIN_PORT");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const std::optional<QString> saved =
        SettingsStore().load(SettingsStore::controlSection(), QStringLiteral("Port"));
    return saved ? saved->trimmed() : QString();
}

PortChoice choosePort(const QString &given)
{
    const QString argument = given.isEmpty() ? defaultPort() : given;
    if (argument.isEmpty())
        throw UsageError(
            QStringLiteral("missing the port: name it (COM5, 5 or a device path), or "
                           "save one with velorin settings set Port 5, or set VELORIN_PORT"));
    PortChoice choice;
    if (!argument.contains(QLatin1Char('/'))) {
        const qint32 number = portNumberOf(argument);
        if (number == 0)
            throw UsageError(QStringLiteral("\"%1\" is not a port: give COM and a number from 1 to "
                                            "32767 (COM5), the number alone (5), or a device path")
                                 .arg(argument));
        choice.number = qint16(number);
        // The name is rebuilt from the number, so 5 and 05 are both shown as COM5.
        choice.name = QStringLiteral("COM%1").arg(number);
        return choice;
    }

    const QFileInfo device(argument);
    if (!device.exists())
        raiseError(InvalidPortNumber, QStringLiteral("%1: no such device").arg(argument));
    // Links are resolved before comparing, so a path that is a link to the device still finds the
    // entry made for the device itself.
    const QString devicePath = device.canonicalFilePath();
    const QList<PortEntry> entries = PortMap().entries();
    for (const PortEntry &entry : entries) {
        if (entry.deviceExists && entry.devicePath == devicePath) {
            choice.number = qint16(entry.number);
            choice.name = entry.name;
            return choice;
        }
    }
    // The reader opens ports by number only, through a port map; a device outside the user's
    // gets a folder and a map of its own.
    choice.privateFolder = std::make_shared<QTemporaryDir>();
    // The folder is removed when the last copy of the shared pointer goes, so a PortChoice has to
    // be kept for as long as the port is in use.
    if (!choice.privateFolder->isValid()
        || !QFile::link(devicePath, choice.privateFolder->filePath(QStringLiteral("COM1"))))
        raiseError(DeviceUnavailable,
                   QStringLiteral("%1: cannot make a port of it in a temporary "
                                  "folder")
                       .arg(devicePath));
    choice.privateMap = std::make_shared<PortMap>(choice.privateFolder->path(), false);
    choice.number = 1;
    choice.name = devicePath; // COM1 means the user's own COM1 to them
    return choice;
}

QString namedAsGiven(const PortChoice &port, const QString &text)
{
    if (!port.privateFolder)
        return text;
    // Escaped, or a dot in the path would match any character.
    const QString device = QRegularExpression::escape(port.name);
    // The word boundaries leave COM10 alone, and the optional part takes in the path in brackets:
    // COM1 (/dev/rfcomm0) becomes /dev/rfcomm0 once, not twice.
    static const QString pattern = QStringLiteral("\\bCOM1\\b(?: \\(%1\\))?");
    QString shown = text;
    shown.replace(QRegularExpression(pattern.arg(device)), port.name);
    return shown;
}

std::optional<PortHolder> holderOf(const PortEntry &entry)
{
    return entry.deviceExists ? portHolder(entry.devicePath) : std::nullopt;
}

QString holderText(const std::optional<PortHolder> &holder)
{
    if (!holder)
        return QStringLiteral("the system does not say which program holds it (no live process in "
                              "its lock file, and none of yours has it open)");
    const QString program =
        holder->program.isEmpty() ? QStringLiteral("a program") : holder->program;
    return QStringLiteral("held by %1 (process %2, %3)")
        .arg(program, QString::number(holder->processId), holder->source);
}

QJsonObject holderRecord(const PortHolder &holder)
{
    return {{QStringLiteral("pid"), holder.processId},
            {QStringLiteral("program"), holder.program},
            {QStringLiteral("source"), holder.source}};
}

PortCheck checkPort(const PortEntry &entry, const PortMap &map)
{
    if (!entry.deviceExists)
        return {PortState::Missing, InvalidPortNumber, entry.description};
    ComClient port(&map);
    try {
        port.setPortName(entry.name);
        port.setIsOpen(true);
        // Closed again at once, so the check does not keep the port it has just opened; the answer
        // holds for that moment only.
        port.setIsOpen(false);
        return {};
    } catch (const RuntimeError &error) {
        return {stateOfError(error.number()), error.number(), error.description()};
    }
}

PortState stateOfError(qint32 error)
{
    switch (error) {
    case PortAlreadyOpen: return PortState::InUse;
    case PathFileAccessError: return PortState::NoAccess;
    case InvalidPortNumber: return PortState::Missing;
    default: return PortState::Unavailable;
    }
}

QString stateName(PortState state)
{
    switch (state) {
    case PortState::Free: return QStringLiteral("free");
    case PortState::InUse: return QStringLiteral("in use");
    case PortState::NoAccess: return QStringLiteral("no access");
    case PortState::Missing: return QStringLiteral("missing");
    case PortState::Unavailable: return QStringLiteral("unavailable");
    }
    return QString();
}

qint32 nextFreeNumber(const PortMap &map, qint32 highest)
{
    QSet<qint32> taken;
    const QList<PortEntry> entries = map.entries();
    for (const PortEntry &entry : entries)
        taken.insert(entry.number);
    const QDir folder(map.portsFolder());
    for (qint32 n = 1; n <= highest; ++n) {
        // isSymLink is tested too because exists() follows links: a COM3 link whose device is
        // unplugged fails that test, yet its name is taken. With 1 and 2 in the map and such a
        // COM3, the result is 4, provided highest allows it; 0 means that no number up to highest
        // is free.
        const QFileInfo file(folder.filePath(QStringLiteral("COM%1").arg(n)));
        if (!taken.contains(n) && !file.exists() && !file.isSymLink())
            return n;
    }
    return 0;
}

} // namespace velorin::cli
