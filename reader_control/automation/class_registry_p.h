#pragma once

#include <QString>
#include <QUuid>

namespace velorin {

// The per-user class registry: an INI-like text file that maps class names to class
// identifiers, and class identifiers to the library that serves them.
//
//   [Velorin.ctlVelorin]
//   CLSID={B5B3B02D-BE03-4402-9471-A78083E53B80}
//
//   [{B5B3B02D-BE03-4402-9471-A78083E53B80}]
//   ProgID=Velorin.ctlVelorin
//   Library=/usr/lib/x86_64-linux-gnu/libvelorin.so.50
//
// Class names match ignoring ASCII case. Writers replace the file atomically under a lock file
// and keep every section they do not own, with its comments and unknown keys, as it stands.
//
// What the file says decides which classes a program creates, so a file, or a folder holding
// it, that another user owns or that others than its owner may write is ignored: lookups and
// writers fail naming it. Writers create the folder for the user alone and the file writable
// by the user alone, whatever the umask. The file, and its lock file, obey the regular-file
// rule (regular_file_p.h): a FIFO or a device there is refused without waiting on it, and a
// link is followed only when it is the user's own, to a file of theirs in a folder of theirs.
class ClassRegistry
{
public:
    explicit ClassRegistry(const QString &fileName) : m_fileName(fileName) { }

    QString fileName() const { return m_fileName; }

    struct Lookup
    {
        enum Outcome { NotRegistered, Found, Broken } outcome = NotRegistered;
        QUuid classId;
        QString library;
        QString problem; // for Broken: what is wrong with the entry or the file
    };
    Lookup find(const QString &progId) const;

    // Enters the class under both its name and its identifier, replacing earlier entries for
    // either. An empty text on success, else one naming the file and the reason.
    QString add(const QUuid &classId, const QString &progId, const QString &library) const;
    // Removes the class's identifier entry, and its name entry when that still names it.
    QString remove(const QUuid &classId, const QString &progId) const;

private:
    QString m_fileName;
};

// The absolute path of the loaded library that holds this code. Empty, with the reason in
// problem, when this code is linked into a program: such a copy has no library to register.
QString ownLibraryPath(QString &problem);

// Why the file or folder at path cannot be trusted as the user's own (another owner, or
// writable by group or others), naming it; empty when it can or does not exist.
QString untrustedBecause(const QString &path);

} // namespace velorin
