// The configuration file on a POSIX system: opened by the regular-file rule and checked with
// fstat, then read by QSettings through the descriptor, so that what is read is what was checked.
#include "serve_config.h"

#include "platform/regular_file_p.h"

#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

namespace velorin::cli {

ServeConfig readServeConfig(const QString &path, bool required)
{
    ServeConfig config;
    const RegularFile file(path, RegularFile::Read, RegularFile::FollowOwnLinks);
    if (!file.isOpen()) {
        if (file.isMissing()) {
            if (required)
                config.problems.append(QStringLiteral("no configuration file %1").arg(path));
        } else {
            config.problems.append(QStringLiteral("cannot read the configuration file %1: %2")
                                       .arg(path, file.error()));
        }
        return config;
    }
    struct stat info = {};
    if (::fstat(file.descriptor(), &info) != 0 || info.st_uid != ::geteuid()) {
        config.problems.append(
            QStringLiteral("the configuration file %1 belongs to user %2, not to you (user %3)")
                .arg(path)
                .arg(info.st_uid)
                .arg(::geteuid()));
        return config;
    }
    if ((info.st_mode & 022) != 0) {
        config.problems.append(
            QStringLiteral("the configuration file %1 may be written by others (mode %2): "
                           "chmod go-w %1")
                .arg(path)
                .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
        return config;
    }
    QSettings settings(QStringLiteral("/proc/self/fd/%1").arg(file.descriptor()),
                       QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        config.problems.append(
            QStringLiteral("the configuration file %1 is not an INI file").arg(path));
        return config;
    }
    settings.beginGroup(QStringLiteral("serve"));
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys)
        config.values.insert(key, settings.value(key));
    return config;
}

} // namespace velorin::cli
