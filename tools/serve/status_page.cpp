/*
 * Builds the whole page as one string, top to bottom, and keeps no state between calls. statusPage
 * takes three arrays out of the status object and hands each to table with its list of key and
 * heading pairs; table asks cell for the text of each value. Escaping happens in cell alone, so a
 * value from the status object must pass through it before it joins the HTML, while headings and
 * the texts for empty tables are literals that go in as they are.
 */
#include "status_page.h"

#include <QJsonArray>

namespace velorin::serve {

namespace {

// Gives HTML that is already escaped: escaping it again would show entities as text. Null, a
// missing key and a boolean come out as an empty cell.
QString cell(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(value.toInteger());
    if (value.isArray()) {
        QStringList items;
        // Each item is escaped by its own call, so the joined text needs no more.
        for (const auto &item : value.toArray())
            items.append(cell(item));
        return items.join(QStringLiteral(", "));
    }
    // The text is put in last, so a "%1" inside it is not taken for a placeholder.
    if (value.isObject()) // an error: number and text
        return QStringLiteral("%1: %2")
            .arg(value[QLatin1String("number")].toInteger())
            .arg(value[QLatin1String("text")].toString().toHtmlEscaped());
    return value.toString().toHtmlEscaped();
}

// A table of the objects, one row each, with the columns named by keys.
QString table(const QJsonArray &rows, const QList<std::pair<const char *, const char *>> &columns,
              const char *none)
{
    // A key that is absent or holds no array arrives here as an empty array too.
    if (rows.isEmpty())
        return QStringLiteral("<p class=\"none\">%1</p>\n").arg(QLatin1String(none));
    QString html = QStringLiteral("<table>\n<tr>");
    for (const auto &[key, heading] : columns)
        html += QStringLiteral("<th>%1</th>").arg(QLatin1String(heading));
    html += QStringLiteral("</tr>\n");
    for (const auto &row : rows) {
        html += QStringLiteral("<tr>");
        for (const auto &[key, heading] : columns) {
            const QLatin1String name(key);
            // The state's own text becomes the CSS class, which the style sheet's .open, .lost and
            // .closed match; escaping covers double quotes, so it cannot end the attribute.
            const QString classes = name == QLatin1String("state")
                ? QStringLiteral(" class=\"%1\"").arg(cell(row[name]))
                : name == QLatin1String("time") || name == QLatin1String("since")
                    || name == QLatin1String("lastActivity")
                ? QStringLiteral(" class=\"time\"")
                : QString();
            html += QStringLiteral("<td%1>%2</td>").arg(classes, cell(row[QLatin1String(key)]));
        }
        html += QStringLiteral("</tr>\n");
    }
    return html + QStringLiteral("</table>\n");
}

QString duration(qint64 ms)
{
    // Drops the part second: 125000 ms gives "2 min 5 s", 3725000 ms gives "1 h 2 min". Hours are
    // not split into days.
    const qint64 s = ms / 1000;
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s / 60 % 60);
}

} // namespace

QByteArray statusPage(const QJsonObject &status)
{
    // The refresh tag reloads the page every 5 seconds, which needs no script.
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"5\">\n<title>velorin serve</title>\n<style>\n"
        "body{font-family:sans-serif;margin:2em;color:#222}"
        "table{border-collapse:collapse;margin-bottom:1.5em}"
        "th,td{border:1px solid #bbb;padding:.3em .7em;text-align:left}th{background:#eee}"
        ".open{color:#070;font-weight:bold}.lost,.closed{color:#a00;font-weight:bold}"
        ".none{color:#777}.time{white-space:nowrap}footer{color:#555;font-size:90%}\n"
        "</style>\n</head>\n<body>\n<h1>velorin serve</h1>\n");
    html += QStringLiteral("<h2>Readers</h2>\n")
        + table(status[QLatin1String("readers")].toArray(),
                {{"name", "reader"},
                 {"state", "state"},
                 {"device", "device"},
                 {"identity", "identity"},
                 {"error", "why not open"},
                 {"lastActivity", "last activity"},
                 {"subscribers", "subscribers"},
                 {"queued", "queued"}},
                "No readers.");
    html += QStringLiteral("<h2>Clients</h2>\n")
        + table(status[QLatin1String("connections")].toArray(),
                {{"client", "client"},
                 {"transport", "transport"},
                 {"origin", "origin"},
                 {"uid", "uid"},
                 {"name", "name"},
                 {"subscribed", "subscribed"},
                 {"since", "since"}},
                "No clients connected.");
    html += QStringLiteral("<h2>Last refusals</h2>\n")
        + table(status[QLatin1String("refusals")].toArray(),
                {{"time", "time"},
                 {"transport", "transport"},
                 {"origin", "origin"},
                 {"host", "host"},
                 {"reason", "reason"}},
                "None refused.");
    // One arg call fills all three places at once, so a "%2" within the version stays text.
    html += QStringLiteral("<footer>velorin %1, up %2 (since %3). As JSON: "
                           "<a href=\"/status.json\">/status.json</a>; metrics: "
                           "<a href=\"/metrics\">/metrics</a>.</footer>\n</body>\n</html>\n")
                .arg(cell(status[QLatin1String("version")]),
                     duration(status[QLatin1String("uptime")].toInteger()),
                     cell(status[QLatin1String("started")]));
    return html.toUtf8();
}

} // namespace velorin::serve
