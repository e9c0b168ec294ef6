#include <gtest/gtest.h>

#include <QApplication>

// Tests run with a real QApplication (offscreen platform) so that the event loop, timers,
// serial notifiers and widgets are the real ones.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
