// A kiosk screen in QML: choose a port, open it, "Swipe a card", then the masked number and the
// card holder's name. All of the reader work is in Main.qml, on the QML module Velorin.
//
//   ./example_kiosk            # choose the port on the screen
//   ./example_kiosk 4          # COM4 chosen
//   scripts/example.sh kiosk   # on the virtual reader: press Open, type "swipe" and Enter
#include <velorin/termination_signals.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    bool ok = true;
    const int port = args.size() > 1 ? args.at(1).toInt(&ok) : 0;
    if (args.size() > 2 || !ok || port < 0 || port > 32767) {
        std::fprintf(stderr, "usage: example_kiosk [PORT]\n");
        return 1;
    }

    // Ctrl-C, kill and the session ending quit the screen as closing its window does: the
    // engine and the Reader in it go, so the port closes and its lock file goes with it.
    velorin::TerminationSignals termination;
    QObject::connect(&termination, &velorin::TerminationSignals::received, &app,
                     [](int signal) { QCoreApplication::exit(128 + signal); });

    QQmlApplicationEngine engine;
    // In the build tree the module Velorin is in the qml folder beside bin; installed, it is
    // where Qt looks anyway.
    const QString buildTreeModules =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../qml");
    if (QDir(buildTreeModules + QStringLiteral("/Velorin")).exists())
        engine.addImportPath(buildTreeModules);
    engine.setInitialProperties({{QStringLiteral("initialPort"), port}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Kiosk/Main.qml")));
    return app.exec();
}
