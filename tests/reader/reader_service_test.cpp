// velorin::Reader on a port that a running velorin serve holds (a real service process, the
// virtual reader on a pty as COM5): opened through the service's Unix socket, with the
// signals, requests, link events and scans of a port of its own, the same value for each
// swipe; `direct` still finds it in use.
#include <support/event_wait.h>
#include <support/line_process.h>
#include <support/scoped_environment.h>
#include <support/swipe_cases.h>
#include <support/virtual_reader.h>

#include <velorin/port_map.h>
#include <velorin/reader.h>
#include <velorin/runtime_error.h>
#include <velorin/user_folders.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velorin;
using namespace velorin::testing;

namespace {

constexpr int kPort = 5;

// What one Reader told, in order.
struct Heard
{
    explicit Heard(Reader &reader)
    {
        QObject::connect(&reader, &Reader::messageReceived, &scope, [this](const QString &message) {
            order.append(QStringLiteral("message"));
            messages.append(message);
        });
        QObject::connect(&reader, &Reader::cardSwiped, &scope, [this](const CardSwipe &card) {
            order.append(QStringLiteral("cardSwiped"));
            swipes.append(card);
        });
        QObject::connect(&reader, &Reader::received, &scope,
                         [this](const CardSwipe &value, int id) {
                             order.append(QStringLiteral("received %1").arg(id));
                             values.append(value);
                         });
        QObject::connect(&reader, &Reader::answered, &scope, [this](int id, const QString &answer) {
            order.append(QStringLiteral("answered %1 %2").arg(id).arg(answer.trimmed()));
        });
        QObject::connect(&reader, &Reader::requestFailed, &scope, [this](int id, int number) {
            order.append(QStringLiteral("requestFailed %1 %2").arg(id).arg(number));
        });
        QObject::connect(
            &reader, &Reader::lateAnswer, &scope, [this](int id, const QString &answer) {
                order.append(QStringLiteral("lateAnswer %1 %2").arg(id).arg(answer.trimmed()));
            });
        QObject::connect(&reader, &Reader::errorOccurred, &scope,
                         [this](int number, const QString &text) {
                             order.append(QStringLiteral("errorOccurred %1").arg(number));
                             errors.append(text);
                         });
        QObject::connect(&reader, &Reader::linkLost, &scope, [this](const QString &reason) {
            order.append(QStringLiteral("linkLost"));
            lost.append(reason);
        });
        QObject::connect(&reader, &Reader::linkBack, &scope, [this](const QString &device) {
            order.append(QStringLiteral("linkBack"));
            backs.append(device);
        });
    }
    void clear()
    {
        order.clear();
        messages.clear();
        swipes.clear();
        values.clear();
        errors.clear();
        lost.clear();
        backs.clear();
    }
    bool has(const QString &entry) const { return order.contains(entry); }

    QStringList order;
    QStringList messages;
    QList<CardSwipe> swipes;
    QList<CardSwipe> values;
    QStringList errors;
    QStringList lost;
    QStringList backs;
    QObject scope; // ends the connections with the record
};

// velorin serve as it ends: its clients gone, its socket still takes connections for a moment
// and closes each unanswered. In a thread of its own, as the service is a process of its own:
// the Reader's opening waits hold this thread.
class ServiceOnItsWayOut
{
public:
    explicit ServiceOnItsWayOut(const QString &socketPath) : m_path(socketPath.toStdString())
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_path.copy(address.sun_path, sizeof address.sun_path - 1);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                  0);
        EXPECT_EQ(::listen(m_listener, 8), 0);
        m_thread = std::thread([this] {
            for (int client; (client = ::accept(m_listener, nullptr, nullptr)) >= 0;) {
                ::close(client);
                ++m_closed;
            }
        });
    }
    ~ServiceOnItsWayOut()
    {
        ::shutdown(m_listener, SHUT_RDWR); // ends the accept
        m_thread.join();
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
    ServiceOnItsWayOut(const ServiceOnItsWayOut &) = delete;
    ServiceOnItsWayOut &operator=(const ServiceOnItsWayOut &) = delete;

    int closed() const { return m_closed; }

private:
    std::string m_path;
    int m_listener = -1;
    std::atomic<int> m_closed{0};
    std::thread m_thread;
};

// Where two values of the same message differ, member by member: every property of CardSwipe,
// so that a member it gains is compared too. A text in cut (those a frame may cut, as the
// protocol says) may be a beginning of the port's instead.
QStringList differences(const CardSwipe &port, const CardSwipe &served, const QStringList &cut = {})
{
    QStringList differ;
    const QMetaObject &meta = CardSwipe::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QVariant expected = property.readOnGadget(&port);
        const QVariant actual = property.readOnGadget(&served);
        if (expected == actual)
            continue;
        if (cut.contains(QLatin1String(property.name()))
            && expected.toString().startsWith(actual.toString()))
            continue;
        // Numbers, and the texts' lengths only: they hold card data, masked or not.
        const auto shown = [](const QVariant &value) {
            return value.typeId() == QMetaType::QString
                ? QStringLiteral("%1 characters").arg(value.toString().size())
                : value.toString();
        };
        differ.append(QStringLiteral("%1: %2, through the service %3")
                          .arg(QLatin1String(property.name()), shown(expected), shown(actual)));
    }
    return differ;
}

class ReaderThroughService : public ::testing::Test
{
protected:
    ReaderThroughService()
    {
        environment.set("VELORIN_PORTS_DIR", folder.path());
        environment.set("VELORIN_DETECT_PORTS", "0");
        environment.set("XDG_RUNTIME_DIR", folder.filePath(QStringLiteral("run")));
        environment.set("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")));
    }

    void SetUp() override
    {
        ASSERT_TRUE(sim.isPlaced());
        startService();
    }

    void TearDown() override
    {
        if (service)
            stopService();
    }

    void startService()
    {
        service = std::make_unique<LineProcess>(
            QStringLiteral("velorin"), QProcessEnvironment::systemEnvironment(),
            QStringList{QStringLiteral("serve"), QStringLiteral("--port"),
                        QStringLiteral("COM%1").arg(kPort), QStringLiteral("--listen"),
                        QStringLiteral("0"), QStringLiteral("--json")});
        const std::optional<QByteArray> line = service->nextRawLine();
        ASSERT_TRUE(line) << service->standardError().toStdString();
        const QJsonObject listening = QJsonDocument::fromJson(*line).object();
        ASSERT_EQ(listening[QLatin1String("type")], QStringLiteral("listening"))
            << line->toStdString();
        ASSERT_EQ(listening[QLatin1String("socket")].toString(), serviceSocketPath());
    }

    void stopService()
    {
        ::kill(pid_t(service->processId()), SIGTERM);
        EXPECT_EQ(service->finish(), 0);
        service.reset();
    }

    // Opens reader on the served port, once the service has its reader open.
    void openThroughService(Reader &reader)
    {
        reader.setPort(kPort);
        ASSERT_TRUE(waitUntil([&] { return reader.setOpen(true) || reader.isOpen(); }))
            << reader.errorString().toStdString();
        ASSERT_TRUE(reader.viaService());
        EXPECT_EQ(reader.devicePath(), sim.devicePath());
        EXPECT_EQ(reader.linkState(), Reader::LinkState::Open);
    }

    QTemporaryDir folder;
    ScopedEnvironment environment;
    VirtualReader sim{folder.path(), kPort};
    std::unique_ptr<LineProcess> service;
};

TEST_F(ReaderThroughService, TwoReadersSeeEverySwipeAndEachGetsItsOwnAnswers)
{
    Reader first;
    Reader second;
    Heard heardFirst(first);
    Heard heardSecond(second);
    openThroughService(first);
    openThroughService(second);

    ASSERT_TRUE(sim.control(QStringLiteral("swipe visa")));
    ASSERT_TRUE(sim.control(QStringLiteral("swipe mastercard")));
    for (const Heard *heard : {&heardFirst, &heardSecond}) {
        ASSERT_TRUE(waitUntil([&] { return heard->swipes.size() == 2; }));
        // The order of the port itself: the message, the card, the value.
        EXPECT_EQ(heard->order.mid(0, 3), (QStringList{"message", "cardSwiped", "received 0"}));
        EXPECT_EQ(heard->swipes[0].maskedNumber(), QStringLiteral("4111********1111"));
        EXPECT_NE(heard->swipes[1].maskedNumber(), heard->swipes[0].maskedNumber());
        EXPECT_TRUE(heard->messages[0].endsWith(QLatin1Char('\r')));
        EXPECT_EQ(heard->messages[0], heard->swipes[0].message());
        EXPECT_EQ(heard->values, heard->swipes) << "one value per message";
        EXPECT_FALSE(heard->messages.join(QString()).contains(QStringLiteral("4111111111111111")))
            << "a clear number left the service";
    }
    EXPECT_EQ(first.card(), heardFirst.swipes.last());
    EXPECT_EQ(first.lastMessage(), heardFirst.messages.last());

    // Both at once: each answer to the Reader that asked, under that Reader's own id.
    ASSERT_TRUE(sim.control(QStringLiteral("delay 50")));
    heardFirst.clear();
    heardSecond.clear();
    const int firstId = first.request(QStringLiteral("0003"));
    const int secondId = second.request(QStringLiteral("0003"), {.timeoutMs = 2000});
    ASSERT_NE(firstId, 0) << first.errorString().toStdString();
    ASSERT_NE(secondId, 0) << second.errorString().toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return heardFirst.has(QStringLiteral("answered %1 OK").arg(firstId))
            && heardSecond.has(QStringLiteral("answered %1 OK").arg(secondId));
    })) << heardFirst.order.join(u", ").toStdString()
        << " / " << heardSecond.order.join(u", ").toStdString();
    processEventsFor(100);
    EXPECT_EQ(heardFirst.order,
              (QStringList{QStringLiteral("answered %1 OK").arg(firstId),
                           QStringLiteral("received %1").arg(firstId)}));
    EXPECT_EQ(heardSecond.order,
              (QStringList{QStringLiteral("answered %1 OK").arg(secondId),
                           QStringLiteral("received %1").arg(secondId)}));

    // A host that must own the port finds it in use, as before, and is told that the service
    // holds it and how to share it, in its opening and its scan alike.
    Reader owner;
    owner.setDirect(true);
    owner.setPort(kPort);
    EXPECT_FALSE(owner.setOpen(true));
    EXPECT_EQ(owner.error(), Reader::PortAlreadyOpen) << owner.errorString().toStdString();
    EXPECT_FALSE(owner.viaService());
    const QString held = QStringLiteral("; velorin serve (%1) holds it: open it without direct")
                             .arg(serviceSocketPath());
    EXPECT_TRUE(
        owner.errorString().startsWith(QStringLiteral("COM%1: cannot open %2: the port is in use")
                                           .arg(kPort)
                                           .arg(sim.devicePath())))
        << owner.errorString().toStdString();
    EXPECT_TRUE(owner.errorString().contains(held)) << owner.errorString().toStdString();
    QStringList skipped;
    QObject::connect(&owner, &Reader::scanProgress,
                     [&](int port, Reader::ScanStep step, int number, const QString &text) {
                         if (step == Reader::ScanStep::Skipped && port == kPort)
                             skipped.append(QStringLiteral("%1 %2").arg(number).arg(text));
                     });
    ASSERT_TRUE(owner.scan(100, {kPort}));
    ASSERT_TRUE(waitUntil([&] { return !owner.isScanning(); }));
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_TRUE(skipped[0].startsWith(QStringLiteral("8005 "))) << skipped[0].toStdString();
    EXPECT_TRUE(skipped[0].contains(held)) << skipped[0].toStdString();

    // A port in use by another program, not the service, is told as before.
    VirtualReader unserved(folder.path(), kPort + 1);
    Reader holder;
    holder.setPort(kPort + 1);
    ASSERT_TRUE(holder.setOpen(true)) << holder.errorString().toStdString();
    owner.setPort(kPort + 1);
    EXPECT_FALSE(owner.setOpen(true));
    EXPECT_EQ(owner.error(), Reader::PortAlreadyOpen) << owner.errorString().toStdString();
    EXPECT_FALSE(owner.errorString().contains(QLatin1String("velorin serve")))
        << owner.errorString().toStdString();
}

// The same messages of the virtual reader give a Reader on the port and a Reader through the
// service the same value, lengths and names included; a swipe too large for the protocol's
// frame differs only in the texts the service cuts.
TEST_F(ReaderThroughService, EachSwipeIsTheSameValueAsOnThePort)
{
    struct Row
    {
        const char *name;
        QString message;
        QStringList cut; // what the frame may cut
    };
    QList<Row> rows;
    for (const SwipeCase &c : swipeCases())
        rows.append({c.name, c.message, {}});
    // A control character is six bytes in JSON: 6000 of them in the discretionary data make the
    // message and its masked track 1 outgrow the frame, 8000 in the name also the names.
    const QString visa = sample(QStringLiteral("visa"));
    const QString padded = QString(visa).replace(QStringLiteral("^2812?;"),
                                                 QStringLiteral("^2812") + QString(6000, QChar(1))
                                                     + QStringLiteral("?;"));
    rows.append({"a frame cut in its message", padded, {QStringLiteral("message")}});
    const QString named = QString(visa).replace(QStringLiteral("^TEST/CARD^"),
                                                QStringLiteral("^TEST") + QString(8000, QChar(1))
                                                    + QStringLiteral("/CARD^"));
    rows.append({"a frame cut in its names",
                 named,
                 {"message", "track1Masked", "track2Masked", "track3Masked", "firstNameMasked",
                  "lastNameMasked"}});

    // Each message as the simulator sends a file's text: its terminator added.
    QStringList files;
    for (const Row &row : rows) {
        QFile file(folder.filePath(QStringLiteral("swipe%1.txt").arg(files.size())));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.message.chopped(1).toLatin1());
        files.append(file.fileName());
    }
    const auto valuesOf = [&](Reader &reader) {
        QList<CardSwipe> values;
        QObject scope;
        QObject::connect(&reader, &Reader::received, &scope,
                         [&](const CardSwipe &value) { values.append(value); });
        for (const QString &file : files)
            EXPECT_TRUE(sim.control(QStringLiteral("swipe @") + file));
        EXPECT_TRUE(waitUntil([&] { return values.size() >= files.size(); }))
            << values.size() << " of " << files.size();
        return values;
    };

    stopService();
    Reader onPort;
    onPort.setPort(kPort);
    ASSERT_TRUE(onPort.setOpen(true)) << onPort.errorString().toStdString();
    ASSERT_FALSE(onPort.viaService());
    const QList<CardSwipe> port = valuesOf(onPort);
    onPort.setOpen(false);

    startService();
    Reader served;
    openThroughService(served);
    const QList<CardSwipe> through = valuesOf(served);

    ASSERT_EQ(port.size(), rows.size());
    ASSERT_EQ(through.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_TRUE(port[i].isSwipe());
        EXPECT_TRUE(port[i] == swipeFrom(rows[i].message)) << "the port's value, as the message";
        EXPECT_EQ(differences(port[i], through[i], rows[i].cut), QStringList());
        if (rows[i].cut.isEmpty())
            EXPECT_TRUE(through[i] == port[i]);
        else
            EXPECT_LT(through[i].message().size(), port[i].message().size()) << "not cut";
    }
    // What the names row is for: the masked data's copies of the names cut where the message
    // and the tracks were not enough, the names themselves whole.
    EXPECT_LT(through.last().lastNameMasked().size(), port.last().lastNameMasked().size());
    EXPECT_EQ(through.last().lastName(), port.last().lastName());
}

TEST_F(ReaderThroughService, RequestsAndSendsKeepTheirOutcomesLateAnswersIncluded)
{
    Reader reader;
    Heard heard(reader);
    openThroughService(reader);

    // send(): its answer is a message like any other.
    ASSERT_TRUE(reader.send(QStringLiteral("0003")));
    ASSERT_TRUE(waitUntil([&] { return heard.messages.size() == 1; }));
    EXPECT_EQ(heard.messages[0], QStringLiteral("OK\r"));
    EXPECT_EQ(heard.order, (QStringList{"message", "received 0"}));
    EXPECT_EQ(reader.lastMessage(), QStringLiteral("OK\r"));

    // The blocking form, and error() after it.
    EXPECT_EQ(reader.requestAndWait(QStringLiteral("0003")), QStringLiteral("OK\r"));
    EXPECT_EQ(reader.error(), Reader::NoError);

    struct Row
    {
        const char *name;
        const char *simLine; // how the reader answers from now on
        int timeoutMs;
        QStringList told; // %1: the request's id
    };
    const Row rows[] = {
        {"in time", "delay 0", 2000, {"answered %1 OK", "received %1"}},
        {"after its time-out: late",
         "delay 300",
         200,
         {"requestFailed %1 1011", "lateAnswer %1 OK", "received %1"}},
        {"never", "silent", 100, {"requestFailed %1 1011"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(sim.control(QString::fromLatin1(row.simLine)));
        heard.clear();
        const int id = reader.request(QStringLiteral("0003"), {.timeoutMs = row.timeoutMs});
        ASSERT_NE(id, 0) << reader.errorString().toStdString();
        QStringList expected;
        for (const QString &entry : row.told)
            expected.append(entry.arg(id));
        ASSERT_TRUE(waitUntil([&] { return heard.order.size() >= expected.size(); }));
        processEventsFor(500); // past the late answer and its grace
        EXPECT_EQ(heard.order, expected);
        EXPECT_TRUE(heard.messages.isEmpty()) << "an answer taken for a message";
    }
    ASSERT_TRUE(sim.control(QStringLiteral("answer")));

    // Cancelled on its way: failed at once, its answer owed as a late one.
    ASSERT_TRUE(sim.control(QStringLiteral("delay 200")));
    heard.clear();
    const int cancelled = reader.request(QStringLiteral("0003"), {.timeoutMs = 2000});
    ASSERT_TRUE(reader.cancelRequest(cancelled));
    EXPECT_EQ(heard.order, QStringList{QStringLiteral("requestFailed %1 1011").arg(cancelled)});
    ASSERT_TRUE(waitUntil([&] { return heard.order.size() == 3; }));
    EXPECT_EQ(heard.order[1], QStringLiteral("lateAnswer %1 OK").arg(cancelled));

    // The Reader's own refusals come before anything reaches the service.
    EXPECT_EQ(reader.request(QStringLiteral("00\n03")), 0);
    EXPECT_EQ(reader.error(), Reader::InvalidProcedureCall);
}

TEST_F(ReaderThroughService, ALostLinkIsToldAsOnThePortAndComesBackWithReconnect)
{
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnect" : "no reconnect");
        Reader reader;
        reader.setReconnect(reconnect);
        openThroughService(reader);
        Heard heard(reader);

        ASSERT_TRUE(sim.control(QStringLiteral("hangup")));
        ASSERT_TRUE(waitUntil([&] { return heard.has(QStringLiteral("linkLost")); }));
        EXPECT_EQ(heard.order, (QStringList{"errorOccurred 1010", "linkLost"}));
        EXPECT_EQ(reader.error(), Reader::LinkLost);
        EXPECT_FALSE(reader.isOpen());
        EXPECT_TRUE(reader.devicePath().isEmpty());
        EXPECT_EQ(reader.linkState(),
                  reconnect ? Reader::LinkState::Retrying : Reader::LinkState::Closed);
        EXPECT_EQ(reader.viaService(), reconnect) << "the subscription kept only to come back";
        {
            // A Reader of its own map naming the same device leaves the lost reader to the
            // service instead of taking the port once the device is back.
            const PortMap map(folder.path(), false);
            Reader other;
            other.setPortMap(&map);
            other.setPort(kPort);
            EXPECT_FALSE(other.setOpen(true));
            EXPECT_TRUE(other.errorString().contains(QStringLiteral("held by velorin serve")))
                << other.errorString().toStdString();
        }

        ASSERT_TRUE(sim.control(QStringLiteral("back")));
        ASSERT_TRUE(sim.control(QStringLiteral("swipe visa")));
        if (reconnect) {
            ASSERT_TRUE(waitUntil([&] { return heard.swipes.size() == 1; }));
            EXPECT_EQ(heard.backs, QStringList{sim.devicePath()});
            EXPECT_TRUE(reader.isOpen());
            EXPECT_TRUE(reader.viaService());
            EXPECT_EQ(reader.devicePath(), sim.devicePath());
        } else {
            processEventsFor(300);
            EXPECT_TRUE(heard.swipes.isEmpty());
            EXPECT_FALSE(reader.isOpen());
        }
    }
}

TEST_F(ReaderThroughService, TheServiceStoppedAndStartedAgainIsALostLinkThatReconnectWaitsOutForIt)
{
    Reader reader;
    reader.setReconnect(true);
    openThroughService(reader);
    Heard heard(reader);

    // The service goes while the port is free: the retrying waits for the service and leaves
    // the port alone, so that the service finds it free when it starts again.
    stopService();
    ASSERT_TRUE(waitUntil([&] { return heard.has(QStringLiteral("linkLost")); }))
        << heard.order.join(u", ").toStdString();
    EXPECT_TRUE(
        heard.lost[0].contains(QStringLiteral("velorin serve (%1)").arg(serviceSocketPath())))
        << heard.lost[0].toStdString();
    EXPECT_EQ(heard.order, (QStringList{"errorOccurred 1010", "linkLost"}));
    processEventsFor(700); // past a retry or so
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.linkState(), Reader::LinkState::Retrying);
    {
        Reader other;
        other.setDirect(true);
        other.setPort(kPort);
        EXPECT_TRUE(other.setOpen(true))
            << "the port is free: " << other.errorString().toStdString();
    }
    startService();
    ASSERT_TRUE(waitUntil([&] { return heard.has(QStringLiteral("linkBack")); }))
        << heard.order.join(u", ").toStdString();
    EXPECT_TRUE(reader.viaService());
    EXPECT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.devicePath(), sim.devicePath());
    ASSERT_TRUE(sim.control(QStringLiteral("swipe visa")));
    ASSERT_TRUE(waitUntil([&] { return heard.swipes.size() == 1; }));

    // The host's own opening chooses again: with the service gone, the port directly.
    stopService();
    ASSERT_TRUE(waitUntil([&] { return reader.linkState() == Reader::LinkState::Retrying; }));
    ASSERT_TRUE(reader.setOpen(true)) << reader.errorString().toStdString();
    EXPECT_FALSE(reader.viaService());
    EXPECT_EQ(reader.linkState(), Reader::LinkState::Open);
    reader.setOpen(false);

    // Lost while the service is away, and back once the service has the reader again.
    startService();
    openThroughService(reader);
    heard.clear();
    ASSERT_TRUE(sim.control(QStringLiteral("hangup")));
    ASSERT_TRUE(waitUntil([&] { return heard.has(QStringLiteral("linkLost")); }));
    stopService();
    processEventsFor(100);
    EXPECT_EQ(reader.linkState(), Reader::LinkState::Retrying);
    startService();
    ASSERT_TRUE(sim.control(QStringLiteral("back")));
    ASSERT_TRUE(waitUntil([&] { return heard.has(QStringLiteral("linkBack")); }))
        << heard.order.join(u", ").toStdString();
    EXPECT_TRUE(reader.viaService()) << "the service holds the port: through it";
    EXPECT_EQ(heard.backs, QStringList{sim.devicePath()});
    ASSERT_TRUE(sim.control(QStringLiteral("swipe visa")));
    ASSERT_TRUE(waitUntil([&] { return heard.swipes.size() == 1; }));
}

TEST_F(ReaderThroughService, AServiceOnItsWayOutIsNoneAndTheNextIsAskedAtOnce)
{
    stopService();
    Reader reader;
    reader.setReconnect(true);
    reader.setPort(kPort);
    ASSERT_TRUE(reader.setOpen(true)) << reader.errorString().toStdString();
    ASSERT_FALSE(reader.viaService());
    Heard heard(reader);
    ASSERT_TRUE(sim.control(QStringLiteral("hangup")));
    ASSERT_TRUE(waitUntil([&] { return heard.has(QStringLiteral("linkLost")); }));

    {
        const ServiceOnItsWayOut ending(serviceSocketPath());
        ASSERT_TRUE(waitUntil([&] { return ending.closed() >= 1; })) << "the retry never asked";
    }

    // The next service has the reader once it is back: the retry goes through it, never past
    // it to the device, and long before a service that did not answer would be asked again.
    startService();
    ASSERT_TRUE(sim.control(QStringLiteral("back")));
    ASSERT_TRUE(waitUntil([&] { return heard.has(QStringLiteral("linkBack")); }, 5000))
        << heard.order.join(u", ").toStdString();
    EXPECT_TRUE(reader.viaService()) << "the service holds the port: through it";
    ASSERT_TRUE(sim.control(QStringLiteral("swipe visa")));
    ASSERT_TRUE(waitUntil([&] { return heard.swipes.size() == 1; }));
}

TEST_F(ReaderThroughService, AScanTriesTheServedPortThroughTheService)
{
    struct Row
    {
        const char *name;
        const char *simLine;
        Reader::ScanStep step;
        int found;
    };
    const Row rows[] = {
        {"answers", "answer", Reader::ScanStep::Answered, kPort},
        {"silent", "silent", Reader::ScanStep::Silent, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(sim.control(QString::fromLatin1(row.simLine)));
        Reader reader;
        QList<QPair<Reader::ScanStep, QString>> steps;
        QObject::connect(&reader, &Reader::scanProgress,
                         [&](int port, Reader::ScanStep step, int, const QString &text) {
                             EXPECT_EQ(port, kPort);
                             steps.append({step, text});
                         });
        int found = 0;
        QObject::connect(&reader, &Reader::scanFinished, [&](int port) { found = port; });
        ASSERT_TRUE(reader.scan(200));
        ASSERT_TRUE(waitUntil([&] { return found != 0; }));
        ASSERT_EQ(steps.size(), 2);
        EXPECT_EQ(steps[0].first, Reader::ScanStep::Trying);
        EXPECT_EQ(steps[0].second, sim.devicePath() + QStringLiteral(" through velorin serve"));
        EXPECT_EQ(steps[1].first, row.step);
        EXPECT_EQ(found, row.found);
        EXPECT_EQ(reader.isOpen(), row.found > 0);
        EXPECT_EQ(reader.viaService(), row.found > 0);
    }
}

} // namespace
