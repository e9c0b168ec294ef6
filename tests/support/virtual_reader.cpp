/*
 * Starts a simulator process for a test and talks to it in a post-then-wait exchange. control
 * sends one line and waits for its reply, so when it returns true the simulator has acknowledged
 * the step and the test can build on it.
 */
#include "virtual_reader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace velorin::testing {

VirtualReader::VirtualReader(const QString &portsFolder, int com, const QStringList &extraArguments)
{
    start(QStringLiteral(VELORIN_BIN_DIR "/velorin-sim"), portsFolder, com, extraArguments);
    // The entry exists once the "port" line is out; until then nobody may look for it.
    EXPECT_TRUE(waitForPlaced(10000)) << "velorin-sim did not start as " << portName().toStdString()
                                      << ": " << failure().toStdString();
}

bool VirtualReader::control(const QString &line, QString *error)
{
    post(line);
    if (!waitUntil([this] { return hasReply(); })) {
        ADD_FAILURE() << "velorin-sim did not answer: " << line.toStdString();
        return false;
    }
    const QString reply = takeReply();
    // Cuts the six characters of "error ", so "error no card" gives "no card"; an "ok" clears the
    // text.
    if (error)
        *error = reply.startsWith(QLatin1String("error ")) ? reply.mid(6) : QString();
    return reply == QLatin1String("ok");
}

bool VirtualReader::waitForReceived(int count, int timeoutMs)
{
    return waitUntil([&] { return received().size() >= count; }, timeoutMs);
}

} // namespace velorin::testing
