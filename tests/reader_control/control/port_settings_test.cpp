// The port settings of an open port, as a host sees them through dispatch.
#include "link_fixture.h"

#include <support/event_wait.h>

#include <velorin/dispatch.h>
#include <velorin/runtime_error.h>

#include <gtest/gtest.h>

using namespace velorin;
using namespace velorin::testing;

namespace {

using PortSettings = LinkTest;

TEST_F(PortSettings, WhileOpenTheOpenPortsOwnNumberIsTakenAndAnotherIsRefused)
{
    VirtualReader other(ports.path(), 5);

    struct Row
    {
        int port;
        bool taken;
    };
    const Row rows[] = {
        // A host that writes port, settings and open on every connect writes the open port's
        // own number: taken and announced, the port stays open.
        {3, true},
        // Another port: refused, the open port keeps its name.
        {5, false},
        {3, true},
    };
    int received = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.port);
        site.changes.clear();
        const DispatchResult put = putProperty(*control, QStringLiteral("DevicePort"), row.port);
        if (row.taken) {
            EXPECT_TRUE(put.ok()) << put.description.toStdString();
            EXPECT_EQ(site.changes, QStringList{QStringLiteral("DevicePort")});
        } else {
            EXPECT_EQ(put.status, dispatchStatusFor(PortAlreadyOpen));
            EXPECT_EQ(put.number, PortAlreadyOpen);
            EXPECT_EQ(put.description, QStringLiteral("Port already open"));
            EXPECT_TRUE(site.changes.isEmpty()) << site.changes.join(u',').toStdString();
        }
        EXPECT_EQ(getProperty(*control, QStringLiteral("DevicePort")).value,
                  QVariant::fromValue<qint16>(3));
        EXPECT_EQ(getProperty(*control, QStringLiteral("DeviceOpen")).value, QVariant(true));
        EXPECT_EQ(control->comClient().PortName(), QStringLiteral("COM3"));
        EXPECT_TRUE(control->comClient().IsOpen());

        // The port is really still open: a message arrives.
        ASSERT_TRUE(reader->control(QStringLiteral("send hello\\r")));
        ASSERT_TRUE(waitForMessages(++received));
    }
    EXPECT_EQ(messages(), QStringList(received, QStringLiteral("hello\r")));

    // Once closed, the port can be chosen again.
    control->setDeviceOpen(false);
    site.changes.clear();
    const DispatchResult put = putProperty(*control, QStringLiteral("DevicePort"), 5);
    EXPECT_TRUE(put.ok()) << put.description.toStdString();
    EXPECT_EQ(control->DevicePort(), 5);
    EXPECT_EQ(control->comClient().PortName(), QStringLiteral("COM5"));
    EXPECT_EQ(site.changes, QStringList{QStringLiteral("DevicePort")});
    control->setDeviceOpen(true);
    EXPECT_TRUE(control->DeviceOpen());
}

TEST_F(PortSettings, APortLostWithItsLinkCanBeChosenAgain)
{
    // The remembered open state is not what counts: the port itself is closed.
    ASSERT_TRUE(reader->control(QStringLiteral("hangup")));
    ASSERT_TRUE(waitUntil([&] { return !control->comClient().IsOpen(); }));
    control->setDevicePort(4);
    EXPECT_EQ(control->comClient().PortName(), QStringLiteral("COM4"));
}

} // namespace

TEST_F(PortSettings, ANewLinkStartsWithoutTheUnterminatedInputOfTheLastOne)
{
    VirtualReader other(ports.path(), 5);
    struct Row
    {
        const char *name;
        int reopenOn; // the port opened after the close
    };
    const Row rows[] = {{"the same port again", 3}, {"another port", 5}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        control->setDevicePort(3);
        control->setDeviceOpen(true);
        ASSERT_TRUE(control->DeviceOpen());
        ASSERT_TRUE(reader->control(QStringLiteral("send PARTIAL-ON-COM3")));
        ASSERT_TRUE(
            waitUntil([&] { return control->waitingText() == QStringLiteral("PARTIAL-ON-COM3"); }));
        control->setDeviceOpen(false);
        control->setDevicePort(qint16(row.reopenOn));
        control->setDeviceOpen(true);
        ASSERT_TRUE(control->DeviceOpen());

        site.events.clear();
        VirtualReader &now = row.reopenOn == 3 ? *reader : other;
        ASSERT_TRUE(now.control(QStringLiteral("send FIRST\\r")));
        ASSERT_TRUE(waitForMessages(1));
        EXPECT_EQ(messages(), QStringList{QStringLiteral("FIRST\r")});
        EXPECT_EQ(control->CardData(), QStringLiteral("FIRST\r"));
        control->setDeviceOpen(false);
    }
}
