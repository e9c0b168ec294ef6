// The reader message parser: a message in, a record out.
#include "message/reader_message_parser_p.h"

#include "message/track_extraction_p.h"
#include "values/text_operations_p.h"

#include <velorin/automation.h>

#include <optional>

namespace velorin {

namespace {

// Half a character count, a tie going to the even neighbour (7 -> 4, 9 -> 4).
qint32 halfCount(qsizetype count)
{
    const qint32 half = qint32(count / 2);
    return (count % 2 != 0 && half % 2 != 0) ? half + 1 : half;
}

// Positions and lengths are 16-bit, as the reader's messages always were: anything longer
// fails rather than wrapping.
constexpr qint32 kLastPosition = 32767;
constexpr qint32 kBeyondLimit = -1;

// Walks a message field by field. A field that cannot be taken (its separator is missing, or a
// position leaves 16 bits) is reported by the result, not raised: most messages are command
// responses or swipes without every track, and stop the walk somewhere.
class FieldWalker
{
public:
    FieldWalker(const QString &message, const QString &separator)
        : m_message(message), m_separator(separator)
    { }

    // Where the next separator is, 0 when there is none, kBeyondLimit when a position leaves
    // 16 bits. Does not move. (A plain number: an optional here cost a store-forwarding stall.)
    qint32 nextSeparator() const
    {
        if (m_last >= kLastPosition)
            return kBeyondLimit;
        const qint32 at = FindFrom(m_message, m_separator, m_last + 1);
        return at > kLastPosition ? kBeyondLimit : at;
    }

    // Moves past the next field, giving where it starts (1-based) and how long it is; false,
    // without moving, when it cannot be taken.
    bool advance(qint32 &start, qint32 &length)
    {
        const qint32 next = nextSeparator();
        if (next <= 0)
            return false;
        start = m_last + 1;
        length = next - start;
        m_last = next;
        return true;
    }

    // The next field as a view of the message, for a field that is read rather than stored.
    bool take(QStringView &field)
    {
        qint32 start = 0, length = 0;
        if (!advance(start, length))
            return false;
        field = QStringView(m_message).sliced(start - 1, length);
        return true;
    }

    // The next field into `into`; false, leaving `into` as it was, when it cannot be taken.
    bool take(QString &into)
    {
        qint32 start = 0, length = 0;
        if (!advance(start, length))
            return false;
        CutTextInto(into, m_message, start, length);
        return true;
    }

    // The same into a member that holds its text as a variant: the text it already holds is
    // written in place, so its storage is kept from message to message. Gives the text stored,
    // nothing when the field cannot be taken.
    const QString *take(QVariant &into)
    {
        qint32 start = 0, length = 0;
        if (!advance(start, length))
            return nullptr;
        if (into.typeId() != QMetaType::QString)
            into = QString();
        QString *text = static_cast<QString *>(into.data());
        CutTextInto(*text, m_message, start, length);
        return text;
    }

    // Up to count characters after the last separator taken.
    bool tail(qint32 count, QString &into) const
    {
        if (m_last >= kLastPosition)
            return false;
        CutTextInto(into, m_message, m_last + 1, count);
        return true;
    }

    qint32 lastSeparator() const { return m_last; }

private:
    const QString &m_message;
    const QString &m_separator;
    qint32 m_last = 0;
};

// Cuts one masked track, sentinel through the next "?", into its members.
bool cutMaskedTrack(const QString &masked, const QString &sentinel, QString &track, qint32 &length)
{
    if (tryCutFromSentinel(masked, sentinel, track) != 0)
        return false;
    length = qint32(track.size());
    return true;
}

// The leading number of the status field, rounded; nothing for a value beyond 32 bits.
std::optional<qint32> statusNumber(QStringView field)
{
    const double value = roundHalfEven(leadingNumber(field));
    if (!(value >= -2147483648.0 && value <= 2147483647.0))
        return std::nullopt;
    return qint32(value);
}

// A field and the number it gives: half its character count, a tie going to the even one.
bool takeCounted(FieldWalker &walk, QString &field, qint32 &halfLength)
{
    if (!walk.take(field))
        return false;
    halfLength = halfCount(field.size());
    return true;
}

bool parseInto(CardFields &f, const QString &message, const QString &separator)
{
    // Each member is assigned only once its field has been taken, so a failure leaves it and
    // everything after it as the previous message left them.
    FieldWalker walk(message, separator);
    if (!walk.take(f.CardDataMasked) || !walk.take(f.Field2)
        || !takeCounted(walk, f.Track1, f.Track1Length)
        || !takeCounted(walk, f.Track2, f.Track2Length)
        || !takeCounted(walk, f.Track3, f.Track3Length))
        return false;
    QStringView field;
    if (!walk.take(field))
        return false;
    const std::optional<qint32> status = statusNumber(field);
    if (!status)
        return false;
    f.FSignStatus = *status;
    const QString *fluxsign = walk.take(f.FSignData);
    if (!fluxsign)
        return false;
    f.FSignLen = halfCount(fluxsign->size());
    if (!walk.take(f.DeviceSerialNum) || !walk.take(f.SessionID) || !walk.take(f.DUKPTKSN))
        return false;

    // Some firmware puts a six-character field before the two trailing ones.
    const qint32 next = walk.nextSeparator();
    if (next == kBeyondLimit)
        return false;
    if (next - walk.lastSeparator() - 1 == 6 && !walk.take(f.SixCharField))
        return false;
    if (!walk.take(f.ExtraField1) || !walk.take(f.ExtraField2) || !walk.tail(4, f.TailChars))
        return false;

    static const QString track1 = QStringLiteral("%");
    static const QString track2 = QStringLiteral(";");
    static const QString track3 = QStringLiteral("+");
    return cutMaskedTrack(f.CardDataMasked, track1, f.Track1Masked, f.Track1LengthMasked)
        && cutMaskedTrack(f.CardDataMasked, track2, f.Track2Masked, f.Track2LengthMasked)
        && cutMaskedTrack(f.CardDataMasked, track3, f.Track3Masked, f.Track3LengthMasked);
}

} // namespace

bool parseReaderMessage(const QString &message, const QString &separator, CardFields &into)
{
    // A message that does not fit the format is still delivered whole; the record keeps what
    // was taken before the failure. Only running out of memory can still throw here.
    try {
        return parseInto(into, message, separator);
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace velorin
