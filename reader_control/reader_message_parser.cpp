// modBluetooth: the reader message parser.
#include "modBluetooth_p.h"

#include <velorin/automation.h>
#include <velorin/modBluetooth.h>
#include <velorin/runtime_error.h>
#include <velorin/text_operations.h>

namespace velorin {

namespace {

// Half a character count, a tie going to the even neighbour (7 -> 4, 9 -> 4).
qint32 halfCount(qsizetype count)
{
    const qint32 half = qint32(count / 2);
    return (count % 2 != 0 && half % 2 != 0) ? half + 1 : half;
}

// Walks a message field by field. Positions and lengths are 16-bit, as the reader's
// messages always were; anything longer fails rather than wrapping.
class FieldWalker
{
public:
    FieldWalker(const QString &message, const QString &separator)
        : m_message(message), m_separator(separator)
    {
    }

    // Where the next separator would be; 0 when there is none. Does not move.
    qint16 peekSeparator() const
    {
        return checkedInt16(FindFrom(m_message, m_separator, checkedInt16(m_last + 1)));
    }

    // The next field; fails when its separator is missing.
    QString take()
    {
        const qint16 next = peekSeparator();
        QString field = CutText(m_message, checkedInt16(m_last + 1), checkedInt16(next - m_last - 1));
        m_last = next;
        return field;
    }

    // Up to count characters after the last separator taken.
    QString tail(qint32 count) const { return CutText(m_message, checkedInt16(m_last + 1), count); }

    qint16 lastSeparator() const { return m_last; }

private:
    const QString &m_message;
    const QString &m_separator;
    qint16 m_last = 0;
};

// Cuts one masked track, sentinel through the next "?", into its members.
void cutMaskedTrack(const QString &masked, const QString &sentinel, QString &track, qint32 &length)
{
    track = CutFromSentinel(masked, sentinel);
    length = qint32(track.size());
}

// The leading number of the status field, rounded; a value beyond 32 bits fails.
qint32 statusNumber(const QString &field)
{
    const double value = roundHalfEven(LeadingNumber(field));
    if (!(value >= -2147483648.0 && value <= 2147483647.0))
        raiseError(Overflow);
    return qint32(value);
}

void parseInto(CardFields &f, const QString &message, const QString &separator)
{
    // Each member is assigned only once its field has been taken, so a failure leaves it and
    // everything after it as the previous message left them.
    FieldWalker walk(message, separator);
    f.CardDataMasked = walk.take();
    f.Field2 = walk.take();
    f.Track1 = walk.take();
    f.Track1Length = halfCount(f.Track1.size());
    f.Track2 = walk.take();
    f.Track2Length = halfCount(f.Track2.size());
    f.Track3 = walk.take();
    f.Track3Length = halfCount(f.Track3.size());
    f.FSignStatus = statusNumber(walk.take());
    const QString fluxsign = walk.take();
    f.FSignData = fluxsign;
    f.FSignLen = halfCount(fluxsign.size());
    f.DeviceSerialNum = walk.take();
    f.SessionID = walk.take();
    f.DUKPTKSN = walk.take();

    // Some firmware puts a six-character field before the two trailing ones.
    const qint16 fieldLength = checkedInt16(walk.peekSeparator() - walk.lastSeparator() - 1);
    if (fieldLength == 6)
        f.SixCharField = walk.take();
    f.ExtraField1 = walk.take();
    f.ExtraField2 = walk.take();
    f.TailChars = walk.tail(4);

    static const QString track1 = QStringLiteral("%");
    static const QString track2 = QStringLiteral(";");
    static const QString track3 = QStringLiteral("+");
    cutMaskedTrack(f.CardDataMasked, track1, f.Track1Masked, f.Track1LengthMasked);
    cutMaskedTrack(f.CardDataMasked, track2, f.Track2Masked, f.Track2LengthMasked);
    cutMaskedTrack(f.CardDataMasked, track3, f.Track3Masked, f.Track3LengthMasked);
}

} // namespace

bool ParseReaderMessage(const QString &message, const QString &separator)
{
    try {
        parseInto(cardFields(), message, separator);
        return true;
    } catch (const std::exception &) {
        // A message that does not fit the format is still delivered whole; the record keeps
        // what was taken before the failure.
        return false;
    }
}

} // namespace velorin
