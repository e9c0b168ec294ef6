#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace velorin {

// Whether the character device numbered device (a stat's st_rdev) is a terminal, told from
// what the kernel lists under systemRoot (empty: the system's own), without opening the device:
// opening is an action of its own for some devices (any open arms a watchdog). A device with an
// entry in sys/dev/char/MAJOR:MINOR is a terminal when that entry lies in the tty class; one
// without (pseudo-terminal slaves, /dev/pts/N, have none) when a tty driver in proc/tty/drivers
// serves its number. None when neither can be read.
std::optional<bool> isTerminalDevice(dev_t device, const QString &systemRoot = QString());

} // namespace velorin
