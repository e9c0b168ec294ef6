#pragma once

#include <QString>

// The regular-file rule, for every file the library reads, writes or locks in the user's
// folders (the settings file and its lock, the class registry and its lock, property files):
//
// - Only a regular file is opened. A FIFO, a device, a socket or a folder in its place is
//   refused, and found out without ever waiting on it (a FIFO opened for reading in blocking
//   mode would wait for a writer for ever): opens are non-blocking and checked with fstat, lock
//   files are looked at with lstat alone.
// - A symbolic link is followed only where the caller allows it. FollowOwnLinks (the user's own
//   files, which dotfile managers keep as links) follows a link that is yours to a regular file
//   that is yours, in a folder that is yours; a link to another user's file, to a special file
//   or to nothing is refused.
// - "Yours" means owned by the effective user.
namespace velorin {

// "a FIFO", "a character device", "a symbolic link", ... for a file mode (st_mode).
QString fileKindOf(unsigned int mode);

// Why what stands at path, looked at without opening it or following a link, is no regular
// file: "it is a FIFO, not a regular file". Empty when it is one or nothing is there. For files
// that are only ever created or removed whole, such as lock files.
QString notRegularBecause(const QString &path);

// Why path (a link followed) is not yours: "<path> belongs to user 1000, not to you (user 0)".
// Empty when it is, or nothing is there.
QString notYoursBecause(const QString &path);

// A file the library reads or writes, opened only when it is a regular file. Closed when it goes.
class RegularFile
{
public:
    enum Access { Read, CreateOrWrite };
    enum Links { FollowLinks, RefuseLinks, FollowOwnLinks };

    // CreateOrWrite opens for writing, creating a missing file with mode (never through a link:
    // a link's target must exist).
    RegularFile(const QString &path, Access access, Links links, int mode = 0600);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    bool isOpen() const { return m_descriptor >= 0; }
    // The path exists but is refused: no regular file, or a link not followed (see error()).
    bool isSpecial() const { return m_special; }
    // The path does not exist (and was not to be created).
    bool isMissing() const { return m_missing; }
    // Why it is not open: "it is a FIFO, not a regular file", "it is a symbolic link to ...,
    // which belongs to user 1000, not to you (user 0)", or the system's reason.
    QString error() const { return m_error; }

    int descriptor() const { return m_descriptor; }
    // Hands the descriptor over; the caller closes it.
    int release();
    qint64 size() const { return m_size; }
    // The owner of the opened file.
    unsigned int owner() const { return m_owner; }

private:
    void open(const QByteArray &name, int flags, int mode, bool lookThroughLinks);
    void fail(int error);
    void failSpecial(unsigned int mode);
    void refuse(const QString &why);

    int m_descriptor = -1;
    bool m_special = false;
    bool m_missing = false;
    QString m_error;
    qint64 m_size = 0;
    unsigned int m_owner = 0;
};

} // namespace velorin
