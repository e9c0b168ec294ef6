#pragma once

#include <support/sample_message.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace velorin::testing {

// A message a reader may send as a swipe, named for what it shows.
struct SwipeCase
{
    const char *name;
    QString message; // terminator included
};

// Every sample the virtual reader ships, and the swipes whose value is easy to carry wrongly:
// one the parser leaves incomplete at different places, one whose names differ between the
// masked data and track 1, odd lengths, a clear number in the clear-text field.
inline QList<SwipeCase> swipeCases()
{
    QList<SwipeCase> cases;
    for (const char *name : {"visa", "mastercard", "amex", "sixchar", "luhn", "digits"})
        cases.append({name, sample(QString::fromLatin1(name))});
    const QStringList visa = sample(QStringLiteral("visa")).split(u'|');
    const auto withField = [&](int index, const QString &text) {
        QStringList fields = visa;
        fields[index] = text;
        return fields.join(u'|');
    };
    cases.append({"cut after the key serial number", visa.mid(0, 10).join(u'|') + "|\r"});
    cases.append({"no masked track 1", withField(0, QStringLiteral(";4111********1111=2812?"))});
    cases.append({"track 1 with a name of its own",
                  withField(2, QStringLiteral("%B4111********1111^DOE/JOHN Q^2812?"))});
    cases.append({"odd lengths",
                  withField(6, QStringLiteral("ABCDEFA")).replace(visa[3], visa[3].chopped(1))});
    cases.append({"a clear number in the clear-text field",
                  withField(0,
                            QStringLiteral("%B4111111111111111^TEST/CARD^2812?;"
                                           "4111111111111111=2812?"))});
    return cases;
}

// The message of the case of that name.
inline QString swipeCase(const char *name)
{
    for (const SwipeCase &c : swipeCases())
        if (qstrcmp(c.name, name) == 0)
            return c.message;
    return QString();
}

} // namespace velorin::testing
