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

TEST_F(PortSettings, ChoosingAnotherPortWhileOpenIsRefusedAndThePortStaysOpen)
{
    VirtualReader other(ports.path(), 5);
    site.changes.clear();

    // The same port and another one alike: the open port keeps its name.
    for (const int port : {5, 3}) {
        SCOPED_TRACE(port);
        const DispatchResult put = putProperty(*control, QStringLiteral("DevicePort"), port);
        EXPECT_EQ(put.status, dispatchStatusFor(PortAlreadyOpen));
        EXPECT_EQ(put.number, PortAlreadyOpen);
        EXPECT_EQ(put.description, QStringLiteral("Port already open"));
    }
    EXPECT_EQ(getProperty(*control, QStringLiteral("DevicePort")).value, QVariant::fromValue<qint16>(3));
    EXPECT_EQ(getProperty(*control, QStringLiteral("DeviceOpen")).value, QVariant(true));
    EXPECT_EQ(control->comClient().PortName(), QStringLiteral("COM3"));
    EXPECT_TRUE(control->comClient().IsOpen());
    EXPECT_TRUE(site.changes.isEmpty()) << site.changes.join(u',').toStdString();

    // The port is really still open: a swipe arrives.
    ASSERT_TRUE(reader->control(QStringLiteral("send hello\\r")));
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(messages(), QStringList{QStringLiteral("hello\r")});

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
