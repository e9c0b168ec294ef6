// Who may have written the class registry: its owner and write bits, as the system keeps them.
#include "automation/class_registry_p.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin {

// Judges the path by stat, which follows links, so for a link the target's owner and mode count. A
// failure other than a missing path is itself a reason to refuse.
QString untrustedBecause(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return QString();
        return QStringLiteral("%1 cannot be checked: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to user %2, not to you (user %3)")
            .arg(path)
            .arg(st.st_uid)
            .arg(::geteuid());
    // Either write bit is enough: mode 0664 is reported as writable by its group, 0666 as writable
    // by every user, since the wider bit picks the wording.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 is writable by %2 (mode %3)")
            .arg(path,
                 (st.st_mode & S_IWOTH) ? QStringLiteral("every user")
                                        : QStringLiteral("its group"))
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

} // namespace velorin
