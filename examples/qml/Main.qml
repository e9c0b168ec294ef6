// A kiosk screen on the QML module Velorin: choose a port, open it, "Swipe a card", then the
// masked number and the card holder's name. Everything about the reader is the Reader below;
// a reader that goes away (out of Bluetooth range) is shown as lost and comes back by itself.
// When velorin serve holds the port, the Reader goes through it, so the kiosk shares the reader
// with the till's pages and programs; a small line under the footer says so.
// What a card or the reader sends is shown as plain text: a Label takes markup by default, and
// whoever writes a card could restyle the screen or have it fetch images.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velorin

ApplicationWindow {
    id: window

    property int initialPort: 0
    // The swipe on show; it gives way to "Swipe a card" after a while.
    property var shownCard: null
    property string problem
    // "COM5 back", from the link's return until the next swipe or a few seconds.
    property string linkNews
    // Open, or lost and being opened again: the port is in use either way.
    readonly property bool engaged: reader.linkState !== Reader.Closed

    width: 800
    height: 480
    visible: true
    title: qsTr("Velorin kiosk")

    PortModel {
        id: ports
    }

    Reader {
        id: reader

        reconnect: true

        onCardSwiped: (card) => {
            window.shownCard = card
            window.problem = ""
            window.linkNews = ""
            clearCard.restart()
        }
        onErrorOccurred: (number, text) => window.problem = qsTr("Error %1: %2").arg(number).arg(text)
        onOpenChanged: if (!reader.open) window.shownCard = null
        onLinkBack: {
            window.problem = ""
            window.linkNews = qsTr("COM%1 back").arg(reader.port)
            clearLinkNews.restart()
        }
    }

    Timer {
        id: clearLinkNews
        interval: 5000
        onTriggered: window.linkNews = ""
    }

    Timer {
        id: clearCard
        interval: 20000
        onTriggered: window.shownCard = null
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8

            Label {
                text: qsTr("Port")
            }
            ComboBox {
                id: portBox
                Layout.preferredWidth: 280
                model: ports
                textRole: "name"
                valueRole: "number"
                enabled: !window.engaged
                displayText: count === 0 ? qsTr("no ports") : currentText
                delegate: ItemDelegate {
                    required property int index
                    required property string name
                    required property string device

                    width: ListView.view.width
                    text: name + "   " + device
                    highlighted: portBox.highlightedIndex === index
                }
                Component.onCompleted: currentIndex = Math.max(0, ports.rowOf(window.initialPort))
            }
            Button {
                text: qsTr("Refresh")
                enabled: !window.engaged
                onClicked: ports.refresh()
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                id: openButton
                text: window.engaged ? qsTr("Close") : qsTr("Open")
                enabled: window.engaged || portBox.count > 0
                highlighted: !window.engaged
                onClicked: {
                    window.problem = ""
                    const opening = !window.engaged
                    if (opening)
                        reader.port = portBox.currentValue
                    reader.open = opening
                }
            }
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 80
        spacing: 16

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 48
            font.bold: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: window.shownCard ? window.shownCard.maskedNumber
                : reader.open ? qsTr("Swipe a card")
                : reader.linkState === Reader.Retrying ? qsTr("Reader lost: waiting for it")
                : qsTr("Choose a port and press Open")
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 32
            visible: window.shownCard !== null
            textFormat: Text.PlainText
            text: window.shownCard ? (window.shownCard.firstName + " " + window.shownCard.lastName).trim() : ""
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            opacity: 0.6
            visible: window.shownCard !== null
            textFormat: Text.PlainText
            text: window.shownCard ? qsTr("Reader %1 · key %2").arg(window.shownCard.deviceSerialNumber)
                                                                .arg(window.shownCard.keySerialNumber) : ""
        }
    }

    footer: Column {
        Label {
            width: parent.width
            padding: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: window.problem ? "firebrick" : palette.windowText
            text: window.problem ? window.problem
                : window.linkNews && reader.open ? window.linkNews
                : reader.open ? qsTr("COM%1 open").arg(reader.port)
                : reader.linkState === Reader.Retrying ? qsTr("COM%1 lost, reconnecting").arg(reader.port)
                : qsTr("Closed")
        }
        Label {
            width: parent.width
            leftPadding: 12
            rightPadding: 12
            bottomPadding: 8
            visible: window.engaged && reader.viaService
            opacity: 0.6
            font.pixelSize: 13
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: qsTr("Shared through velorin serve")
        }
    }
}
