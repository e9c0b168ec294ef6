#pragma once

#include <QByteArray>

namespace velorin::serve {

// A whole HTTP/1.1 response that closes the connection: status line, headers and body. Nothing
// it answers may be framed, sniffed or kept by a browser: the pages carry no script and the
// service's state is always read fresh.
QByteArray httpResponse(int status, const QByteArray &contentType, const QByteArray &body);

} // namespace velorin::serve
