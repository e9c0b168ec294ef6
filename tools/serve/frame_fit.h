#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <initializer_list>

namespace velorin::serve {

// The object as compact JSON of at most maxBytes: a reader's message can hold 65536 characters,
// and escaped (a control character is six bytes in JSON) it would outgrow the protocol's frame.
// When it is larger, the texts named are cut, the first before the next, each only as far as
// needed, and "truncated": true is set beside them. holder names the member object that holds
// the texts ("swipe", "result"); empty for the object itself. Empty when even all the named
// texts cut to nothing leave it too large. Pure.
QByteArray fittedFrame(QJsonObject object, const char *holder,
                       std::initializer_list<const char *> texts, qsizetype maxBytes);

} // namespace velorin::serve
