#pragma once

// What the QML module Velorin offers: the Reader (able to wait for all its properties before
// it opens), the PortModel, and CardSwipe as the value type cardSwipe.
//
//   import QtQuick
//   import Velorin
//   Text {
//       id: name
//       textFormat: Text.PlainText // a card's text, never markup
//       Reader { port: 5; open: true; onCardSwiped: (card) => name.text = card.lastName }
//   }
#include <velorin/card_swipe.h>
#include <velorin/port_model.h>
#include <velorin/reader.h>

#include <QQmlEngine>
#include <QQmlParserStatus>

namespace velorin::qml {

// QML assigns a component's properties in no fixed order, before its handlers may listen: the
// port opens only once the component is complete, on the port and settings it was given, and
// only when none was refused; the errors of refused values are emitted then, in order.
class QmlReader : public velorin::Reader, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(Reader)

public:
    explicit QmlReader(QObject *parent = nullptr) : Reader(parent) { }

    void classBegin() override { beginSetup(); }
    void componentComplete() override { endSetup(); }
};

struct PortModelForeign
{
    Q_GADGET
    QML_FOREIGN(velorin::PortModel)
    QML_NAMED_ELEMENT(PortModel)
};

struct CardSwipeForeign
{
    Q_GADGET
    QML_FOREIGN(velorin::CardSwipe)
    QML_VALUE_TYPE(cardSwipe)
};

} // namespace velorin::qml
