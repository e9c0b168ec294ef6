// The kiosk example (examples/qml) loaded as its program loads it, against the virtual reader:
// what a card carries is shown as the text it is. A card's name is anybody's to write, so a
// name in markup must neither restyle the screen nor make it fetch anything.
#include "kiosk_screen.h"

#include <support/event_wait.h>
#include <support/pty.h>
#include <support/scoped_user_folders.h>
#include <support/virtual_reader.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QFontMetricsF>

using namespace velorin::testing;

namespace {

constexpr int kPort = 5;

// The shipped visa sample with another card holder's name on track 1.
QString visaNamed(const QString &name)
{
    QFile file(QStringLiteral(VELORIN_SOURCE_DIR "/tools/sim/samples/visa.txt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QString message = QString::fromLatin1(file.readAll()).trimmed();
    EXPECT_TRUE(message.contains(QLatin1String("^TEST/CARD^")));
    return message.replace(QLatin1String("^TEST/CARD^"),
                           QLatin1Char('^') + name + QLatin1Char('^'));
}

class Kiosk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.isPlaced());
        ASSERT_NE(kiosk.window(), nullptr) << kiosk.errorString().toStdString();
        ASSERT_TRUE(kiosk.press(QStringLiteral("Open")));
        ASSERT_NE(kiosk.text(QStringLiteral("Swipe a card")), nullptr);
        // No service here: the kiosk holds the port itself, and does not claim to share it.
        const QObject *shared = kiosk.text(QStringLiteral("Shared through velorin serve"));
        ASSERT_NE(shared, nullptr);
        EXPECT_FALSE(shared->property("visible").toBool());
    }

    NoDetectedPorts detection;
    DefaultPortsFolder ports;
    VirtualReader sim{ports.path(), kPort};
    KioskScreen kiosk{kPort};
};

TEST_F(Kiosk, ACardHoldersNameInMarkupIsShownAsTheTextItIs)
{
    struct Case
    {
        const char *what;
        QString name;  // as track 1 carries it, last name first
        QString shown; // first name, then last name
    };
    const Case cases[] = {
        {"a font", QStringLiteral("X/<FONT COLOR=RED SIZE=7>APPROVED"),
         QStringLiteral("<FONT COLOR=RED SIZE=7>APPROVED X")},
        // As rich text, an image that Qt Quick would go and fetch.
        {"an image", QStringLiteral("X/<IMG SRC=\"http://127.0.0.1:9/card.png\">"),
         QStringLiteral("<IMG SRC=\"http://127.0.0.1:9/card.png\"> X")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            sim.control(QStringLiteral("send ") + visaNamed(c.name) + QStringLiteral("\\r")));
        QObject *label = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (label = kiosk.text(c.shown)) != nullptr; }));
        EXPECT_EQ(label->property("textFormat").toInt(), int(Qt::PlainText));
        // As wide as the characters themselves: no tag hidden, no font of another size.
        const QFontMetricsF metrics(label->property("font").value<QFont>());
        EXPECT_NEAR(label->property("contentWidth").toReal(), metrics.horizontalAdvance(c.shown),
                    1.0);
    }
}

} // namespace

TEST_F(Kiosk, AReaderThatGoesAwayIsShownLostAndComesBackByItself)
{
    ASSERT_TRUE(sim.control(QStringLiteral("hangup")));
    ASSERT_TRUE(
        waitUntil([&] { return kiosk.text(QStringLiteral("Reader lost: waiting for it")); }));
    ASSERT_NE(kiosk.item("QQuickAbstractButton", QStringLiteral("Close")), nullptr)
        << "the person can still end the wait";

    // Back in range, and swiped at once: no key pressed, the swipe is shown.
    ASSERT_TRUE(sim.control(QStringLiteral("back")));
    ASSERT_TRUE(sim.control(QStringLiteral("swipe visa")));
    EXPECT_TRUE(waitUntil([&] { return kiosk.text(QStringLiteral("4111********1111")); }));
    EXPECT_NE(kiosk.text(QStringLiteral("COM%1 open").arg(kPort)), nullptr)
        << "the lost link's error is still shown";
}
