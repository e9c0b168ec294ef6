/*
 * Builds each message from its own random sequence, so message i comes out the same whichever
 * messages were made before it. paymentMessage() draws the parts from a Generator, then assembles
 * field 1 twice, once as sent and once masked, and shares the remaining fields between both forms.
 * paymentStream() only joins the sent forms.
 */
#include "support/payment_messages.h"

#include <QRandomGenerator>

#include <array>

namespace velorin::testing {

namespace {

// Every draw advances m_random, so adding, dropping or reordering a call changes the later parts
// of the same message, but no other message.
class Generator
{
public:
    Generator(quint32 seed, quint32 index) : m_random(std::array<quint32, 2>{seed, index}.data(), 2)
    { }

    int below(int n) { return int(m_random.bounded(n)); }
    bool chance(int percent) { return below(100) < percent; }

    QString digits(int n)
    {
        QString text;
        for (int i = 0; i < n; ++i)
            text += QChar(u'0' + below(10));
        return text;
    }

    QString hex(int n, bool lower = false)
    {
        static const char upper[] = "0123456789ABCDEF", small[] = "0123456789abcdef";
        QString text;
        for (int i = 0; i < n; ++i)
            text += QLatin1Char((lower ? small : upper)[below(16)]);
        return text;
    }

    // n digits whose last makes the Luhn check pass.
    QString luhnNumber(int n)
    {
        QString number = digits(n - 1);
        int sum = 0;
        // Walks from the right. The check digit will stand after these digits, so the rightmost of
        // them is the first to be doubled. For "123": 3 gives 6, 2 stays 2, 1 gives 2, the sum is
        // 10 and the check digit 0, hence "1230"; the outer % 10 turns a 10 into that 0.
        for (int i = 0; i < n - 1; ++i) {
            int d = number.at(n - 2 - i).unicode() - u'0';
            if (i % 2 == 0)
                d = d * 2 > 9 ? d * 2 - 9 : d * 2;
            sum += d;
        }
        return number + QChar(u'0' + (10 - sum % 10) % 10);
    }

    // Ciphertext as readers send it: hexadecimal, all digits, or hexadecimal around
    // Luhn-passing runs.
    QString ciphertext(int maxBytes)
    {
        // Always an even length, from 0 to 2 * maxBytes, so a field may be empty.
        const int length = 2 * below(maxBytes + 1);
        switch (below(4)) {
        case 0: return digits(length);
        case 1: {
            QString text = hex(length);
            // Each run replaces 16 characters by 16, so the length holds. Starts lie 20 to 59
            // apart, which leaves at least 4 characters of the original text between runs; a text
            // of 20 characters or fewer gets none.
            for (int at = 0; at + 20 < text.size(); at += 20 + below(40))
                text.replace(at, 16, luhnNumber(16));
            return text;
        }
        case 2: return hex(length, true);
        default: return hex(length);
        }
    }

    QString identifier(int length)
    {
        switch (below(3)) {
        case 0: return luhnNumber(length);
        case 1: return digits(length);
        default: return hex(length);
        }
    }

    QString keySerialNumber()
    {
        // All three kinds are 20 characters long: 13 + 7, 16 + 4, or 20 random ones.
        switch (below(3)) {
        case 0: return QStringLiteral("9011880123456") + digits(7);
        case 1: return QStringLiteral("FFFF901188012345") + hex(4);
        default: return hex(20);
        }
    }

    QString name(int letters)
    {
        QString text;
        for (int i = 0; i < letters; ++i)
            text += QChar(u'A' + below(26));
        return text;
    }

private:
    QRandomGenerator m_random;
};

QString masked(const QString &number)
{
    // Needs at least 8 characters; the callers pass 13 to 19. A 16-digit number keeps 4 + 4 digits
    // around 8 stars.
    return number.left(4) + QString(number.size() - 8, u'*') + number.right(4);
}

// A clear number with its masked form, or a number the reader masked itself (both forms alike).
struct Shown
{
    QString sent, masked;
};

} // namespace

PaymentMessage paymentMessage(quint32 seed, int index)
{
    Generator g(seed, quint32(index));
    const QString number = g.luhnNumber(13 + g.below(7));
    // A reader without encryption sends the number in clear in field 1.
    const Shown pan =
        g.chance(30) ? Shown{number, masked(number)} : Shown{masked(number), masked(number)};
    Shown last{g.name(2 + g.below(8)), {}};
    if (g.chance(20)) {
        const QString inName = g.luhnNumber(16);
        last.sent += u' ' + inName;
        // The number is the last 16 characters, so cutting them off keeps the name and the space
        // before it.
        last.masked = last.sent.left(last.sent.size() - 16) + masked(inName);
    } else {
        last.masked = last.sent;
    }
    const QString first = g.name(1 + g.below(8));
    // Runs from 2600 to 3799, so the last two digits can be any pair, not just a month.
    const QString expiry = QString::number(2600 + g.below(1200)).right(4);
    const auto field1 = [&](const QString &p, const QString &l) {
        return QStringLiteral("%B") + p + u'^' + l + u'/' + first + u'^' + expiry + "101?;" + p
            + u'=' + expiry + "101?";
    };
    // Uses the masked number even when field 1 carries it in clear, so the same text serves both
    // forms.
    const QString track3 =
        g.chance(50) ? QStringLiteral("+") + pan.masked + u'=' + expiry + u'?' : QString();
    PaymentMessage m;
    // A braced list is evaluated from left to right, which keeps the draws in a fixed order. The
    // accessors of PaymentMessage rely on these positions, and the optional field comes after the
    // last one they read.
    m.fields = QStringList{
        field1(pan.sent, last.sent) + track3,
        g.chance(50) ? QStringLiteral("61403000") : g.digits(8),
        g.ciphertext(60),
        g.ciphertext(40),
        g.ciphertext(20),
        QString::number(g.below(3)),
        g.ciphertext(64),
        g.chance(50) ? QStringLiteral("B07C1A2F3D") : g.identifier(16),
        g.identifier(16),
        g.keySerialNumber(),
    };
    if (g.chance(20))
        m.fields.append(g.hex(6)); // a six-character field 11
    m.fields << QStringLiteral("0") << QStringLiteral("0") << QStringLiteral("0000\r");
    m.sent = m.fields.join(u'|');
    const QString maskedField1 = field1(pan.masked, last.masked) + track3;
    // Everything from the first "|" on is taken over unchanged.
    m.masked = maskedField1 + m.sent.mid(m.fields.front().size());
    // Names hold only letters, digits and a space, so the first "?" ends track 1 and the first ";"
    // starts track 2.
    m.track1Masked = maskedField1.left(maskedField1.indexOf(u'?') + 1);
    m.track2Masked = maskedField1.mid(maskedField1.indexOf(u';'));
    m.track2Masked.truncate(m.track2Masked.indexOf(u'?') + 1);
    m.track3Masked = track3;
    m.firstName = first;
    m.lastName = last.masked;
    return m;
}

QByteArray paymentStream(quint32 seed, int from, int count)
{
    QByteArray bytes;
    for (int i = from; i < from + count; ++i)
        bytes += paymentMessage(seed, i).sent.toLatin1();
    return bytes;
}

} // namespace velorin::testing
