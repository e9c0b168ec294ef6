#pragma once

#include <velorin/card_fields.h>
#include <velorin/velorin_global.h>

#include <QList>
#include <QString>
#include <QVariant>

// The reader's message format: parsing a message into CardFields and extracting tracks,
// names and elements from it. Pure text operations; nothing here touches a port.
namespace velorin {

// Splits message at separator into the calling thread's CardFields, field by field, and stops
// at the first field it cannot take. True when the whole walk completed.
VELORIN_EXPORT bool ParseReaderMessage(const QString &message, const QString &separator);

// Track 0: whole; 1..3: T1..T3; 4: "#".."?" of whole; 5: "!".."?" of whole; else empty.
// Raises on a failed cut (callers trap it).
VELORIN_EXPORT QString SelectTrack(qint16 trackNumber, const QString &whole, const QString &t1,
                                   const QString &t2, const QString &t3);
VELORIN_EXPORT QString ExtractFirstName(const QString &track);
VELORIN_EXPORT QString ExtractLastName(const QString &track);

// Every position of ch in text, ascending; the single entry 0 when ch does not occur.
VELORIN_EXPORT QList<qint32> FindAllPositions(const QString &ch, const QString &text);

// directionBack: nullptr when the caller left it out.
VELORIN_EXPORT QString ExtractElement(const QString &text, const QString &refChar,
                                      qint16 displacement, const QString &numDigits,
                                      const QVariant *directionBack);

// The eight bytes of an array-valued session id as hexadecimal text; raises when there is no
// such array.
VELORIN_EXPORT QString SessionIdHex(const QVariant &sessionId);

} // namespace velorin
