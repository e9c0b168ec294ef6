#include <support/manual_clock.h>
#include <support/pty.h>
#include <support/recording_site.h>
#include <support/scoped_user_folders.h>
#include <support/virtual_reader.h>

#include "control/modBluetooth_p.h"

#include <velorin/com_client.h>
#include <velorin/control_site.h>
#include <velorin/ctlVelorin.h>
#include <velorin/port_map.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace velorin;
using namespace velorin::testing;

namespace {

class Scan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        control = std::make_unique<ctlVelorin>(&site);
        control->InitProperties();
        control->setClock(&clock);
        control->setDevicePort(9); // the name a failed scan goes back to
        site.changes.clear();
    }

    // Runs the scan while the clock moves a second every 100 ms, time enough for a virtual
    // reader to answer; the seconds it took.
    double scan(qint16 &startPort, qint16 &timeOutPort, qint16 &result)
    {
        const auto stop = qScopeGuard([&] { clock.stop(); });
        clock.tick(0.05, nullptr, 5);
        const double start = clock.seconds();
        result = control->ScanPorts(startPort, timeOutPort);
        return clock.seconds() - start;
    }

    // The time-out the sends use after the scan, read from a send that gets no answer.
    double sendTimeOut(VirtualReader &reader)
    {
        reader.control("silent");
        const auto stop = qScopeGuard([&] { clock.stop(); });
        clock.tick(0.05);
        const double start = clock.seconds();
        QString probe = QStringLiteral("0003");
        control->SendData(probe);
        return clock.seconds() - start;
    }

    DefaultPortsFolder ports;
    RecordingSite site;
    ManualClock clock;
    std::unique_ptr<ctlVelorin> control;
};

TEST_F(Scan, FindsTheReaderOnTheSecondOfThreePorts)
{
    VirtualReader first(ports.path(), 2), second(ports.path(), 5), third(ports.path(), 7);
    ASSERT_TRUE(first.control("silent"));
    ASSERT_TRUE(third.control("silent"));

    qint16 startPort = 0, timeOutPort = 2, result = 0;
    const double took = scan(startPort, timeOutPort, result);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(startPort, 1);
    EXPECT_GE(took, 2.0); // the silent port had its whole time-out
    EXPECT_EQ(control->DevicePort(), 5);
    EXPECT_TRUE(control->DeviceOpen());
    EXPECT_TRUE(control->comClient().IsOpen());
    EXPECT_EQ(control->comClient().PortName(), QStringLiteral("COM5"));
    EXPECT_EQ(control->CommandOutput(), QStringLiteral("OK\r"));
    EXPECT_TRUE(site.eventsWithId(OnDataReceivedId).isEmpty());
    EXPECT_TRUE(site.changes.isEmpty());
    EXPECT_FALSE(g_blnScanning());
    ASSERT_TRUE(first.waitForReceived(1));
    ASSERT_TRUE(second.waitForReceived(1));
    EXPECT_EQ(first.received(), QStringList{"000103"});
    EXPECT_EQ(second.received(), QStringList{"000103"});
    EXPECT_TRUE(third.received().isEmpty());

    // The port stays open for the host, and the sends have their usual time-out back.
    const double timeOut = sendTimeOut(second);
    EXPECT_GE(timeOut, 3.0);
    EXPECT_LE(timeOut, 3.1);
}

TEST_F(Scan, MovesFromAnOpenPortToTheReader)
{
    // The host's own choice of port is refused while one is open; the scan's is not.
    VirtualReader silent(ports.path(), 2), reader(ports.path(), 5);
    ASSERT_TRUE(silent.control("silent"));
    control->setDevicePort(2);
    control->setDeviceOpen(true);
    ASSERT_TRUE(control->DeviceOpen());

    qint16 startPort = 1, timeOutPort = 1, result = 0;
    scan(startPort, timeOutPort, result);
    EXPECT_EQ(result, 5);
    EXPECT_EQ(control->DevicePort(), 5);
    EXPECT_TRUE(control->DeviceOpen());
    EXPECT_EQ(control->comClient().PortName(), QStringLiteral("COM5"));
    ASSERT_TRUE(reader.waitForReceived(1));
    EXPECT_EQ(reader.received(), QStringList{"000103"});
}

TEST_F(Scan, WithoutAReaderReturnsMinusOneAndGoesBackToThePortItHad)
{
    VirtualReader first(ports.path(), 2, {"--reply", ""}), second(ports.path(), 5, {"--reply", ""});
    qint16 startPort = 300, timeOutPort = 1, result = 0;
    scan(startPort, timeOutPort, result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(startPort, 255);
    EXPECT_FALSE(control->DeviceOpen());
    EXPECT_FALSE(control->comClient().IsOpen());
    EXPECT_EQ(control->comClient().PortName(), QStringLiteral("COM9"));
    EXPECT_EQ(control->DevicePort(), 9);
    EXPECT_FALSE(g_blnScanning());
    ASSERT_TRUE(first.waitForReceived(1));
    ASSERT_TRUE(second.waitForReceived(1));
    EXPECT_EQ(first.received(), QStringList{"000103"});
    EXPECT_EQ(second.received(), QStringList{"000103"});
}

TEST_F(Scan, WithAnEmptyListReturnsMinusOne)
{
    // Only the (empty) ports folder: the machine's own serial devices stay out of the list.
    NoDetectedPorts detection;
    ASSERT_EQ(PortList(), QString());
    qint16 startPort = 1, timeOutPort = 1, result = 0;
    scan(startPort, timeOutPort, result);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(control->DeviceOpen());
    EXPECT_EQ(control->comClient().PortName(), QStringLiteral("COM9"));
    EXPECT_FALSE(g_blnScanning());
}

TEST_F(Scan, WalksTheMapTheControlIsGiven)
{
    // The reader sits in a folder of its own, which only the given map names; the port the
    // scan leaves open is resolved in the same map.
    QTemporaryDir folder;
    VirtualReader reader(folder.path(), 6);
    const PortMap map(folder.path(), false);
    control->setPortMap(&map);
    const auto restore = qScopeGuard([&] { control->setPortMap(nullptr); });

    qint16 startPort = 1, timeOutPort = 1, result = 0;
    scan(startPort, timeOutPort, result);
    EXPECT_EQ(result, 6);
    EXPECT_TRUE(control->DeviceOpen());
    EXPECT_EQ(control->comClient().devicePath(), map.devicePathFor(QStringLiteral("COM6")));
}

TEST_F(Scan, SkipsAPortThatIsInUse)
{
    VirtualReader busy(ports.path(), 2), reader(ports.path(), 5);
    ctlVelorin other;
    other.InitProperties();
    other.setDevicePort(2);
    other.setDeviceOpen(true);
    ASSERT_TRUE(other.DeviceOpen());

    qint16 startPort = 1, timeOutPort = 1, result = 0;
    scan(startPort, timeOutPort, result);
    EXPECT_EQ(result, 5);
    ASSERT_TRUE(reader.waitForReceived(1));
    EXPECT_TRUE(busy.received().isEmpty());
}

TEST_F(Scan, EndsAtOnceWhenTheApplicationQuits)
{
    NoDetectedPorts detection;
    VirtualReader first(ports.path(), 2), second(ports.path(), 5);
    ASSERT_TRUE(first.control("silent"));
    // The clock stands still: only the quit can end the first probe's wait.
    const ClockGuard guard(clock);
    qint16 result = 0;
    const int exitCode = execApplicationWith([&] {
        QTimer::singleShot(50, [] { QCoreApplication::quit(); });
        qint16 startPort = 1, timeOutPort = 30;
        result = control->ScanPorts(startPort, timeOutPort);
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(guard.fired());
    EXPECT_EQ(result, -1);
    // No further port is tried, and the scan leaves things as a scan without a reader does.
    ASSERT_TRUE(first.waitForReceived(1));
    processEventsFor(100);
    EXPECT_TRUE(second.received().isEmpty());
    EXPECT_FALSE(control->comClient().IsOpen());
    EXPECT_EQ(control->comClient().PortName(), QStringLiteral("COM9"));
    EXPECT_FALSE(g_blnScanning());
}

} // namespace
