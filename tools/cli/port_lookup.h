#pragma once

#include <velorin/port_map.h>

#include <QString>

#include <memory>

class QTemporaryDir;

namespace velorin::cli {

// The port a command line names: "COM5", "com5", "5", or a device path.
struct PortChoice
{
    qint16 number = 0;
    QString name;                          // "COM5"; the device path for a private folder
    // A device path that no port of the user's map names gets a ports folder of its own,
    // holding the one entry COM1 -> device, and a map of that folder for the reader to resolve
    // COM1 in; both live as long as the choice.
    std::shared_ptr<QTemporaryDir> privateFolder;
    std::shared_ptr<PortMap> privateMap;
};

// Raises UsageError for a text that names no port, and RuntimeError 8002 for a device path that
// does not exist.
PortChoice choosePort(const QString &argument);

// Whether a port can be opened now, found by opening it exclusively and closing it again, as the
// scan does: the library's own answer, lock file and exclusive terminal included.
enum class PortState { Free, InUse, NoAccess, Missing, Unavailable };
struct PortCheck
{
    PortState state = PortState::Free;
    qint32 error = 0;  // the library's error number when not free
    QString reason;    // and its text
};
PortCheck checkPort(const PortEntry &entry);
// "free", "in use", "no access", "missing", "unavailable".
QString stateName(PortState state);
// The state a failure to open a port says, by the library's error number.
PortState stateOfError(qint32 error);

// The lowest number from 1 to highest that no port of the map holds and no file of its folder
// is named after; 0 when there is none.
qint32 nextFreeNumber(const PortMap &map, qint32 highest);

} // namespace velorin::cli
