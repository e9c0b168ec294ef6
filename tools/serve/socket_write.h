#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace velorin::serve {

// Writes what the connected socket's kernel buffer takes of bytes now, without waiting: the
// number of bytes written (0 when the buffer is full), or -1 when the socket failed, which its
// Qt object then meets and reports on its next write.
qint64 writeWithoutWaiting(qintptr socketDescriptor, QByteArrayView bytes);

} // namespace velorin::serve
