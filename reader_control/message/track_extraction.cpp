// modBluetooth: tracks, names and elements taken from the last message.
#include "message/track_extraction_p.h"

#include "values/text_operations_p.h"

#include <velorin/automation.h>
#include <velorin/runtime_error.h>

namespace velorin {

qint32 tryCutFromSentinel(const QString &text, const QString &sentinel, QString &cut)
{
    static const QString end = QStringLiteral("?");
    // 16-bit positions; a missing sentinel would search for the "?" from position 0.
    const qint32 s = FindFrom(text, sentinel, 1);
    if (s > 32767)
        return Overflow;
    if (s < 1)
        return InvalidProcedureCall;
    const qint32 e = FindFrom(text, end, s);
    if (e > 32767)
        return Overflow;
    // A missing "?" gives e = 0: an empty cut for a sentinel in first place, a failure otherwise.
    if (e - s + 1 < 0)
        return InvalidProcedureCall;
    CutTextInto(cut, text, s, e - s + 1);
    return 0;
}

QString CutFromSentinel(const QString &text, const QString &sentinel)
{
    QString cut;
    if (const qint32 error = tryCutFromSentinel(text, sentinel, cut); error != 0)
        raiseError(error);
    return cut;
}

QString SelectTrack(qint16 trackNumber, const QString &whole, const QString &t1, const QString &t2,
                    const QString &t3)
{
    switch (trackNumber) {
    case 0: return whole;
    case 1: return t1;
    case 2: return t2;
    case 3: return t3;
    case 4: return CutFromSentinel(whole, QStringLiteral("#"));
    case 5: return CutFromSentinel(whole, QStringLiteral("!"));
    default: return QString();
    }
}

namespace {

// The character after the first "%", which tells the track 1 format ("A" or "B"); the first
// character when there is no "%".
QString formatCode(const QString &track)
{
    return CutText(track, FindFrom(track, QStringLiteral("%"), 1) + 1, 1);
}

bool isNameFormat(const QString &code) { return code == u"A" || code == u"B"; }

// Only spaces go: a tab or other blank inside the name field is part of it.
QString trimSpaces(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.mid(first, last - first);
}

} // namespace

QString ExtractLastName(const QString &track)
{
    const QString code = formatCode(track);
    if (!isNameFormat(code))
        return QString();
    // Format A: the name follows the format code itself; format B: it follows the first "^".
    const qint32 before =
        FindFrom(track, code == u"A" ? QStringLiteral("A") : QStringLiteral("^"), 1);
    const qint32 slash = FindFrom(track, QStringLiteral("/"), 1);
    return CutText(track, before + 1, slash - before - 1);
}

QString ExtractFirstName(const QString &track)
{
    if (!isNameFormat(formatCode(track)))
        return QString();
    const qint32 slash = FindFrom(track, QStringLiteral("/"), 1);
    const qint32 caret = FindFrom(track, QStringLiteral("^"), slash);
    return trimSpaces(CutText(track, slash + 1, caret - slash - 1));
}

QList<qint32> FindAllPositions(const QString &ch, const QString &text)
{
    QList<qint32> positions{FindFrom(text, ch, 1)};
    while (positions.last() > 0) {
        const qint32 next = FindFrom(text, ch, positions.last() + 1);
        if (next == 0)
            break;
        positions.append(next);
    }
    return positions;
}

namespace {

// The position named by a reference text: its first character, counted as many times as the
// text is long ("^^" is the second "^"). A character that does not occur gives position 0.
qint16 referencePosition(const QString &text, const QString &reference)
{
    if (reference.isEmpty())
        raiseError(InvalidProcedureCall);
    const QList<qint32> positions = FindAllPositions(reference.left(1), text);
    if (reference.size() > positions.size())
        raiseError(SubscriptOutOfRange);
    return checkedInt16(positions[reference.size() - 1]);
}

// A count as a number; 13 when it is not one.
double countValue(const QString &count)
{
    if (!isNumericText(count))
        raiseError(TypeMismatch);
    return LeadingNumber(count);
}

// The number of characters to cut: the count rounded, ties to even. A negative count fails
// in the cut.
qint32 cutLength(double count)
{
    const double rounded = roundHalfEven(count);
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        raiseError(Overflow);
    return qint32(rounded);
}

// Whether DirectionBack asks for the backward direction: a Boolean true or a number equal to
// -1 (also as text, like "True" or "-1"). Everything else, 1 included, means forward.
bool meansBackward(const QVariant &direction)
{
    switch (varTypeOf(direction)) {
    case VarType::Boolean: return direction.toBool();
    case VarType::String:
        if (direction.toString().trimmed().compare(QStringLiteral("True"), Qt::CaseInsensitive)
            == 0)
            return true;
        [[fallthrough]];
    case VarType::Integer:
    case VarType::Long:
    case VarType::Double:
    case VarType::Variant: try { return toDouble(direction) == -1.0;
        } catch (const RuntimeError &) {
            return false;
        }
    default: return false;
    }
}

} // namespace

QString ExtractElement(const QString &text, const QString &refChar, qint16 displacement,
                       const QString &numDigits, const QVariant *directionBack)
{
    const qint16 b = referencePosition(text, refChar);
    // NumDigits is a count, or else names an end reference the way RefChar names the start.
    const bool isCount = isNumericText(numDigits);
    const qint16 c = isCount ? 0 : referencePosition(text, numDigits);
    const bool backward = directionBack ? meansBackward(*directionBack) : refChar == u"?";

    QString count = numDigits;
    if (backward) {
        // Backward the characters end D before the reference; an absent reference counts as
        // position 0, so a negative displacement still reaches the start of the text.
        if (!isCount)
            count = QString::number(checkedInt16(b - c - 1));
        const double n = countValue(count);
        return CutText(text, cutLength(double(b) - n - double(displacement)), cutLength(n));
    }
    if (!isCount) {
        const qint16 gap = checkedInt16(c - b - 1);
        if (gap > 0)
            count = QString::number(checkedInt16(gap - displacement));
    }
    if (b == 0)
        return QString();
    return CutText(text, checkedInt16(b + displacement + 1), cutLength(countValue(count)));
}

QString SessionIdHex(const QVariant &sessionId)
{
    if (varTypeOf(sessionId) != VarType::Array)
        raiseError(TypeMismatch);
    const QVariantList bytes = sessionId.toList();
    if (bytes.size() < 8)
        raiseError(SubscriptOutOfRange);
    QString hex;
    hex.reserve(16);
    for (qsizetype i = 0; i < 8; ++i) {
        const QVariant &element = bytes[i];
        // A negative Integer shows its 16-bit two's complement, anything else its 32-bit one.
        const VarType type = varTypeOf(element);
        const quint32 bits = (type == VarType::Integer || type == VarType::Boolean)
            ? quint32(quint16(toInteger(element)))
            : quint32(toLong(element));
        const QString digits = QString::number(bits, 16).toUpper();
        if (digits.size() == 1)
            hex.append(u'0');
        hex.append(digits);
    }
    return hex;
}

} // namespace velorin
