// Links as written: an identity is a link's text, not a path to follow.
#include "serial/port_identity_p.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace velorin {

QString linkText(const QString &path)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return length > 0 ? QFile::decodeName(QByteArray(buffer, qsizetype(length))) : QString();
}

QString makeLink(const QString &text, const QString &path)
{
    if (::symlink(QFile::encodeName(text).constData(), QFile::encodeName(path).constData()) == 0)
        return QString();
    return qt_error_string(errno);
}

} // namespace velorin
