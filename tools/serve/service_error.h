#pragma once

#include "request_errors.h"

#include <QString>

#include <exception>

namespace velorin::serve {

// The service's own error numbers, beside the library's (docs/protocol.md); those it shares
// with velorin-shell come from their one table.
enum ServiceError : qint32 {
    BadRequest = lines::errorNumber(lines::RequestFault::BadRequest, lines::Server::Service),
    UnknownOperation =
        lines::errorNumber(lines::RequestFault::UnknownOperation, lines::Server::Service),
    UnsupportedVersion = 9102,
    NotAllowed = 9103,
    NoSuchReader = 9104,
    MessageTooLarge = lines::errorNumber(lines::RequestFault::LineTooLong, lines::Server::Service),
    ClientTooSlow = 9106,
    TooManyClients = 9107,
    TooManyRequests = 9108,
};

// A request the service answers with an error instead of acting on it.
class RequestRefused : public std::exception
{
public:
    RequestRefused(qint32 number, QString text) : m_number(number), m_text(std::move(text)) { }
    explicit RequestRefused(lines::RequestError error)
        : m_number(error.number), m_text(std::move(error.text))
    { }
    qint32 number() const noexcept { return m_number; }
    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return "request refused"; }

private:
    qint32 m_number;
    QString m_text;
};

} // namespace velorin::serve
