#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace velorin::serve {

// The status page a technician opens at http://127.0.0.1:8750/: the service's status (as the
// "status" request answers it) as one HTML page without scripts, every value escaped.
QByteArray statusPage(const QJsonObject &status);

} // namespace velorin::serve
