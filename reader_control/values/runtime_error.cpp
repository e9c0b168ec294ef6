/*
 * Carries numbered automation errors as C++ exceptions and prepares them for event handlers.
 * raiseError throws a RuntimeError, whose constructor fills a missing description from
 * standardErrorText. eventErrorFor fits any 32-bit error number into the 16 bits of an EventError.
 */
#include <velorin/runtime_error.h>

namespace velorin {

QString standardErrorText(qint32 number)
{
    switch (number) {
    case InvalidProcedureCall: return QStringLiteral("Invalid procedure call or argument");
    case Overflow: return QStringLiteral("Overflow");
    case OutOfMemory: return QStringLiteral("Out of memory");
    case SubscriptOutOfRange: return QStringLiteral("Subscript out of range");
    case TypeMismatch: return QStringLiteral("Type mismatch");
    case InvalidFileFormat: return QStringLiteral("Invalid file format");
    case InvalidPropertyValue: return QStringLiteral("Invalid property value");
    case SetNotSupportedAtRuntime: return QStringLiteral("Set not supported at runtime");
    case SetNotPermitted: return QStringLiteral("Set not permitted");
    case CannotCreateObject: return QStringLiteral("ActiveX component can't create object");
    case InternalError: return QStringLiteral("Internal error");
    case MemberNotSupported:
        return QStringLiteral("Object doesn't support this property or method");
    case ArgumentNotOptional: return QStringLiteral("Argument not optional");
    case WrongArgumentCount:
        return QStringLiteral("Wrong number of arguments or invalid property assignment");
    case DeviceUnavailable: return QStringLiteral("Device unavailable");
    case PathFileAccessError: return QStringLiteral("Path/File access error");
    case InvalidPortNumber: return QStringLiteral("Invalid port number");
    case PortAlreadyOpen: return QStringLiteral("Port already open");
    case PortNotOpen: return QStringLiteral("Operation valid only when the port is open");
    case AutomationError: return QStringLiteral("Automation error");
    // A number without a standard text yields an empty description, not an error.
    default: return QString();
    }
}

EventError eventErrorFor(qint32 number, const QString &description)
{
    if (number >= -32768 && number <= 32767)
        return {qint16(number), description};
    const qint32 low = number & 0xFFFF;
    // 0x800A marks an HRESULT that wraps an automation error number: 0x800A000D becomes 13. A low
    // half above 32767 would turn negative in qint16, so it takes the general path below.
    if ((quint32(number) & 0xFFFF0000u) == 0x800A0000u && low <= 32767)
        return {qint16(low), description};
    // Other codes keep their full value in the text: 0x80004005 is reported as AutomationError
    // with "Error 0x80004005: " before the description.
    return {
        qint16(AutomationError),
        QStringLiteral("Error 0x%1: %2").arg(quint32(number), 8, 16, QChar(u'0')).arg(description)};
}

// m_what reads m_description, so the class must declare m_description first. Number 6 with an
// empty description gives "6: Overflow".
RuntimeError::RuntimeError(qint32 number, const QString &description)
    : m_number(number),
      m_description(description.isEmpty() ? standardErrorText(number) : description),
      m_what(QStringLiteral("%1: %2").arg(number).arg(m_description).toUtf8())
{ }

void raiseError(qint32 number, const QString &description)
{
    throw RuntimeError(number, description);
}

} // namespace velorin
