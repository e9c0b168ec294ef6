// A property store kept as a JSON file of typed values.
#include "platform/regular_file_p.h"

#include <velorin/file_property_bag.h>
#include <velorin/runtime_error.h>
#include <velorin/typed_json.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace velorin {

namespace {

// 21 properties take a few kilobytes; anything near this is not a property file.
constexpr qint64 kMaxFileBytes = qint64(1024) * 1024;

[[noreturn]] void raiseUnreadable(const QString &path, const QString &reason)
{
    raiseError(PathFileAccessError,
               QStringLiteral("Cannot read the property file %1: %2").arg(path, reason));
}

[[noreturn]] void raiseTooLarge(const QString &path)
{
    raiseError(InvalidFileFormat,
               QStringLiteral("The property file %1 is larger than %2 bytes, far more "
                              "than any property file holds")
                   .arg(path)
                   .arg(kMaxFileBytes));
}

} // namespace

// Replaces the bag's contents with the file's in three stages: a bounded read, parsing, then
// conversion of each value. Failures to open or read raise PathFileAccessError; a file of the
// wrong kind, size or content raises InvalidFileFormat.
void FilePropertyBag::load(const QString &path)
{
    // A FIFO or a device in its place would block the read or never end it.
    RegularFile regular(path, RegularFile::Read, RegularFile::FollowLinks);
    // Asked before isOpen so that a special file is reported as a wrong format, not as an access
    // failure.
    if (regular.isSpecial())
        raiseError(
            InvalidFileFormat,
            QStringLiteral("The property file %1 cannot be read: %2").arg(path, regular.error()));
    if (!regular.isOpen())
        raiseUnreadable(path, regular.error());
    if (regular.size() > kMaxFileBytes)
        raiseTooLarge(path);
    QFile file;
    // Reads through the descriptor already checked, so a file swapped in at the path meanwhile is
    // not the one read. AutoCloseHandle leaves closing it to the QFile.
    if (!file.open(regular.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        raiseUnreadable(path, file.errorString());
    // The file may have grown since it was measured.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    // A failed read can return fewer bytes or none, which would otherwise be reported as bad JSON.
    if (file.error() != QFileDevice::NoError)
        raiseUnreadable(path, file.errorString());
    // The read asks for one byte over the limit: 1048576 bytes pass, while 1048577 show that the
    // file is too large.
    if (bytes.size() > kMaxFileBytes)
        raiseTooLarge(path);

    QJsonParseError parseError;
    const QJsonDocument document = jsonDocumentFromText(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        raiseError(InvalidFileFormat,
                   QStringLiteral("The property file %1 is not valid JSON: %2 at offset %3")
                       .arg(path, parseError.errorString())
                       .arg(parseError.offset));
    // An array can be valid JSON too, but it has no keys to serve as property names.
    if (!document.isObject())
        raiseError(InvalidFileFormat,
                   QStringLiteral("The property file %1 does not hold an object of typed values")
                       .arg(path));

    // Everything is checked before the bag changes, so a bad file leaves it as it was.
    const QJsonObject object = document.object();
    QList<QPair<QString, QVariant>> entries;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QString error;
        // Failure is told by the error text alone, which is why the string starts empty for each
        // value.
        QVariant value = fromTypedJson(it.value(), &error);
        if (!error.isEmpty())
            raiseError(InvalidFileFormat,
                       QStringLiteral("The property file %1 holds a bad value under \"%2\": %3")
                           .arg(path, it.key(), error));
        entries.append({it.key(), value});
    }
    // Properties the file does not name are dropped, not merged with the loaded ones.
    clear();
    for (const auto &entry : std::as_const(entries))
        write(entry.first, entry.second, QVariant());
}

void FilePropertyBag::save(const QString &path) const
{
    QJsonObject object;
    for (const auto &entry : entries())
        object.insert(entry.first, toTypedJson(entry.second));
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);

    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed save leaves
    // the earlier file as it was.
    QSaveFile file(path);
    // The order matters: access is narrowed to the owner before any value is written, and commit
    // is reached only after a full write. When a step fails, the rest are skipped and the
    // temporary file is discarded with the QSaveFile.
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        && file.write(bytes) == bytes.size() && file.commit();
    if (!written)
        raiseError(
            PathFileAccessError,
            QStringLiteral("Cannot write the property file %1: %2").arg(path, file.errorString()));
}

} // namespace velorin
