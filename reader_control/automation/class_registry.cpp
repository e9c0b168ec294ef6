/*
 * Looks up, enters and removes a class in a text registry where a name section leads to an
 * identifier section, and that one to a library. Lookups and writers alike test who could have
 * written the file before parsing it into a Document. A lookup then follows name, identifier and
 * library in turn, while a writer hands an edit to rewrite, which applies it under a lock and
 * swaps the new text in. The helpers report failure as a text, so an empty text means success.
 */
#include "automation/class_registry_p.h"

#include "automation/ascii_case_p.h"
#include "platform/private_folder_p.h"
#include "platform/regular_file_p.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStringList>

#include <functional>

namespace velorin {

namespace {

const QString kClassIdKey = QStringLiteral("CLSID");
const QString kProgIdKey = QStringLiteral("ProgID");
const QString kLibraryKey = QStringLiteral("Library");

// A section keeps its lines as read (header first) so that rewriting the file leaves it intact.
struct Section
{
    QString name;
    QStringList lines;

    // The first line with a matching key wins. The split is at the first equals sign, so
    // Library=/opt/a=b/x.so yields /opt/a=b/x.so, and a line that begins with the sign has no key
    // and is passed over. An absent key and a key with nothing after it both give an empty text.
    QString value(const QString &key) const
    {
        // Index 0 is the header, which could itself contain an equals sign.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString line = lines.at(i).trimmed();
            if (line.startsWith(u';') || line.startsWith(u'#'))
                continue;
            const qsizetype eq = line.indexOf(u'=');
            if (eq > 0 && equalIgnoringAsciiCase(line.left(eq).trimmed(), key))
                return line.mid(eq + 1).trimmed();
        }
        return QString();
    }
    // Compares parsed identifiers, so the case of the hex digits does not matter. A section name
    // that is no identifier parses to the null QUuid.
    bool isClass(const QUuid &classId) const { return QUuid::fromString(name) == classId; }
};

// The whole file in order: each line lands in the preamble or in one section, so text() can write
// back even what parse() gave no meaning to.
struct Document
{
    QStringList preamble;
    QList<Section> sections;

    static Document parse(const QString &text)
    {
        Document doc;
        for (QString line : text.split(u'\n')) {
            if (line.endsWith(u'\r'))
                line.chop(1);
            // Only the header test uses the trimmed line. The section stores the untrimmed one, so
            // "[ Foo ]" is named Foo yet keeps its spaces when written back.
            const QString trimmed = line.trimmed();
            if (trimmed.size() >= 2 && trimmed.startsWith(u'[') && trimmed.endsWith(u']'))
                doc.sections.append({trimmed.mid(1, trimmed.size() - 2).trimmed(), {line}});
            else if (doc.sections.isEmpty())
                doc.preamble.append(line);
            else
                doc.sections.last().lines.append(line);
        }
        return doc;
    }

    QString text() const
    {
        QStringList all = preamble;
        for (const Section &s : sections)
            all += s.lines;
        // Splitting text that ends in a newline yields an empty last line; without this trim each
        // rewrite would leave one more blank line at the end of the file.
        while (!all.isEmpty() && all.last().trimmed().isEmpty())
            all.removeLast();
        return all.isEmpty() ? QString() : all.join(u'\n') + u'\n';
    }

    // The result points into sections, so it holds only until they change.
    const Section *find(const std::function<bool(const Section &)> &match) const
    {
        for (const Section &s : sections)
            if (match(s))
                return &s;
        return nullptr;
    }

    // Puts replacement where the first matching section stood (or at the end) and drops the
    // other matches.
    void replace(const std::function<bool(const Section &)> &match, const Section &replacement)
    {
        bool placed = false;
        // After a removal the next section slides into index i, so i must not advance. With
        // sections A, X, B, X and X matching, index 1 is overwritten and index 3 removed, leaving
        // A, the replacement, B.
        for (qsizetype i = 0; i < sections.size();) {
            if (!match(sections.at(i))) {
                ++i;
            } else if (!placed) {
                sections[i++] = replacement;
                placed = true;
            } else {
                sections.removeAt(i);
            }
        }
        if (!placed)
            sections.append(replacement);
    }

    void removeAll(const std::function<bool(const Section &)> &match) { sections.removeIf(match); }
};

QString classIdText(const QUuid &id) { return id.toString(QUuid::WithBraces).toUpper(); }

// Why the registry must be ignored: someone other than the user may have written it, or may
// replace it, so what it names is not the user's choice.
QString trustProblem(const QString &fileName)
{
    // A path that does not exist raises no objection, so before the first registration only the
    // folder can fail here.
    for (const QString &path : {QFileInfo(fileName).absolutePath(), fileName}) {
        if (const QString why = untrustedBecause(path); !why.isEmpty())
            return QStringLiteral("the class registry %1 is ignored, as %2; the registry and its "
                                  "folder must be yours and writable by you alone")
                .arg(fileName, why);
    }
    return QString();
}

// Reads the file; a missing file is an empty registry. A special file or a link that is not the
// user's own is refused without waiting on it (regular_file_p.h).
QString readDocument(const QString &fileName, Document &doc)
{
    RegularFile regular(fileName, RegularFile::Read, RegularFile::FollowOwnLinks);
    if (regular.isMissing())
        return QString();
    QFile file;
    // QFile takes over the descriptor that is already open instead of opening the path a second
    // time, and AutoCloseHandle makes it close that descriptor.
    if (!regular.isOpen()
        || !file.open(regular.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return QStringLiteral("cannot read %1: %2")
            .arg(fileName, regular.isOpen() ? file.errorString() : regular.error());
    doc = Document::parse(QString::fromUtf8(file.readAll()));
    return QString();
}

// Read, change and replace the file while holding its lock, so that two programs registering
// at once do not lose each other's entries.
QString rewrite(const QString &fileName, const std::function<void(Document &)> &change)
{
    if (QString problem = makePrivateFolder(QFileInfo(fileName).absolutePath()); !problem.isEmpty())
        return problem;
    // Must come before the read: the rewrite carries over sections it does not own, so entries
    // written by someone else would otherwise end up in a file that passes this test.
    if (QString problem = trustProblem(fileName); !problem.isEmpty())
        return problem;
    // QLockFile reads a lock file it finds, and would wait for ever on a FIFO.
    const QString lockFile = fileName + QStringLiteral(".lock");
    if (QString problem = notRegularBecause(lockFile); !problem.isEmpty())
        return QStringLiteral("cannot lock %1: its lock file %2 is refused, as %3")
            .arg(fileName, lockFile, problem);
    // Held until the function returns, after the commit. The read has to stay below it, or an
    // entry committed by another program in between would be overwritten. Waiting ends after 5000
    // milliseconds.
    QLockFile lock(lockFile);
    if (!lock.tryLock(5000))
        return QStringLiteral("cannot lock %1: %2")
            .arg(fileName,
                 lock.error() == QLockFile::LockFailedError
                     ? QStringLiteral("another program holds its lock")
                     : QStringLiteral("the lock file cannot be created"));
    Document doc;
    if (QString problem = readDocument(fileName, doc); !problem.isEmpty())
        return problem;
    change(doc);
    // QSaveFile writes to a temporary file, so a failure at any step before the commit leaves the
    // old registry in place. The permissions are narrowed before the commit, so the new file does
    // not appear under its name with wider ones: 0664 becomes 0644.
    QSaveFile file(fileName);
    // Written by the user alone, or the next lookup would ignore it (a umask of 002 is common).
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(file.permissions() & ~(QFile::WriteGroup | QFile::WriteOther))
        || file.write(doc.text().toUtf8()) < 0 || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
    return QString();
}

bool fitsOnOneLine(const QString &value)
{
    return !value.isEmpty() && value == value.trimmed() && !value.contains(u'\n')
        && !value.contains(u'\r');
}

} // namespace

// Takes no lock, since writers replace the file as a whole and a reader gets either the old text
// or the new one.
ClassRegistry::Lookup ClassRegistry::find(const QString &progId) const
{
    Lookup result;
    Document doc;
    QString problem = trustProblem(m_fileName);
    if (problem.isEmpty())
        problem = readDocument(m_fileName, doc);
    if (!problem.isEmpty()) {
        result.outcome = Lookup::Broken;
        result.problem = problem;
        return result;
    }
    const Section *name =
        doc.find([&](const Section &s) { return equalIgnoringAsciiCase(s.name, progId); });
    if (!name)
        return result;

    // The name exists from here on, so each early return below reports a damaged entry; only the
    // last step turns the outcome into Found.
    result.outcome = Lookup::Broken;
    result.classId = QUuid::fromString(name->value(kClassIdKey));
    // A null identifier has to stop here, because isClass would match it with the first section
    // whose name is no identifier.
    if (result.classId.isNull()) {
        result.problem =
            QStringLiteral("its entry in %1 names no valid class identifier").arg(m_fileName);
        return result;
    }
    const Section *cls = doc.find([&](const Section &s) { return s.isClass(result.classId); });
    if (!cls) {
        result.problem = QStringLiteral("its class identifier %1 has no entry in %2")
                             .arg(classIdText(result.classId), m_fileName);
        return result;
    }
    // Returned as written; whether a file exists at that path is not tested.
    result.library = cls->value(kLibraryKey);
    if (result.library.isEmpty()) {
        result.problem = QStringLiteral("the entry of %1 in %2 names no library")
                             .arg(classIdText(result.classId), m_fileName);
        return result;
    }
    result.outcome = Lookup::Found;
    return result;
}

QString ClassRegistry::add(const QUuid &classId, const QString &progId,
                           const QString &library) const
{
    // A value that the line format cannot hold would come back changed, or split into keys.
    if (!fitsOnOneLine(progId) || progId.contains(u'[') || progId.contains(u']'))
        return QStringLiteral("the class name \"%1\" cannot be entered in %2")
            .arg(progId, m_fileName);
    if (!fitsOnOneLine(library))
        return QStringLiteral("the library path \"%1\" cannot be entered in %2")
            .arg(library, m_fileName);

    const QString id = classIdText(classId);
    // The empty last line sets the section apart from the one after it; at the end of the file
    // text() drops it.
    const Section nameSection{progId, {u'[' + progId + u']', kClassIdKey + u'=' + id, QString()}};
    const Section classSection{
        id,
        {u'[' + id + u']', kProgIdKey + u'=' + progId, kLibraryKey + u'=' + library, QString()}};
    // The lambdas borrow the arguments and sections by reference, which holds because rewrite runs
    // the edit before it returns.
    return rewrite(m_fileName, [&](Document &doc) {
        doc.replace([&](const Section &s) { return equalIgnoringAsciiCase(s.name, progId); },
                    nameSection);
        doc.replace([&](const Section &s) { return s.isClass(classId); }, classSection);
    });
}

QString ClassRegistry::remove(const QUuid &classId, const QString &progId) const
{
    // With no registry there is nothing to remove, and going on would create the folder and an
    // empty file.
    if (!QFileInfo::exists(m_fileName))
        return QString();
    return rewrite(m_fileName, [&](Document &doc) {
        doc.removeAll([&](const Section &s) { return s.isClass(classId); });
        doc.removeAll([&](const Section &s) {
            return equalIgnoringAsciiCase(s.name, progId)
                && QUuid::fromString(s.value(kClassIdKey)) == classId;
        });
    });
}

} // namespace velorin
