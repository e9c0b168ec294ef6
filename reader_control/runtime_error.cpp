/*
 * Turns an error number into a thrown RuntimeError: raiseError() throws it, and its constructor
 * falls back on standardErrorText() when the description is empty.
 */
#include <velorin/runtime_error.h>

namespace velorin {

QString standardErrorText(qint32 number)
{
    switch (number) {
    case InvalidProcedureCall: return QStringLiteral("Invalid procedure call or argument");
    case Overflow: return QStringLiteral("Overflow");
    case TypeMismatch: return QStringLiteral("Type mismatch");
    case PathFileAccessError: return QStringLiteral("Path/File access error");
    case InvalidFileFormat: return QStringLiteral("Invalid file format");
    case InvalidPropertyValue: return QStringLiteral("Invalid property value");
    case SetNotSupportedAtRuntime: return QStringLiteral("Set not supported at runtime");
    case SetNotPermitted: return QStringLiteral("Set not permitted");
    case CannotCreateObject: return QStringLiteral("ActiveX component can't create object");
    // An unlisted number gives an empty text rather than an error, so its description must come
    // from the caller.
    default: return QString();
    }
}

// m_description must be declared before m_what: members are initialised in declaration order, and
// m_what is built from the description already chosen.
RuntimeError::RuntimeError(qint32 number, const QString &description)
    : m_number(number),
      m_description(description.isEmpty() ? standardErrorText(number) : description),
      m_what(QStringLiteral("%1: %2").arg(number).arg(m_description).toUtf8())
{
}

void raiseError(qint32 number, const QString &description)
{
    throw RuntimeError(number, description);
}

} // namespace velorin
