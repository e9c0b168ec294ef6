/*
 * Turns the error state a Reader keeps into exceptions or returned errors, for opening a port and
 * reopening it.
 */
#include "reader_open.h"

#include <velorin/reader.h>

namespace velorin::cli {

RuntimeError errorOf(const Reader &reader)
{
    return RuntimeError(reader.error(), reader.errorString());
}

void openPort(Reader &reader, const PortChoice &port, const QString &lineSettings)
{
    // Set before the port number, which is resolved in this map. The reader gets a bare pointer,
    // so the choice must outlive its use.
    if (port.privateMap)
        reader.setPortMap(port.privateMap.get());
    // Each step only when the one before it succeeded, so the first error is the cause.
    if (!lineSettings.isEmpty())
        reader.setLineSettings(lineSettings);
    if (reader.error() == Reader::NoError)
        reader.setPort(port.number);
    if (reader.error() == Reader::NoError && reader.setOpen(true))
        return;
    const qint32 number = reader.error();
    const QString text = namedAsGiven(port, reader.errorString());
    if (number != PortAlreadyOpen)
        throw RuntimeError(number, text);
    // The holder is looked up in the map used for opening; in the user's map, a private COM1 could
    // be another device.
    const PortMap map = port.privateMap ? *port.privateMap : PortMap();
    const std::optional<PortEntry> entry = map.entryFor(QStringLiteral("COM%1").arg(port.number));
    throw PortInUse(RuntimeError(number, text), entry ? holderOf(*entry) : std::nullopt);
}

std::optional<RuntimeError> reopen(Reader &reader)
{
    if (reader.setOpen(true))
        return std::nullopt;
    return errorOf(reader);
}

} // namespace velorin::cli
