#pragma once

#include <QString>
#include <QStringView>

struct QJsonParseError;

// The errors both servers of JSON lines (velorin-shell and velorin serve) answer a request line
// with where they mean the same: one text each, under the number each server's clients were
// given (docs/velorin-shell.md, docs/protocol.md).
namespace velorin::lines {

enum class Server { Shell, Service };

enum class RequestFault {
    NotJson,
    BadRequest, // not an object, a field missing, of the wrong type or not known
    UnknownOperation,
    LineTooLong,
};

struct RequestFaultRow
{
    RequestFault fault;
    qint32 shellNumber;
    qint32 serviceNumber;
    const char *text; // its arguments: QString::arg, in order
};

inline constexpr RequestFaultRow kRequestFaults[] = {
    {RequestFault::NotJson, 9002, 9100, "Bad request: not JSON (%1 at byte %2)"},
    {RequestFault::BadRequest, 9004, 9100, "Bad request: %1"},
    {RequestFault::UnknownOperation, 9005, 9101, "Unknown operation: %1"},
    {RequestFault::LineTooLong, 9003, 9105, "Message too large: a line of more than %1 bytes"},
};

constexpr const RequestFaultRow &requestFaultRow(RequestFault fault)
{
    for (const RequestFaultRow &row : kRequestFaults) {
        if (row.fault == fault)
            return row;
    }
    return kRequestFaults[0]; // not reached: every fault has its row
}

constexpr qint32 errorNumber(RequestFault fault, Server server)
{
    const RequestFaultRow &row = requestFaultRow(fault);
    return server == Server::Shell ? row.shellNumber : row.serviceNumber;
}

struct RequestError
{
    qint32 number;
    QString text;
};

RequestError notJson(Server server, const QJsonParseError &error);
RequestError badRequest(Server server, const QString &detail);
RequestError notAnObject(Server server);
// A field missing or not of its kind: "\"port\" must be a port number from 1 to 32767".
RequestError fieldMustBe(Server server, const QString &field, const QString &expected);
RequestError wholeNumberWanted(Server server, const QString &field, qint64 low, qint64 high);
// The client's op repeated as echoedText has it; detail (if any) follows it.
RequestError unknownOperation(Server server, QStringView op, const QString &detail = {});
RequestError lineTooLong(Server server, qsizetype limit);

} // namespace velorin::lines
