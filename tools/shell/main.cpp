// velorin-shell: hosts reader controls and serves JSON requests, one per line on standard
// input, with one JSON object per line on standard output. See docs/velorin-shell.md.
#include "shell_host.h"

#include <velorin/runtime_error.h>

#include <velorin/version.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kHelp[] = R"(Usage: velorin-shell [--help | --version]

Hosts reader controls (class Velorin.ctlVelorin) and serves one JSON request per line on
standard input, answering with one JSON object per line on standard output. Control 1 exists
from the start; end of input closes every open port and ends the shell with status 0.

Values are typed: {"Empty":null} {"Null":null} {"Boolean":true} {"Integer":5} {"Long":70000}
{"Double":2.5} {"String":"text\r"} {"Array":[value,...]}. In requests a bare string, boolean,
null or whole number may stand for String, Boolean, Empty, Integer (16-bit) or Long.

Requests (each may carry "id", echoed in the reply, and "ctl", the control number, default 1):
  {"op":"get","name":"CardData"}                   property get
  {"op":"put","name":"DevicePort","value":5}       property put
  {"op":"call","name":"GetTrack","args":[2]}       method call; reply has "byref"
  {"op":"mode","user":false}                       ambient user mode (false: design time)
  {"op":"pump","ms":500}                           run the event loop for that long
  {"op":"resize","width":2000,"height":300}        resize in twips; result is the extent
  {"op":"new"}                                     another control; result is its number
  {"op":"typeinfo"}                                the type library
  {"op":"init"}  {"op":"load","bag":{...}}  {"op":"save"}    property persistence
  {"op":"ports"}                                   the port map ($VELORIN_PORTS_DIR)

Replies:  {"id":1,"ok":true,"result":value,"byref":[value,...]}
          {"id":1,"ok":false,"error":{"number":387,"description":"Set not permitted"}}
Unsolicited lines, as they happen:
          {"event":"OnDataReceived","ctl":1,"args":[{"String":"...\r"}]}
          {"event":"OnError","ctl":1,"args":[{"Integer":n},{"String":"..."}]}
          {"changed":"DevicePort","ctl":1}
)";

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            std::fflush(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n",
                        qUtf8Printable(velorin::versionLine(QStringLiteral("velorin-shell"),
                                                            QStringLiteral(VELORIN_VERSION))));
            return 0;
        }
        std::fprintf(stderr, "velorin-shell: unknown argument \"%s\"; see velorin-shell --help\n",
                     argv[i]);
        return 2;
    }

    // A closed standard descriptor would be taken by the first file Qt opens (the event loop's
    // wake-up descriptor), and the shell would then read or write that instead.
    if (::fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        std::fprintf(stderr, "velorin-shell: standard output is closed; nothing to answer on\n");
        return 1;
    }
    for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) < 0
            && ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd)
            return 1;
    }

    // A client that goes away shows as a failed write, not as a signal that kills the shell
    // before it closes its ports.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velorin-shell"));

    velorin::shell::ShellHost host;
    QObject::connect(&host, &velorin::shell::ShellHost::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    try {
        host.start();
    } catch (const velorin::RuntimeError &error) {
        std::fprintf(stderr, "velorin-shell: cannot create Velorin.ctlVelorin: %d %s\n",
                     int(error.number()), qPrintable(error.description()));
        return 1;
    }
    return app.exec();
}
