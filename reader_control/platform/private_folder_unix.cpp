// Folders the library creates for the user: mkdir, then chmod, as the umask may take bits away.
#include "platform/private_folder_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin {

// Climbs from path to the nearest ancestor that stat can reach, noting the missing folders, then
// creates them from the top down. One owner check, on that ancestor, comes before anything is
// created. The first error ends the work and is returned as text; folders made before it stay.
QString makePrivateFolder(const QString &path)
{
    QStringList missing;
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat info = {};
    while (::stat(QFile::encodeName(current).constData(), &info) != 0) {
        // Prepending keeps parents first, as mkdir needs: with only /home/u present, /home/u/a/b
        // gives /home/u/a, then /home/u/a/b.
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    // Here info describes current, the existing folder the climb stopped at; its owner matters
    // only when something must be created.
    if (!missing.isEmpty() && info.st_uid != ::geteuid() && info.st_uid != 0)
        return QStringLiteral("cannot create the folder %1 in %2, which belongs to user %3, not to "
                              "you (user %4)")
            .arg(missing.first(), current)
            .arg(info.st_uid)
            .arg(::geteuid());
    for (const QString &folder : std::as_const(missing)) {
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue; // another program made it meanwhile: its mode stays
            return QStringLiteral("cannot create the folder %1: %2")
                .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (::chmod(name.constData(), 0700) != 0)
            return QStringLiteral("cannot make the folder %1 private: %2")
                .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // A file already at path leaves missing empty or meets mkdir with EEXIST, so it is caught only
    // here.
    if (!QFileInfo(path).isDir())
        return QStringLiteral("%1 is not a folder").arg(path);
    return QString();
}

} // namespace velorin
