/*
 * Joins a status line, fixed headers and the body into the bytes of one response, with the reason
 * phrase looked up from the status.
 */
#include "http_response.h"

namespace velorin::serve {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: break;
    }
    // A status without a phrase above still gives a well-formed line, such as "HTTP/1.1 500
    // Error".
    return "Error";
}

} // namespace

QByteArray httpResponse(int status, const QByteArray &contentType, const QByteArray &body)
{
    // contentType goes in unescaped, so it must hold no line break.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff"
          "\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
          "frame-ancestors 'none'\r\nConnection: close\r\n\r\n"
        + body;
}

} // namespace velorin::serve
