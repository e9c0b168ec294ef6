#pragma once

#include <support/manual_clock.h>
#include <support/recording_site.h>
#include <support/sample_message.h>
#include <support/virtual_reader.h>

#include <velorin/com_client.h>
#include <velorin/control_site.h>
#include <velorin/ctlVelorin.h>

#include <gtest/gtest.h>

#include <memory>

namespace velorin::testing {

// A control on the run-time site, opened on a virtual reader that is COM3 of the default
// ports folder, with a clock the test drives.
class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reader = std::make_unique<VirtualReader>(ports.path(), 3);
        control = std::make_unique<ctlVelorin>(&site);
        control->InitProperties();
        control->setClock(&clock);
        control->setDevicePort(3);
        control->setDeviceOpen(true);
        ASSERT_TRUE(control->DeviceOpen());
    }

    // The texts announced with OnDataReceived, in order.
    QStringList messages() const
    {
        QStringList out;
        for (const auto &e : site.eventsWithId(OnDataReceivedId))
            out.append(e.arguments.value(0).toString());
        return out;
    }

    // (number, text) of every OnError, in order.
    QList<QPair<qint16, QString>> errors() const
    {
        QList<QPair<qint16, QString>> out;
        for (const auto &e : site.eventsWithId(OnErrorId))
            out.append({e.arguments.value(0).value<qint16>(), e.arguments.value(1).toString()});
        return out;
    }

    bool waitForMessages(int count)
    {
        return waitUntil([&] { return messages().size() >= count; });
    }

    // The command sent, how the simulator printed it: the text without its carriage return.
    static QString printed(QString framed)
    {
        return framed.replace(QLatin1String("\r"), QLatin1String("\\r"));
    }

    DefaultPortsFolder ports;
    std::unique_ptr<VirtualReader> reader;
    RecordingSite site;
    ManualClock clock;
    std::unique_ptr<ctlVelorin> control;
};

} // namespace velorin::testing
