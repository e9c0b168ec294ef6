#include "form1.h"

#include <velorin/termination_signals.h>
#include <velorin/version.h>

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // Answered before the window system is asked for: a version is read where there is no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n",
                    qUtf8Printable(velorin::versionLine(QStringLiteral("Tessaly"),
                                                        QStringLiteral(VELORIN_VERSION))));
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    Form1 window;
    // Without its control the window could do nothing; say why instead of showing it.
    if (!window.ctlVelorin1()) {
        QMessageBox::critical(nullptr, QStringLiteral("Tessaly"), window.controlError());
        return 1;
    }
    // Ctrl-C, kill and the session ending quit as closing the window does, so the port closes
    // and its lock file goes with it.
    velorin::TerminationSignals termination;
    QObject::connect(&termination, &velorin::TerminationSignals::received, &app,
                     [](int signal) { QCoreApplication::exit(128 + signal); });
    window.show();
    return app.exec();
}
