#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <memory>

namespace velorin::cli {

class LogFile;

enum class Colour { Bold, Dim, Red, Green, Yellow, Cyan };

// The text with every control character written out, so that nothing from a device, a file
// name or a message can steer the terminal: escape as "\e", the other C0 controls, DEL and the
// C1 controls as "\xNN". With keepLines line feeds stay, with keepColours the colour codes of
// Output::paint.
QString escapedControls(const QString &text, bool keepLines = false, bool keepColours = false);

// Where the tool's lines go. With --json every line on standard output is one JSON object with
// a "type"; otherwise lines are for people, coloured only when they go to a terminal (and
// NO_COLOR is not set), with every other control character escaped (escapedControls). Every
// line is flushed as it is written, so pipes see it at once. With a log (--log), every record
// reported and every failure is also appended to it as a JSON line, whatever the output's form.
class Output
{
public:
    Output(const QString &command, bool json);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    bool json() const { return m_json; }

    // From now on each record also goes to the log. A log that cannot be written is said once
    // (on standard error, or as an "error" record) and left.
    void setLog(std::unique_ptr<LogFile> log);

    // The record as one line in JSON mode, the text (one or more lines) otherwise.
    void report(const QJsonObject &record, const QString &text);
    // A line for people only; nothing in JSON mode.
    void note(const QString &text);

    // A failure: the record {"type":"error","number":n,"description":...} on standard output in
    // JSON mode (no number when 0), "velorin COMMAND: error n: ..." on standard error otherwise.
    void failure(const QString &description, qint32 number = 0);
    // A command line the tool cannot act on, with the pointer to the subcommand's help.
    void usageError(const QString &message);

    // text in the colour, when standard output is a terminal; text unchanged otherwise.
    QString paint(Colour colour, const QString &text) const;

    // True once standard output could not be written (the reader of a pipe went away).
    bool broken() const { return m_broken; }

private:
    void write(std::FILE *stream, const QString &text);
    void log(const QJsonObject &record);
    // Lines for people: escapedControls, keeping line feeds and the stream's own colours.
    void writeForPeople(std::FILE *stream, const QString &text);

    QString m_command;
    bool m_json;
    bool m_colour;
    bool m_errorColour;
    bool m_broken = false;
    std::unique_ptr<LogFile> m_log;
};

} // namespace velorin::cli
