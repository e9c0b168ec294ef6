// The QML module Velorin as a program loads it (import Velorin, from the build tree's qml
// folder), against the virtual reader: handlers written in QML receive a swipe and an error,
// properties bind, and the port opens whatever the order of the properties.
#include <support/event_wait.h>
#include <support/pty.h>
#include <support/scoped_user_folders.h>
#include <support/virtual_reader.h>

#include <velorin/reader.h>

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>

#include <memory>

using namespace velorin::testing;

namespace {

constexpr int kPort = 5;

class VelorinQml : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.isPlaced());
        engine.addImportPath(QStringLiteral(VELORIN_QML_DIR));
    }

    // The root object of a component written in QML; fails the test when it does not load.
    std::unique_ptr<QObject> create(const QByteArray &qml)
    {
        QQmlComponent component(&engine);
        // A local URL: QML would load the imports of a remote one in the background.
        component.setData(qml, QUrl::fromLocalFile(QStringLiteral(VELORIN_QML_DIR "/test.qml")));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        return object;
    }

    NoDetectedPorts detection;
    DefaultPortsFolder ports;
    VirtualReader sim{ports.path(), kPort};
    QQmlEngine engine;
};

TEST_F(VelorinQml, AHandlerInQmlReceivesTheSwipe)
{
    // open comes before port on purpose: the reader opens once the component is complete.
    const std::unique_ptr<QObject> reader = create(R"(
        import QtQml
        import Velorin
        Reader {
            open: true
            port: 5
            property string name
            property string number
            property int swipes: 0
            property var errors: []
            readonly property string boundName: card.valid ? card.firstName + " " + card.lastName : ""
            onCardSwiped: (card) => { name = card.lastName; number = card.maskedNumber; swipes++ }
            onErrorOccurred: (number, text) => errors.push(number)
        }
    )");
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->property("open").toBool());
    EXPECT_EQ(reader->property("port"), kPort);
    EXPECT_EQ(reader->property("errors").toList(), QVariantList());

    ASSERT_TRUE(sim.control("swipe visa"));
    ASSERT_TRUE(waitUntil([&] { return reader->property("swipes").toInt() == 1; }));
    EXPECT_EQ(reader->property("name"), "TEST");
    EXPECT_EQ(reader->property("number"), "4111********1111");
    EXPECT_EQ(reader->property("boundName"), "CARD TEST");

    ASSERT_TRUE(sim.control("swipe amex"));
    ASSERT_TRUE(waitUntil([&] { return reader->property("swipes").toInt() == 2; }));
    EXPECT_EQ(reader->property("boundName"), "AMEX TEST");
}

TEST_F(VelorinQml, ScriptsRequestAndSeeErrorsAndPorts)
{
    const std::unique_ptr<QObject> root = create(R"(
        import QtQml
        import Velorin
        QtObject {
            property PortModel ports: PortModel {}
            property Reader reader: Reader {
                port: 9
                open: true
                onErrorOccurred: (number, text) => { lastError = number; lastText = text }
                onAnswered: (id, text) => { if (id === asked) answer = text }
                property int lastError: 0
                property string lastText
                property int asked: 0
                property string answer
            }
            function firstPort() { return ports.data(ports.index(0, 0), Qt.UserRole + 1) }
            function ask(command) { reader.asked = reader.request(command); return reader.asked }
        }
    )");
    ASSERT_NE(root, nullptr);
    auto *reader = qvariant_cast<QObject *>(root->property("reader"));
    ASSERT_NE(reader, nullptr);

    // No reader on COM9: opening it as the component completes fails, and QML hears why.
    EXPECT_FALSE(reader->property("open").toBool());
    EXPECT_EQ(reader->property("lastError"), 8002);
    EXPECT_TRUE(reader->property("lastText").toString().contains("COM9"));

    auto *portModel = qvariant_cast<QObject *>(root->property("ports"));
    ASSERT_NE(portModel, nullptr);
    EXPECT_EQ(portModel->property("count"), 1);
    QVariant first;
    ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "firstPort", Q_RETURN_ARG(QVariant, first)));
    EXPECT_EQ(first, kPort);

    reader->setProperty("port", first);
    reader->setProperty("open", true);
    ASSERT_TRUE(reader->property("open").toBool());
    QVariant asked;
    ASSERT_TRUE(QMetaObject::invokeMethod(root.get(), "ask", Q_RETURN_ARG(QVariant, asked),
                                          Q_ARG(QVariant, QStringLiteral("0003"))));
    EXPECT_NE(asked.toInt(), 0);
    EXPECT_TRUE(waitUntil([&] { return reader->property("answer") == "OK\r"; }));
    EXPECT_EQ(reader->property("lastError"), 8002); // the earlier one; the request did not fail
    ASSERT_TRUE(sim.waitForReceived(1));
    EXPECT_EQ(sim.received(), QStringList({"000103"}));
}

// A page that destroys its Reader from a swipe handler, while a C++ request of that Reader
// waits for its answer (a Loader switching pages takes the same path): the Reader goes once the
// request has returned, and nothing touches it after (AddressSanitizer would report it).
TEST_F(VelorinQml, DestroyFromOnCardSwipedWhileARequestWaits)
{
    const std::unique_ptr<QObject> root = create(R"(
        import QtQml
        import Velorin
        QtObject {
            id: root
            property bool gone: false
            property Component page: Component {
                Reader {
                    port: 5
                    open: true
                    onCardSwiped: destroy()
                    Component.onDestruction: root.gone = true
                }
            }
            property QtObject reader: page.createObject(root)
        }
    )");
    ASSERT_NE(root, nullptr);
    auto *reader =
        qobject_cast<velorin::Reader *>(qvariant_cast<QObject *>(root->property("reader")));
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->isOpen());
    ASSERT_TRUE(sim.control("silent")); // only the lines below arrive
    QTimer::singleShot(0, [this] {
        sim.post("swipe visa");
        sim.post("send OK\\r");
    });
    EXPECT_EQ(reader->requestAndWait(QStringLiteral("0003")), "OK\r");
    EXPECT_FALSE(root->property("gone").toBool());
    // The deferred delete, once an event loop runs.
    for (int i = 0; i < 100 && !root->property("gone").toBool(); ++i)
        processEventsFor(10);
    EXPECT_TRUE(root->property("gone").toBool());
}

TEST_F(VelorinQml, ValuesRefusedAtCreationAreHeardOnceCompleteAndNothingOpens)
{
    // A reader on COM1 too, where a reader whose port was refused still points: opening it
    // would succeed.
    VirtualReader com1{ports.path(), 1};
    ASSERT_TRUE(com1.isPlaced());

    struct Case
    {
        const char *what;
        const char *assignments;
        QVariantList errors; // as onErrorOccurred hears them
        const char *property;
        QVariant value; // what it reads back: the value it had
    };
    const Case cases[] = {
        {"a port beyond 16 bits", "port: 70000", {6}, "port", 1},
        {"port 0", "port: 0", {8002}, "port", 1},
        {"line settings", "port: 5; lineSettings: \"x\"", {380}, "lineSettings", "9600,N,8,1"},
        {"an empty terminator", "port: 5; terminator: \"\"", {380}, "terminator", "\r"},
        {"a negative time-out", "port: 5; responseTimeout: -1", {380}, "responseTimeout", 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString qml = QStringLiteral(R"(
            import QtQml
            import Velorin
            Reader {
                open: true
                %1
                property var errors: []
                onErrorOccurred: (number, text) => errors.push(number)
            }
        )");
        const std::unique_ptr<QObject> reader =
            create(qml.arg(QLatin1String(c.assignments)).toUtf8());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->property("errors").toList(), c.errors);
        EXPECT_FALSE(reader->property("open").toBool());
        EXPECT_EQ(reader->property(c.property), c.value);

        // Set right afterwards, the reader opens.
        reader->setProperty("port", kPort);
        reader->setProperty("open", true);
        EXPECT_TRUE(reader->property("open").toBool());
        reader->setProperty("open", false);
    }
}

} // namespace
