// Links as written: an identity is a link's text, not a path to follow.
#include "serial/port_identity_p.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velorin {

namespace {

std::optional<DeviceIdentity> identityOf(const struct stat &info, const QString &systemRoot)
{
    if (!S_ISCHR(info.st_mode))
        return std::nullopt;
    DeviceIdentity identity;
    identity.number = info.st_rdev;
    const QString folder =
        QFileInfo(
            QStringLiteral("%1/sys/dev/char/%2").arg(systemRoot, deviceNumberText(info.st_rdev)))
            .canonicalFilePath();
    if (!folder.isEmpty())
        identity.identity = ttyIdentity(folder);
    return identity;
}

} // namespace

QString deviceNumberText(quint64 number)
{
    return QStringLiteral("%1:%2").arg(major(number)).arg(minor(number));
}

std::optional<DeviceIdentity> deviceIdentity(int descriptor, const QString &systemRoot)
{
    struct stat info = {};
    if (::fstat(descriptor, &info) != 0)
        return std::nullopt;
    return identityOf(info, systemRoot);
}

std::optional<DeviceIdentity> deviceIdentity(const QString &path, const QString &systemRoot)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return identityOf(info, systemRoot);
}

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
