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
// Each service but raiseEvent has the default of a plain program at run time that keeps no
// saved properties, so a host overrides only what it uses; what to do with the reader's events
// every host decides itself.
class VELORIN_EXPORT ControlSite
{
public:
    virtual ~ControlSite();

    // False while a designer edits the host's window, true at run time. Asked afresh at each
    // access check; the control keeps no copy. Default: true.
    virtual bool ambientUserMode();

    // A notice that the named property now holds a new value. Default: ignored.
    virtual void propertyChanged(const QString &propertyName);

    // Synchronous: the host's handler runs to its end before this returns. Arguments are by
    // value (OnDataReceived: String; OnError: Integer, String).
    virtual void raiseEvent(qint32 eventId, const QVariantList &arguments) = 0;

    // The saved value of key, or defaultValue when the key is absent. Default: defaultValue.
    virtual QVariant storeRead(const QString &key, const QVariant &defaultValue);

    // Stores value under key; one equal to defaultValue may be left out. Default: nothing kept.
    virtual void storeWrite(const QString &key, const QVariant &value,
                            const QVariant &defaultValue);

    // Applies the control's own extent, in twips: height, then width. Default: any extent is
    // accepted as it is.
    virtual void setOwnExtent(qint32 heightTwips, qint32 widthTwips);
};

} // namespace velorin
