#include "shell_site.h"

#include "card_text.h"
#include "json_protocol.h"
#include "line_io.h"

#include <velorin/runtime_error.h>
#include <velorin/type_library.h>

namespace velorin::shell {

namespace {

QString eventName(qint32 eventId)
{
    for (const MemberInfo &event : eventMembers())
        if (event.dispId == eventId)
            return QString::fromLatin1(event.name);
    // An id the type library does not list still reaches the client, under its number.
    return QString::number(eventId);
}

} // namespace

ShellSite::ShellSite(qint32 controlNumber, OutputWriter &output)
    : m_number(controlNumber), m_output(output)
{ }

void ShellSite::setExtent(qint32 widthTwips, qint32 heightTwips)
{
    m_width = widthTwips;
    m_height = heightTwips;
}

bool ShellSite::ambientUserMode() { return m_userMode; }

void ShellSite::propertyChanged(const QString &propertyName)
{
    m_output.writeLine(JsonObjectWriter()
                           .add(QStringLiteral("changed"), propertyName)
                           .add(QStringLiteral("ctl"), m_number)
                           .text());
}

void ShellSite::raiseEvent(qint32 eventId, const QVariantList &arguments)
{
    // Written at once, so that the client sees events in the order they happen, also while a
    // request is still running.
    JsonObjectWriter line;
    line.add(QStringLiteral("event"), eventName(eventId))
        .add(QStringLiteral("ctl"), QByteArray::number(m_number));
    try {
        line.addTypedArray(QStringLiteral("args"), shownEventArguments(arguments));
    } catch (const RuntimeError &error) {
        // The event still reaches the client, with the reason its arguments could not be shown.
        line.add(QStringLiteral("args"), QByteArray("null"))
            .add(QStringLiteral("error"),
                 JsonObjectWriter()
                     .add(QStringLiteral("number"), error.number())
                     .add(QStringLiteral("description"), error.description())
                     .text());
    }
    m_output.writeLine(std::move(line).text());
}

QVariant ShellSite::storeRead(const QString &key, const QVariant &defaultValue)
{
    return m_bag.read(key, defaultValue);
}

void ShellSite::storeWrite(const QString &key, const QVariant &value, const QVariant &defaultValue)
{
    m_bag.write(key, value, defaultValue);
}

void ShellSite::setOwnExtent(qint32 heightTwips, qint32 widthTwips)
{
    m_height = heightTwips;
    m_width = widthTwips;
}

} // namespace velorin::shell
