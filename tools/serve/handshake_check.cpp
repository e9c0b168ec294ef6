/*
 * Judges a client's opening HTTP header and fills in a verdict as it goes, with no state kept
 * between calls. checkHandshake waits for the blank line, collects the request line, Host, Upgrade
 * and Origin, and then applies its rules, Host before Origin. Once the header is whole the verdict
 * stands at Refused, so a return refuses unless the code has set Accepted. Policy entries are
 * compared as plain strings with the result of normalizedOrigin, so they match only when written
 * in that same form.
 */
#include "handshake_check.h"

#include "echoed_text.h"

#include <QByteArray>
#include <QHostAddress>
#include <QUrl>

namespace velorin::serve {

namespace {

bool isLoopbackHost(const QString &hostAndPort)
{
    // "localhost", "localhost:8750", "127.0.0.1:8750", "[::1]:8750"
    const QUrl url(QStringLiteral("http://") + hostAndPort);
    if (!url.isValid() || !url.userInfo().isEmpty() || !url.path().isEmpty()
        || url.host().isEmpty()) {
        return false;
    }
    const QString host = url.host();
    if (host == QLatin1String("localhost"))
        return true;
    // setAddress parses numeric addresses and looks no name up, so another host name fails here
    // even if it resolves to 127.0.0.1.
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

} // namespace

QString normalizedOrigin(const QString &origin)
{
    // The "null" that browsers send for an opaque origin parses without a host and so comes back
    // empty.
    const QUrl url(origin.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery()
        || url.hasFragment()) {
        return {};
    }
    // The default depends on the scheme: https with :443 loses its port, http with :443 keeps it.
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    QString text = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    if (url.port(defaultPort) != defaultPort)
        text += QLatin1Char(':') + QString::number(url.port());
    return text;
}

HandshakeVerdict checkHandshake(QByteArrayView header, const OriginPolicy &policy)
{
    const qsizetype end = header.indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0)
        return {};
    HandshakeVerdict verdict;
    verdict.kind = HandshakeVerdict::Refused;
    QString host;
    bool hostSeen = false;
    bool originSeen = false;
    verdict.cause = QStringLiteral("handshake");
    // The split is at '\n' alone; trimming each line takes off the '\r' left before it.
    const QList<QByteArray> lines = header.first(end).toByteArray().split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    verdict.method = requestLine.value(0);
    verdict.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.first(colon).trimmed().toLower();
        const QString value = QString::fromLatin1(line.mid(colon + 1).trimmed());
        // A second Host or Origin could be read differently by the two ends: refused.
        if (name == "host") {
            // exchange gives the old value, so the first Host passes and the second returns.
            // verdict.host is set after the loop and stays empty in such a refusal.
            if (std::exchange(hostSeen, true)) {
                verdict.reason = QStringLiteral("two Host headers");
                return verdict;
            }
            host = value;
        } else if (name == "upgrade") {
            verdict.upgrade = value.compare(QLatin1String("websocket"), Qt::CaseInsensitive) == 0;
        } else if (name == "origin") {
            if (std::exchange(originSeen, true)) {
                verdict.reason = QStringLiteral("two Origin headers");
                return verdict;
            }
            verdict.origin = value;
        }
    }
    verdict.host = host;
    if (!hostSeen || !isLoopbackHost(host)) {
        verdict.cause = QStringLiteral("host");
        verdict.reason = QStringLiteral("Host \"%1\" is not this machine's loopback")
                             .arg(lines::echoedText(host));
        return verdict;
    }
    // What counts is that the header was there, not its value: an Origin sent empty goes on to the
    // lists and is refused.
    if (!originSeen) {
        verdict.kind = HandshakeVerdict::Accepted;
        verdict.maySend = true; // a program of the user's, not a web page
        return verdict;
    }
    const QString origin = normalizedOrigin(verdict.origin);
    const auto listed = [&](const QStringList &list) {
        return !origin.isEmpty() && list.contains(origin);
    };
    // Being in allowedSend is enough to connect; such an origin need not be in allowed as well.
    if (!listed(policy.allowed) && !listed(policy.allowedSend)) {
        verdict.cause = QStringLiteral("origin");
        verdict.reason = QStringLiteral("origin %1 is not allowed; add it with --allow-origin")
                             .arg(lines::echoedText(verdict.origin, 60));
        verdict.tellPage = true;
        return verdict;
    }
    verdict.kind = HandshakeVerdict::Accepted;
    verdict.maySend = listed(policy.allowedSend);
    return verdict;
}

} // namespace velorin::serve
