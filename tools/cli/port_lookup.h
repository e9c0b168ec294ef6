#pragma once

#include <velorin/port_holder.h>
#include <velorin/port_map.h>
#include <velorin/runtime_error.h>

#include <QJsonObject>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace velorin::cli {

// The port a command line names: "COM5", "com5", "5", or a device path.
struct PortChoice
{
    qint16 number = 0;
    QString name; // "COM5"; the device path for a private folder
    // The map the reader resolves the number in: the user's, or, for a device path that no port
    // of the user's map names, a ports folder of its own holding the one entry COM1 -> device
    // and a map of it; both live as long as the choice.
    std::shared_ptr<QTemporaryDir> privateFolder;
    std::shared_ptr<PortMap> privateMap;
};

// Raises UsageError for a text that names no port, and RuntimeError 8002 for a device path that
// does not exist. An empty argument means the user's default port: $VELORIN_PORT, else the saved
// setting Port (velorin settings set Port 5); UsageError when there is neither.
PortChoice choosePort(const QString &argument);

// The port to use when the command line names none: $VELORIN_PORT, else the saved setting Port;
// empty when there is neither. The environment wins, as it does for every other choice: it is
// the narrower one (this shell, this script).
QString defaultPort();

// n for "COM5", "com5" or "5" (1 to 32767); 0 for anything else.
qint32 portNumberOf(const QString &argument);

// A library text about the port, with the private folder's "COM1" (and "COM1 (device)") said as
// the device path the user gave, which is the only name the port has for them.
QString namedAsGiven(const PortChoice &port, const QString &text);

// A port that cannot be opened because another program holds it (8005): the library's error, and
// who holds it, where the system says.
class PortInUse : public RuntimeError
{
public:
    PortInUse(const RuntimeError &error, std::optional<PortHolder> holder)
        : RuntimeError(error), m_holder(std::move(holder))
    { }
    const std::optional<PortHolder> &holder() const { return m_holder; }

private:
    std::optional<PortHolder> m_holder;
};

// Who holds the port of entry, where the system says; none for a port that is not in use.
std::optional<PortHolder> holderOf(const PortEntry &entry);
// "velorin (process 4242, lock file /run/lock/LCK..pts_3)", or the words for not knowing.
QString holderText(const std::optional<PortHolder> &holder);
// {"pid":4242,"program":"velorin","source":"/run/lock/LCK..pts_3"}.
QJsonObject holderRecord(const PortHolder &holder);

// Whether a port can be opened now, found by opening it exclusively and closing it again, as the
// scan does: the library's own answer, lock file and exclusive terminal included.
enum class PortState { Free, InUse, NoAccess, Missing, Unavailable };
struct PortCheck
{
    PortState state = PortState::Free;
    qint32 error = 0; // the library's error number when not free
    QString reason;   // and its text
};
PortCheck checkPort(const PortEntry &entry, const PortMap &map);
// "free", "in use", "no access", "missing", "unavailable".
QString stateName(PortState state);
// The state a failure to open a port says, by the library's error number.
PortState stateOfError(qint32 error);

// The lowest number from 1 to highest that no port of the map holds and no file of its folder
// is named after; 0 when there is none.
qint32 nextFreeNumber(const PortMap &map, qint32 highest);

} // namespace velorin::cli
