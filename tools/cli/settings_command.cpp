// velorin settings: the per-user settings that SaveDefSetting and GetDefSetting keep.
#include "exit_status.h"
#include "message_view.h"
#include "output.h"
#include "subcommand.h"

#include <velorin/settings_store.h>

namespace velorin::cli {

namespace {

const char kHelp[] = R"(Usage: velorin settings list [--json]
       velorin settings get KEY [--json]
       velorin settings set KEY VALUE [--json]
       velorin settings unset KEY [--json]

The per-user settings of every reader control host (SaveDefSetting and GetDefSetting: application
VIVODI, section Startup), kept in $XDG_CONFIG_HOME/VIVODI.ini or ~/.config/VIVODI.ini.

  list   every key and its value, one per line (KEY=VALUE, control characters escaped)
  get    the value alone, as it is stored
  set    stores VALUE under KEY, replacing any earlier value
  unset  removes KEY

The key Port is the port monitor and send use when none is named (velorin settings set Port 5;
$VELORIN_PORT wins over it).

Keys are kept exactly as given: case matters, "/" makes no groups (docs/settings.md).
--json gives one JSON object per line: {"type":"setting","key":...,"value":...}.

Exit status: 0 done; 1 no such setting (get, unset), or the file cannot be read or written; 2 usage.
)";

// The section of the control's own settings (the store's default application is the control's).
const QString kSection = SettingsStore::controlSection();

// Settings are texts, not bytes: what lies beyond ASCII stays as it is, control characters and
// "\" get the escapes of the reader's messages.
QString printable(const QString &text)
{
    QString shown;
    // Goes by UTF-16 unit. Both halves of a surrogate pair lie above 0x80 and pass unchanged, so a
    // character outside the basic plane stays whole.
    for (const QChar c : text)
        shown += c.unicode() < 0x80 ? escaped(QString(c)) : QString(c);
    return shown;
}

QJsonObject settingRecord(const QString &key, const QString &value)
{
    return {{QStringLiteral("type"), QStringLiteral("setting")},
            {QStringLiteral("key"), key},
            {QStringLiteral("value"), value}};
}

int settings(const CommandLine &line, Output &out)
{
    line.expectPositional(1, 3, "what to do: list, get KEY, set KEY VALUE or unset KEY");
    const QString action = line.positional().at(0);
    SettingsStore store;
    if (action == QLatin1String("list")) {
        line.expectPositional(1, 1, "");
        const QStringList keys = store.keys(kSection);
        if (keys.isEmpty())
            out.note(QStringLiteral("No settings saved (%1).").arg(store.fileName()));
        for (const QString &key : keys) {
            const QString value = store.load(kSection, key).value_or(QString());
            out.report(settingRecord(key, value),
                       QStringLiteral("%1=%2").arg(out.paint(Colour::Bold, printable(key)),
                                                   printable(value)));
        }
        return ExitSuccess;
    }
    if (action == QLatin1String("get")) {
        line.expectPositional(2, 2, "the key");
        const QString key = line.positional().at(1);
        const std::optional<QString> value = store.load(kSection, key);
        if (!value) {
            out.failure(QStringLiteral("no setting \"%1\" in %2").arg(key, store.fileName()));
            return ExitFailure;
        }
        out.report(settingRecord(key, *value), *value);
        return ExitSuccess;
    }
    if (action == QLatin1String("set")) {
        line.expectPositional(3, 3, "the key and the value");
        const QString key = line.positional().at(1);
        const QString value = line.positional().at(2);
        store.save(kSection, key, value);
        QJsonObject record = settingRecord(key, value);
        record.insert(QStringLiteral("file"), store.fileName());
        out.report(record,
                   QStringLiteral("%1=%2 saved in %3")
                       .arg(printable(key), printable(value), store.fileName()));
        return ExitSuccess;
    }
    if (action == QLatin1String("unset")) {
        line.expectPositional(2, 2, "the key");
        const QString key = line.positional().at(1);
        if (!store.remove(kSection, key)) {
            out.failure(QStringLiteral("no setting \"%1\" in %2").arg(key, store.fileName()));
            return ExitFailure;
        }
        out.report({{QStringLiteral("type"), QStringLiteral("unset")},
                    {QStringLiteral("key"), key},
                    {QStringLiteral("file"), store.fileName()}},
                   QStringLiteral("%1 removed from %2").arg(printable(key), store.fileName()));
        return ExitSuccess;
    }
    throw UsageError(
        QStringLiteral("unknown action \"%1\": list, get KEY, set KEY VALUE or unset KEY")
            .arg(action));
}

} // namespace

// The empty table means that no option of this command takes a value; KEY and VALUE are positional
// words.
int settingsCommand(const QStringList &words)
{
    return runSubcommand("settings", words, {}, kHelp, settings);
}

} // namespace velorin::cli
