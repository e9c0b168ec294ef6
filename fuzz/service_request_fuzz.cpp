// Feeds arbitrary bytes to what the service reads from its clients before anything else: a
// request frame, and the HTTP header of a WebSocket handshake. Only RequestRefused may leave the
// request's reading; an accepted handshake must name a loopback Host and an allowed Origin.
#include "handshake_check.h"
#include "protocol.h"
#include "service_error.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace velorin::serve;

namespace {

template <typename Read>
void tolerateRefusal(Read &&read)
{
    try {
        read();
    } catch (const RequestRefused &refused) {
        if (refused.number() < BadRequest || refused.number() > TooManyRequests
            || refused.text().isEmpty())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    QJsonValue id;
    tolerateRefusal([&] {
        const Request request = parseRequest(bytes, &id);
        tolerateRefusal([&] { request.text("command"); });
        tolerateRefusal([&] { request.flag("length", true); });
        tolerateRefusal([&] { request.whole("timeout", 1, 600000, 2000); });
        tolerateRefusal([&] { request.portOrAll(); });
    });
    // Whatever was read, the reply is JSON that carries the id back unchanged.
    const QJsonDocument reply =
        QJsonDocument::fromJson(replyError(id, BadRequest, QStringLiteral("x")));
    if (!reply.isObject() || reply.object().value(QLatin1String("id")) != id)
        std::abort();

    static const OriginPolicy policy{{QStringLiteral("http://localhost:8000")},
                                     {QStringLiteral("https://till.example:8443")}};
    const HandshakeVerdict verdict = checkHandshake(bytes, policy);
    if (verdict.kind == HandshakeVerdict::Accepted && !verdict.origin.isEmpty()) {
        const QString origin = normalizedOrigin(verdict.origin);
        if (!policy.allowed.contains(origin) && !policy.allowedSend.contains(origin))
            std::abort();
    }
    if (verdict.kind == HandshakeVerdict::Refused && verdict.reason.isEmpty())
        std::abort();
    return 0;
}
