// The kiosk example (examples/qml) and the till page (examples/web) on one reader, shared by
// velorin serve: the kiosk's Reader goes through the service since the service holds the port,
// both screens show every swipe, each gets the answer to its own request, and a reader that
// goes away and comes back is shown lost and then swiped again on both, with no key pressed.
// The page runs in Debian's chromium through the client tests' browser harness
// (tests/clients/till_page_driver.mjs); without node, playwright-core or chromium the test is
// skipped with what to install, except in CI, where it fails.
#include "kiosk_screen.h"

#include <support/event_wait.h>
#include <support/line_process.h>
#include <support/scoped_environment.h>
#include <support/scoped_user_folders.h>
#include <support/virtual_reader.h>

#include <velorin/reader.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

using namespace velorin::testing;

namespace {

constexpr int kPort = 5;
const QString kClientTests = QStringLiteral(VELORIN_SOURCE_DIR "/tests/clients");

// What the page needs on this machine and lacks, empty when nothing (run.sh asks the same).
QString lackingForThePage()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()
        || QProcess::execute(node,
                             {QStringLiteral("-e"),
                              QStringLiteral("process.exit(Number(process.versions.node"
                                             ".split('.')[0]) >= 20 ? 0 : 1)")})
            != 0)
        return QStringLiteral("Node.js 20");
    if (!QFileInfo::exists(kClientTests
                           + QStringLiteral("/node_modules/playwright-core/package.json")))
        return QStringLiteral("the npm package playwright-core");
    const QString chromium =
        qEnvironmentVariable("VELORIN_CHROMIUM", QStringLiteral("/usr/bin/chromium"));
    if (!QFileInfo(chromium).isExecutable())
        return QStringLiteral("chromium");
    return QString();
}

// One JSON line of a program, or an empty object when none came.
QJsonObject nextObject(LineProcess &process, int deadlineMs = 30000)
{
    const std::optional<QByteArray> line = process.nextRawLine(deadlineMs);
    return line ? QJsonDocument::fromJson(*line).object() : QJsonObject();
}

// The till page in chromium: one command, one answer (till_page_driver.mjs).
class TillPage : public LineProcess
{
public:
    TillPage()
        : LineProcess(QStandardPaths::findExecutable(QStringLiteral("node")), {},
                      {kClientTests + QStringLiteral("/till_page_driver.mjs"),
                       QStringLiteral(VELORIN_JS_DIR "/velorin.js"),
                       QStringLiteral(VELORIN_SOURCE_DIR)})
    { }

    // The command's result; a failure of the driver fails the test with its text.
    QJsonValue ask(const QString &command)
    {
        send(command.toUtf8());
        const QJsonObject answer = nextObject(*this);
        EXPECT_TRUE(answer.contains(u"ok"))
            << command.toStdString() << ": " << QJsonDocument(answer).toJson().toStdString()
            << standardError().toStdString();
        return answer.value(u"ok");
    }
};

class KioskBesidePage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const QString lacking = lackingForThePage(); !lacking.isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                FAIL() << lacking.toStdString() << " is missing (scripts/install-deps.sh)";
            GTEST_SKIP() << lacking.toStdString()
                         << " is missing; scripts/install-deps.sh installs it";
        }
        ASSERT_TRUE(sim.isPlaced());
        ASSERT_TRUE(QDir().mkdir(runtime.path() + QStringLiteral("/run")));
        ASSERT_TRUE(QFile::setPermissions(runtime.path() + QStringLiteral("/run"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        page = std::make_unique<TillPage>();
        const QString origin = nextObject(*page, 60000).value(u"origin").toString();
        ASSERT_FALSE(origin.isEmpty()) << page->standardError().toStdString();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELORIN_PORTS_DIR"), ports.path());
        environment.insert(QStringLiteral("VELORIN_DETECT_PORTS"), QStringLiteral("0"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           runtime.path() + QStringLiteral("/config"));
        serve = std::make_unique<LineProcess>(
            QStringLiteral("velorin"), environment,
            QStringList{QStringLiteral("serve"), QStringLiteral("--port"),
                        QStringLiteral("COM%1").arg(kPort), QStringLiteral("--listen"),
                        QStringLiteral("0"), QStringLiteral("--json"),
                        QStringLiteral("--allow-origin"), origin, QStringLiteral("--allow-send"),
                        origin});
        const QJsonObject listening = nextObject(*serve);
        ASSERT_EQ(listening.value(u"type").toString(), QStringLiteral("listening"))
            << serve->standardError().toStdString();
        ASSERT_EQ(listening.value(u"readers")[0][u"state"].toString(), QStringLiteral("open"));

        // This process finds the service where it listens, as a program of the same session.
        session.set("XDG_RUNTIME_DIR", runtimeFolder());
        page->ask(QStringLiteral("open ws://127.0.0.1:%1/ %2")
                      .arg(listening.value(u"webSocketPort").toInt())
                      .arg(kPort));

        kiosk = std::make_unique<KioskScreen>(kPort);
        ASSERT_NE(kiosk->window(), nullptr) << kiosk->errorString().toStdString();
        reader = kiosk->window()->findChild<velorin::Reader *>();
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(kiosk->press(QStringLiteral("Open")));
        ASSERT_TRUE(waitUntil([&] { return kiosk->text(QStringLiteral("Swipe a card")); }))
            << reader->errorString().toStdString();
    }

    void TearDown() override
    {
        kiosk.reset();
        if (page) {
            EXPECT_EQ(page->ask(QStringLiteral("quit"))[u"problems"].toArray(), QJsonArray())
                << "the page's own errors";
        }
        if (serve) {
            ::kill(pid_t(serve->processId()), SIGTERM);
            EXPECT_EQ(serve->finish(), 0) << serve->standardError().toStdString();
        }
    }

    QString runtimeFolder() const { return runtime.path() + QStringLiteral("/run"); }

    NoDetectedPorts detection;
    DefaultPortsFolder ports;
    VirtualReader sim{ports.path(), kPort};
    QTemporaryDir runtime;
    ScopedEnvironment session;
    std::unique_ptr<TillPage> page;
    std::unique_ptr<LineProcess> serve;
    std::unique_ptr<KioskScreen> kiosk;
    velorin::Reader *reader = nullptr;
};

} // namespace

TEST_F(KioskBesidePage, ShareOneReader)
{
    EXPECT_TRUE(reader->property("viaService").toBool());
    const QObject *shared = kiosk->text(QStringLiteral("Shared through velorin serve"));
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->property("visible").toBool()) << "the kiosk says it shares the reader";

    int kioskSwipes = 0;
    QObject::connect(reader, &velorin::Reader::cardSwiped, [&] { ++kioskSwipes; });
    const struct
    {
        const char *sample;
        QString number; // as both screens show it, masked
        QString ksn;    // the page's sign that it shows this swipe
    } swipes[] = {
        {"visa", QStringLiteral("4111********1111"), QStringLiteral("9011880B07C1A2000014")},
        {"mastercard", QStringLiteral("5555********4444"), QStringLiteral("9011880B07C1A2000015")},
        {"amex", QStringLiteral("3782*******0005"), QStringLiteral("9011880B07C1A2000016")},
    };
    for (const auto &swipe : swipes) {
        SCOPED_TRACE(swipe.sample);
        ASSERT_TRUE(sim.control(QStringLiteral("swipe ") + QLatin1String(swipe.sample)));
        EXPECT_TRUE(waitUntil([&] { return kiosk->text(swipe.number); }));
        EXPECT_EQ(page->ask(QStringLiteral("card ") + swipe.ksn)[u"number"].toString(),
                  swipe.number);
    }
    EXPECT_EQ(kioskSwipes, 3);

    // A request each at once: the reader answers only as the test says, after each command it
    // received, with a text that names that command. The kiosk's goes out as given, the page's
    // with its length field, so the two differ on the line.
    ASSERT_TRUE(sim.control(QStringLiteral("silent")));
    reader->setResponseTimeout(10000);
    QString kioskAnswer;
    QObject::connect(reader, &velorin::Reader::answered,
                     [&](int, const QString &answer) { kioskAnswer = answer; });
    QStringList kioskMessages;
    QObject::connect(reader, &velorin::Reader::messageReceived,
                     [&](const QString &message) { kioskMessages.append(message); });
    const qsizetype before = sim.received().size();
    ASSERT_NE(reader->request(QStringLiteral("0003"), false), 0)
        << reader->errorString().toStdString();
    page->ask(QStringLiteral("send 0009"));
    for (qsizetype n = before; n < before + 2; ++n) {
        ASSERT_TRUE(sim.waitForReceived(int(n + 1)));
        ASSERT_TRUE(sim.control(QStringLiteral("send for %1\\r").arg(sim.received().at(n))));
    }
    const QStringList commands = sim.received().mid(before);
    ASSERT_TRUE(commands.contains(QStringLiteral("0003"))) << commands.join(u' ').toStdString();
    const QString pageCommand = commands.at(1 - commands.indexOf(QStringLiteral("0003")));
    EXPECT_TRUE(waitUntil([&] { return !kioskAnswer.isEmpty(); }));
    EXPECT_EQ(kioskAnswer, QStringLiteral("for 0003\r"));
    EXPECT_EQ(page->ask(QStringLiteral("answer")).toString(),
              QStringLiteral("Answer: \"for %1\\r\"").arg(pageCommand));
    // Neither saw the other's answer as a message of its own.
    EXPECT_EQ(kioskMessages, QStringList());
    for (const QJsonValue line : page->ask(QStringLiteral("log")).toArray())
        EXPECT_FALSE(line.toString().contains(QLatin1String("for 0003")))
            << line.toString().toStdString();
    ASSERT_TRUE(sim.control(QStringLiteral("answer")));

    // The reader goes out of range: both say so; it comes back: both say so, and show the next
    // swipe with no key pressed.
    ASSERT_TRUE(sim.control(QStringLiteral("hangup")));
    EXPECT_TRUE(
        waitUntil([&] { return kiosk->text(QStringLiteral("Reader lost: waiting for it")); }));
    page->ask(QStringLiteral("reader lost"));
    ASSERT_TRUE(sim.control(QStringLiteral("back")));
    EXPECT_TRUE(waitUntil([&] { return kiosk->text(QStringLiteral("COM%1 back").arg(kPort)); }));
    page->ask(QStringLiteral("reader open"));
    ASSERT_TRUE(sim.control(QStringLiteral("swipe visa")));
    EXPECT_TRUE(waitUntil([&] { return kiosk->text(QStringLiteral("4111********1111")); }));
    EXPECT_EQ(page->ask(QStringLiteral("card 9011880B07C1A2000014"))[u"number"].toString(),
              QStringLiteral("4111********1111"));
    EXPECT_EQ(kioskSwipes, 4);
}
