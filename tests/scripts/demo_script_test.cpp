// The main-job script where there is no display: it must still show a swipe end to end, through
// velorin-shell and the virtual reader, with nothing installed or built.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

namespace {

TEST(DemoScript, WithoutADisplayRunsOneSwipeThroughTheShell)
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
    EXPECT_TRUE(out.contains("Virtual reader: COM1 -> /dev/pts/")) << out.toStdString();
    // The shipped default sample, as the reader sent it, terminator included.
    EXPECT_TRUE(out.contains("OnDataReceived: %B4111")) << out.toStdString();
    EXPECT_TRUE(out.contains("\\r\n")) << out.toStdString();
    for (const char *field : {"CardData", "CardDataMasked", "DeviceSerialNum", "DUKPTKSN",
                              "SessionID", "Track2Length", "GetTrack(1)", "GetTrack(2)",
                              "GetTrack(3)"})
        EXPECT_TRUE(out.contains(QStringLiteral("  %1 ").arg(QLatin1String(field)))) << field;
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}

} // namespace
