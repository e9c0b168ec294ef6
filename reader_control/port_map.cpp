// Port map. (placeholder until the serial link lands)
#include <velorin/port_map.h>

namespace velorin {

PortMap::PortMap() : m_folder(defaultPortsFolder()) { }
PortMap::PortMap(const QString &portsFolder, bool detectDevices) : m_folder(portsFolder), m_detectDevices(detectDevices) { }
// The list is empty whatever folder was given, so a PortModel filled from it has no rows.
QList<PortEntry> PortMap::entries() const { return {}; }
QString PortMap::devicePathFor(const QString &) const { return QString(); }
QString PortMap::defaultPortsFolder() { return QString(); }
// Passes a default-built map to the other overload, so both give the same text.
QString PortList() { return PortList(PortMap()); }
QString PortList(const PortMap &) { return QString(); }

} // namespace velorin
