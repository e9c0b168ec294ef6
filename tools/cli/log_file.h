#pragma once

#include <QByteArray>
#include <QString>

namespace velorin::cli {

// The file --log appends the JSON lines to: a regular file of the user's own, created with mode
// 0600 whatever the umask (what it holds is masked, but it is still the user's business), never
// through a symbolic link. An existing file keeps its mode and what it holds.
class LogFile
{
public:
    // Raises the library's error 75 naming the file and why it cannot be the log: a FIFO, a
    // device or a folder in its place, a symbolic link, another user's file, the system's reason.
    explicit LogFile(const QString &path);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    QString path() const { return m_path; }

    // Appends the line and a line feed; false, with the reason in error(), when it cannot.
    bool append(const QByteArray &line);
    QString error() const { return m_error; }

private:
    QString m_path;
    int m_descriptor = -1;
    QString m_error;
};

} // namespace velorin::cli
