// tessaly-screenshot FILE.png: opens Tessaly's window on velorin-sim (COM1 in a private ports
// folder), presses Open, has the reader send a swipe, and saves the window as a PNG once the
// swipe shows. Run it under a display, e.g. xvfb-run -a build/bin/tessaly-screenshot out.png.
#include "dialog_service.h"
#include "form1.h"

#include <velorin/user_folders.h>

#include <sim_client.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

int fail(const QString &why)
{
    std::fprintf(stderr, "tessaly-screenshot: %s\n", qPrintable(why));
    return 1;
}

// Runs the event loop until done() holds or ten seconds pass.
bool waitFor(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void settle(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Nobody is there to close a box: a message ends the run instead.
class NoPerson final : public DialogService
{
public:
    QStringList messages;
    std::optional<QString> prompt(const QString &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    void message(const QString &text, const QString &) override { messages.append(text); }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    const QStringList args = QApplication::arguments();
    if (args.size() != 2)
        return fail(QStringLiteral("usage: tessaly-screenshot FILE.png"));

    QTemporaryDir work;
    if (!work.isValid())
        return fail(QStringLiteral("no temporary folder: %1").arg(work.errorString()));
    const QString ports = work.filePath(QStringLiteral("ports"));

    velorin::sim::SimClient sim; // quits when the run ends, however it ends
    sim.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("velorin-sim")),
              ports, 1);
    if (!sim.waitForPlaced(10000))
        return fail(QStringLiteral("velorin-sim did not start: %1").arg(sim.failure()));

    velorin::UserFolders own; // the window's control finds COM1 there
    own.portsFolder = ports;
    velorin::setUserFolders(own);
    Form1 window;
    if (!window.ctlVelorin1())
        return fail(window.controlError());
    NoPerson dialogs;
    window.setDialogService(&dialogs);
    window.show();
    auto *open = window.findChild<QPushButton *>(QStringLiteral("btnStartStop"));
    auto *response = window.findChild<QPlainTextEdit *>(QStringLiteral("txtResponse"));
    if (!open || !response)
        return fail(QStringLiteral("the window lacks its widgets"));
    if (!waitFor([&] { return window.isVisible(); }))
        return fail(QStringLiteral("the window did not show"));

    open->click();
    if (!dialogs.messages.isEmpty())
        return fail(dialogs.messages.join(QLatin1Char('\n')));
    sim.post(QStringLiteral("swipe"));
    if (!waitFor([&] { return response->toPlainText().startsWith(QLatin1Char('%')); }))
        return fail(QStringLiteral("the swipe did not reach the window"));
    settle(300); // let the window repaint fully
    if (!window.grab().save(args.at(1), "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(args.at(1)));
    window.close();
    return 0;
}
