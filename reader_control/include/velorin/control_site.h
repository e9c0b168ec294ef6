#pragma once

#include <velorin/velorin_global.h>

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace velorin {

// Event dispatch ids of the control's event interface.
enum EventId : qint32 { OnDataReceivedId = 1, OnErrorId = 2 };

// What a control needs of the program that hosts it. Every call comes on the host's thread and
// the control calls back on that thread only. A service may raise a RuntimeError; the control
// then ends the member that asked with that failure.
class VELORIN_EXPORT ControlSite
{
public:
    virtual ~ControlSite();

    // False while a designer edits the host's window, true at run time. Asked afresh at each
    // access check; the control keeps no copy.
    virtual bool ambientUserMode() = 0;

    // A notice that the named property now holds a new value.
    virtual void propertyChanged(const QString &propertyName) = 0;

    // Synchronous: the host's handler runs to its end before this returns. Arguments are by
    // value (OnDataReceived: String; OnError: Integer, String).
    virtual void raiseEvent(qint32 eventId, const QVariantList &arguments) = 0;

    // The saved value of key, or defaultValue when the key is absent.
    virtual QVariant storeRead(const QString &key, const QVariant &defaultValue) = 0;

    // Stores value under key; one equal to defaultValue may be left out.
    virtual void storeWrite(const QString &key, const QVariant &value,
                            const QVariant &defaultValue) = 0;

    // Applies the control's own extent, in twips: height, then width.
    virtual void setOwnExtent(qint32 heightTwips, qint32 widthTwips) = 0;
};

} // namespace velorin
