#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <exception>

namespace velorin::cli {

// A command line the tool cannot act on; it ends the tool with ExitUsage.
class UsageError : public std::exception
{
public:
    explicit UsageError(QString message) : m_message(std::move(message)) { }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return "usage error"; }

private:
    QString m_message;
};

// The words after a subcommand: its options (--name, --name VALUE or --name=VALUE; "--" ends
// them) and its positional arguments. --json and --help are taken by every subcommand.
class CommandLine
{
public:
    struct Option
    {
        const char *name;                // "--timeout"
        const char *valueName = nullptr; // "N"; nullptr for a flag
    };

    // Raises UsageError for an option the subcommand does not take, or one without its value.
    CommandLine(const QString &command, const QStringList &words, const QList<Option> &options);

    QString command() const { return m_command; }
    bool isSet(const char *name) const { return m_values.contains(QLatin1String(name)); }
    QString value(const char *name) const { return m_values.value(QLatin1String(name)); }
    // Every value of an option given more than once, in the order given.
    QStringList values(const char *name) const;
    const QStringList &positional() const { return m_positional; }

    // The option's whole number, fallback when it is not given; UsageError outside low..high.
    int number(const char *name, int low, int high, int fallback) const;
    // How a bare number of a duration is read: always as seconds, or (send's older form) a
    // whole number from 100 up as milliseconds.
    enum class BareNumber { Seconds, WholeFrom100IsMilliseconds };
    // The option's duration in milliseconds, fallbackMs when it is not given: seconds with
    // fractions ("0.5", "2", "2s") or milliseconds ("500ms"); UsageError for anything else or
    // outside lowMs..highMs. Fractions of a millisecond are rounded to the nearest.
    qint64 milliseconds(const char *name, qint64 lowMs, qint64 highMs, qint64 fallbackMs,
                        BareNumber bare = BareNumber::Seconds) const;
    // UsageError unless there are min to max positional arguments; their names go in the text.
    void expectPositional(qsizetype min, qsizetype max, const char *names) const;

private:
    QString m_command;
    QMultiHash<QString, QString> m_values;
    QStringList m_positional;
};

} // namespace velorin::cli
