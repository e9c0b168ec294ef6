// The shared service as its clients meet it: the service in this process, a virtual reader
// over a pty, clients on the real Unix socket and the real WebSocket.
#include <support/event_wait.h>
#include <support/line_process.h>
#include <support/shell_process.h>
#include <support/virtual_reader.h>

#include "service.h"
#include "service_log.h"

#include <velorin/port_map.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velorin;
using namespace velorin::testing;
using namespace Qt::StringLiterals;

namespace {

// The one port the fixtures put a virtual reader on and have served. Several tests also spell it
// inside literals, as "port":3 in a raw frame or COM3 in an expected text, so changing the value
// here means changing those as well.
constexpr int kCom = 3;
// Tests search everything a client received for these sixteen digits to show that no clear number
// got out. The masked form they expect keeps the first and last four digits: 4111********1111.
const char kClearNumber[] = "4111111111111111"; // the visa sample's number
// A page from this origin may connect and subscribe, but send and scan are refused to it with
// 9103. The command tests put the same origin in their configuration file.
const QString kAllowed = QStringLiteral("http://localhost:8000");
// Listed only under allowedSend in the fixture's options, yet its pages are expected to connect
// too: being allowed to send includes being allowed to connect.
const QString kAllowedToSend = QStringLiteral("http://localhost:8001");

// One client of the service, on either transport; everything it receives is kept in order.
class Client
{
public:
    // Tests hold clients as std::unique_ptr<Client>, so the socket in the derived class is closed
    // through this destructor. Several tests end a scope or drop such a pointer to make a client
    // leave.
    virtual ~Client() = default;
    // Takes one whole frame without its ending; the transport adds what it needs, a newline or a
    // WebSocket frame. Bad frames go through here as they are, because request() would put them
    // right.
    virtual void write(const QByteArray &frame) = 0;
    virtual bool connected() const = 0;

    // Sends without waiting, so that a test can have several requests under way at once. The
    // object is taken by value: the version is added to a copy. A test of a missing or different
    // version has to call write() itself.
    void request(QJsonObject request)
    {
        request.insert(QStringLiteral("v"), 1);
        write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    }
    // The reply to id, waiting for it; none when the service closed the connection instead.
    QJsonObject reply(const QJsonValue &id)
    {
        // Stays empty when the connection closes first or the wait runs out. Lookups in an empty
        // object give undefined values, so the caller's own expectation fails rather than the test
        // program.
        QJsonObject found;
        EXPECT_TRUE(waitUntil([&] {
            for (const QJsonObject &message : std::as_const(received)) {
                // A reply is told from an event by its "ok". The search starts from the oldest
                // message, so an id used twice on one client would find the earlier reply; tests
                // give their requests different ids for this reason.
                if (message.contains(QLatin1String("ok"))
                    && message.value(QLatin1String("id")) == id) {
                    found = message;
                    return true;
                }
            }
            // Looked at after the search, so a reply that arrived just before the connection
            // closed is still found. A close without a reply also ends the wait as a success,
            // which lets a caller try again with a new client without failing the test.
            return closed;
        })) << "no reply to "
            << QJsonDocument(QJsonArray{id}).toJson().toStdString();
        return found;
    }
    // Sends the request under id and runs the event loop until its reply is there. Events that
    // arrive meanwhile are not lost: they stay in received, before or after the reply as they
    // came.
    QJsonObject call(const QJsonValue &id, QJsonObject request)
    {
        request.insert(QStringLiteral("id"), id);
        this->request(request);
        return reply(id);
    }
    // Builds a new list from everything received so far, so the result is a snapshot: events that
    // arrive later are not in it, and a test that goes on waiting has to ask again.
    QList<QJsonObject> events(const QString &kind) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &message : received) {
            if (message.value(QLatin1String("event")) == kind)
                found.append(message);
        }
        return found;
    }
    // Returns as soon as count events are there, and is content with more. To show that there are
    // no more, a test runs the event loop a while longer and then counts exactly.
    bool waitForEvents(const QString &kind, qsizetype count)
    {
        return waitUntil([&] { return events(kind).size() >= count; });
    }

    // Replies and events together, in order of arrival. Some tests depend on the order between the
    // two kinds, such as scan steps before the scan's reply, and one on the total count.
    QList<QJsonObject> received;
    QByteArray raw; // everything, as it came, to look for a clear number
    // Set from the socket's disconnected signal and not reset afterwards, so a client object
    // stands for one connection: to connect again, a test makes a new one.
    bool closed = false;

protected:
    // The way in for both transports, called with one frame at a time. The bytes are kept before
    // they are parsed, so a search of raw also covers fields no test looks at. A frame that is not
    // a JSON object is still counted in received, as an empty object.
    void take(const QByteArray &frame)
    {
        raw += frame;
        received.append(QJsonDocument::fromJson(frame).object());
    }
};

// A client that speaks lines of JSON over the Unix socket. Its constructor returns once the kernel
// has made the connection, which can be before the service has accepted it; a refusal therefore
// shows later, as a message followed by closed.
class LocalClient : public Client
{
public:
    explicit LocalClient(const QString &path)
    {
        // The handlers capture this and are tied to m_socket, their sender. What they write to is
        // in the base class, which is destroyed after m_socket, so a signal sent while the socket
        // is being destroyed still finds live members.
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] {
            // One readyRead can bring several lines, or part of one. The loop takes the whole
            // lines without their newline and leaves an unfinished one in the socket's buffer
            // until the rest comes.
            while (m_socket.canReadLine())
                take(m_socket.readLine().chopped(1));
        });
        // Connected before connectToServer, so that a service that refuses the client at once
        // cannot close the connection unnoticed.
        QObject::connect(&m_socket, &QLocalSocket::disconnected, [this] { closed = true; });
        m_socket.connectToServer(path);
        // This wait does not run the event loop the service lives on. It succeeds nevertheless,
        // because the kernel completes a Unix connection as soon as it fits in the listen queue.
        EXPECT_TRUE(m_socket.waitForConnected(5000)) << m_socket.errorString().toStdString();
    }
    void write(const QByteArray &frame) override { m_socket.write(frame + '\n'); }
    bool connected() const override { return m_socket.state() == QLocalSocket::ConnectedState; }
    // Public because the test of oversized frames writes to it directly: write() would end the
    // line with a newline, and that test needs one without an end.
    QLocalSocket m_socket;
};

// A client that speaks JSON text messages over the WebSocket. Unlike the local client it needs the
// service's answer to connect, so its constructor runs the event loop until the handshake has
// succeeded or the connection has closed.
class WebClient : public Client
{
public:
    // Without an origin the handshake carries no Origin header, as from a program rather than a
    // page; the service lets such a client send. An origin makes it a page of that origin, held to
    // the fixture's two lists.
    WebClient(quint16 port, const QString &origin = QString()) : m_socket(origin)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString &text) { take(text.toUtf8()); });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] { closed = true; });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        // The outcome is left to the caller. A page of a refused origin can be seen connected for
        // a moment, since the refusal comes in a close frame after the handshake, so tests of a
        // refusal wait for closed.
        waitUntil([this] { return connected() || closed; });
    }
    void write(const QByteArray &frame) override
    {
        m_socket.sendTextMessage(QString::fromUtf8(frame));
    }
    bool connected() const override { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QWebSocket m_socket;
};

// The status line the service answers a raw WebSocket handshake with.
QByteArray handshakeStatus(quint16 port, const QByteArray &host, const QByteArray &origin)
{
    // Local to the call, so the connection is dropped on return: a successful handshake made here
    // leaves no client behind once the service has noticed.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(socket.waitForConnected(5000));
    // Written by hand because the tests need Host values a WebSocket client would not send, among
    // them an empty one. An empty host still sends a Host header, with nothing in it, whereas an
    // empty origin leaves its header out.
    QByteArray request = "GET / HTTP/1.1\r\nHost: " + host
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    socket.write(request + "\r\n");
    // Runs the event loop, on which the service in this process has to answer. A connection closed
    // without an answer ends the wait too, and then the line returned is empty and matches no
    // expected status.
    waitUntil(
        [&] { return socket.canReadLine() || socket.state() != QAbstractSocket::ConnectedState; });
    return socket.readLine().trimmed();
}

// The service's end of the loopback connection from the given client port, found among this
// process's descriptors; -1 when there is none.
int serviceEnd(quint16 servicePort, quint16 clientPort)
{
    // This directory has one entry for each open descriptor of the process, the one just opened
    // included. If it cannot be opened the loop below does not run and the result is -1.
    DIR *fds = opendir("/proc/self/fd");
    int found = -1;
    while (dirent *entry = fds ? readdir(fds) : nullptr) {
        // The entries "." and ".." become 0 here, which is a real descriptor; the condition below
        // leaves them out by their first character.
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{}, peer{};
        // In and out: the call overwrites it with the size it filled in, so it is set again before
        // getpeername.
        socklen_t size = sizeof local;
        // Descriptors that are not sockets fail getsockname and are passed over. The client's own
        // end of the connection is passed over too, as its local port is the client's and not the
        // service's.
        if (entry->d_name[0] == '.' || getsockname(fd, (sockaddr *)&local, &size) != 0
            || local.sin_family != AF_INET || ntohs(local.sin_port) != servicePort)
            continue;
        size = sizeof peer;
        // The listening socket has the service's port as well, but no peer, so getpeername fails
        // for it. What is left is the accepted connection. The descriptor still belongs to the
        // service: callers may set or read options on it but must not close it.
        if (getpeername(fd, (sockaddr *)&peer, &size) == 0 && ntohs(peer.sin_port) == clientPort)
            found = fd;
    }
    if (fds)
        closedir(fds);
    return found;
}

// TCP_NODELAY of the service's end of the connection from the given client port.
std::optional<bool> serviceEndNoDelay(quint16 servicePort, quint16 clientPort)
{
    const int fd = serviceEnd(servicePort, clientPort);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    // No value means that the connection was not found or could not be asked, which the test
    // reports apart from an option that is off.
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) != 0)
        return std::nullopt;
    return noDelay != 0;
}

// The port in host byte order, or 0 on failure. No connection has port 0, so serviceEnd then finds
// nothing and a wait for it fails instead of matching a wrong socket.
quint16 localPortOf(int fd)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    return getsockname(fd, (sockaddr *)&local, &size) == 0 ? ntohs(local.sin_port) : 0;
}

// The texts of the whole (unmasked, unfragmented) text frames at the start of bytes, which
// keeps what follows them.
QList<QByteArray> takeTextFrames(QByteArray &bytes)
{
    QList<QByteArray> texts;
    for (;;) {
        // Taken anew in each round, because removing a frame below may move the bytes.
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
        if (bytes.size() < 2)
            return texts;
        qsizetype head = 2;
        // The low seven bits are the length itself up to 125; 126 and 127 say that a longer length
        // follows in two or eight bytes, high byte first. A text of 6000 bytes has 126 here, then
        // 0x17 0x70: 23 * 256 + 112 = 6000.
        quint64 length = b[1] & 0x7f;
        if (length == 126 && bytes.size() >= 4) {
            head = 4;
            length = (quint64(b[2]) << 8) | b[3];
        } else if (length == 127 && bytes.size() >= 10) {
            head = 10;
            length = qFromBigEndian<quint64>(b + 2);
        } else if (length >= 126) {
            // The longer length has not arrived whole. Nothing is removed, so the next call sees
            // the same frame from its start with more bytes behind it.
            return texts;
        }
        // The branches above made sure that bytes holds at least head bytes, so the difference is
        // not negative and can be compared unsigned.
        if (quint64(bytes.size() - head) < length)
            return texts;
        // Opcode 1 is text. A frame of another kind, such as a close, is removed all the same, or
        // the frames behind it could not be reached.
        if ((b[0] & 0x0f) == 1)
            texts.append(bytes.mid(head, qsizetype(length)));
        bytes.remove(0, head + qsizetype(length));
    }
}

// A service on the test's own event loop, with one virtual reader and everything in a temporary
// folder. A test makes the reader act with sim.control, then waits on a client or on the log;
// those waits are what lets the service run. SetUp returns with the reader open, so a test can
// swipe or send at once.
class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.isRunning());
        serve::ServiceOptions options;
        options.ports = {kCom};
        // 0 lets the system choose a free port, so that tests can run side by side and next to a
        // real service. Tests ask webSocketPort() for the number after the start.
        options.webSocketPort = 0;
        options.socketPath = folder.path() + QStringLiteral("/run/serve.sock");
        options.origins.allowed = {kAllowed};
        options.origins.allowedSend = {kAllowedToSend};
        options.portMap = &map;
        // The test of the cap opens exactly eight clients and expects the ninth to be refused, so
        // the two numbers belong together.
        options.maxClients = 8;
        service = std::make_unique<serve::Service>(options);
        // Connected before start(), so that records made during the start are kept too. The log
        // test expects to find exactly one reader-open record from it.
        QObject::connect(service.get(), &serve::Service::logged,
                         [this](const QJsonObject &record) { logged.append(record); });
        // start() returns what went wrong as text; no text means that the service is listening.
        ASSERT_EQ(service->start(), QString());
        // Every poll connects a client of its own, so the service has already seen and logged at
        // least one client when a test begins. Tests that count clients or read client records
        // have to allow for these.
        ASSERT_TRUE(waitUntil([&] { return portState() == QLatin1String("open"); }));
    }
    // The records of one type the service logged, in order.
    QList<QJsonObject> loggedOf(const char *type) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &record : logged) {
            if (record.value(QLatin1String("type")) == QLatin1String(type))
                found.append(record);
        }
        return found;
    }

    // Asks through the protocol, like any client, and looks at the first port because the fixture
    // serves just one. The probe leaves when the function returns, but the service notices only
    // when its loop runs next.
    QString portState()
    {
        LocalClient probe(service->socketPath());
        return probe.call(0, {{"op", "ports"}})[u"result"_s][u"ports"_s][0][u"state"_s].toString();
    }
    // Waits for the subscription's reply, so an event the test causes afterwards cannot slip past
    // the client. That reply is therefore the first message in received, which tests that count
    // messages include.
    std::unique_ptr<Client> subscribed(bool web)
    {
        std::unique_ptr<Client> client;
        if (web)
            client = std::make_unique<WebClient>(service->webSocketPort());
        else
            client = std::make_unique<LocalClient>(service->socketPath());
        EXPECT_TRUE(
            client->call(QStringLiteral("s"), {{"op", "subscribe"}, {"port", "all"}})[u"ok"_s]
                .toBool());
        return client;
    }

    // Declared first because sim and map take its path in their initializers. Members are
    // destroyed in reverse, so the folder also outlasts the reader and the service that use files
    // in it.
    QTemporaryDir folder;
    VirtualReader sim{folder.path(), kCom};
    // The service is given a pointer to this map, so it has to stay declared above service: the
    // service is then destroyed while the map still exists.
    PortMap map{folder.path(), false};
    std::unique_ptr<serve::Service> service;
    QList<QJsonObject> logged;
};

// The cards are swiped one after another without waiting, and both clients are checked afterwards.
// Each card's masked track starts differently (;4111, ;3 and ;5), so looking at the three
// beginnings by position also checks the order.
TEST_F(ServiceTest, EverySubscriberGetsEverySwipeOnceInOrderMasked)
{
    auto local = subscribed(false);
    auto web = subscribed(true);
    const QStringList cards{QStringLiteral("visa"), QStringLiteral("amex"),
                            QStringLiteral("mastercard")};
    for (const QString &card : cards)
        ASSERT_TRUE(sim.control(QStringLiteral("swipe ") + card));
    for (Client *client : {local.get(), web.get()}) {
        ASSERT_TRUE(client->waitForEvents(QStringLiteral("swipe"), cards.size()));
        // waitForEvents is satisfied by the third swipe. This gives a doubled one time to arrive,
        // so that the exact count below can find it.
        processEventsFor(100);
        const QList<QJsonObject> swipes = client->events(QStringLiteral("swipe"));
        ASSERT_EQ(swipes.size(), cards.size()) << "a swipe doubled";
        EXPECT_TRUE(
            swipes[0][u"swipe"_s][u"track2Masked"_s].toString().startsWith(QLatin1String(";4111")));
        EXPECT_TRUE(
            swipes[1][u"swipe"_s][u"track2Masked"_s].toString().startsWith(QLatin1String(";3")));
        EXPECT_TRUE(
            swipes[2][u"swipe"_s][u"track2Masked"_s].toString().startsWith(QLatin1String(";5")));
        for (const QJsonObject &swipe : swipes)
            EXPECT_EQ(swipe[u"port"_s].toInt(), kCom);
        // Searches all bytes the client got, not just the masked track, so a clear number in
        // another field would be found too.
        EXPECT_FALSE(client->raw.contains(kClearNumber));
        EXPECT_TRUE(client->events(QStringLiteral("message")).isEmpty());
    }
}

// Two clients send at once: the reader gets one command at a time, each answer goes to its own
// client only, and a swipe between them reaches both.
TEST_F(ServiceTest, RequestsAreServedOneAtATimeEachAnswerToItsClient)
{
    // From here the virtual reader takes commands without answering, and the test decides when
    // each answer comes through "send". A command therefore stays unanswered for as long as the
    // checks below need.
    ASSERT_TRUE(sim.control(QStringLiteral("silent")));
    auto first = subscribed(false);
    auto second = subscribed(true);
    // The second asks once the first's command is out: the service, not the sockets, orders them.
    first->request({{"id", 1}, {"op", "send"}, {"port", kCom}, {"command", "0003"}});
    ASSERT_TRUE(sim.waitForReceived(1));
    second->request(
        {{"id", 2}, {"op", "send"}, {"port", kCom}, {"command", "0004"}, {"length", false}});
    // The count includes the command that is out and the one behind it, hence 2. Without this wait
    // the check below could pass merely because the second request had not arrived yet.
    ASSERT_TRUE(waitUntil([&] {
        LocalClient probe(service->socketPath());
        return probe.call(0, {{"op", "status"}})[u"result"_s][u"readers"_s][0][u"queued"_s].toInt()
            == 2;
    })) << "the second request did not reach the service";
    // Gives a command sent too early time to reach the reader before the count is taken.
    processEventsFor(200);
    ASSERT_EQ(sim.received().size(), 1)
        << "the second command went out before the first was answered";
    // Swiped while the first command is unanswered: the service has to see that this is a swipe
    // and not the answer. Both clients are checked for it at the end.
    ASSERT_TRUE(sim.control(QStringLiteral("swipe")));
    // The backslash and the r are two characters here; the virtual reader turns them into the
    // carriage return that ends an answer. The answer checked below ends in a real one.
    ASSERT_TRUE(sim.control(QStringLiteral("send FIRST\\r")));
    ASSERT_TRUE(sim.waitForReceived(2));
    // The request had "length": false, so the reader gets the command as it was written. Without
    // it a length is put in: "0003" arrives as "000103", as the test of a client gone mid-request
    // shows.
    EXPECT_EQ(sim.received().at(1), QStringLiteral("0004"));
    ASSERT_TRUE(sim.control(QStringLiteral("send SECOND ") + QLatin1String(kClearNumber)
                            + QStringLiteral("\\r")));

    // The swipe came before either answer, and each reply is still found under its own id. The
    // second answer contains the clear number, which shows that answers are masked like swipes.
    EXPECT_EQ(first->reply(1)[u"result"_s][u"answer"_s], QStringLiteral("FIRST\r"));
    EXPECT_EQ(second->reply(2)[u"result"_s][u"answer"_s],
              QStringLiteral("SECOND 4111********1111\r"));
    for (Client *client : {first.get(), second.get()}) {
        EXPECT_TRUE(client->waitForEvents(QStringLiteral("swipe"), 1));
        EXPECT_TRUE(client->events(QStringLiteral("message")).isEmpty())
            << "an answer was broadcast";
        EXPECT_EQ(client->received.count(), 3); // subscribed, its answer, the swipe
    }
}

// A client leaves with one command out and another queued. The queued one must not be sent, the
// answer to the first must reach nobody, and the next client's command must get its own answer
// rather than the one left over.
TEST_F(ServiceTest, AClientGoneMidRequestLeavesTheReaderClean)
{
    ASSERT_TRUE(sim.control(QStringLiteral("silent")));
    auto watcher = subscribed(true);
    {
        // The inner block is what makes the client leave: its end destroys the socket and so
        // closes the connection.
        auto leaving = subscribed(false);
        leaving->request({{"id", 1}, {"op", "send"}, {"port", kCom}, {"command", "0003"}});
        leaving->request({{"id", 2}, {"op", "send"}, {"port", kCom}, {"command", "0005"}});
        // The first command has to be at the reader before the client goes; otherwise both could
        // be dropped from the queue and the case of an answer without an asker would not arise.
        ASSERT_TRUE(sim.waitForReceived(1));
    }
    processEventsFor(100);
    ASSERT_TRUE(sim.control(QStringLiteral("send GONE\\r"))); // the gone client's answer
    // Lets the virtual reader answer by itself again, with OK. It comes after the old answer was
    // sent, so the two arrive in that order and a service that mixed them up would hand GONE to
    // the watcher.
    ASSERT_TRUE(sim.control(QStringLiteral("answer")));
    const QJsonObject reply =
        watcher->call(7, {{"op", "send"}, {"port", kCom}, {"command", "0006"}});
    EXPECT_EQ(reply[u"result"_s][u"answer"_s], QStringLiteral("OK\r"));
    // The whole list is compared, so a third command would show. Each command has its length 01
    // put in after the first two digits: 0003 became 000103 and 0006 became 000106, and nothing
    // stands for 0005.
    EXPECT_EQ(sim.received(), (QStringList{QStringLiteral("000103"), QStringLiteral("000106")}))
        << "the gone client's second command was sent";
    EXPECT_TRUE(watcher->events(QStringLiteral("message")).isEmpty());
}

// An answer that comes after its request's time-out is the asker's, as a late message; the
// command asked next waits for it and gets its own answer, whichever client asked it.
TEST_F(ServiceTest, ALateAnswerGoesToItsAskerAndTheNextRequestGetsItsOwn)
{
    // Run with the asker on either transport and the other client on the opposite one, so that a
    // late answer is followed across both. New clients in each round keep the event counts at the
    // end apart.
    for (const bool web : {false, true}) {
        SCOPED_TRACE(web ? "WebSocket" : "Unix socket");
        auto asker = subscribed(web);
        auto other = subscribed(!web);
        ASSERT_TRUE(sim.control(QStringLiteral("reply LATE ") + QLatin1String(kClearNumber)
                                + QStringLiteral("\\r")));
        // Longer than the request's time-out: the request fails after 300 ms and its answer
        // arrives about 120 ms later, while the next command is already waiting.
        ASSERT_TRUE(sim.control(QStringLiteral("delay 420")));
        const QJsonObject failed = asker->call(
            "slow", {{"op", "send"}, {"port", kCom}, {"command", "0003"}, {"timeout", 300}});
        EXPECT_EQ(failed[u"error"_s][u"number"_s].toInt(), 1011);
        // Set for the next command. The answer already on its way keeps its text LATE, as the
        // messages checked at the end show, so the two can be told apart.
        ASSERT_TRUE(sim.control(QStringLiteral("reply OWN\\r")));
        ASSERT_TRUE(sim.control(QStringLiteral("delay 0")));
        // The asker goes first and the other client second. In both rounds the new command must be
        // held until the late answer has come, or it would take LATE for its own.
        for (Client *next : {asker.get(), other.get()}) {
            next->request({{"id", "next"}, {"op", "send"}, {"port", kCom}, {"command", "0004"}});
            EXPECT_EQ(next->reply("next")[u"result"_s][u"answer"_s], QStringLiteral("OWN\r"));
            // The second late answer has been used up by now; going on would make a third that the
            // counts below do not expect.
            if (next == other.get())
                break;
            // The second round: a late answer owed to another client.
            ASSERT_TRUE(sim.control(QStringLiteral("reply LATE ") + QLatin1String(kClearNumber)
                                    + QStringLiteral("\\r")));
            ASSERT_TRUE(sim.control(QStringLiteral("delay 420")));
            EXPECT_EQ(asker
                          ->call("slow2",
                                 {{"op", "send"},
                                  {"port", kCom},
                                  {"command", "0003"},
                                  {"timeout", 300}})[u"error"_s][u"number"_s]
                          .toInt(),
                      1011);
            ASSERT_TRUE(sim.control(QStringLiteral("reply OWN\\r")));
            ASSERT_TRUE(sim.control(QStringLiteral("delay 0")));
        }
        // One late answer from before the loop and one from inside it. Both belong to the asker,
        // although the second arrived while the other client's command was waiting.
        ASSERT_TRUE(asker->waitForEvents(QStringLiteral("message"), 2));
        const QList<QJsonObject> late = asker->events(QStringLiteral("message"));
        ASSERT_EQ(late.size(), 2);
        for (const QJsonObject &event : late) {
            EXPECT_EQ(event[u"text"_s], QStringLiteral("LATE 4111********1111\r"));
            EXPECT_EQ(event[u"late"_s], true);
        }
        // The event carries the id of the request that timed out, so a client with several
        // requests can tell which one the answer belongs to.
        EXPECT_EQ(late[0][u"request"_s], QStringLiteral("slow"));
        EXPECT_EQ(late[1][u"request"_s], QStringLiteral("slow2"));
        EXPECT_TRUE(other->events(QStringLiteral("message")).isEmpty())
            << "a late answer was broadcast";
        EXPECT_FALSE(asker->raw.contains(kClearNumber));
    }
}

// A client that leaves while its command waits for a long time-out holds nobody up: the wait
// ends with it (the reader has nothing in flight), and the answer that still comes is nobody's.
TEST_F(ServiceTest, AClientGoneDuringALongTimeOutHoldsNobodyUp)
{
    ASSERT_TRUE(sim.control(QStringLiteral("silent")));
    auto watcher = subscribed(true);
    // Connects a new client for every count, so that asking does not depend on the clients under
    // test. The count includes a command that is out at the reader, as the check for 1 below
    // shows.
    const auto queued = [&] {
        LocalClient probe(service->socketPath());
        return probe.call(0, {{"op", "status"}})[u"result"_s][u"readers"_s][0][u"queued"_s].toInt();
    };
    {
        auto leaving = subscribed(false);
        // A time-out of ten minutes: when the queue empties within this test's wait, that is
        // because the client left and not because the time ran out.
        leaving->request(
            {{"id", 1}, {"op", "send"}, {"port", kCom}, {"command", "0003"}, {"timeout", 600000}});
        ASSERT_TRUE(sim.waitForReceived(1));
        EXPECT_EQ(queued(), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return queued() == 0; })) << "the gone client's wait goes on";
    // Turned on before the old answer is sent, the reverse of the earlier test. By now the service
    // has given up the wait, so GONE arrives when no command is out at all.
    ASSERT_TRUE(sim.control(QStringLiteral("answer")));
    ASSERT_TRUE(sim.control(QStringLiteral("send GONE\\r"))); // the gone client's answer, late
    const QJsonObject reply =
        watcher->call(7, {{"op", "send"}, {"port", kCom}, {"command", "0006"}});
    EXPECT_EQ(reply[u"result"_s][u"answer"_s], QStringLiteral("OK\r"));
    EXPECT_TRUE(watcher->events(QStringLiteral("message")).isEmpty());
}

// Follows one loss and one return: one event for each, an error for a command sent in between, and
// swipes and commands that work again afterwards. The exact counts at the end find an event
// repeated by a later retry.
TEST_F(ServiceTest, ALostLinkAndItsReturnAreToldOnceAndSwipesGoOn)
{
    auto client = subscribed(true);
    ASSERT_TRUE(sim.control(QStringLiteral("hangup")));
    ASSERT_TRUE(client->waitForEvents(QStringLiteral("link"), 1));
    EXPECT_EQ(client->events(QStringLiteral("link"))[0][u"state"_s], QStringLiteral("lost"));
    // A command for a lost reader is answered with an error. It is not kept for the reader's
    // return.
    const QJsonObject refused =
        client->call(1, {{"op", "send"}, {"port", kCom}, {"command", "0003"}});
    EXPECT_FALSE(refused[u"ok"_s].toBool());
    ASSERT_TRUE(sim.control(QStringLiteral("back")));
    ASSERT_TRUE(client->waitForEvents(QStringLiteral("link"), 2));
    const QJsonObject back = client->events(QStringLiteral("link"))[1];
    EXPECT_EQ(back[u"state"_s], QStringLiteral("back"));
    EXPECT_EQ(back[u"device"_s], sim.devicePath());
    ASSERT_TRUE(sim.control(QStringLiteral("swipe")));
    ASSERT_TRUE(client->waitForEvents(QStringLiteral("swipe"), 1));
    processEventsFor(700); // more than the service's retry interval
    EXPECT_EQ(client->events(QStringLiteral("link")).size(), 2);
    EXPECT_EQ(client->events(QStringLiteral("swipe")).size(), 1);
    EXPECT_EQ(
        client->call(
            2, {{"op", "send"}, {"port", kCom}, {"command", "0003"}})[u"result"_s][u"answer"_s],
        QStringLiteral("OK\r"));
}

// The reader comes back and is swiped before the service's next try to open it, so the card's
// bytes are already waiting when the port opens. A service that threw away waiting input on
// opening would lose this swipe. Three rounds repeat the race.
TEST_F(ServiceTest, ASwipeMadeAsTheReaderComesBackArrives)
{
    auto client = subscribed(false);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(sim.control(QStringLiteral("hangup")));
        // Every round adds a lost and a back event, so the wait is for 1, 3 and 5 link events, and
        // the count after the swipe is 2, 4 and 6.
        ASSERT_TRUE(client->waitForEvents(QStringLiteral("link"), 2 * round + 1));
        // Back and swiped at once, before the service could have opened it again.
        ASSERT_TRUE(sim.control(QStringLiteral("back")));
        ASSERT_TRUE(sim.control(QStringLiteral("swipe")));
        ASSERT_TRUE(client->waitForEvents(QStringLiteral("swipe"), round + 1));
        // Counted as soon as the swipe is there: by then the return must have been told as well.
        EXPECT_EQ(client->events(QStringLiteral("link")).size(), 2 * round + 2);
    }
}

// When a different device appears under the lost reader's name, clients get one refused event with
// the new device and the reason. The service must then neither read from it nor write to it, which
// the swipe and the command below try out.
TEST_F(ServiceTest, AnotherDeviceUnderTheLostReadersNameIsToldAndNotOpened)
{
    auto client = subscribed(false);
    // Kept before the hangup, because devicePath() gives the new device after "back another". The
    // comparison below makes sure that the path really changed, or the test would check an
    // ordinary return.
    const QString lostDevice = sim.devicePath();
    ASSERT_TRUE(sim.control(QStringLiteral("hangup")));
    ASSERT_TRUE(client->waitForEvents(QStringLiteral("link"), 1));
    ASSERT_TRUE(sim.control(QStringLiteral("back another")));
    ASSERT_NE(sim.devicePath(), lostDevice);
    ASSERT_TRUE(client->waitForEvents(QStringLiteral("link"), 2));
    const QJsonObject refused = client->events(QStringLiteral("link"))[1];
    EXPECT_EQ(refused[u"state"_s], QStringLiteral("refused"));
    EXPECT_EQ(refused[u"device"_s], sim.devicePath());
    EXPECT_TRUE(refused[u"reason"_s].toString().contains(QStringLiteral("another device")))
        << refused[u"reason"_s].toString().toStdString();

    // What the other device says is nobody's swipe, and nothing is written to it.
    ASSERT_TRUE(sim.control(QStringLiteral("swipe")));
    const QJsonObject send = client->call(1, {{"op", "send"}, {"port", kCom}, {"command", "0003"}});
    EXPECT_FALSE(send[u"ok"_s].toBool());
    EXPECT_EQ(send[u"error"_s][u"number"_s], 68);
    processEventsFor(700); // more than the service's retry interval: told once
    EXPECT_EQ(client->events(QStringLiteral("link")).size(), 2);
    EXPECT_TRUE(client->events(QStringLiteral("swipe")).isEmpty());
    // The one command sent here was refused, so even an empty list from the start of the test
    // means that nothing was written to the other device.
    EXPECT_TRUE(sim.received().isEmpty());
}

// A plain socket, on either transport, that subscribes to every reader and then reads nothing
// at all; its descriptor.
int stalledClient(serve::Service &service, bool web)
{
    const char subscribe[] = "{\"v\":1,\"id\":1,\"op\":\"subscribe\",\"port\":\"all\"}";
    // Without the terminating zero that sizeof counts. The result is 44, short enough for the
    // one-byte length of the frame below.
    const size_t length = sizeof subscribe - 1;
    if (!web) {
        // A bare descriptor instead of a Client, because a Qt socket would read by itself whenever
        // the event loop runs. The caller owns the descriptor and closes it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(service.socketPath());
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(::write(fd, subscribe, length), qint64(length));
        EXPECT_EQ(::write(fd, "\n", 1), 1);
        return fd;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, so that the connection starts out with a small window and the sender
    // soon has to hold data back.
    const int small = 4096; // so that the kernel holds little for it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(service.webSocketPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const QByteArray handshake =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n";
    EXPECT_EQ(::write(fd, handshake.constData(), size_t(handshake.size())), handshake.size());
    QByteArray answer;
    char byte = 0;
    // Read one byte at a time up to the blank line, so that nothing behind the handshake is taken
    // by mistake. The event loop runs between the tries, because the service that has to answer is
    // on it. If no answer comes the loop ends and the check below reports what there was.
    while (!answer.endsWith("\r\n\r\n") && waitUntil([&] {
        processEventsFor(1);
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 1;
    }))
        answer += byte;
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 101")) << answer.toStdString();
    // One masked text frame (a client must mask; a zero mask keeps the text as it is).
    QByteArray frame;
    frame += char(0x81);
    // The high bit says that the frame is masked, the rest is the length: 0x80 | 44 is 0xAC. This
    // one-byte form holds up to 125, so a longer text would need a different header.
    frame += char(0x80 | length);
    frame += QByteArray(4, '\0');
    frame += QByteArray(subscribe, qsizetype(length));
    EXPECT_EQ(::write(fd, frame.constData(), size_t(frame.size())), frame.size());
    // The reply to the subscription is left unread, so it is the first thing a caller finds when
    // it does read. The service may not have handled the request yet; callers run the event loop
    // before they count on it.
    return fd;
}

// A client that stops reading is closed; the others get every event.
TEST_F(ServiceTest, AClientThatStopsReadingIsCutAndOthersGoOn)
{
    // The virtual reader sends this file's bytes as if they came from a card. They are no track
    // data, so each of them reaches clients as a "message" event of about 60000 bytes, which fills
    // the buffers with few commands.
    QFile big(folder.path() + QStringLiteral("/big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(60000, 'A'));
    big.close();
    for (const bool web : {false, true}) {
        // On the other transport than the stalled one, so the test also shows that a stuck client
        // on one does not hold up the other.
        auto reading = subscribed(!web);
        const int stalled = stalledClient(*service, web);
        processEventsFor(100);
        // ~6 MB: more than the kernel holds for either socket, and the service's cap.
        constexpr int kMessages = 100;
        for (int i = 0; i < kMessages; ++i)
            ASSERT_TRUE(sim.control(QStringLiteral("swipe @") + big.fileName()));
        ASSERT_TRUE(reading->waitForEvents(QStringLiteral("message"), kMessages));
        EXPECT_EQ(reading->events(QStringLiteral("message")).size(), kMessages);

        // Read now: what the system still held for it, then the end of the connection (a TCP
        // connection's last bytes come at the pace they are read, after the service let go).
        processEventsFor(100);
        // The loop below blocks, and the service does not run meanwhile. The limit of five seconds
        // makes a connection that is still open fail the check instead of hanging the test.
        const timeval patience{5, 0};
        ::setsockopt(stalled, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        qint64 got = 0;
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::recv(stalled, chunk, sizeof chunk, 0)) > 0)
            got += n;
        // 0 is the end of the connection and ECONNRESET its abrupt form. When the five seconds run
        // out, recv fails with EAGAIN instead, which means that the service did not close it.
        EXPECT_TRUE(n == 0 || errno == ECONNRESET)
            << (web ? "web" : "local") << ": still connected after " << got << " bytes";
        // Less than the messages' text alone, 6,000,000 bytes: the client was cut before
        // everything had been handed over.
        EXPECT_LT(got, qint64(kMessages) * 60000);
        ::close(stalled);
        EXPECT_TRUE(reading->connected());
    }
    // The loop stalls the Unix client first and the WebSocket client second, and the log has to
    // show them in that order, with one record for each although many more events followed the
    // cut.
    const QList<QJsonObject> cut = loggedOf("client-cut");
    ASSERT_EQ(cut.size(), 2) << "each cut is logged once";
    EXPECT_EQ(cut[0][u"transport"_s], QStringLiteral("unix"));
    EXPECT_EQ(cut[1][u"transport"_s], QStringLiteral("websocket"));
    EXPECT_TRUE(cut[1][u"reason"_s].toString().startsWith(QLatin1String("Client too slow")));
}

// What Qt answers by itself counts toward a client's unread bytes: a client that floods the
// service with pings (or binary frames, answered with an error) and reads nothing is cut
// rather than let the service queue its pongs without end.
TEST_F(ServiceTest, AFloodOfPingsFromAClientThatNeverReadsIsCut)
{
    const struct
    {
        const char *name;
        // The last fragment's bit together with the kind of frame: 9 is a ping, 2 is binary.
        char opcode;
    } cases[] = {{"ping", char(0x89)}, {"binary", char(0x82)}};
    for (const auto &[name, opcode] : cases) {
        auto reading = subscribed(true);
        const int flooder = stalledClient(*service, true);
        // 125 bytes, the most a ping holds, masked as a client's must be.
        QByteArray frame;
        frame += opcode;
        frame += char(0x80 | 125);
        frame += QByteArray("\x01\x02\x03\x04", 4);
        frame += QByteArray(125, 'p');
        // A frame is 2 + 4 + 125 = 131 bytes, so a burst is 512 * 131 = 67072 bytes. Sending many
        // at once fills the connection quickly.
        const QByteArray burst = frame.repeated(512);
        // Ends the loop when the service does not cut the client: after 64 MiB the test fails with
        // the amount sent.
        constexpr qint64 kMostSent = qint64(64) * 1024 * 1024;
        qint64 sent = 0;
        bool cut = false;
        while (!cut && sent < kMostSent) {
            // Must not block, since the service runs on this same thread and could then never
            // read. MSG_NOSIGNAL turns writing to a closed connection into an error instead of a
            // signal that ends the test program.
            const ssize_t n = ::send(flooder, burst.constData(), size_t(burst.size()),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else
                cut = n < 0 && errno != EAGAIN;
            processEventsFor(0);
            if (n <= 0 && !cut) {
                char byte;
                // When nothing more can be sent, an end of the connection shows only on the
                // reading side. Peeking finds it without taking bytes, so the client still reads
                // nothing.
                cut = ::recv(flooder, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
                processEventsFor(1);
            }
        }
        ::close(flooder);
        EXPECT_TRUE(cut) << name << ": still connected after " << sent << " bytes";
        // The other client must still be served after the flood, and a swipe shows that the reader
        // is too.
        ASSERT_TRUE(sim.control(QStringLiteral("swipe")));
        EXPECT_TRUE(reading->waitForEvents(QStringLiteral("swipe"), 1)) << name;
    }
}

// A frame that finds the kernel's buffer full waits in the service, and every later one behind
// it: once the client reads again, it gets every event once, whole and in order.
TEST_F(ServiceTest, FramesThatWaitKeepTheirOrderUntilTheClientReadsAgain)
{
    constexpr int kMessages = 30; // about 180 KB, below the slow-client cut
    const int stalled = stalledClient(*service, true);
    auto reading = subscribed(true);
    // The accepted socket is looked up from the client's local port, as the service does not hand
    // it out. The wait covers the time until it can be found.
    ASSERT_TRUE(
        waitUntil([&] { return serviceEnd(service->webSocketPort(), localPortOf(stalled)) >= 0; }));
    // The service's end holds little in the kernel, so that most frames wait in the service.
    const int end = serviceEnd(service->webSocketPort(), localPortOf(stalled));
    const int small = 4096;
    ASSERT_EQ(::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    QByteArray bytes;
    for (int i = 0; i < kMessages; ++i) {
        QFile file(folder.path() + QStringLiteral("/m%1").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The number in front tells the messages apart, since the letters repeat after 26: message
        // 1 is 01 and 6000 times B, message 27 is 27 and the same letters. A lost, doubled or
        // swapped frame shows in the number, a damaged one in the letters.
        file.write(QByteArray::number(i).rightJustified(2, '0')
                   + QByteArray(6000, char('A' + i % 26)));
        file.close();
        ASSERT_TRUE(sim.control(QStringLiteral("swipe @") + file.fileName()));
        // Every fifth message gives the service 20 ms, the others a single pass. Frames thus meet
        // a kernel buffer that is sometimes full and sometimes has room.
        processEventsFor(i % 5 == 0 ? 20 : 0);
        // A little read now and then makes room in the kernel while frames still wait in the
        // service: the next frame must not take that room ahead of them.
        char chunk[8192];
        const ssize_t n = ::recv(stalled, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0)
            bytes.append(chunk, n);
    }
    // The client that reads has everything by now, so what the stalled one still lacks is waiting
    // in the service or the kernel and not at the reader.
    ASSERT_TRUE(reading->waitForEvents(QStringLiteral("message"), kMessages));

    QList<QJsonObject> events;
    const bool all = waitUntil([&] {
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::recv(stalled, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            bytes.append(chunk, n);
        // bytes already holds what was read while the messages were sent. Whole frames are taken
        // out and an incomplete one stays for the next pass, so it does not matter where a read
        // ends.
        for (const QByteArray &text : takeTextFrames(bytes)) {
            const QJsonObject event = QJsonDocument::fromJson(text).object();
            // Passes over the reply to the subscription, which comes first.
            if (event[u"event"_s] == QStringLiteral("message"))
                events.append(event);
        }
        processEventsFor(1);
        return events.size() >= kMessages;
    });
    ::close(stalled);
    ASSERT_TRUE(all) << events.size() << " of " << kMessages << " events";
    // The wait was content with at least this many; a frame sent twice would show here.
    EXPECT_EQ(events.size(), kMessages);
    for (int i = 0; i < events.size(); ++i) {
        const QString text = events[i][u"text"_s].toString();
        EXPECT_TRUE(text.startsWith(QString::number(i).rightJustified(2, u'0')))
            << "event " << i << " is " << text.left(2).toStdString();
        EXPECT_EQ(text.mid(2, 6000), QString(6000, QChar(u'A' + i % 26))) << "event " << i;
    }
    // The frames that waited were fewer than the cut allows. Had the client been cut, this test
    // would not have shown anything about their order.
    EXPECT_TRUE(loggedOf("client-cut").isEmpty());
}

// A client's frames must be masked (RFC 6455, 5.1): an unmasked one ends the connection
// before it is acted on, wherever the connection splits the frames.
TEST_F(ServiceTest, AnUnmaskedFrameFromAClientEndsItsConnection)
{
    const QByteArray request = R"({"v":1,"id":7,"op":"ports"})";
    const auto frame = [&](bool masked) {
        QByteArray bytes;
        bytes += char(0x81);
        // The request is 27 bytes, so the length fits beside the mask bit in one byte.
        bytes += char((masked ? 0x80 : 0) | request.size());
        if (masked)
            bytes += QByteArray(4, '\0'); // a zero mask keeps the text as it is
        return bytes + request;
    };
    const struct
    {
        const char *name;
        QByteArray stream;
        qsizetype chunk;
        // A masked and an unmasked frame that arrive together get 0 replies: the connection ends
        // before even the good one is acted on. Sent a byte at a time, the masked frame is
        // complete before the next one's header arrives, so it is answered once.
        int replies; // before the end, or -1: still connected
    } cases[] = {
        {"masked", frame(true), 1000, -1},
        {"masked, a byte at a time", frame(true) + frame(true), 1, -1},
        {"unmasked", frame(false), 1000, 0},
        {"masked then unmasked", frame(true) + frame(false), 1000, 0},
        {"unmasked, a byte at a time", frame(true) + frame(false), 1, 1},
    };
    for (const auto &[name, stream, chunk, replies] : cases) {
        const int fd = stalledClient(*service, true); // subscribed: its reply comes first
        // Once the service has ended the connection, the rest cannot be sent.
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            const qsizetype size = qMin(chunk, stream.size() - at);
            if (::send(fd, stream.constData() + at, size_t(size), MSG_NOSIGNAL) != size)
                break;
            // Lets the service read each piece by itself. Without it, single bytes would gather in
            // the kernel and arrive together, and the cases that split the frames would test
            // nothing new.
            processEventsFor(chunk == 1 ? 2 : 20);
        }
        processEventsFor(100);
        QByteArray got;
        char buffer[4096];
        ssize_t n = 0;
        bool ended = false;
        while (true) {
            n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buffer, n);
                continue;
            }
            // With EAGAIN there is nothing to read for now and the connection is open. End of
            // stream or another error means that the service ended it.
            ended = n == 0 || errno != EAGAIN;
            break;
        }
        ::close(fd);
        EXPECT_EQ(ended, replies >= 0) << name;
        if (replies >= 0) {
            // Counts id 7 in the bytes as they came. The subscription's reply has id 1 and is not
            // counted.
            EXPECT_EQ(got.count("\"id\":7"), replies) << name << ": " << got.toStdString();
        }
    }
}

// Sends each bad frame over both transports and expects its number, a text, and a connection that
// goes on being served. A missing version is a bad request (9100), an unsupported one has its own
// number (9102). Positions in a command count from 1: in 00AA followed by a carriage return, the
// return is at position 5.
TEST_F(ServiceTest, BadRequestsAreAnsweredWithTheirErrorOnBothTransports)
{
    const struct
    {
        QByteArray frame;
        int number;
        const char *says = ""; // what the text names, in part
    } cases[] = {
        {"{not json", 9100},
        {"[1,2]", 9100},
        {R"({"v":1,"id":1})", 9100},
        {R"({"v":1,"id":{"x":1},"op":"ports"})", 9100},
        {R"({"id":2,"op":"ports"})", 9100},
        {R"({"v":2,"id":3,"op":"ports"})", 9102},
        {R"({"v":1,"id":4,"op":"format-disk"})", 9101},
        {R"({"v":1,"id":5,"op":"send","port":99,"command":"0003"})", 9104},
        {R"({"v":1,"id":6,"op":"send","port":3})", 9100},
        {R"({"v":1,"id":7,"op":"send","port":"3","command":"0003"})", 9100},
        {R"({"v":1,"id":8,"op":"send","port":3,"command":"0003","timeout":-1})", 9100},
        {R"({"v":1,"id":9,"op":"subscribe","port":1.5})", 9100},
        {R"({"v":1,"id":10,"op":"send","port":3,"command":"0003","length":"no"})", 9100},
        // Two commands on the line: every answer after them would go to the next request.
        {R"({"v":1,"id":11,"op":"send","port":3,"command":"00AA\r00AB"})", 9100,
         "a carriage return at position 5"},
        {R"({"v":1,"id":12,"op":"send","port":3,"command":"00AA\n","length":false})", 9100,
         "a line feed at position 5"},
    };
    for (const bool web : {false, true}) {
        std::unique_ptr<Client> client = subscribed(web);
        for (const auto &[frame, number, says] : cases) {
            // The next message is taken as the reply, not one with a matching id, because some of
            // these frames have no id that could come back. This works because nothing else, such
            // as a swipe, is sent to the client meanwhile.
            const qsizetype before = client->received.size();
            client->write(frame);
            ASSERT_TRUE(waitUntil([&] { return client->received.size() > before; }))
                << frame.toStdString();
            const QJsonObject reply = client->received.last();
            EXPECT_FALSE(reply[u"ok"_s].toBool()) << frame.toStdString();
            EXPECT_EQ(reply[u"error"_s][u"number"_s].toInt(), number) << frame.toStdString();
            EXPECT_FALSE(reply[u"error"_s][u"text"_s].toString().isEmpty());
            EXPECT_TRUE(reply[u"error"_s][u"text"_s].toString().contains(QLatin1String(says)))
                << reply[u"error"_s][u"text"_s].toString().toStdString();
        }
        // The connection has had all the bad frames by now, and an ordinary request on it must
        // still work.
        EXPECT_TRUE(client->call(99, {{"op", "status"}})[u"ok"_s].toBool()) << "still served";
    }
    processEventsFor(50);
    // Several of the frames had a command in them. None may have reached the reader, not even the
    // first half of one with a line end inside; the pause gives it time to show.
    EXPECT_TRUE(sim.received().isEmpty());
}

// velorin-shell and the service refuse the same bad line with one text, each under the number
// its own clients were given.
TEST_F(ServiceTest, TheShellAndTheServiceRefuseABadLineAlikeEachWithItsNumber)
{
    const struct
    {
        QByteArray line;
        int shellNumber;
        int serviceNumber;
        QString text; // both begin so; the shell may add what it knows beyond
    } cases[] = {
        {"{not json", 9002, 9100, u"Bad request: not JSON ("_s},
        {"[1,2]", 9004, 9100, u"Bad request: not a JSON object"_s},
        {R"({"v":1,"id":1,"op":5})", 9004, 9100,
         u"Bad request: \"op\" must be the operation's name"_s},
        {R"({"v":1,"id":1,"op":"fly)" + QByteArray(kClearNumber) + "\"}", 9005, 9101,
         u"Unknown operation: fly4111********1111"_s},
    };
    // The shell runs as its own process and gets the same bytes as the service, so that the two
    // texts can be compared side by side.
    ShellProcess shell;
    auto client = subscribed(false);
    for (const auto &[line, shellNumber, serviceNumber, text] : cases) {
        SCOPED_TRACE(line.toStdString());
        const QJsonObject shellError = shell.request(line)[u"error"_s].toObject();
        const qsizetype before = client->received.size();
        client->write(line);
        ASSERT_TRUE(waitUntil([&] { return client->received.size() > before; }));
        const QJsonObject serviceError = client->received.last()[u"error"_s].toObject();
        EXPECT_EQ(shellError[u"number"_s].toInt(), shellNumber);
        EXPECT_EQ(serviceError[u"number"_s].toInt(), serviceNumber);
        const QString serviceText = serviceError[u"text"_s].toString();
        // The checks build on each other: the service's text begins with the expected one, and the
        // shell's description begins with the service's whole text. Words added at the end of a
        // service text therefore have to be added to the shell's at the same place.
        EXPECT_TRUE(serviceText.startsWith(text)) << serviceText.toStdString();
        EXPECT_TRUE(shellError[u"description"_s].toString().startsWith(serviceText))
            << shellError[u"description"_s].toString().toStdString();
    }
    EXPECT_EQ(shell.finish(), 0);
}

// Error texts repeat no more of the client's input than names it, masked; a scan says that a
// port it cannot open is the service's own reader, not another program's.
TEST_F(ServiceTest, ErrorTextsNameTheirCauseWithoutRepeatingTheInputWhole)
{
    const QString clear = QLatin1String(kClearNumber);
    // The three rows cover a card number given as the operation, which is masked; 5000 characters,
    // of which 40 and an ellipsis are repeated; and an escape character, which is shown as a
    // question mark so that a terminal does not act on it.
    const struct
    {
        QJsonObject request;
        int number;
        QString text;
    } cases[] = {
        {{{"op", clear}}, 9101, QStringLiteral("Unknown operation: 4111********1111")},
        {{{"op", QString(5000, u'x')}},
         9101,
         QStringLiteral("Unknown operation: ") + QString(40, u'x') + QStringLiteral("…")},
        {{{"op", QStringLiteral("a\u001b[2Jb")}},
         9101,
         QStringLiteral("Unknown operation: a?[2Jb")},
    };
    auto client = subscribed(false);
    int id = 10;
    for (const auto &[request, number, text] : cases) {
        const QJsonObject reply = client->call(++id, request);
        EXPECT_EQ(reply[u"error"_s][u"number"_s].toInt(), number);
        EXPECT_EQ(reply[u"error"_s][u"text"_s].toString(), text);
    }
    // The version is read before anything else: sent on its own.
    client->write(R"({"v":")" + QByteArray(kClearNumber) + R"(","id":1,"op":"ports"})");
    // The reply is still found under id 1: the service gives the id back even when it does not
    // accept the version. The version it repeats is masked like other input.
    EXPECT_EQ(client->reply(1)[u"error"_s][u"text"_s].toString(),
              QStringLiteral("Unsupported protocol version: \"4111********1111\""));
    EXPECT_FALSE(client->raw.contains(kClearNumber));

    const QJsonObject scan = client->call(2, {{"op", "scan"}, {"timeout", 100}});
    ASSERT_TRUE(scan[u"ok"_s].toBool()) << QJsonDocument(scan).toJson().toStdString();
    bool toldServed = false;
    for (const QJsonValue &step : scan[u"result"_s][u"steps"_s].toArray()) {
        // Other ports and steps without a text are passed over. The flag below makes the test fail
        // when no step is left to check.
        if (step[u"port"_s].toInt() != kCom || !step.toObject().contains(u"text"_s))
            continue;
        EXPECT_EQ(step[u"text"_s].toString(),
                  QStringLiteral("COM3 is served by this velorin serve; it is not scanned"));
        toldServed = true;
    }
    EXPECT_TRUE(toldServed) << QJsonDocument(scan).toJson().toStdString();
}

TEST_F(ServiceTest, OversizedFramesCloseTheConnection)
{
    // A line one byte past the cap is refused as it passes it, before its end has come.
    LocalClient local(service->socketPath());
    // Written to the socket directly, because write() would end the line. Together with the brace
    // these are 65537 bytes without a newline, one more than a line may have.
    local.m_socket.write(QByteArray(65536, ' '));
    local.m_socket.write("{");
    ASSERT_TRUE(waitUntil([&] { return local.closed; }));
    ASSERT_FALSE(local.received.isEmpty());
    // The number is in the message itself and not inside an "error" as in a reply: the service
    // says this of its own accord, as no request could be read.
    EXPECT_EQ(local.received.last()[u"number"_s].toInt(), 9105);
    EXPECT_EQ(local.received.last()[u"text"_s].toString(),
              u"Message too large: a line of more than 65536 bytes"_s);
    // The cap itself is served.
    LocalClient atCap(service->socketPath());
    // The request is 28 bytes, so 65508 spaces bring the line to exactly 65536. The newline that
    // write() adds does not count toward the cap.
    atCap.write(R"({"v":1,"id":1,"op":"status"})" + QByteArray(65536 - 28, ' '));
    EXPECT_TRUE(atCap.reply(1)[u"ok"_s].toBool());

    WebClient web(service->webSocketPort());
    // 70002 bytes in one message. On the WebSocket the refusal is seen in the close code, not in a
    // JSON message as on the Unix socket.
    web.write(QByteArray(70000, ' ') + "{}");
    ASSERT_TRUE(waitUntil([&] { return web.closed; }));
    EXPECT_EQ(web.m_socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);

    // A new client is served, so closing the two connections has not harmed the service.
    LocalClient after(service->socketPath());
    EXPECT_TRUE(after.call(1, {{"op", "status"}})[u"ok"_s].toBool());
}

TEST_F(ServiceTest, WebPagesAreServedOnlyFromAllowedOriginsAndLoopbackHosts)
{
    const quint16 port = service->webSocketPort();
    // The port is chosen at each start, so the Host values that should be accepted are put
    // together from it.
    const QByteArray here = "127.0.0.1:" + QByteArray::number(port);
    // Served; told why in a close frame (a page of an origin not allowed, whose script can read
    // nothing else); or refused with HTTP 403 (a Host that is not this machine's).
    enum Outcome { Served, Told, Forbidden };
    const struct
    {
        QByteArray host;
        QByteArray origin;
        Outcome outcome;
    } cases[] = {
        {here, "", Served}, // a program, not a page
        {here, "http://localhost:8000", Served},
        {"localhost:" + QByteArray::number(port), "http://LOCALHOST:8000/", Served},
        {"[::1]:" + QByteArray::number(port), "http://localhost:8001", Served},
        {here, "http://localhost:8002", Told}, // not on the list
        {here, "null", Told},                  // a sandboxed page or a file
        {here, "http://localhost:8000.evil.example", Told},
        {"evil.example:" + QByteArray::number(port), "http://localhost:8000",
         Forbidden}, // rebinding
        {"evil.example", "", Forbidden},
        {"127.0.0.1.evil.example", "", Forbidden},
        {"", "http://localhost:8000", Forbidden},
    };
    for (const auto &[host, origin, outcome] : cases) {
        const QByteArray status = handshakeStatus(port, host, origin);
        // Served and Told both begin with 101, because a page can read a reason only after the
        // handshake has succeeded. The test of the refused page looks at the close frame itself.
        EXPECT_TRUE(status.startsWith(outcome == Forbidden ? "HTTP/1.1 403" : "HTTP/1.1 101"))
            << host.toStdString() << " " << origin.toStdString() << ": " << status.toStdString();
    }
}

// A page whose origin is not allowed learns why, in the close frame its script reads (code
// 1008), with its origin cut and masked; nothing else reaches it, and it is no client.
TEST_F(ServiceTest, ARefusedPageIsToldWhyInTheCloseFrameAndNothingElse)
{
    const struct
    {
        QString origin;
        QString reason;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:8000"),
         QStringLiteral("origin http://127.0.0.1:8000 is not allowed; add it with --allow-origin")},
        {QStringLiteral("http://4111111111111111.example"),
         QStringLiteral("origin http://4111********1111.example is not allowed; add it with "
                        "--allow-origin")},
        {QStringLiteral("http://") + QString(200, u'a') + QStringLiteral(".example"),
         QStringLiteral("origin http://") + QString(53, u'a')
             + QStringLiteral("… is not allowed; add it with --allow-origin")},
    };
    for (const auto &[origin, reason] : cases) {
        WebClient page(service->webSocketPort(), origin);
        // The page asks as a client would. Whether this request leaves before the close or not, no
        // reply may come back.
        page.request({{"id", 1}, {"op", "hello"}});
        ASSERT_TRUE(waitUntil([&] { return page.closed; })) << origin.toStdString();
        EXPECT_EQ(page.m_socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        EXPECT_EQ(page.m_socket.closeReason(), reason);
        // A close frame holds 125 bytes, of which the code takes two. The longest row has 7 + 60
        // characters, 3 bytes for the ellipsis and 43 more: 113. A longer wording has to stay
        // within the limit, or the reason could not be sent.
        EXPECT_LE(page.m_socket.closeReason().toUtf8().size(), 123);
        EXPECT_TRUE(page.received.isEmpty()) << origin.toStdString();
    }
    LocalClient probe(service->socketPath());
    // The probe counts itself, so 1 means that none of the refused pages was taken for a client.
    EXPECT_EQ(probe.call(1, {{"op", "status"}})[u"result"_s][u"clients"_s].toInt(), 1);
}

// hello tells a client beforehand whether it may send, and the two operations must then agree with
// it. A client without an origin is a program and may send; a page has to be on the second list.
TEST_F(ServiceTest, OnlyOriginsAllowedToSendMaySendOrScan)
{
    const struct
    {
        QString origin;
        bool maySend;
    } cases[] = {{kAllowed, false}, {kAllowedToSend, true}, {QString(), true}};
    for (const auto &[origin, maySend] : cases) {
        WebClient client(service->webSocketPort(), origin);
        ASSERT_TRUE(client.connected()) << origin.toStdString();
        EXPECT_EQ(
            client.call(1, {{"op", "hello"}, {"client", "till"}})[u"result"_s][u"send"_s].toBool(),
            maySend);
        for (const char *op : {"send", "scan"}) {
            // One request with the fields of both operations, under the operation's name as its
            // id. The permission is what counts: send and scan may succeed or fail for another
            // reason, as long as 9103 appears exactly when sending is not allowed.
            const QJsonObject reply =
                client.call(op, {{"op", op}, {"port", kCom}, {"command", "0003"}, {"timeout", 50}});
            EXPECT_EQ(reply[u"error"_s][u"number"_s].toInt() == 9103, !maySend) << op;
        }
    }
}

TEST_F(ServiceTest, ClientsBeyondTheCapAreRefusedWithTheReason)
{
    // The probe counts itself, so 1 means that the clients from SetUp are gone. If they still held
    // places, one of the eight below would be refused.
    ASSERT_TRUE(waitUntil([&] {
        LocalClient probe(service->socketPath());
        return probe.call(0, {{"op", "status"}})[u"result"_s][u"clients"_s].toInt() == 1;
    })) << "the set-up's clients are still counted";
    std::vector<std::unique_ptr<Client>> clients;
    // Four on each transport, so the cap is seen to count both kinds together.
    for (int i = 0; i < 8; ++i)
        clients.push_back(subscribed(i % 2 == 0));
    // The constructor succeeds even for the ninth client, because the kernel makes the connection.
    // The service then tells the reason in a message and closes.
    LocalClient refused(service->socketPath());
    ASSERT_TRUE(waitUntil([&] { return refused.closed; }));
    ASSERT_FALSE(refused.received.isEmpty());
    EXPECT_EQ(refused.received.last()[u"number"_s].toInt(), 9107);
    ASSERT_EQ(loggedOf("client-refused").size(), 1);
    EXPECT_EQ(loggedOf("client-refused")[0][u"cause"_s], QStringLiteral("clients"));
    clients.pop_back();
    // The place is free only once the service has noticed that a client left. A try that comes too
    // soon ends as closed, which reply() accepts, so the next one can follow with a new
    // connection.
    ASSERT_TRUE(waitUntil([&] {
        LocalClient again(service->socketPath());
        return again.call(1, {{"op", "status"}})[u"ok"_s].toBool();
    }));
}

// Clients that connect all at once, as a till's pages do when the service comes back: each is
// taken or refused with 9107, none is closed while it connects, and the kernel drops none of
// their connections (it would, past a small listen backlog, and the client would try again
// only seconds later: a TCP client's resent handshake, a Unix-socket client's EAGAIN).
TEST_F(ServiceTest, AStormOfClientsIsEachTakenOrRefusedWithTheReason)
{
    // The cap equals the number of WebSocket clients, but which ones get in is not fixed: only the
    // totals are checked, 300 taken and 100 refused.
    constexpr int kCap = 300;
    constexpr int kWeb = 300;
    constexpr int kLocal = 100;
    // The fixture's service has to be gone first, as the new one uses the same socket path and the
    // same reader.
    service.reset();
    serve::ServiceOptions options;
    options.ports = {kCom};
    options.webSocketPort = 0;
    options.socketPath = folder.path() + QStringLiteral("/run/serve.sock");
    options.portMap = &map;
    options.maxClients = kCap;
    service = std::make_unique<serve::Service>(options);
    ASSERT_EQ(service->start(), QString());

    // One connection's state, kept in the test because bare descriptors have no object to hold it.
    // It stays open after its outcome is known, so that a client once taken keeps its place under
    // the cap until all are settled.
    struct StormClient
    {
        int fd = -1;
        bool web = false;
        bool upgraded = false;
        QByteArray in;
        QString outcome; // "taken", "refused", or what went wrong
        std::unique_ptr<QSocketNotifier> readable;
    };
    // Given its full size at once: the handlers below keep references to the elements, so the
    // vector must not grow or move afterwards.
    std::vector<StormClient> clients(kWeb + kLocal);
    const QByteArray subscribe = R"({"v":1,"id":1,"op":"subscribe","port":"all"})";
    QByteArray frame;
    frame += char(0x81);
    frame += char(0x80 | subscribe.size());
    frame += QByteArray(4, '\0'); // a zero mask keeps the text as it is
    frame += subscribe;
    const QByteArray handshake =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n";
    // Every connection is made before the service's loop runs again.
    for (int i = 0; i < int(clients.size()); ++i) {
        StormClient &client = clients[size_t(i)];
        // Of every four indices, 3 is local and the others are web, so 400 clients give 300 and
        // 100. kWeb and kLocal have to keep this ratio, or the numbers would no longer fit.
        client.web = i % 4 != 3; // three in four on the WebSocket: kWeb and kLocal
        int result = 0;
        if (client.web) {
            // Nonblocking, so that a connection that takes time does not stop the others from
            // being started. It is then in progress, which the check below does not count as a
            // failure.
            client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(service->webSocketPort());
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            result = ::connect(client.fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        } else {
            client.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(service->socketPath());
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            result = ::connect(client.fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
        // A Unix socket with a full queue fails here with EAGAIN. That is kept as the client's
        // outcome and fails the test at the end, with the system's text.
        if (result != 0 && errno != EINPROGRESS)
            client.outcome =
                QStringLiteral("connect: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    for (StormClient &client : clients) {
        if (!client.outcome.isEmpty())
            continue;
        // A connection in progress takes its request once it is made; the kernel keeps it.
        pollfd writable{client.fd, POLLOUT, 0};
        ::poll(&writable, 1, 10000);
        // A local client can ask at once. A web client sends its handshake first, and its request
        // follows from the handler once the upgrade is answered.
        const QByteArray first = client.web ? handshake : subscribe + '\n';
        if (::send(client.fd, first.constData(), size_t(first.size()), MSG_NOSIGNAL)
            != first.size()) {
            client.outcome = QStringLiteral("its request was not taken");
            continue;
        }
        client.readable = std::make_unique<QSocketNotifier>(client.fd, QSocketNotifier::Read);
        // Binds the vector's element itself, as the loop's own name for it is gone when the
        // handler runs. The frame is captured by reference too and lives until the test ends.
        QObject::connect(client.readable.get(), &QSocketNotifier::activated, [&, &client = client] {
            char chunk[4096];
            const ssize_t n = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0)
                client.in.append(chunk, n);
            if (client.web && !client.upgraded && client.in.contains("\r\n\r\n")) {
                // An answer other than an upgrade is a failure; its first line is kept as the
                // outcome, so the report says what the service answered.
                if (!client.in.startsWith("HTTP/1.1 101")) {
                    client.outcome = QString::fromLatin1(client.in.left(client.in.indexOf('\r')));
                } else {
                    client.upgraded = true;
                    // Takes the answer's headers away, so that what follows in the buffer is the
                    // service's frames.
                    client.in.remove(0, client.in.indexOf("\r\n\r\n") + 4);
                    ::send(client.fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
                }
            }
            if ((client.upgraded || !client.web) && client.outcome.isEmpty()) {
                // A plain search in the bytes is enough for both transports, because a server's
                // WebSocket frames are not masked and their text can be read as it is.
                if (client.in.contains("\"ok\":true"))
                    client.outcome = QStringLiteral("taken");
                else if (client.in.contains("\"number\":9107"))
                    client.outcome = QStringLiteral("refused");
            }
            // An end without a reply or a reason is the failure this test looks for. A reason that
            // arrived first has set the outcome already, and its end is then in order.
            if (n == 0 && client.outcome.isEmpty())
                client.outcome = QStringLiteral("closed while it connected");
            // At the end of a connection a socket stays readable, so an enabled notifier would
            // fire again and again and take time from the clients still waiting.
            if (!client.outcome.isEmpty() || n == 0)
                client.readable->setEnabled(false);
        });
    }
    const bool settled = waitUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const StormClient &client) { return !client.outcome.isEmpty(); });
        },
        60000);
    int taken = 0;
    int refused = 0;
    for (const StormClient &client : clients) {
        taken += client.outcome == QLatin1String("taken") ? 1 : 0;
        refused += client.outcome == QLatin1String("refused") ? 1 : 0;
        EXPECT_TRUE(client.outcome == QLatin1String("taken")
                    || client.outcome == QLatin1String("refused"))
            << (client.web ? "web" : "local") << ": "
            << (client.outcome.isEmpty() ? QStringLiteral("no answer") : client.outcome)
                   .toStdString();
        if (client.web) {
            // Asked while the descriptor is still open. The kernel counts what it had to send
            // again on this connection, so 0 shows that no handshake was dropped and repeated,
            // even if the client got through in the end.
            tcp_info info{};
            socklen_t size = sizeof info;
            ASSERT_EQ(::getsockopt(client.fd, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
            EXPECT_EQ(info.tcpi_total_retrans, 0U) << "the kernel dropped a connection, resent";
        }
    }
    EXPECT_TRUE(settled);
    EXPECT_EQ(taken, kCap);
    EXPECT_EQ(refused, kWeb + kLocal - kCap);
    // The notifier goes before its descriptor is closed, as it must not watch a closed one.
    for (StormClient &client : clients) {
        client.readable.reset();
        ::close(client.fd);
    }
}

// Events go out as they come on a WebSocket: an event written right after another is not held
// back until the client acknowledges the first (Nagle's rule holds it up to the client's
// delayed acknowledgement, 40 ms on Linux, which a burst of swipes and answers would meet).
TEST_F(ServiceTest, WebSocketEventsAreNotHeldForTheClientsAcknowledgement)
{
    auto web = subscribed(true);
    // subscribed(true) makes a WebClient, so the cast holds. The test needs its socket's local
    // port to find the other end.
    auto *client = static_cast<WebClient *>(web.get());
    const std::optional<bool> noDelay =
        serviceEndNoDelay(service->webSocketPort(), client->m_socket.localPort());
    ASSERT_TRUE(noDelay.has_value()) << "the service's end of the connection was not found";
    EXPECT_TRUE(*noDelay);
}

// A plain HTTP request on a port, as curl or a browser sends it, and the whole answer.
struct HttpAnswer
{
    // Stays 0 when no status could be read, which matches no expected value.
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

HttpAnswer httpRequest(quint16 port, const QByteArray &path, const QByteArray &host = "127.0.0.1",
                       const QByteArray &origin = {}, const QByteArray &method = "GET")
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(socket.waitForConnected(5000));
    // Asks the service to close after the answer, so the end of the connection marks the end of
    // the answer and no length has to be read.
    QByteArray request =
        method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    socket.write(request + "\r\n");
    QByteArray received;
    // Connected only after the request is written. Nothing is missed, since the event loop on
    // which an answer could arrive has not run in between.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }))
        << "the answer to " << path.toStdString() << " did not end";
    received += socket.readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    HttpAnswer answer;
    // The status follows "HTTP/1.1 ", which is nine characters long, so its three digits start at
    // index 9.
    answer.status = received.mid(9, 3).toInt();
    answer.headers = received.left(end);
    // Without a blank line the answer is not complete, and the body stays empty.
    answer.body = end < 0 ? QByteArray() : received.mid(end + 4);
    return answer;
}

// A test that needs a program skips without it, saying what installs it, except in CI.
#define REQUIRE_PROGRAM(path, package)                                                             \
    if (!QFileInfo(QStringLiteral(path)).isExecutable()) {                                         \
        if (qEnvironmentVariableIsSet("CI"))                                                       \
            FAIL() << path << " is missing (scripts/install-deps.sh installs " package ")";        \
        GTEST_SKIP() << path << " is missing; scripts/install-deps.sh installs it (" package ")";  \
    }

// What promtool says of a metrics text: empty when it passes.
QString promtoolProblems(const QByteArray &metrics)
{
    QProcess promtool;
    promtool.start(QStringLiteral("/usr/bin/promtool"),
                   {QStringLiteral("check"), QStringLiteral("metrics")});
    promtool.write(metrics);
    // promtool reads its input to the end, so it would wait forever for more without this.
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(30000))
        return QStringLiteral("promtool did not end");
    if (promtool.exitCode() == 0)
        return {};
    // Both channels, so that a failed test shows what promtool complained about wherever it wrote
    // it.
    return QString::fromUtf8(promtool.readAllStandardOutput() + promtool.readAllStandardError());
}

// Walks one client of each kind, two refusals and a lost link past the service and then reads the
// records it left. The swipe is there to put card data through the service, so that the search at
// the end has something it could find.
TEST_F(ServiceTest, TheLogTellsReadersClientsAndRefusalsWithoutCardData)
{
    ASSERT_EQ(loggedOf("reader-open").size(), 1);
    EXPECT_EQ(loggedOf("reader-open")[0][u"port"_s].toInt(), kCom);
    EXPECT_EQ(loggedOf("reader-open")[0][u"device"_s].toString(), sim.devicePath());

    // Held by pointer, so that the test can make it leave in the middle and look for its
    // client-gone record.
    auto program = std::make_unique<LocalClient>(service->socketPath());
    ASSERT_TRUE(program->call(1, {{"op", "hello"}, {"client", "till"}})[u"ok"_s].toBool());
    WebClient page(service->webSocketPort(), kAllowed);
    ASSERT_TRUE(page.connected());
    // The two refused handshakes come in this order, and the records checked below are expected in
    // it: first the origin, which is told after a 101, then the Host, which is refused with a 403.
    handshakeStatus(service->webSocketPort(), "localhost", "http://127.0.0.1:8000"); // refused
    EXPECT_TRUE(
        handshakeStatus(service->webSocketPort(), "pos.example", "").startsWith("HTTP/1.1 403"));
    ASSERT_TRUE(sim.control(QStringLiteral("swipe visa")));
    ASSERT_TRUE(sim.control(QStringLiteral("hangup")));
    ASSERT_TRUE(waitUntil([&] { return !loggedOf("reader-lost").isEmpty(); }));
    ASSERT_TRUE(sim.control(QStringLiteral("back")));
    ASSERT_TRUE(waitUntil([&] { return !loggedOf("reader-back").isEmpty(); }));
    const auto programRecords = [&](const char *type) {
        QList<QJsonObject> found;
        for (const QJsonObject &record : loggedOf(type)) {
            if (record[u"transport"_s] == QStringLiteral("unix")
                && record[u"client"_s].toInt() > 1) // the set-up's probe is the first
                found.append(record);
        }
        return found;
    };
    program.reset();
    // The service learns of the departure when its loop runs, so the record has to be waited for.
    // By then the earlier records of this client are there as well.
    ASSERT_TRUE(waitUntil([&] { return !programRecords("client-gone").isEmpty(); }));
    ASSERT_FALSE(programRecords("client-connected").isEmpty());
    // The uid in the record is that of the process at the other end of the Unix socket, which here
    // is the test itself.
    EXPECT_EQ(programRecords("client-connected")[0][u"uid"_s].toInteger(), qint64(::geteuid()));
    ASSERT_EQ(programRecords("client-hello").size(), 1);
    EXPECT_EQ(programRecords("client-hello")[0][u"name"_s], QStringLiteral("till"));
    EXPECT_EQ(programRecords("client-gone").last()[u"name"_s], QStringLiteral("till"));
    bool pageSeen = false;
    for (const QJsonObject &record : loggedOf("client-connected"))
        pageSeen = pageSeen || record[u"origin"_s] == kAllowed;
    EXPECT_TRUE(pageSeen);
    const QList<QJsonObject> refusals = loggedOf("client-refused");
    ASSERT_EQ(refusals.size(), 2);
    EXPECT_EQ(refusals[0][u"cause"_s], QStringLiteral("origin"));
    EXPECT_EQ(refusals[0][u"origin"_s], QStringLiteral("http://127.0.0.1:8000"));
    EXPECT_TRUE(refusals[0][u"reason"_s].toString().contains(u"http://127.0.0.1:8000"));
    EXPECT_EQ(refusals[1][u"cause"_s], QStringLiteral("host"));
    EXPECT_EQ(refusals[1][u"host"_s], QStringLiteral("pos.example"));
    EXPECT_EQ(loggedOf("reader-back")[0][u"device"_s].toString(), sim.devicePath());

    QByteArray everything;
    // Each record is searched in both its forms, as JSON and as the line for people, since a
    // number could get out in either.
    for (const QJsonObject &record : std::as_const(logged))
        everything += QJsonDocument(record).toJson() + serve::log::line(record).toUtf8();
    EXPECT_FALSE(everything.contains(kClearNumber));
    // Stricter than for clients: even the masked number starts with these four digits, so the log
    // may not mention the swipe's card at all.
    EXPECT_FALSE(everything.contains("4111")) << "a swipe is no operator's business";
}

TEST_F(ServiceTest, TheStatusPageAndItsJsonShowReadersClientsAndRefusals)
{
    LocalClient program(service->socketPath());
    // A name with markup in it. The JSON has to give it back unchanged, the page has to escape it.
    ASSERT_TRUE(program.call(1, {{"op", "hello"}, {"client", "till <b>"}})[u"ok"_s].toBool());
    ASSERT_TRUE(program.call(2, {{"op", "subscribe"}, {"port", kCom}})[u"ok"_s].toBool());
    ASSERT_TRUE(sim.control(QStringLiteral("swipe visa")));
    // Once the subscriber has the swipe, the service has handled it, and the count of 1 below can
    // be relied on.
    ASSERT_TRUE(program.waitForEvents(QStringLiteral("swipe"), 1));
    handshakeStatus(service->webSocketPort(), "localhost", "http://127.0.0.1:8000"); // refused

    const HttpAnswer json = httpRequest(service->webSocketPort(), "/status.json");
    ASSERT_EQ(json.status, 200) << json.headers.toStdString();
    EXPECT_TRUE(json.headers.contains("Content-Type: application/json"));
    const QJsonObject status = QJsonDocument::fromJson(json.body).object();
    const QByteArray version = status[u"version"_s].toString().toUtf8();
    EXPECT_FALSE(version.isEmpty());
    EXPECT_TRUE(status[u"started"_s].toString().endsWith(u'Z'));
    const QJsonObject reader = status[u"readers"_s][0].toObject();
    EXPECT_EQ(reader[u"name"_s], QStringLiteral("COM3"));
    EXPECT_EQ(reader[u"state"_s], QStringLiteral("open"));
    EXPECT_EQ(reader[u"device"_s].toString(), sim.devicePath());
    EXPECT_EQ(reader[u"swipes"_s].toInt(), 1);
    EXPECT_TRUE(reader[u"lastActivity"_s].toString().endsWith(u'Z'));
    bool named = false;
    // The order of the connections is left open, and others may be listed, so the test looks for
    // one that has both the name and the subscription.
    for (const QJsonValue &client : status[u"connections"_s].toArray())
        named = named
            || (client[u"name"_s] == QStringLiteral("till <b>")
                && client[u"subscribed"_s].toArray() == QJsonArray{kCom});
    EXPECT_TRUE(named) << json.body.toStdString();
    const QJsonArray refusals = status[u"refusals"_s].toArray();
    ASSERT_EQ(refusals.size(), 1);
    EXPECT_TRUE(refusals[0][u"reason"_s].toString().contains(u"http://127.0.0.1:8000"));
    EXPECT_FALSE(json.body.contains(kClearNumber));
    EXPECT_FALSE(json.body.contains("4111"));

    // The protocol's status is the same.
    const QJsonObject asked = program.call(3, {{"op", "status"}})[u"result"_s].toObject();
    EXPECT_EQ(asked[u"readers"_s], status[u"readers"_s]);
    EXPECT_EQ(asked[u"refusals"_s], status[u"refusals"_s]);

    const HttpAnswer page = httpRequest(service->webSocketPort(), "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.headers.contains("Content-Type: text/html; charset=utf-8"));
    EXPECT_TRUE(page.headers.contains("Content-Security-Policy: default-src 'none'"));
    for (const char *shown : {"COM3", "class=\"open\"", "http://127.0.0.1:8000", "is not allowed",
                              "till &lt;b&gt;", version.constData()})
        EXPECT_TRUE(page.body.contains(shown)) << shown;
    EXPECT_TRUE(page.body.contains(sim.devicePath().toUtf8()));
    // Looks through the whole page, so the page's own markup may not use this tag either.
    EXPECT_FALSE(page.body.contains("<b>")) << "a client's name is shown escaped";
    EXPECT_FALSE(page.body.contains("<script"));
    EXPECT_FALSE(page.body.contains("4111"));
}

// The Host is accepted with or without a port as long as it names this machine, and a query after
// the path does not matter. An origin has to be on the lists, as for a WebSocket. Other paths get
// 404 and other methods 405.
TEST_F(ServiceTest, PlainRequestsKeepTheWebSocketsRules)
{
    const QByteArray here = "127.0.0.1:" + QByteArray::number(service->webSocketPort());
    const struct
    {
        const char *path;
        QByteArray host;
        QByteArray origin;
        QByteArray method;
        int status;
    } cases[] = {
        {"/", here, {}, "GET", 200},
        {"/status.json?x=1", "localhost", {}, "GET", 200},
        {"/metrics", "[::1]", {}, "GET", 200},
        {"/status.json", kAllowed.toUtf8(), kAllowed.toUtf8(), "GET", 403}, // Host is no origin
        {"/status.json", here, kAllowed.toUtf8(), "GET", 200},
        {"/status.json", here, "http://pos.example", "GET", 403},
        {"/", "pos.example", {}, "GET", 403},
        {"/", "pos.example:8750", {}, "GET", 403},
        {"/", {}, {}, "GET", 403},
        {"/index.html", here, {}, "GET", 404},
        {"/", here, {}, "POST", 405},
    };
    for (const auto &[path, host, origin, method, status] : cases) {
        SCOPED_TRACE(std::string(method) + " " + path + " Host " + host.toStdString() + " Origin "
                     + origin.toStdString());
        const HttpAnswer answer = httpRequest(service->webSocketPort(), path, host, origin, method);
        EXPECT_EQ(answer.status, status);
        if (status == 403) {
            EXPECT_FALSE(answer.body.contains("COM3")) << "a refused request learns nothing more";
        }
    }
}

// Makes each thing that is counted happen a known number of times, then reads the text a
// monitoring server would get and compares whole samples with it.
TEST_F(ServiceTest, MetricsCountSwipesRequestsLinksAndRefusals)
{
    LocalClient program(service->socketPath());
    ASSERT_TRUE(program.call(1, {{"op", "subscribe"}, {"port", kCom}})[u"ok"_s].toBool());
    for (const char *card : {"swipe visa", "swipe amex"})
        ASSERT_TRUE(sim.control(QString::fromLatin1(card)));
    ASSERT_TRUE(program.waitForEvents(QStringLiteral("swipe"), 2));
    ASSERT_TRUE(
        program.call(2, {{"op", "send"}, {"port", kCom}, {"command", "0003"}})[u"ok"_s].toBool());
    // A request for a port that is not served belongs to no reader, so it is counted by its error
    // among the refused requests and not under COM3.
    EXPECT_EQ(
        program
            .call(3, {{"op", "send"}, {"port", 77}, {"command", "0003"}})[u"error"_s][u"number"_s]
            .toInt(),
        9104);
    handshakeStatus(service->webSocketPort(), "localhost", "http://127.0.0.1:8000"); // refused
    ASSERT_TRUE(sim.control(QStringLiteral("hangup")));
    ASSERT_TRUE(program.waitForEvents(QStringLiteral("link"), 1));
    ASSERT_TRUE(sim.control(QStringLiteral("back")));
    // The return has to have been told before the metrics are read, or the reader could still be
    // shown as not open.
    ASSERT_TRUE(program.waitForEvents(QStringLiteral("link"), 2));

    const HttpAnswer answer = httpRequest(service->webSocketPort(), "/metrics");
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.headers.contains("Content-Type: text/plain; version=0.0.4"));
    for (const QByteArray &sample :
         {QByteArray("velorin_swipes_total{reader=\"COM3\"} 2"),
          QByteArray("velorin_requests_total{reader=\"COM3\",error=\"0\"} 1"),
          QByteArray("velorin_requests_refused_total{error=\"9104\"} 1"),
          QByteArray("velorin_link_losses_total{reader=\"COM3\"} 1"),
          QByteArray("velorin_link_returns_total{reader=\"COM3\"} 1"),
          QByteArray("velorin_reader_open{reader=\"COM3\"} 1"),
          QByteArray("velorin_refusals_total{cause=\"origin\"} 1"),
          QByteArray("velorin_clients{transport=\"websocket\"} 0")})
        EXPECT_TRUE(answer.body.contains(sample + '\n')) << sample.toStdString() << "\n"
                                                         << answer.body.toStdString();
    EXPECT_TRUE(answer.body.contains("velorin_clients{transport=\"unix\"} "));
    EXPECT_TRUE(answer.body.contains("\nvelorin_build_info{version=\"5"));

    // Placed after the test's own checks: on a machine without the program those have run already,
    // and just the last one is skipped.
    REQUIRE_PROGRAM("/usr/bin/promtool", "prometheus");
    EXPECT_EQ(promtoolProblems(answer.body), QString());
}

// Every bound a request's schema states is the service's: the values at either end are taken,
// those just beyond are refused as bad requests (9100), and a whole number the schema leaves
// unbounded is taken however large.
TEST_F(ServiceTest, TheSchemasBoundsAreTheServices)
{
    // A request of each op that the service takes, to which one field at a time is set.
    const QHash<QString, QJsonObject> valid{
        {u"send"_s, {{u"port"_s, kCom}, {u"command"_s, u"0003"_s}}},
        {u"subscribe"_s, {{u"port"_s, kCom}}},
        {u"unsubscribe"_s, {{u"port"_s, kCom}}}};
    LocalClient client(service->socketPath());
    QStringList checked;
    int id = 0;
    const QDir schemas(QStringLiteral(VELORIN_SOURCE_DIR "/docs/protocol"));
    for (const QString &file : schemas.entryList({u"request-*.json"_s})) {
        QFile text(schemas.filePath(file));
        ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << file.toStdString();
        const QJsonObject schema = QJsonDocument::fromJson(text.readAll()).object();
        // Each schema names its operation as a constant, which is how the file is matched with a
        // valid request above.
        const QString op = schema[u"properties"_s][u"op"_s][u"const"_s].toString();
        const QJsonObject properties = schema[u"properties"_s].toObject();
        for (auto property = properties.begin(); property != properties.end(); ++property) {
            // A whole number, alone or as one of the choices.
            QJsonObject number;
            // A field can be a number outright or offer one among several forms, such as a port
            // that is a number or "all". Putting the field itself in front of its choices lets one
            // loop handle both.
            QJsonArray choices = property->toObject()[u"oneOf"_s].toArray();
            choices.prepend(property->toObject());
            for (const auto &choice : std::as_const(choices)) {
                const QJsonValue type = choice[u"type"_s];
                if (type == u"integer"_s || type.toArray().contains(u"integer"_s))
                    number = choice.toObject();
            }
            // Fields without a whole number have no bounds to try. The version is left out because
            // a different one has its own error, 9102, and not 9100.
            if (number.isEmpty() || property.key() == u"v"_s)
                continue;
            QList<std::pair<double, bool>> rows; // value, refused
            // With a minimum of 0, for example, the rows are 0, to be taken, and -1, to be
            // refused. A maximum works the same way upward.
            if (number.contains(u"minimum"_s))
                rows += {{number[u"minimum"_s].toDouble(), false},
                         {number[u"minimum"_s].toDouble() - 1, true}};
            if (number.contains(u"maximum"_s))
                rows += {{number[u"maximum"_s].toDouble(), false},
                         {number[u"maximum"_s].toDouble() + 1, true}};
            else
                rows += {{2147483647.0, false}};
            for (const auto &[value, refused] : std::as_const(rows)) {
                const std::string row = QStringLiteral("%1 %2 = %3")
                                            .arg(op, property.key())
                                            .arg(qint64(value))
                                            .toStdString();
                // An operation not in the table starts as an empty object; this is enough for a
                // scan, which needs no further field.
                QJsonObject request = valid.value(op);
                request.insert(u"op"_s, op);
                request.insert(property.key(), value);
                // When the id itself is being tried, the reply comes under the tried value, so
                // that value is what the test waits for. Otherwise each request gets the next
                // number.
                const QJsonValue replyId = property.key() == u"id"_s ? QJsonValue(value) : ++id;
                if (property.key() != u"id"_s)
                    request.insert(u"id"_s, replyId);
                client.request(request);
                const QJsonObject reply = client.reply(replyId);
                // Taken means not refused as malformed. A port within the bounds that is not
                // served gets another error, and this counts as taken.
                const bool badRequest = reply[u"error"_s][u"number"_s].toInt() == 9100;
                EXPECT_EQ(badRequest, refused)
                    << row << ": " << QJsonDocument(reply).toJson().toStdString();
                if (refused) {
                    EXPECT_TRUE(reply[u"error"_s][u"text"_s].toString().contains(property.key()))
                        << row;
                }
            }
            checked.append(op + u'.' + property.key());
        }
    }
    // The loop above checks whatever it finds. These four have to be among it, so that a schema
    // moved or written differently does not leave the test passing with nothing checked.
    for (const char *bound : {"send.port", "send.timeout", "scan.timeout", "subscribe.port"})
        EXPECT_TRUE(checked.contains(QLatin1String(bound)))
            << bound << " was not found in the schemas";
}

// A scan of the ports named: each asker hears of each port as it is tried, before the result;
// the port the service serves is not written to.
TEST_F(ServiceTest, AScanOfNamedPortsTellsEachStepAsItGoes)
{
    // A second reader in the same folder, which the service does not serve: the one port of the
    // scan that can answer.
    VirtualReader other(folder.path(), 4);
    ASSERT_TRUE(other.isRunning());
    auto page = std::make_unique<WebClient>(service->webSocketPort(), kAllowedToSend);
    LocalClient program(service->socketPath());
    page->request({{"op", "scan"}, {"id", 1}, {"ports", QJsonArray{kCom, 9, 4}}, {"timeout", 500}});
    program.request({{"op", "scan"}, {"id", 2}, {"ports", QJsonArray{kCom, 9, 4}}});
    // While a scan runs, asking for the same ports joins it; asking for others is refused with
    // number 5. The ports 3, 9 and 4 of the first two requests are the same list in the same
    // order.
    const QJsonObject busy = program.call(3, {{"op", "scan"}, {"ports", QJsonArray{4}}});
    EXPECT_EQ(busy[u"error"_s][u"number"_s].toInt(), 5) << "another scan while one runs";
    const QJsonObject result = page->reply(1)[u"result"_s].toObject();
    EXPECT_EQ(result[u"found"_s].toInt(), 4);
    EXPECT_EQ(program.reply(2)[u"result"_s], result) << "the second asker shares the scan";

    const QList<QJsonObject> steps = page->events(QStringLiteral("scan"));
    QStringList told;
    for (const QJsonObject &step : steps) {
        told.append(
            QStringLiteral("%1 %2").arg(step[u"port"_s].toInt()).arg(step[u"step"_s].toString()));
        // The step events carry the id of the page's own request, although another client shares
        // the scan.
        EXPECT_EQ(step[u"request"_s].toInt(), 1);
    }
    // Port 3 is skipped because this service serves it, port 9 because nothing is mapped to it.
    // Port 4 gives two events, one when it is tried and one when it answers, so three ports make
    // four steps.
    EXPECT_EQ(told, QStringList({u"3 skipped"_s, u"9 skipped"_s, u"4 trying"_s, u"4 answered"_s}));
    EXPECT_EQ(steps.size(), result[u"steps"_s].toArray().size());
    EXPECT_TRUE(steps[0][u"text"_s].toString().contains(u"served by this velorin serve"));
    EXPECT_EQ(steps[1][u"number"_s].toInt(), 8002) << "a port mapped to nothing";
    // The events came before the reply.
    qsizetype lastStep = -1;
    qsizetype reply = -1;
    for (qsizetype i = 0; i < page->received.size(); ++i) {
        if (page->received[i][u"event"_s] == u"scan"_s)
            lastStep = i;
        if (page->received[i][u"id"_s] == 1)
            reply = i;
    }
    EXPECT_LT(lastStep, reply);
    EXPECT_FALSE(program.events(QStringLiteral("scan")).isEmpty());
    // Port 3 was in every list that ran, and its reader must still have received nothing.
    EXPECT_TRUE(sim.received().isEmpty()) << "the served reader was written to";

    const struct
    {
        const char *name;
        QJsonValue ports;
    } refused[] = {{"an empty list", QJsonArray{}},
                   {"port 0", QJsonArray{0}},
                   {"a name", QJsonArray{u"COM4"_s}},
                   {"all", u"all"_s},
                   {"too many", [] {
                        QJsonArray many;
                        // 257 ports, each a valid number by itself, so it is the length of the
                        // list that is refused.
                        for (int i = 1; i <= 257; ++i)
                            many.append(i);
                        return many;
                    }()}};
    for (const auto &[name, ports] : refused) {
        const QJsonObject answer = program.call(name, {{"op", "scan"}, {"ports", ports}});
        EXPECT_EQ(answer[u"error"_s][u"number"_s].toInt(), 9100) << name;
        EXPECT_TRUE(answer[u"error"_s][u"text"_s].toString().contains(u"ports")) << name;
    }
}

} // namespace

// `velorin serve` as a user starts it: its settings from the command line and the file.
class ServeCommandTest : public ::testing::Test
{
protected:
    // The system's environment with the ports, the configuration and the socket moved into the
    // temporary folder. The programs started here thus neither read the user's own settings nor
    // meet a service the user has running.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELORIN_PORTS_DIR"), folder.path());
        environment.insert(QStringLiteral("VELORIN_DETECT_PORTS"), QStringLiteral("0"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           folder.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           folder.path() + QStringLiteral("/run"));
        return environment;
    }
    // Declared before sim, which takes its path. The programs find the reader through this folder,
    // as VELORIN_PORTS_DIR.
    QTemporaryDir folder;
    VirtualReader sim{folder.path(), kCom};
};

TEST_F(ServeCommandTest, TheConfigurationFileNamesTheReadersAndOrigins)
{
    QDir(folder.path()).mkpath(QStringLiteral("config/velorin"));
    QFile config(folder.path() + QStringLiteral("/config/velorin/serve.ini"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // Two origins in one setting, separated by a comma, so that a list is read from the file and
    // not just its first entry. The 0 lets the system choose the port, which the start-up record
    // then tells.
    config.write("[serve]\nports = COM3\nlisten = 0\nallowOrigin = http://localhost:8000, "
                 "http://localhost:9000\n");
    config.close();
    config.setPermissions(QFile::ReadOwner | QFile::WriteOwner); // whatever the umask

    LineProcess serve(QStringLiteral("velorin"), environment(),
                      {QStringLiteral("serve"), QStringLiteral("--json")});
    // The first line comes once the service listens, so the test does not have to guess how long a
    // start takes. If the program ends first there is no line, and its error output is shown.
    const std::optional<QByteArray> line = serve.nextRawLine();
    ASSERT_TRUE(line) << serve.standardError().toStdString();
    const QJsonObject listening = QJsonDocument::fromJson(*line).object();
    ASSERT_EQ(listening[u"type"_s], QStringLiteral("listening")) << line->toStdString();
    EXPECT_EQ(listening[u"ports"_s].toArray(), QJsonArray{QStringLiteral("COM3")});
    const QString socketPath = listening[u"socket"_s].toString();
    EXPECT_EQ(socketPath, folder.path() + QStringLiteral("/run/velorin/serve.sock"));
    EXPECT_EQ(QFileInfo(socketPath).dir().path(), folder.path() + QStringLiteral("/run/velorin"));
    // Qt's permission values are hexadecimal digits, not octal ones: 0x0070 is the group and
    // 0x0007 everybody else. None of these bits may be set on the folder.
    EXPECT_EQ(QFile::permissions(folder.path() + QStringLiteral("/run/velorin")) & 0x0077, 0)
        << "the socket's folder is open to others";

    const auto port = quint16(listening[u"webSocketPort"_s].toInt());
    EXPECT_TRUE(
        handshakeStatus(port, "localhost", "http://localhost:9000").startsWith("HTTP/1.1 101"));
    WebClient refused(port, QStringLiteral("http://localhost:9001"));
    EXPECT_TRUE(waitUntil([&] { return refused.closed; }));
    EXPECT_EQ(refused.m_socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    // The service listens before its reader is necessarily open, so the state is asked for until
    // it is. Each try is a new client.
    ASSERT_TRUE(waitUntil([&] {
        LocalClient client(socketPath);
        return client.call(1, {{"op", "ports"}})[u"result"_s][u"ports"_s][0][u"state"_s]
            == QStringLiteral("open");
    }));

    ::kill(pid_t(serve.processId()), SIGTERM);
    // Ended with SIGTERM, the service has to shut down in order and report success.
    EXPECT_EQ(serve.finish(), 0);
}

// Each row is a start that has to end by itself, with exit code 2 and a text that names the
// mistake. The first row works because the temporary folder holds no configuration file, so no
// reader is named anywhere.
TEST_F(ServeCommandTest, MistakesAreToldBeforeAnythingListens)
{
    const struct
    {
        QStringList arguments;
        int exitCode;
        const char *said;
    } cases[] = {
        {{}, 2, "no reader to serve"},
        {{QStringLiteral("--port"), QStringLiteral("COM3"), QStringLiteral("--allow-origin"),
          QStringLiteral("localhost:8000")},
         2,
         "is not an origin"},
        {{QStringLiteral("--port"), QStringLiteral("COM3"), QStringLiteral("--listen"),
          QStringLiteral("70000")},
         2,
         "--listen"},
        {{QStringLiteral("--port"), QStringLiteral("COM3"), QStringLiteral("--config"),
          QStringLiteral("/nonexistent.ini")},
         2,
         "no configuration file"},
        {{QStringLiteral("--port"), QStringLiteral("COM3"), QStringLiteral("--max-clients"),
          QStringLiteral("0")},
         2,
         "--max-clients takes a number from 1 to 65536, not \"0\""},
        {{QStringLiteral("--port"), QStringLiteral("/dev/null")}, 2, "is not in the ports folder"},
    };
    for (const auto &[arguments, exitCode, said] : cases) {
        LineProcess serve(QStringLiteral("velorin"), environment(),
                          QStringList{QStringLiteral("serve")} + arguments);
        EXPECT_EQ(serve.finish(), exitCode) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(serve.standardError().contains(said)) << arguments.join(u' ').toStdString();
    }
}

// The start-up line names the readers that opened and, with the reason, those that did not.
TEST_F(ServeCommandTest, TheStartUpLineNamesTheReadersThatCouldNotOpen)
{
    for (const bool json : {false, true}) {
        // The virtual reader is on COM3, and nothing is mapped to COM9. The service has to start
        // with the one and say why the other is missing, instead of giving up.
        QStringList arguments{QStringLiteral("serve"), QStringLiteral("--port"),
                              QStringLiteral("COM3"),  QStringLiteral("--port"),
                              QStringLiteral("COM9"),  QStringLiteral("--listen"),
                              QStringLiteral("0")};
        if (json)
            arguments.append(QStringLiteral("--json"));
        LineProcess serve(QStringLiteral("velorin"), environment(), arguments);
        const std::optional<QByteArray> line = serve.nextRawLine();
        ASSERT_TRUE(line) << serve.standardError().toStdString();
        if (json) {
            const QJsonArray readers =
                QJsonDocument::fromJson(*line).object()[u"readers"_s].toArray();
            // Both readers are listed, in the order of the command line, whether they opened or
            // not.
            ASSERT_EQ(readers.size(), 2) << line->toStdString();
            EXPECT_EQ(readers[0][u"state"_s], QStringLiteral("open"));
            EXPECT_EQ(readers[1][u"port"_s], 9);
            EXPECT_EQ(readers[1][u"error"_s][u"number"_s], 8002) << line->toStdString();
        } else {
            EXPECT_TRUE(line->startsWith("Serving COM3 on ws://127.0.0.1:")) << line->toStdString();
            EXPECT_TRUE(
                line->contains("not open, tried again until they open: COM9 (error 8002: COM9 "))
                << line->toStdString();
        }
        ::kill(pid_t(serve.processId()), SIGTERM);
        EXPECT_EQ(serve.finish(), 0);
    }
}

// A second service is told of the first, found by its socket's peer; one with a socket of its
// own is told of the first by the port.
TEST_F(ServeCommandTest, ASecondServiceNamesTheFirstsProcess)
{
    LineProcess first(QStringLiteral("velorin"), environment(),
                      {QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("COM3"),
                       QStringLiteral("--listen"), QStringLiteral("0"), QStringLiteral("--json")});
    const std::optional<QByteArray> line = first.nextRawLine();
    ASSERT_TRUE(line) << first.standardError().toStdString();
    const QString port =
        QString::number(QJsonDocument::fromJson(*line).object()[u"webSocketPort"_s].toInt());
    const QString pid = QString::number(first.processId());
    // The two rows meet the first service in different ways: one has its own port but the same
    // default socket, the other its own socket but the same port. The text is expected to name the
    // process in both.
    const struct
    {
        QStringList arguments;
        QString said;
    } cases[] = {
        {{QStringLiteral("--listen"), QStringLiteral("0")},
         QStringLiteral("another velorin serve is running (PID %1) on ").arg(pid)},
        {{QStringLiteral("--listen"), port, QStringLiteral("--socket"),
          folder.path() + QStringLiteral("/other/s.sock")},
         QStringLiteral("127.0.0.1 port %1: another velorin serve is running (PID %2)")
             .arg(port, pid)},
    };
    for (const auto &[arguments, said] : cases) {
        LineProcess second(
            QStringLiteral("velorin"), environment(),
            QStringList{QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("COM3")}
                + arguments);
        // 1 is the code for a start that was asked for correctly and could not be made; a mistake
        // in the arguments gives 2.
        EXPECT_EQ(second.finish(), 1);
        const QString error = QString::fromUtf8(second.standardError());
        EXPECT_TRUE(error.contains(said)) << error.toStdString() << "\nnot: " << said.toStdString();
    }
    ::kill(pid_t(first.processId()), SIGTERM);
    // The first service is still running and ends normally, so the failed starts have not
    // disturbed it or taken its socket.
    EXPECT_EQ(first.finish(), 0);
}

// --check reads the configuration as a start would and says every problem, a line each,
// without listening; the configuration file is read only when it is the user's own regular
// file that nobody else may write.
TEST_F(ServeCommandTest, CheckListsEveryProblemOfTheConfiguration)
{
    const QString config = folder.path() + QStringLiteral("/serve.ini");
    const QString shared = folder.path() + QStringLiteral("/shared");
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    // Held by this test process for as long as the test runs, so the message has to name this
    // process and its user as the holder of the port.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    const QString takenPort = QString::number(taken.serverPort());
    // Giving a file to another user needs root, so the last row is left out for everybody else.
    const bool root = ::geteuid() == 0;
    const struct
    {
        const char *name;
        QByteArray file; // written to serve.ini (mode 0600) unless empty
        int mode;        // the file's mode, or -1 for a FIFO
        bool giveAway;   // the file belongs to another user (root only)
        QStringList arguments;
        QStringList said; // the lines, in order; none: good
    } cases[] = {
        // A refused file's listen is not read: --listen 0, or each row would also find
        // whatever holds the default port (another --check, a service on this machine).
        {"good", "[serve]\nports = COM3\nlisten = 0\n", 0600, false, {}, {}},
        {"two mistakes",
         "[serve]\nports = COM3\nlisten = 70000\nallowOrigin = localhost:8000\n",
         0600,
         false,
         {},
         {QStringLiteral("--listen takes a port number"),
          QStringLiteral("\"localhost:8000\" is not an origin")}},
        {"port taken",
         "[serve]\nports = COM3\n",
         0600,
         false,
         {QStringLiteral("--listen"), takenPort},
         {QStringLiteral("cannot listen on 127.0.0.1 port %1: it is in use by user %2, PID %3")
              .arg(takenPort)
              .arg(::geteuid())
              .arg(QCoreApplication::applicationPid())}},
        {"shared socket folder",
         "[serve]\nports = COM3\nlisten = 0\n",
         0600,
         false,
         {QStringLiteral("--socket"), shared + QStringLiteral("/s.sock")},
         {QStringLiteral("the folder %1 is open to others (mode 1777)").arg(shared)}},
        {"writable by others",
         "[serve]\nports = COM3\n",
         0666,
         false,
         {QStringLiteral("--port"), QStringLiteral("COM3"), QStringLiteral("--listen"),
          QStringLiteral("0")},
         {QStringLiteral("may be written by others (mode 0666)")}},
        {"a FIFO",
         "",
         -1,
         false,
         {QStringLiteral("--port"), QStringLiteral("COM3"), QStringLiteral("--listen"),
          QStringLiteral("0")},
         {QStringLiteral("it is a FIFO, not a regular file")}},
        {"another user's",
         "[serve]\nports = COM3\n",
         0644,
         true,
         {QStringLiteral("--port"), QStringLiteral("COM3"), QStringLiteral("--listen"),
          QStringLiteral("0")},
         {QStringLiteral("belongs to user 65534, not to you")}},
    };
    for (const auto &[name, file, mode, giveAway, arguments, said] : cases) {
        if (giveAway && !root)
            continue;
        // Each row needs a new file: mkfifo fails when the name exists, and the mode and owner
        // from the row before must not stay.
        QFile::remove(config);
        if (mode < 0) {
            // Opening a FIFO to read waits for a writer, and there is none. The check has to look
            // at the kind of file first, or it would not end.
            ASSERT_EQ(::mkfifo(QFile::encodeName(config).constData(), 0600), 0);
        } else {
            QFile out(config);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file);
            out.close();
            // Set after writing, so that the mode is exactly the row's, whatever the umask made of
            // it when the file was created.
            ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), mode_t(mode)), 0);
            if (giveAway) {
                ASSERT_EQ(::chown(QFile::encodeName(config).constData(), 65534, 65534), 0);
            }
        }
        LineProcess check(QStringLiteral("velorin"), environment(),
                          QStringList{QStringLiteral("serve"), QStringLiteral("--check"),
                                      QStringLiteral("--config"), config}
                              + arguments);
        EXPECT_EQ(check.finish(), said.isEmpty() ? 0 : 1) << name;
        QStringList lines;
        // The program has ended, so there is nothing to wait for: a wait of 0 takes the lines that
        // are there and then stops.
        while (const std::optional<QByteArray> line = check.nextRawLine(0))
            lines.append(QString::fromUtf8(*line));
        if (said.isEmpty()) {
            EXPECT_EQ(lines, QStringList{QStringLiteral("The configuration is good.")}) << name;
            continue;
        }
        // The number of lines has to match as well, so a problem told twice, or a second one that
        // follows from the first, fails the test.
        ASSERT_EQ(lines.size(), said.size()) << name << ": " << lines.join(u'\n').toStdString();
        for (qsizetype i = 0; i < said.size(); ++i)
            EXPECT_TRUE(lines[i].contains(said[i])) << name << ": " << lines[i].toStdString();
    }
    // --check may report the open folder but must leave it as it is.
    EXPECT_EQ(QFileInfo(shared).permissions() & QFile::WriteOther, QFile::WriteOther);
}

// The service finds the user's folders as the library does: an empty or relative
// $XDG_CONFIG_HOME counts as unset (so the file is ~/.config/velorin/serve.ini, never
// /velorin/serve.ini), and so does a relative $XDG_RUNTIME_DIR.
TEST_F(ServeCommandTest, TheUsersFoldersAreTheLibrarys)
{
    const QString home = folder.path() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/.config/velorin"));
    QFile config(home + QStringLiteral("/.config/velorin/serve.ini"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The origin is wrong on purpose: its message can come only from reading this file, so it
    // shows which folder the program took as the user's.
    config.write("[serve]\nports = COM3\nlisten = 0\nallowOrigin = localhost:8000\n");
    config.close();
    config.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QString readHome = QStringLiteral("\"localhost:8000\" is not an origin");
    const struct
    {
        const char *name;
        // Missing, empty and relative are three different inputs with one expected result, the
        // folder under HOME.
        const char *configHome; // nullptr: unset
        const char *runtime;
        QString said;
    } cases[] = {
        {"no XDG_CONFIG_HOME", nullptr, "run", readHome},
        {"an empty XDG_CONFIG_HOME", "", "run", readHome},
        {"a relative XDG_CONFIG_HOME", "config", "run", readHome},
        {"a relative XDG_RUNTIME_DIR", nullptr, "relative/run",
         QStringLiteral("XDG_RUNTIME_DIR is not set to an absolute path")},
        {"an empty XDG_RUNTIME_DIR", nullptr, "",
         QStringLiteral("XDG_RUNTIME_DIR is not set to an absolute path")},
    };
    for (const auto &c : cases) {
        QProcessEnvironment environment = this->environment();
        environment.insert(QStringLiteral("HOME"), home);
        // The fixture sets this variable, so it is taken out before a row puts its own value in.
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        if (c.configHome)
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                               QString::fromLatin1(c.configHome));
        const QString runtime = QString::fromLatin1(c.runtime);
        // "run" in the table stands for the absolute folder in the temporary directory; other
        // values are passed on as they are, because they are what the row tests.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           runtime == QLatin1String("run") ? folder.path() + QStringLiteral("/run")
                                                           : runtime);
        LineProcess check(QStringLiteral("velorin"), environment,
                          {QStringLiteral("serve"), QStringLiteral("--check")});
        EXPECT_EQ(check.finish(), 1) << c.name;
        QStringList lines;
        while (const std::optional<QByteArray> line = check.nextRawLine(0))
            lines.append(QString::fromUtf8(*line));
        // The lines are searched together, since a row about the runtime folder can also report
        // the mistake in the file, in either order.
        EXPECT_TRUE(lines.join(u'\n').contains(c.said))
            << c.name << ": " << lines.join(u'\n').toStdString();
    }
}

namespace {

// The JSON records a process prints, up to and including the first of the given type.
QList<QJsonObject> recordsUntil(LineProcess &process, const QString &type)
{
    // Ends early with what there was when the process prints no more. Callers therefore check the
    // number of records or the last one before they rely on it. The records read are used up: a
    // second call goes on after them.
    QList<QJsonObject> records;
    while (const std::optional<QByteArray> line = process.nextRawLine()) {
        records.append(QJsonDocument::fromJson(*line).object());
        if (records.last()[u"type"_s] == type)
            break;
    }
    return records;
}

// COM3 served with a second listener for the metrics on a free port.
const QStringList kServeWithMetrics{
    QStringLiteral("serve"),       QStringLiteral("--port"), QStringLiteral("COM3"),
    QStringLiteral("--listen"),    QStringLiteral("0"),      QStringLiteral("--metrics-listen"),
    QStringLiteral("127.0.0.1:0"), QStringLiteral("--json")};

} // namespace

TEST_F(ServeCommandTest, StatusAndTheMetricsListenerAsAUserMeetsThem)
{
    LineProcess serve(QStringLiteral("velorin"), environment(), kServeWithMetrics);
    const QList<QJsonObject> started = recordsUntil(serve, QStringLiteral("reader-open"));
    // Exactly two records, listening and then reader-open. Waiting for the second means that the
    // reader is open when the commands below ask for its state.
    ASSERT_EQ(started.size(), 2) << serve.standardError().toStdString();
    ASSERT_EQ(started[0][u"type"_s], QStringLiteral("listening"));
    EXPECT_EQ(started[1][u"port"_s].toInt(), kCom);
    const auto metricsPort = quint16(started[0][u"metricsPort"_s].toInt());
    ASSERT_NE(metricsPort, 0);

    // Run with the same environment as the service, which is how it finds the socket without being
    // told.
    LineProcess asked(QStringLiteral("velorin"), environment(),
                      {QStringLiteral("status"), QStringLiteral("--json")});
    ASSERT_EQ(asked.finish(), 0) << asked.standardError().toStdString();
    const QJsonObject status = QJsonDocument::fromJson(asked.nextRawLine().value_or("")).object();
    EXPECT_EQ(status[u"type"_s], QStringLiteral("status"));
    EXPECT_EQ(status[u"readers"_s][0][u"name"_s], QStringLiteral("COM3"));
    EXPECT_EQ(status[u"readers"_s][0][u"state"_s], QStringLiteral("open"));
    LineProcess told(QStringLiteral("velorin"), environment(), {QStringLiteral("status")});
    ASSERT_EQ(told.finish(), 0);
    // The two calls may run in either order, so the lines can be swapped. The checks below look
    // for texts that each lie within one line and do not depend on it.
    const QByteArray said = told.nextRawLine().value_or("") + told.nextRawLine().value_or("");
    EXPECT_TRUE(said.contains("velorin serve ")) << said.toStdString();
    EXPECT_TRUE(said.contains("COM3 open " + sim.devicePath().toUtf8())) << said.toStdString();
    // Each status command was a client of the service, and the log says so.
    const QList<QJsonObject> clients = recordsUntil(serve, QStringLiteral("client-gone"));
    ASSERT_FALSE(clients.isEmpty());
    EXPECT_EQ(clients.last()[u"transport"_s], QStringLiteral("unix"));

    // The second listener serves the metrics to any Host, and nothing else.
    const HttpAnswer metrics = httpRequest(metricsPort, "/metrics", "till-7.shop.example:9750");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_TRUE(metrics.body.contains("velorin_swipes_total{reader=\"COM3\"} 0\n"));
    // The two status commands above are the two clients, so the count is exact here, where no
    // set-up probes have connected.
    EXPECT_TRUE(metrics.body.contains("velorin_clients_connected_total{transport=\"unix\"} 2\n"))
        << metrics.body.toStdString();
    for (const char *path : {"/", "/status.json", "/metricsx"})
        EXPECT_EQ(httpRequest(metricsPort, path).status, 404) << path;
    EXPECT_EQ(httpRequest(metricsPort, "/metrics", "127.0.0.1", {}, "DELETE").status, 405);

    ::kill(pid_t(serve.processId()), SIGTERM);
    EXPECT_EQ(serve.finish(), 0);
}

TEST_F(ServeCommandTest, AMetricsAddressThatCannotServeIsTold)
{
    // Takes a port on this machine, for the row whose address is well formed but cannot be
    // listened on.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    const struct
    {
        QString address;
        const char *said;
    } cases[] = {
        {u"9750"_s, "\"9750\" is not ADDRESS:PORT"},
        {u"pos.example:9750"_s, "is not ADDRESS:PORT"},
        {u"127.0.0.1:%1"_s.arg(taken.serverPort()), "metrics: cannot listen on 127.0.0.1:"}};
    for (const auto &[address, said] : cases) {
        for (const bool check : {true, false}) {
            QStringList arguments{u"serve"_s, u"--port"_s,           u"COM3"_s, u"--listen"_s,
                                  u"0"_s,     u"--metrics-listen"_s, address};
            if (check)
                arguments.append(u"--check"_s);
            LineProcess serve(QStringLiteral("velorin"), environment(), arguments);
            // Both ways give 1: --check because it found a problem, a start because it could not
            // listen.
            EXPECT_EQ(serve.finish(), 1) << address.toStdString() << (check ? " --check" : "");
            // --check says it as a line on standard output, a start that fails on standard error.
            const QByteArray told =
                check ? serve.nextRawLine().value_or("") : serve.standardError();
            EXPECT_TRUE(told.contains(said)) << address.toStdString() << ": " << told.toStdString();
        }
    }
}

TEST_F(ServeCommandTest, StatusWithoutAServiceSaysWhereItLooked)
{
    LineProcess asked(QStringLiteral("velorin"), environment(), {QStringLiteral("status")});
    EXPECT_EQ(asked.finish(), 1);
    const QByteArray said = asked.standardError();
    // The text names the socket it tried, under the temporary runtime folder, so a user sees at
    // once when the command and the service look in different places.
    EXPECT_TRUE(said.contains("no velorin serve answers on " + folder.path().toUtf8()
                              + "/run/velorin/serve.sock (nothing listens there; start it with"))
        << said.toStdString();
}

// A fleet's Prometheus, started here, scrapes the service's metrics listener; its query API
// then shows the swipe the virtual reader sent.
TEST_F(ServeCommandTest, PrometheusScrapesASwipe)
{
    REQUIRE_PROGRAM("/usr/bin/prometheus", "prometheus");
    LineProcess serve(QStringLiteral("velorin"), environment(), kServeWithMetrics);
    const QList<QJsonObject> started = recordsUntil(serve, QStringLiteral("reader-open"));
    ASSERT_EQ(started.size(), 2) << serve.standardError().toStdString();
    const int metricsPort = started[0][u"metricsPort"_s].toInt();

    // Held just long enough to learn its number and closed before Prometheus starts, which has to
    // be told a port beforehand.
    QTcpServer probe; // a free port for Prometheus's own
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 prometheusPort = probe.serverPort();
    probe.close();
    QFile config(folder.path() + QStringLiteral("/prometheus.yml"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // A scrape every second, so that the swipe shows within the test's patience.
    config.write("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: velorin\n"
                 "    static_configs:\n      - targets: ['127.0.0.1:"
                 + QByteArray::number(metricsPort) + "']\n");
    config.close();
    QProcess prometheus;
    prometheus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    prometheus.start(
        QStringLiteral("/usr/bin/prometheus"),
        {QStringLiteral("--config.file=") + config.fileName(),
         QStringLiteral("--storage.tsdb.path=") + folder.path() + QStringLiteral("/tsdb"),
         QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheusPort),
         QStringLiteral("--log.level=error")});
    ASSERT_TRUE(prometheus.waitForStarted(10000));
    // The reader is known to be open by now, so the swipe is counted. It may come before or after
    // the first scrape: the counter keeps its value for the next one.
    ASSERT_TRUE(sim.control(QStringLiteral("swipe visa")));

    QByteArray last;
    const bool seen = waitUntil(
        [&] {
            // A trial connection first, because httpRequest treats a failed one as a test failure,
            // and Prometheus does not listen yet during the first tries.
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), prometheusPort);
            if (!socket.waitForConnected(1000))
                return false;
            // The query is velorin_swipes_total{reader="COM3"}, with the braces, the equals sign
            // and the quotes written as %7B, %3D, %22 and %7D for the address.
            last = httpRequest(prometheusPort,
                               "/api/v1/query?query=velorin_swipes_total%7Breader%3D%22COM3%22%7D")
                       .body;
            const QJsonArray result =
                QJsonDocument::fromJson(last).object()[u"data"_s][u"result"_s].toArray();
            // A result's value is a pair of the time and the number, and the number is a string.
            // Before the first scrape the list is empty, so the wait goes on.
            return !result.isEmpty() && result[0][u"value"_s][1] == QStringLiteral("1");
        },
        60000);
    EXPECT_TRUE(seen) << last.toStdString();
    // Ended before the service it scrapes, and waited for, so that it no longer writes to the
    // temporary folder when that is removed.
    prometheus.terminate();
    prometheus.waitForFinished(10000);
    ::kill(pid_t(serve.processId()), SIGTERM);
    EXPECT_EQ(serve.finish(), 0);
}
