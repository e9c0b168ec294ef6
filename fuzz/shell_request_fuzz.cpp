// Request lines through the shell's own line splitter and request server, as velorin-shell
// reads them from a client: every line that is not blank gets exactly one reply, and every line
// the shell writes is a JSON object that JSON readers take (no nesting past their limits).
// Requests that only wait (pump, Wait) are left out: they test the clock, not the input.
#include "fuzz_environment.h"
#include "fuzz_values.h"
#include "line_splitter.h"
#include "shell_host.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/mman.h>
#include <unistd.h>

using namespace velorin;
using velorin::fuzzing::check;

namespace {

int g_output = -1; // what the shell takes for its standard output

bool onlyWaits(const QByteArray &line)
{
    const QJsonObject request = QJsonDocument::fromJson(line).object();
    return request.value(QLatin1String("op")).toString() == QLatin1String("pump")
        || request.value(QLatin1String("name"))
               .toString()
               .compare(QLatin1String("Wait"), Qt::CaseInsensitive)
        == 0;
}

// The lines the shell wrote since the last call.
QList<QByteArray> takeOutput()
{
    const off_t end = ::lseek(g_output, 0, SEEK_CUR);
    QByteArray bytes(qsizetype(end), Qt::Uninitialized);
    check(::pread(g_output, bytes.data(), size_t(end), 0) == ssize_t(end));
    check(::ftruncate(g_output, 0) == 0 && ::lseek(g_output, 0, SEEK_SET) == 0);
    QList<QByteArray> lines = bytes.split('\n');
    check(lines.takeLast().isEmpty()); // every line ends with its "\n"
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzing::privateEnvironment(argc, argv);
    // The fuzzer reports on standard error; standard output becomes a file we read back.
    g_output = ::memfd_create("velorin-shell-output", MFD_CLOEXEC);
    check(g_output >= 0 && ::dup2(g_output, STDOUT_FILENO) == STDOUT_FILENO);
    ::close(g_output);
    g_output = STDOUT_FILENO;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lines::LineSplitter splitter(shell::ShellHost::kMaxLineBytes);
    QList<lines::LineSplitter::Line> read = splitter.feed(QByteArrayView(data, qsizetype(size)));
    read += splitter.finish();
    {
        shell::ShellHost host;
        host.serve({QByteArrayLiteral(R"({"op":"new"})")}); // control 1, as start() makes it
        takeOutput();
        for (const lines::LineSplitter::Line &line : std::as_const(read)) {
            if (!line.tooLong && onlyWaits(line.text))
                continue;
            host.serve(line);
            int replies = 0;
            for (const QByteArray &written : takeOutput()) {
                QJsonParseError error;
                const QJsonDocument document = QJsonDocument::fromJson(written, &error);
                check(error.error == QJsonParseError::NoError && document.isObject());
                replies += document.object().contains(QLatin1String("ok")) ? 1 : 0;
            }
            check(replies == (!line.tooLong && line.text.trimmed().isEmpty() ? 0 : 1));
        }
    }
    QCoreApplication::processEvents();
    return 0;
}
