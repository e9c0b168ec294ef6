#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace velorin::cli {

// The lines a person types on standard input (or a script writes there), taken as they come
// from the event loop: the thread never waits on input, so messages keep being shown while a
// line is half typed. A line ends with a line feed (a carriage return before it is dropped); at
// the end of input (Ctrl-D on a terminal) an unended last line is taken too, then ended() runs
// once. A read error ends the input as well.
class TypedLines : public QObject
{
public:
    TypedLines(std::function<void(const QString &line)> typed, std::function<void()> ended);
    ~TypedLines() override;

    // Standard input is a terminal this process may read: it is one, and the process is not in
    // the background of the terminal's job control (reading would stop it there).
    static bool fromForegroundTerminal();

private:
    void readAvailable();
    void end();

    std::function<void(const QString &)> m_typed;
    std::function<void()> m_ended;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
};

} // namespace velorin::cli
