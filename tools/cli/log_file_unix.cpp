// The log file on a POSIX system, on the library's regular-file rule.
#include "log_file.h"

#include "platform/regular_file_p.h"

#include <velorin/runtime_error.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin::cli {

namespace {

[[noreturn]] void refuse(const QString &path, const QString &why)
{
    raiseError(PathFileAccessError, QStringLiteral("cannot write the log %1: %2").arg(path, why));
}

QString osReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

LogFile::LogFile(const QString &path) : m_path(path)
{
    struct stat before = {};
    const bool existed = ::lstat(QFile::encodeName(path).constData(), &before) == 0;
    // A device or a FIFO is refused before any open: opening one for writing is already
    // something to whoever reads it (a FIFO's reader, a terminal, a tape).
    if (const QString why = notRegularBecause(path); existed && !why.isEmpty())
        refuse(path, why);
    // Opened without following a link, non-blocking, and only when it is a regular file (what
    // was looked at may have been swapped since).
    RegularFile file(path, RegularFile::CreateOrWrite, RegularFile::RefuseLinks, 0600);
    if (!file.isOpen())
        refuse(path, file.error());
    if (file.owner() != ::geteuid())
        refuse(path,
               QStringLiteral("it belongs to user %1, not to you (user %2)")
                   .arg(file.owner())
                   .arg(::geteuid()));
    const int descriptor = file.descriptor();
    // Every line goes to the end, also when another program appends to the file meanwhile.
    if (::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_APPEND) != 0)
        refuse(path, osReason(errno));
    // The umask may have taken bits from the mode it was created with, but never adds any:
    // 0600 is set outright. The file is ours (above), whoever created it meanwhile.
    if (!existed && ::fchmod(descriptor, 0600) != 0)
        refuse(path, osReason(errno));
    m_descriptor = file.release();
}

LogFile::~LogFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool LogFile::append(const QByteArray &line)
{
    const QByteArray bytes = line + '\n';
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(m_descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_error = written < 0 ? osReason(errno) : QStringLiteral("nothing could be written");
            return false;
        }
        done += written;
    }
    return true;
}

} // namespace velorin::cli
