// Opens a reader's port and waits for one card swipe: the host handles the control's events,
// prints what may be shown of the card (sizes, lengths, the reader's own fields)
// and closes the port again.
//
//   ./example_await_swipe 4        # COM4, up to 30 seconds
//   ./example_await_swipe 4 10     # COM4, up to 10 seconds
//
// Exit status: 0 after a swipe, 1 on an error, 2 when no swipe came in time, 128 + the signal
// when SIGINT (Ctrl-C), SIGTERM or SIGHUP ended it (the port closed, its lock file gone).
#include <velorin/class_factory.h>
#include <velorin/control_site.h>
#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>
#include <velorin/termination_signals.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kDefaultSeconds = 30;
constexpr int kMaxSeconds = 24 * 60 * 60;

enum ExitStatus { ExitSwipe = 0, ExitError = 1, ExitTimeOut = 2 };

void printError(qint32 number, const QString &text)
{
    std::fprintf(stderr, "error %d: %s\n", int(number), qUtf8Printable(text));
}

// A host at run time that saves nothing and answers the control's two events.
class SwipeSite : public velorin::ControlSite
{
public:
    void setControl(velorin::ctlVelorin *control) { m_control = control; }

    void raiseEvent(qint32 eventId, const QVariantList &arguments) override
    {
        switch (eventId) {
        case velorin::OnDataReceivedId: onDataReceived(arguments.value(0).toString()); break;
        case velorin::OnErrorId:
            onError(arguments.value(0).toInt(), arguments.value(1).toString());
            break;
        default: break;
        }
    }

private:
    void onDataReceived(const QString &message)
    {
        // The message holds the encrypted tracks: only its size and shape are printed.
        std::printf("swipe: %lld characters, %lld fields\n", static_cast<long long>(message.size()),
                    static_cast<long long>(message.count(QLatin1Char('|')) + 1));
        if (!m_control)
            return;
        // The card fields are parsed before the event is raised, so they belong to this message.
        try {
            const velorin::ctlVelorin &c = *m_control;
            // Even the masked data carries the card holder's name: its size only.
            std::printf("  CardDataMasked      %lld characters\n",
                        static_cast<long long>(c.CardDataMasked().size()));
            std::printf("  DeviceSerialNum     %s\n", qUtf8Printable(c.DeviceSerialNum()));
            std::printf("  DUKPTKSN            %s\n", qUtf8Printable(c.DUKPTKSN()));
            std::printf("  FSignStatus         %d\n", int(c.FSignStatus()));
            std::printf("  FSignLen            %d\n", int(c.FSignLen()));
            std::printf("  Track1Length        %d\n", int(c.Track1Length()));
            std::printf("  Track2Length        %d\n", int(c.Track2Length()));
            std::printf("  Track3Length        %d\n", int(c.Track3Length()));
            std::printf("  Track1LengthMasked  %d\n", int(c.Track1LengthMasked()));
            std::printf("  Track2LengthMasked  %d\n", int(c.Track2LengthMasked()));
            std::printf("  Track3LengthMasked  %d\n", int(c.Track3LengthMasked()));
        } catch (const velorin::RuntimeError &e) {
            printError(e.number(), e.description());
            QCoreApplication::exit(ExitError);
            return;
        }
        QCoreApplication::exit(ExitSwipe);
    }

    void onError(int number, const QString &text)
    {
        std::fprintf(stderr, "OnError %d: %s\n", number, qUtf8Printable(text));
        // With the link gone the port is closed and no swipe can come; other errors pass.
        if (number == velorin::LinkLost)
            QCoreApplication::exit(ExitError);
    }

    velorin::ctlVelorin *m_control = nullptr;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: example_await_swipe PORT [SECONDS]\n"
                 "  PORT     the port number n of COMn, 1 to 32767\n"
                 "  SECONDS  how long to wait for a swipe, 1 to %d (default %d)\n",
                 kMaxSeconds, kDefaultSeconds);
    return ExitError;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Lines appear as they happen, also when the output goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3)
        return usage();
    bool ok = false;
    const qint16 port = args.at(1).toShort(&ok);
    if (!ok || port < 1)
        return usage();
    int seconds = kDefaultSeconds;
    if (args.size() == 3) {
        seconds = args.at(2).toInt(&ok);
        if (!ok || seconds < 1 || seconds > kMaxSeconds)
            return usage();
    }

    // Ctrl-C, kill and a closed terminal end the wait below, so the port closes as after a
    // swipe and its lock file goes with it.
    velorin::TerminationSignals termination;
    QObject::connect(&termination, &velorin::TerminationSignals::received, &app,
                     [](int signal) { QCoreApplication::exit(128 + signal); });

    // The site outlives the control: the control may call it until it is gone.
    SwipeSite site;
    std::unique_ptr<velorin::ctlVelorin> control;
    try {
        control = velorin::createControl(QStringLiteral("Velorin.ctlVelorin"), &site);
        site.setControl(control.get());
        control->setDevicePort(port);
        control->setDeviceOpen(true);
    } catch (const velorin::RuntimeError &e) {
        printError(e.number(), e.description());
        return ExitError;
    }

    std::printf("COM%d open, waiting up to %d s for a swipe...\n", int(port), seconds);
    QTimer::singleShot(seconds * 1000, &app, [seconds] {
        std::printf("no swipe within %d s\n", seconds);
        QCoreApplication::exit(ExitTimeOut);
    });
    int status = app.exec();

    try {
        control->setDeviceOpen(false);
    } catch (const velorin::RuntimeError &e) {
        printError(e.number(), e.description());
        status = ExitError;
    }
    return status;
}
