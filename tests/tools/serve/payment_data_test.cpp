// What a payment forwards arrives exactly through every face a program reads a swipe from: one
// seeded generator's messages (ciphertext, serial numbers, session ids and key serial numbers
// holding Luhn-passing digit runs or nothing but digits; clear numbers in the clear-text field
// and the names) pushed in bulk over a pty through the control and velorin::Reader, CardSwipe,
// velorin-shell, velorin monitor, the service on both transports, velorin.js in Node and the
// Python client. Every identifier and ciphertext is byte-exact, every length is the reader's,
// every clear number of field 1 is masked, and nothing else changes.
#include <support/event_wait.h>
#include <support/line_process.h>
#include <support/payment_messages.h>
#include <support/pty.h>
#include <support/scoped_user_folders.h>
#include <support/shell_process.h>

#include "service.h"

#include <velorin/card_swipe.h>
#include <velorin/ctlVelorin.h>
#include <velorin/port_map.h>
#include <velorin/reader.h>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>

#include <functional>
#include <memory>

using namespace velorin;
using namespace velorin::testing;
using namespace Qt::StringLiterals;

namespace {

// Enough for the generator's every kind of message many times over, still a few seconds a face.
// A tenth under AddressSanitizer, which runs these paths ten times slower and looks there for
// faults of memory, not of masking: the full count made that run 4.5 minutes longer on 2
// processors, past the 20 minutes the test command has there.
#if defined(__SANITIZE_ADDRESS__)
#define VELORIN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORIN_TEST_SANITIZED 1
#endif
#endif
#ifdef VELORIN_TEST_SANITIZED
constexpr int kMessages = 10000;
#else
constexpr int kMessages = 100000;
#endif
constexpr quint32 kSeed = 30;
constexpr int kCom = 7;
// Messages written before the face has taken the ones before; the service's clients may leave
// no more than 256 KiB unread, a hundred swipes.
constexpr int kBatch = 1000;
constexpr int kServiceBatch = 100;

// Writes every message to the pty, a batch at a time, each once taken() (which processes events
// and reads what the face wrote) says the face has the ones before. False when a face stalls.
bool feed(Pty &pty, const std::function<int()> &taken, int batch = kBatch)
{
    for (int from = 0; from < kMessages; from += batch) {
        if (!pty.write(paymentStream(kSeed, from, batch)))
            return false;
        if (!waitUntil([&] { return taken() >= from + batch; }, 20000)) {
            ADD_FAILURE() << "the face took " << taken() << " of " << from + batch;
            return false;
        }
    }
    return true;
}

// A mismatch, named with the message it happened in; the test stops at the first of each face.
#define EXPECT_SAME(index, actual, expected)                                                       \
    if ((actual) != (expected)) {                                                                  \
        ADD_FAILURE() << "message " << (index) << ": " #actual "\n  is   "                         \
                      << QString(actual).toStdString() << "\n  sent "                              \
                      << QString(expected).toStdString();                                          \
        return false;                                                                              \
    }

// The lengths of the encrypted tracks and the Fluxsign data (bytes: half their hexadecimal
// digits) and of the masked tracks (characters), in one text to compare.
QString lengths(int track1, int track2, int track3, int masked1, int masked2, int masked3,
                int fluxsign)
{
    return u"%1 %2 %3 / %4 %5 %6 / %7"_s.arg(track1)
        .arg(track2)
        .arg(track3)
        .arg(masked1)
        .arg(masked2)
        .arg(masked3)
        .arg(fluxsign);
}

QString lengthsSent(const PaymentMessage &m)
{
    return lengths(int(m.track(1).size() / 2), int(m.track(2).size() / 2),
                   int(m.track(3).size() / 2), int(m.track1Masked.size()),
                   int(m.track2Masked.size()), int(m.track3Masked.size()),
                   int(m.fluxsignData().size() / 2));
}

// A swipe as the service, the clients and the CLI write it: the protocol's swipe object.
bool sameSwipe(int index, const QJsonObject &swipe)
{
    const PaymentMessage m = paymentMessage(kSeed, index);
    // A key missing or not a number reads -1.
    const auto number = [&](const char *key) { return swipe[QLatin1String(key)].toInt(-1); };
    EXPECT_SAME(index,
                lengths(number("track1Length"), number("track2Length"), number("track3Length"),
                        number("track1LengthMasked"), number("track2LengthMasked"),
                        number("track3LengthMasked"), number("fluxsignLength")),
                lengthsSent(m));
    EXPECT_SAME(index, swipe[u"firstNameMasked"_s].toString(), m.firstName);
    EXPECT_SAME(index, swipe[u"lastNameMasked"_s].toString(), m.lastName);
    EXPECT_SAME(index, swipe[u"message"_s].toString(), m.masked);
    for (int n = 1; n <= 3; ++n)
        EXPECT_SAME(index, swipe[u"track%1Encrypted"_s.arg(n)].toString(), m.track(n));
    EXPECT_SAME(index, swipe[u"deviceSerialNumber"_s].toString(), m.serialNumber());
    EXPECT_SAME(index, swipe[u"sessionId"_s].toString(), m.sessionId());
    EXPECT_SAME(index, swipe[u"keySerialNumber"_s].toString(), m.keySerialNumber());
    EXPECT_SAME(index, swipe[u"track1Masked"_s].toString(), m.track1Masked);
    EXPECT_SAME(index, swipe[u"track2Masked"_s].toString(), m.track2Masked);
    EXPECT_SAME(index, swipe[u"track3Masked"_s].toString(), m.track3Masked);
    EXPECT_SAME(index, swipe[u"firstName"_s].toString(), m.firstName);
    EXPECT_SAME(index, swipe[u"lastName"_s].toString(), m.lastName);
    return true;
}

bool sameCard(int index, const CardSwipe &card)
{
    const PaymentMessage m = paymentMessage(kSeed, index);
    EXPECT_SAME(index,
                lengths(card.track1Length(), card.track2Length(), card.track3Length(),
                        card.track1LengthMasked(), card.track2LengthMasked(),
                        card.track3LengthMasked(), card.fluxsignLength()),
                lengthsSent(m));
    EXPECT_SAME(index, card.firstNameMasked(), m.firstName);
    EXPECT_SAME(index, card.lastNameMasked(), m.lastName);
    EXPECT_SAME(index, card.message(), m.masked);
    EXPECT_SAME(index, card.track1Encrypted(), m.track(1));
    EXPECT_SAME(index, card.track2Encrypted(), m.track(2));
    EXPECT_SAME(index, card.track3Encrypted(), m.track(3));
    EXPECT_SAME(index, card.deviceSerialNumber(), m.serialNumber());
    EXPECT_SAME(index, card.sessionId(), m.sessionId());
    EXPECT_SAME(index, card.keySerialNumber(), m.keySerialNumber());
    EXPECT_SAME(index, card.track1Masked(), m.track1Masked);
    EXPECT_SAME(index, card.track2Masked(), m.track2Masked);
    EXPECT_SAME(index, card.track3Masked(), m.track3Masked);
    EXPECT_SAME(index, card.firstName(), m.firstName);
    EXPECT_SAME(index, card.lastName(), m.lastName);
    return true;
}

// The control's own members give everything as sent, the clear-text field too.
bool sameControl(int index, ctlVelorin &control)
{
    const PaymentMessage m = paymentMessage(kSeed, index);
    EXPECT_SAME(index, control.CardData(), m.sent);
    EXPECT_SAME(index, control.CardDataMasked(), m.fields.front());
    for (qint16 n = 1; n <= 3; ++n) {
        qint16 track = n;
        EXPECT_SAME(index, control.GetTrack(track), m.track(n));
    }
    EXPECT_SAME(index, control.DUKPTKSN(), m.keySerialNumber());
    EXPECT_SAME(index, control.DeviceSerialNum(), m.serialNumber());
    EXPECT_SAME(index, control.SessionID().toString(), m.sessionId());
    EXPECT_SAME(index, control.FSignData().toString(), m.fluxsignData());
    return true;
}

class PaymentData : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        ASSERT_TRUE(ports.link(kCom, pty.slavePath()));
        environment.insert(u"VELORIN_PORTS_DIR"_s, ports.path());
        environment.insert(u"VELORIN_DETECT_PORTS"_s, u"0"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"run"_s));
        environment.insert(u"VELORIN_CLASS_REGISTRY"_s, home.filePath(u"classes.ini"_s));
    }

    // The messages in the lines a child wrote, taken as they come: check() says whether a line
    // is the next message (1), something else (0) or a message that does not match (-1).
    static std::function<int()>
    lineCounter(LineProcess &process, int &count,
                const std::function<int(int, const QByteArray &)> &check, bool &failed)
    {
        return [&process, &count, check, &failed] {
            while (!failed) {
                const std::optional<QByteArray> line = process.nextRawLine(0);
                if (!line)
                    break;
                const int taken = check(count, *line);
                failed = taken < 0;
                count += std::max(taken, 0);
            }
            return failed ? -1 : count;
        };
    }

    Pty pty;
    PortsFolder ports;
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

TEST_F(PaymentData, CardSwipeKeepsWhatAPaymentForwardsAndMasksTheClearText)
{
    for (int i = 0; i < kMessages; ++i) {
        const CardSwipe card = swipeFrom(paymentMessage(kSeed, i).sent);
        ASSERT_TRUE(card.isSwipe()) << "message " << i;
        ASSERT_TRUE(sameCard(i, card));
    }
}

TEST_F(PaymentData, TheControlAndTheReaderGiveEveryFieldAsSent)
{
    NoDetectedPorts detection;
    PortMap map(ports.path(), false);
    Reader reader;
    reader.setPortMap(&map);
    reader.setPort(kCom);
    ASSERT_TRUE(reader.setOpen(true)) << reader.errorString().toStdString();
    int swiped = 0;
    bool failed = false;
    QObject::connect(&reader, &Reader::cardSwiped, [&](const CardSwipe &card) {
        // Read inside the announcement, as a host does: the control holds this message.
        if (!failed
            && !(sameCard(swiped, card) && sameCard(swiped, reader.card())
                 && sameControl(swiped, reader.control())))
            failed = true;
        ++swiped;
    });
    EXPECT_TRUE(feed(pty, [&] { return failed ? -1 : swiped; }));
    EXPECT_EQ(swiped, kMessages);
}

TEST_F(PaymentData, VelorinShellWritesEveryMessageMaskedInItsClearTextFieldAlone)
{
    ShellProcess shell(environment);
    shell.request(
        QStringLiteral(R"({"op":"put","name":"DevicePort","value":%1})").arg(kCom).toUtf8());
    ASSERT_EQ(shell.request(R"({"op":"put","name":"DeviceOpen","value":true})")[u"ok"_s],
              QJsonValue(true));
    shell.takeUnsolicited();
    int count = 0;
    bool failed = false;
    const auto same = [](int index, const QByteArray &line) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        const QString data = event[u"args"_s][0][u"String"_s].toString();
        EXPECT_SAME(index, data, paymentMessage(kSeed, index).masked);
        return true;
    };
    const auto check = [&](int index, const QByteArray &line) {
        return same(index, line) ? 1 : -1;
    };
    EXPECT_TRUE(feed(pty, lineCounter(shell, count, check, failed)));
    // The last message's fields, through the members a host reads them with.
    const PaymentMessage last = paymentMessage(kSeed, kMessages - 1);
    const auto result = [&](const QByteArray &request) {
        return shell.request(request)[u"result"_s][u"String"_s].toString();
    };
    EXPECT_EQ(result(R"({"op":"get","name":"CardData"})"), last.masked);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(
            result(
                QStringLiteral(R"({"op":"call","name":"GetTrack","args":[%1]})").arg(n).toUtf8()),
            last.track(n));
    EXPECT_EQ(result(R"({"op":"get","name":"DUKPTKSN"})"), last.keySerialNumber());
    EXPECT_EQ(result(R"({"op":"get","name":"SessionID"})"), last.sessionId());
    EXPECT_EQ(result(R"({"op":"get","name":"DeviceSerialNum"})"), last.serialNumber());
    EXPECT_EQ(shell.finish(), 0);
}

TEST_F(PaymentData, VelorinMonitorShowsEveryMessageMaskedInItsClearTextFieldAlone)
{
    struct Form
    {
        QStringList options;
        std::function<bool(int, const QJsonObject &)> check; // of a message record
    };
    const Form forms[] = {
        {{u"--raw"_s, u"--json"_s},
         [](int index, const QJsonObject &record) {
             EXPECT_SAME(index, record[u"text"_s].toString(), paymentMessage(kSeed, index).masked);
             return true;
         }},
        // The protocol's swipe object, as the service writes it.
        {{u"--json"_s},
         [](int index, const QJsonObject &record) {
             return sameSwipe(index, record[u"swipe"_s].toObject());
         }},
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.options.join(u' ').toStdString());
        LineProcess monitor(u"velorin"_s, environment,
                            QStringList{u"monitor"_s, u"COM%1"_s.arg(kCom), u"--direct"_s,
                                        u"--count"_s, QString::number(kMessages)}
                                + form.options);
        // The records before the first message say the port is open.
        ASSERT_TRUE(waitUntil([&] {
            const std::optional<QByteArray> line = monitor.nextRawLine(0);
            return line && line->contains("\"open\"");
        })) << monitor.standardError().toStdString();
        int count = 0;
        bool failed = false;
        const auto check = [&](int index, const QByteArray &line) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            if (record[u"type"_s] != u"message"_s)
                return 0;
            return form.check(index, record) ? 1 : -1;
        };
        EXPECT_TRUE(feed(pty, lineCounter(monitor, count, check, failed)));
        EXPECT_EQ(monitor.finish(), 0) << monitor.standardError().toStdString();
    }
}

// A subscriber of the service in this process, on either transport, or in Node or Python: the
// swipes it hands to its program, one JSON object each.
class Subscriber
{
public:
    virtual ~Subscriber() = default;
    // How many swipes came, each checked as it came; -1 after one did not match.
    virtual int taken() = 0;
    std::string name;

protected:
    int take(const QJsonObject &swipe)
    {
        if (m_failed || !sameSwipe(m_count, swipe))
            m_failed = true;
        return ++m_count;
    }
    int count() const { return m_failed ? -1 : m_count; }

private:
    int m_count = 0;
    bool m_failed = false;
};

class SocketSubscriber : public Subscriber
{
public:
    SocketSubscriber(const QString &path, quint16 webPort, bool web)
    {
        name = web ? "WebSocket" : "Unix socket";
        const auto frame = [this](const QByteArray &text) {
            const QJsonObject event = QJsonDocument::fromJson(text).object();
            if (event[u"event"_s] == u"swipe"_s)
                take(event[u"swipe"_s].toObject());
            else if (event[u"id"_s] == u"s"_s)
                subscribed = event[u"ok"_s].toBool();
        };
        const QByteArray subscribe = R"({"v":1,"id":"s","op":"subscribe","port":"all"})";
        if (web) {
            QObject::connect(&m_web, &QWebSocket::textMessageReceived,
                             [frame](const QString &text) { frame(text.toUtf8()); });
            QObject::connect(&m_web, &QWebSocket::connected, [this, subscribe] {
                m_web.sendTextMessage(QString::fromUtf8(subscribe));
            });
            m_web.open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(webPort)));
        } else {
            QObject::connect(&m_local, &QLocalSocket::readyRead, [this, frame] {
                while (m_local.canReadLine())
                    frame(m_local.readLine().chopped(1));
            });
            m_local.connectToServer(path);
            m_local.write(subscribe + '\n');
        }
    }
    int taken() override { return count(); }
    bool subscribed = false;

private:
    QLocalSocket m_local;
    QWebSocket m_web;
};

class ProcessSubscriber : public Subscriber
{
public:
    ProcessSubscriber(const std::string &what, const QString &program, const QStringList &arguments,
                      const QProcessEnvironment &environment)
    {
        name = what;
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
    }
    ~ProcessSubscriber() override
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool waitForReady()
    {
        return waitUntil(
                   [this] { return readLines() || m_process.state() == QProcess::NotRunning; })
            && m_ready;
    }
    int taken() override
    {
        readLines();
        return count();
    }
    QByteArray standardError() { return m_process.readAllStandardError(); }

private:
    bool readLines()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().chopped(1);
            if (line == "ready")
                m_ready = true;
            else
                take(QJsonDocument::fromJson(line).object());
        }
        return m_ready;
    }
    QProcess m_process;
    bool m_ready = false;
};

// A client that needs a tool this machine lacks is left out here and fails in CI, whose set-up
// installs it (scripts/install-deps.sh).
void lacking(const QString &what)
{
    if (!qEnvironmentVariableIsEmpty("CI"))
        ADD_FAILURE() << what.toStdString() << " is missing";
    else
        std::printf("left out: %s is missing; scripts/install-deps.sh installs it\n",
                    qPrintable(what));
}

TEST_F(PaymentData, TheServiceAndItsClientsHandEverySwipeOnAsSent)
{
    PortMap map(ports.path(), false);
    serve::ServiceOptions options;
    options.ports = {kCom};
    options.webSocketPort = 0;
    options.socketPath = home.filePath(u"run/serve.sock"_s);
    options.portMap = &map;
    options.maxClients = 8;
    serve::Service service(options);
    ASSERT_EQ(service.start(), QString());

    std::vector<std::unique_ptr<Subscriber>> subscribers;
    for (bool web : {false, true}) {
        auto socket =
            std::make_unique<SocketSubscriber>(service.socketPath(), service.webSocketPort(), web);
        ASSERT_TRUE(waitUntil([&] { return socket->subscribed; })) << socket->name;
        subscribers.push_back(std::move(socket));
    }
    const QString source = QStringLiteral(VELORIN_SOURCE_DIR);
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    if (node.isEmpty()
        || !QFileInfo::exists(source + u"/tests/clients/node_modules/ws/package.json"_s)) {
        lacking(node.isEmpty() ? u"Node.js"_s : u"the npm package ws (tests/clients)"_s);
    } else {
        subscribers.push_back(std::make_unique<ProcessSubscriber>(
            "velorin.js", node,
            QStringList{source + u"/tests/clients/swipe_printer.mjs"_s,
                        source + u"/clients/js/velorin.js"_s,
                        u"ws://127.0.0.1:%1/"_s.arg(service.webSocketPort())},
            environment));
    }
    QProcessEnvironment python = environment;
    python.insert(u"PYTHONPATH"_s, source + u"/clients/python"_s);
    python.insert(u"PYTHONDONTWRITEBYTECODE"_s, u"1"_s);
    if (!QFileInfo::exists(u"/usr/bin/python3"_s)) {
        lacking(u"/usr/bin/python3"_s);
    } else {
        subscribers.push_back(std::make_unique<ProcessSubscriber>(
            "Python", u"/usr/bin/python3"_s,
            QStringList{source + u"/tests/clients/swipe_printer.py"_s, service.socketPath()},
            python));
    }
    for (auto &subscriber : subscribers) {
        if (auto *process = dynamic_cast<ProcessSubscriber *>(subscriber.get())) {
            ASSERT_TRUE(process->waitForReady())
                << subscriber->name << ": " << process->standardError().toStdString();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return service.readerList().at(0)[u"state"_s] == u"open"_s; }));

    const auto slowest = [&] {
        int least = kMessages;
        for (auto &subscriber : subscribers)
            least = std::min(least, subscriber->taken());
        return least;
    };
    EXPECT_TRUE(feed(pty, slowest, kServiceBatch));
    for (auto &subscriber : subscribers) {
        auto *process = dynamic_cast<ProcessSubscriber *>(subscriber.get());
        EXPECT_EQ(subscriber->taken(), kMessages)
            << subscriber->name << (process ? ": " + process->standardError().toStdString() : "");
    }
}

} // namespace
