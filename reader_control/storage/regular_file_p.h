#pragma once

#include <QString>

namespace velorin {

// "a FIFO", "a character device", "a symbolic link", ... for a file mode (st_mode).
QString fileKindOf(unsigned int mode);

// A file the library reads or writes, opened only when it is a regular file: never blocking on
// a FIFO or a device, and (when asked) never through a link, so that nothing reaches a file the
// user did not mean. Closed when it goes.
class RegularFile
{
public:
    enum Access { Read, CreateOrWrite };
    enum Links { FollowLinks, RefuseLinks };

    // CreateOrWrite opens for writing, creating a missing file with mode.
    RegularFile(const QString &path, Access access, Links links, int mode = 0600);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    // The path exists but is no regular file (see error()).
    bool isSpecial() const { return m_special; }
    // The path does not exist (and was not to be created).
    bool isMissing() const { return m_missing; }
    // Why it is not open: "it is a FIFO, not a regular file", or the system's reason.
    QString error() const { return m_error; }

    int descriptor() const { return m_descriptor; }
    // Hands the descriptor over; the caller closes it.
    int release();
    qint64 size() const { return m_size; }

private:
    void fail(int error);
    void failSpecial(unsigned int mode);

    int m_descriptor = -1;
    bool m_special = false;
    bool m_missing = false;
    QString m_error;
    qint64 m_size = 0;
};

} // namespace velorin
