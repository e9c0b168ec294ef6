/*
 * Builds the numbered errors for bad request lines. Number and text come from the kRequestFaults
 * table, so the two servers differ only in number. The more specific helpers narrow down to
 * badRequest(), which adds the common prefix.
 */
#include "request_errors.h"

#include "echoed_text.h"

#include <QJsonParseError>

namespace velorin::lines {

namespace {

RequestError numbered(RequestFault fault, Server server, const QString &text)
{
    // For NotJson this gives 9002 to a shell client and 9100 to a service client.
    return {errorNumber(fault, server), text};
}

QString textOf(RequestFault fault) { return QString::fromLatin1(requestFaultRow(fault).text); }

} // namespace

RequestError notJson(Server server, const QJsonParseError &error)
{
    return numbered(RequestFault::NotJson, server,
                    textOf(RequestFault::NotJson).arg(error.errorString()).arg(error.offset));
}

RequestError badRequest(Server server, const QString &detail)
{
    return numbered(RequestFault::BadRequest, server, textOf(RequestFault::BadRequest).arg(detail));
}

RequestError notAnObject(Server server)
{
    return badRequest(server, QStringLiteral("not a JSON object"));
}

RequestError fieldMustBe(Server server, const QString &field, const QString &expected)
{
    // Both values go in at once, so a "%2" inside the field's name stays as it is.
    return badRequest(server, QStringLiteral("\"%1\" must be %2").arg(field, expected));
}

RequestError wholeNumberWanted(Server server, const QString &field, qint64 low, qint64 high)
{
    // For "port", 1 and 32767 the final text is: Bad request: "port" must be a whole number from 1
    // to 32767.
    return fieldMustBe(server, field,
                       QStringLiteral("a whole number from %1 to %2").arg(low).arg(high));
}

RequestError unknownOperation(Server server, QStringView op, const QString &detail)
{
    QString text = textOf(RequestFault::UnknownOperation).arg(echoedText(op));
    // Added after the echo is cut, so detail does not count towards echoedText()'s limit.
    if (!detail.isEmpty())
        text += QLatin1Char(' ') + detail;
    return numbered(RequestFault::UnknownOperation, server, text);
}

RequestError lineTooLong(Server server, qsizetype limit)
{
    return numbered(RequestFault::LineTooLong, server,
                    textOf(RequestFault::LineTooLong).arg(limit));
}

} // namespace velorin::lines
