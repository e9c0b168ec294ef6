#pragma once

#include <QtGlobal>

#include <optional>

namespace velorin::serve {

// How many bytes of a connected TCP socket's incoming stream the process has read from the
// system so far (received in order, less what still waits in the socket's queue); nullopt when
// the system does not say.
std::optional<quint64> tcpBytesRead(qintptr socketDescriptor);

} // namespace velorin::serve
