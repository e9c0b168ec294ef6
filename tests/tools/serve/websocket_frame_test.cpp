// The service's own text frames against Qt's WebSocket at each length form's edges: a real
// QWebSocket client reads every frame as the text it carries, and the frame is byte for byte
// what QWebSocket itself sends as a server.
#include <support/event_wait.h>

#include "websocket_frame.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

using namespace velorin::serve;
using namespace velorin::testing;

namespace {

// 0 and 125 in the length byte itself, 126 and 65535 in 16 bits, 65536 on in 64 bits.
const qsizetype kSizes[] = {0, 1, 125, 126, 127, 65535, 65536, 70000};

// The letters run a to z and start over, so index 26 is 'a' again, and a frame that loses or
// repeats a few bytes no longer compares equal. Plain ASCII keeps one byte per character, so the
// length in the header is also the length of the text, whichever way a test converts it.
QByteArray payloadOf(qsizetype size)
{
    QByteArray text(size, 'x');
    for (qsizetype i = 0; i < size; ++i)
        text[i] = char('a' + i % 26);
    return text;
}

TEST(WebSocketFrameTest, HeadersTakeTheShortestLengthForm)
{
    // 0x81 is the final-fragment bit plus the text opcode. The next byte is the length itself up
    // to 125 (0x7d), or 0x7e or 0x7f when a 16-bit or 64-bit big-endian length follows. The
    // explicit sizes are needed because most headers hold zero bytes, where a plain C string would
    // end.
    const struct
    {
        qsizetype size;
        QByteArray header;
    } cases[] = {
        {0, QByteArray("\x81\x00", 2)},
        {125, QByteArray("\x81\x7d", 2)},
        {126, QByteArray("\x81\x7e\x00\x7e", 4)},
        {65535, QByteArray("\x81\x7e\xff\xff", 4)},
        {65536, QByteArray("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto &[size, header] : cases) {
        const QByteArray payload = payloadOf(size);
        EXPECT_EQ(webSocketTextFrame(payload), header + payload) << size;
    }
}

TEST(WebSocketFrameTest, AQtClientReadsEachFrameAsItsText)
{
    // A server that answers the handshake by hand and then writes the frames back to back.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket *peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection,
                     [&] { peer = server.nextPendingConnection(); });
    QWebSocket client;
    // 1 << 20 is 1048576 bytes, well above the largest payload of 70000.
    client.setMaxAllowedIncomingFrameSize(1 << 20);
    QList<QString> got;
    QObject::connect(&client, &QWebSocket::textMessageReceived,
                     [&](const QString &text) { got.append(text); });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
    ASSERT_TRUE(waitUntil([&] { return peer && peer->peek(8192).contains("\r\n\r\n"); }));
    const QByteArray request = peer->readAll();
    // 19 is the length of "Sec-WebSocket-Key: ", so keyAt points at the key's first character.
    const qsizetype keyAt = request.indexOf("Sec-WebSocket-Key: ") + 19;
    const QByteArray key = request.mid(keyAt, request.indexOf("\r\n", keyAt) - keyAt);
    // The protocol's proof of the handshake: the client's key with this fixed text appended,
    // hashed with SHA-1, in base64. With any other value the client refuses the upgrade and the
    // wait for ConnectedState fails.
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    peer->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Accept: "
                + accept + "\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    // In one write nothing but the length fields separates the frames; a wrong one would shift the
    // start of every frame after it.
    QByteArray frames;
    for (const qsizetype size : kSizes)
        frames += webSocketTextFrame(payloadOf(size));
    peer->write(frames);
    ASSERT_TRUE(waitUntil([&] { return got.size() == qsizetype(std::size(kSizes)); }))
        << got.size() << " of " << std::size(kSizes) << " frames read";
    for (qsizetype i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].toUtf8(), payloadOf(kSizes[i])) << kSizes[i];
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
}

TEST(WebSocketFrameTest, TheFrameIsWhatQtSendsAsAServer)
{
    QWebSocketServer server(QStringLiteral("frame"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    std::unique_ptr<QWebSocket> sender; // the server hands its connections over to the caller
    QObject::connect(&server, &QWebSocketServer::newConnection,
                     [&] { sender.reset(server.nextPendingConnection()); });
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(waitUntil([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
    raw.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // Both are needed: the loop sends through sender, and the skip below needs the whole answer to
    // be there.
    ASSERT_TRUE(waitUntil([&] { return sender && raw.peek(8192).contains("\r\n\r\n"); }));
    const QByteArray answer = raw.peek(8192);
    // Peeking first and skipping just the handshake leaves whatever follows it for the comparison.
    raw.skip(answer.indexOf("\r\n\r\n") + 4);
    for (const qsizetype size : kSizes) {
        const QByteArray expected = webSocketTextFrame(payloadOf(size));
        sender->sendTextMessage(QString::fromLatin1(payloadOf(size)));
        ASSERT_TRUE(waitUntil([&] { return raw.bytesAvailable() >= expected.size(); })) << size;
        // Reading exactly the expected size leaves surplus bytes in the socket, to spoil the next
        // comparison or the check at the end.
        EXPECT_EQ(raw.read(expected.size()), expected) << size;
    }
    // Surplus bytes after the last frame get 20 ms to arrive.
    processEventsFor(20);
    EXPECT_EQ(raw.bytesAvailable(), 0);
}

} // namespace
