#pragma once

#include <velorin/velorin_global.h>

#include <QString>
#include <QtGlobal>
#include <exception>

namespace velorin {

// The numbered run-time errors that members of the control raise. The standard texts are
// those of the automation platform; errors of our own carry a text naming the cause.
enum ErrorNumber : qint32 {
    InvalidProcedureCall = 5,
    Overflow = 6,
    OutOfMemory = 7,
    SubscriptOutOfRange = 9,
    TypeMismatch = 13,
    InvalidFileFormat = 321,
    InvalidPropertyValue = 380,
    SetNotSupportedAtRuntime = 382,
    SetNotPermitted = 387,
    CannotCreateObject = 429,
    // What the platform reports for a dispatch status that carries no error of its own.
    InternalError = 51,
    MemberNotSupported = 438,
    ArgumentNotOptional = 449,
    WrongArgumentCount = 450,
    // Errors of the serial component, numbered as serial controls traditionally number them.
    DeviceUnavailable = 68,
    PathFileAccessError = 75,
    InvalidPortNumber = 8002,
    PortAlreadyOpen = 8005,
    PortNotOpen = 8018,
    // Raised to the host through OnError by the receive path:
    AutomationError = 440, // a failure whose own number does not fit OnError's 16 bits
    ReceiveOverrun = 1008, // characters waiting for their terminator passed the limit and the
                           // oldest were dropped
    LinkLost = 1010,       // the device went away; the port has been closed
    // Told by velorin::Reader:
    NoAnswer = 1011, // a request's answer did not come within its time
};

// The standard description for a platform error number, or an empty text for others.
VELORIN_EXPORT QString standardErrorText(qint32 number);

// The status a dispatch caller sees for a run-time error: 0x800A0000 plus the number.
constexpr qint32 dispatchStatusFor(qint32 number)
{
    return qint32(0x800A0000u | (quint32(number) & 0xFFFFu));
}

// What OnError carries for an error: numbers that fit 16 bits pass unchanged; a dispatch
// status 0x800Axxxx gives its low 16 bits when they fit; any other number becomes 440 with the
// original number at the front of the text.
struct EventError
{
    qint16 number;
    QString text;
};
VELORIN_EXPORT EventError eventErrorFor(qint32 number, const QString &description);

class VELORIN_EXPORT RuntimeError : public std::exception
{
public:
    // With no description the platform's standard text for the number is used.
    explicit RuntimeError(qint32 number, const QString &description = QString());

    qint32 number() const noexcept { return m_number; }
    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    qint32 m_number;
    QString m_description;
    QByteArray m_what;
};

// Raises the numbered error; the one way the library fails a member call.
[[noreturn]] VELORIN_EXPORT void raiseError(qint32 number, const QString &description = QString());

} // namespace velorin
