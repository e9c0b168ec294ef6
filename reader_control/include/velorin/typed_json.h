#pragma once

#include <velorin/velorin_global.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QVariant>

// Automation values as JSON that keeps their type: an object with one member named after the
// type.
//   {"Empty":null}  {"Null":null}  {"Boolean":true}  {"Integer":5}  {"Long":5}
//   {"Double":2.5}  {"String":"text"}  {"Array":[<typed value>, ...]}
// A Double that JSON cannot write as a number is a text: "NaN", "Infinity", "-Infinity", "-0".
// Strings keep every UTF-16 unit (unpaired surrogates are written as \u escapes).
// Arrays nest at most 64 levels deep, both ways.

namespace velorin {

// The typed form of value. Raises 13 naming the type for a value that is no automation type
// (see automation.h), also inside an array, and for arrays nested deeper than 64 levels.
VELORIN_EXPORT QJsonValue toTypedJson(const QVariant &value);

// The same typed form as compact JSON text, byte for byte what QJsonDocument writes for
// toTypedJson(value), without building the document: the form written once per event.
VELORIN_EXPORT QByteArray toTypedJsonText(const QVariant &value);
// The same, appended to out, for a line that is written in one buffer. On an error out may end
// in part of the form; the caller cuts it back.
VELORIN_EXPORT void appendTypedJsonText(QByteArray &out, const QVariant &value);

// Appends text as a JSON string, quotes included, escaped and encoded exactly as QJsonDocument
// writes it.
VELORIN_EXPORT void appendJsonString(QByteArray &out, QStringView text);

// The value of a typed form. Also reads the short forms: a bare string is a String, a bare
// boolean a Boolean, null is Empty, a bare whole number an Integer when it fits 16 bits, a Long
// when it fits 32 bits and a Double otherwise, any other number a Double, a bare array an Array.
// On failure returns an Empty QVariant and sets *error to a text naming the offending part
// ("Array[2]: ..."); on success clears *error. Since Empty is also a valid result, callers tell
// failure by the error text. error may be null.
VELORIN_EXPORT QVariant fromTypedJson(const QJsonValue &json, QString *error = nullptr);

// JSON text read as QJsonDocument::fromJson reads it, except that U+FEFF written as UTF-8 inside
// a string stays a character: Qt's reader drops it at the start of a string, taking it for a
// byte order mark. One that begins the text is still skipped. error may be null.
VELORIN_EXPORT QJsonDocument jsonDocumentFromText(const QByteArray &text,
                                                  QJsonParseError *error = nullptr);

} // namespace velorin
