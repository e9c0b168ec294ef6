// Opens a reader's port and prints each card swipe as it arrives, through the signals of
// velorin::Reader: the masked number, the card holder's name and the reader's own fields.
// No control site, no dispatch ids: a connection to cardSwiped is all it takes. While velorin
// serve holds the port, the Reader shares it through the service, and the first line says so.
//
//   ./example_reader_signals 4        # COM4, until Ctrl-C or the link is lost
//   ./example_reader_signals 4 2      # COM4, ends after two swipes
//   scripts/example.sh reader_signals # on the virtual reader: type "swipe" and press Enter
//
// Exit status: 0 after the swipes asked for, 1 on an error or a lost link, 128 + the signal
// when SIGINT (Ctrl-C), SIGTERM or SIGHUP ended it (the port closed, its lock file gone).
#include <velorin/card_swipe.h>
#include <velorin/reader.h>
#include <velorin/termination_signals.h>

#include <QCoreApplication>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: example_reader_signals PORT [SWIPES]\n"
                 "  PORT    the port number n of COMn, 1 to 32767\n"
                 "  SWIPES  end after this many swipes (default: run until Ctrl-C)\n");
    return 1;
}

void print(const velorin::CardSwipe &card)
{
    // What a till shows and forwards; the encrypted tracks by their size only.
    std::printf("  number          %s\n", qUtf8Printable(card.maskedNumber()));
    std::printf("  name            %s %s\n", qUtf8Printable(card.firstName()),
                qUtf8Printable(card.lastName()));
    std::printf("  tracks          %d / %d / %d bytes encrypted\n", card.track1Length(),
                card.track2Length(), card.track3Length());
    std::printf("  reader serial   %s\n", qUtf8Printable(card.deviceSerialNumber()));
    std::printf("  key serial      %s\n", qUtf8Printable(card.keySerialNumber()));
    std::printf("  session id      %s\n", qUtf8Printable(card.sessionId()));
    std::printf("  Fluxsign        status %d, %d bytes\n", card.fluxsignStatus(),
                card.fluxsignLength());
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
    const int port = args.at(1).toInt(&ok);
    if (!ok || port < 1 || port > 32767)
        return usage();
    int wanted = 0;
    if (args.size() == 3) {
        wanted = args.at(2).toInt(&ok);
        if (!ok || wanted < 1)
            return usage();
    }

    // Ctrl-C, kill and a closed terminal end the event loop, so the port closes on the way out
    // and its lock file goes with it.
    velorin::TerminationSignals termination;
    QObject::connect(&termination, &velorin::TerminationSignals::received, &app,
                     [](int signal) { QCoreApplication::exit(128 + signal); });

    velorin::Reader reader;
    int swipes = 0;
    QObject::connect(&reader, &velorin::Reader::cardSwiped, [&](const velorin::CardSwipe &card) {
        std::printf("swipe %d\n", ++swipes);
        print(card);
        if (swipes == wanted)
            QCoreApplication::exit(0);
    });
    // Messages that are no swipe (command responses) are left alone here.
    QObject::connect(&reader, &velorin::Reader::errorOccurred, [](int number, const QString &text) {
        std::fprintf(stderr, "error %d: %s\n", number, qUtf8Printable(text));
    });
    // With the link gone the port is closed and no swipe can come.
    QObject::connect(&reader, &velorin::Reader::linkLost, [] { QCoreApplication::exit(1); });

    reader.setPort(port);
    reader.setOpen(true);
    if (!reader.isOpen())
        return 1; // errorOccurred has said why

    // While velorin serve holds the port, the Reader shares it through the service.
    const QByteArray through = reader.viaService()
        ? QStringLiteral(" through velorin serve (%1)").arg(reader.devicePath()).toLocal8Bit()
        : QByteArray();
    std::printf("COM%d open%s, waiting for swipes%s\n", port, through.constData(),
                wanted ? "" : " (Ctrl-C ends)");
    const int status = app.exec();
    reader.setOpen(false);
    return status;
}
