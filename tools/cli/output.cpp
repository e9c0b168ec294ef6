/*
 * Sends what the tool says to the right place in the right form: a record goes to the log when
 * there is one, then out as compact JSON or as text for people. report, note, failure and
 * usageError are the ways in, and what they print goes through write, which adds the line feed,
 * flushes and remembers in m_broken that standard output failed. Text for people passes through
 * escapedControls on the way. Colour is decided once per stream in the constructor and read by
 * paint, failure and writeForPeople.
 */
#include "output.h"

#include "log_file.h"

#include <QJsonDocument>

#include <cstdio>
#include <unistd.h>

namespace velorin::cli {

namespace {

bool wantsColour(int descriptor)
{
    // An empty NO_COLOR counts as not set.
    return ::isatty(descriptor) == 1 && qEnvironmentVariableIsEmpty("NO_COLOR")
        && qEnvironmentVariable("TERM") != QLatin1String("dumb");
}

QString painted(Colour colour, const QString &text)
{
    const char *code = "";
    switch (colour) {
    case Colour::Bold: code = "1"; break;
    case Colour::Dim: code = "2"; break;
    case Colour::Red: code = "31"; break;
    case Colour::Green: code = "32"; break;
    case Colour::Yellow: code = "33"; break;
    case Colour::Cyan: code = "36"; break;
    }
    return QStringLiteral("\033[%1m%2\033[0m").arg(QLatin1String(code), text);
}

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// The length of the colour code painted() writes that starts at i ("\033[" digits "m"), 0 for
// none.
qsizetype colourCodeAt(const QString &text, qsizetype i)
{
    // For \033[31m at the start of a text this gives 5. A code such as \033[2J gives 0 for its
    // last letter, and so does \033[1;31m, since painted() writes no semicolon.
    if (text.at(i) != u'\033' || i + 1 >= text.size() || text.at(i + 1) != u'[')
        return 0;
    qsizetype end = i + 2;
    while (end < text.size() && text.at(end) >= u'0' && text.at(end) <= u'9')
        ++end;
    return end < text.size() && text.at(end) == u'm' ? end + 1 - i : 0;
}

} // namespace

QString escapedControls(const QString &text, bool keepLines, bool keepColours)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!isControl(c) || (keepLines && c == u'\n')) {
            shown += QChar(c);
        } else if (const qsizetype code = keepColours ? colourCodeAt(text, i) : 0) {
            shown += QStringView(text).mid(i, code);
            // One less than the code's length, as the loop adds the last step itself.
            i += code - 1;
        } else if (c == u'\033') {
            shown += QLatin1String("\\e");
        } else {
            shown += QLatin1String("\\x")
                + QString::number(uint(c), 16).toUpper().rightJustified(2, u'0');
        }
    }
    return shown;
}

Output::Output(const QString &command, bool json)
    : m_command(command), m_json(json), m_colour(wantsColour(STDOUT_FILENO)),
      m_errorColour(wantsColour(STDERR_FILENO))
{ }

// Defined here because the unique_ptr member needs the whole LogFile to delete it, and the header
// only declares its name.
Output::~Output() = default;

void Output::setLog(std::unique_ptr<LogFile> log) { m_log = std::move(log); }

void Output::log(const QJsonObject &record)
{
    if (!m_log || m_log->append(QJsonDocument(record).toJson(QJsonDocument::Compact)))
        return;
    // Taken out of m_log first: failure() below calls log() again, which would otherwise meet the
    // same failing log and recurse. The local keeps the object alive for its path and error.
    const std::unique_ptr<LogFile> failed = std::move(m_log);
    failure(QStringLiteral("cannot write the log %1: %2; the log ends here")
                .arg(failed->path(), failed->error()));
}

void Output::report(const QJsonObject &record, const QString &text)
{
    log(record);
    if (m_json)
        write(stdout, QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    else
        writeForPeople(stdout, text);
}

void Output::note(const QString &text)
{
    if (!m_json)
        writeForPeople(stdout, text);
}

void Output::failure(const QString &description, qint32 number)
{
    QJsonObject record{{QStringLiteral("type"), QStringLiteral("error")},
                       {QStringLiteral("description"), description}};
    if (number != 0)
        record.insert(QStringLiteral("number"), number);
    // report() logs the record itself, so this branch returns before the log call below would add
    // it a second time.
    if (m_json) {
        report(record, QString());
        return;
    }
    log(record);
    const QString head = number != 0 ? QStringLiteral("error %1: ").arg(number) : QString();
    const QString text = QStringLiteral("velorin %1: %2%3").arg(m_command, head, description);
    writeForPeople(stderr, m_errorColour ? painted(Colour::Red, text) : text);
}

void Output::usageError(const QString &message)
{
    const QString help = m_command.isEmpty() ? QStringLiteral("velorin --help")
                                             : QStringLiteral("velorin %1 --help").arg(m_command);
    if (m_json) {
        report({{QStringLiteral("type"), QStringLiteral("usage")},
                {QStringLiteral("description"), QStringLiteral("%1; see %2").arg(message, help)}},
               QString());
        return;
    }
    const QString name =
        m_command.isEmpty() ? QStringLiteral("velorin") : QStringLiteral("velorin ") + m_command;
    writeForPeople(stderr, QStringLiteral("%1: %2\nSee %3.").arg(name, message, help));
}

QString Output::paint(Colour colour, const QString &text) const
{
    // Looks at standard output only, so failure(), which writes to standard error, calls painted()
    // with m_errorColour itself. Empty text stays empty rather than becoming two bare codes.
    return m_colour && !text.isEmpty() ? painted(colour, text) : text;
}

void Output::writeForPeople(std::FILE *stream, const QString &text)
{
    write(stream, escapedControls(text, true, stream == stdout ? m_colour : m_errorColour));
}

void Output::write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    // The flush is part of the test because a closed pipe may show only there, when fwrite has
    // merely filled the stdio buffer. m_broken is never cleared again.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) != size_t(bytes.size())
        || std::fflush(stream) != 0) {
        if (stream == stdout)
            m_broken = true;
    }
}

} // namespace velorin::cli
