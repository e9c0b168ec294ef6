/*
 * Turns the errors a Reader reports by signal into values and exceptions, so that a failed open
 * reaches the caller as one result. openPort() and reopen() run their setters inside firstError()
 * and then ask isOpen() as well, for an open that failed without reporting anything.
 */
#include "reader_open.h"

#include <velorin/reader.h>

#include <QObject>

namespace velorin::cli {

std::optional<RuntimeError> firstError(Reader &reader, const std::function<void()> &members)
{
    std::optional<RuntimeError> first;
    const QMetaObject::Connection listening =
        QObject::connect(&reader, &Reader::errorOccurred, [&](int number, const QString &text) {
            // A reported error does not stop members(): openPort() still reaches setOpen(true)
            // after a refused setting, and what that reports must not replace the first error.
            if (!first)
                first = RuntimeError(number, text);
        });
    members();
    QObject::disconnect(listening);
    return first;
}

void openPort(Reader &reader, const PortChoice &port, const QString &lineSettings)
{
    if (port.privateMap)
        reader.setPortMap(port.privateMap.get());
    const std::optional<RuntimeError> refused = firstError(reader, [&] {
        if (!lineSettings.isEmpty())
            reader.setLineSettings(lineSettings);
        reader.setPort(port.number);
        reader.setOpen(true);
    });
    if (refused) {
        const RuntimeError shown(refused->number(), namedAsGiven(port, refused->description()));
        if (refused->number() != PortAlreadyOpen)
            throw shown;
        const PortMap map = port.privateMap ? *port.privateMap : PortMap();
        // The holder is looked up in the map the port was chosen from; without an entry the error
        // goes out with no holder.
        const std::optional<PortEntry> entry =
            map.entryFor(QStringLiteral("COM%1").arg(port.number));
        throw PortInUse(shown, entry ? holderOf(*entry) : std::nullopt);
    }
    if (!reader.isOpen())
        raiseError(DeviceUnavailable, QStringLiteral("%1 did not open").arg(port.name));
}

std::optional<RuntimeError> reopen(Reader &reader)
{
    std::optional<RuntimeError> refused = firstError(reader, [&] { reader.setOpen(true); });
    if (!refused && !reader.isOpen())
        refused = RuntimeError(DeviceUnavailable,
                               QStringLiteral("COM%1 did not open").arg(reader.port()));
    return refused;
}

} // namespace velorin::cli
