// The main-job script where there is no display: it must still show a swipe end to end, with the
// velorin tool and the virtual reader, with nothing installed or built.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

TEST(DemoScript, WithoutADisplayShowsOneSwipeWithTheCommandLineTool)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("VELORIN_BIN_DIR", VELORIN_BIN_DIR);
    script.setProcessEnvironment(env);
    script.setProgram(VELORIN_SOURCE_DIR "/scripts/demo.sh");
    script.setStandardInputFile(QProcess::nullDevice());
    script.start();
    ASSERT_TRUE(script.waitForFinished(60000)) << "demo.sh did not finish";
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    const QString err = QString::fromUtf8(script.readAllStandardError());
    ASSERT_EQ(script.exitCode(), 0) << out.toStdString() << err.toStdString();

    EXPECT_TRUE(out.contains("No display")) << out.toStdString();
    const QRegularExpressionMatch sim =
        QRegularExpression(QStringLiteral("velorin-sim is (COM\\d+) \\(/dev/pts/\\d+\\)"))
            .match(out);
    ASSERT_TRUE(sim.hasMatch()) << out.toStdString();
    EXPECT_TRUE(out.contains(sim.captured(1) + QStringLiteral(" open ("))) << out.toStdString();
    // The shipped default sample, as its masked fields show it.
    for (const char *field : {"  track 2   ;4111********1111=2812?\n", "  name      CARD TEST\n",
                              "  serial    B07C1A2F3D\n", "  KSN       9011880B07C1A2000014\n"})
        EXPECT_TRUE(out.contains(QLatin1String(field))) << field << out.toStdString();
    EXPECT_TRUE(out.contains(sim.captured(1) + QStringLiteral(" closed."))) << out.toStdString();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}

} // namespace
