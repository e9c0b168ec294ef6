#pragma once

#include <velorin/velorin_global.h>

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <memory>
#include <optional>

namespace velorin {

class ControlSite;
class ComClient;
class Clock;
class PortMap;
class ctlVelorinPrivate;
class CardSwipe;

// The reader control. Its members below are the control's automation interface in slot order
// (a property's get before its put). Every member fails by throwing RuntimeError; the dispatch
// layer turns that into a status with the error's number and text.
//
// Access rules of the properties (design time: the site's ambient user mode is false):
//   S  get and put at any time
//   R  get fails with 387 at design time; put fails with 382 at run time
//   N  get fails with 387 at design time; put fails with 387 at design time, 382 at run time
//   D  get fails with 387 at design time; put opens or closes the port at any time
// Every put that stores a value notifies the site with the property's name.
//
// Everything runs on the thread that created the control; it starts no thread of its own.
class VELORIN_EXPORT ctlVelorin
{
public:
    // The control works without a site (it then behaves as at run time, notifies nobody and
    // drops its events) until setClientSite() gives it one.
    explicit ctlVelorin(ControlSite *site = nullptr);
    ~ctlVelorin();
    ctlVelorin(const ctlVelorin &) = delete;
    ctlVelorin &operator=(const ctlVelorin &) = delete;

    void setClientSite(ControlSite *site);
    ControlSite *clientSite() const;

    // --- _ctlVelorin, slot order ---
    bool Enabled() const; // S
    void setEnabled(bool New_Enabled);
    QString CardData() const; // N
    void setCardData(const QString &New_CardData);
    QString CardDataMasked() const; // N
    void setCardDataMasked(const QString &New_CardDataMasked);
    void ClearBuffer();
    QString DeviceSerialNum() const; // R
    void setDeviceSerialNum(const QString &New_DeviceSerialNum);
    QString DUKPTKSN() const; // R
    void setDUKPTKSN(const QString &New_DUKPTKSN);
    // DirectionBack: nullptr when left out; passed by reference and left unchanged.
    QString FindElement(qint16 TrackNum, const QString &RefChar, qint16 Displacement,
                        const QString &NumDigits, QVariant *DirectionBack = nullptr);
    QString FindElementMasked(qint16 TrackNum, const QString &RefChar, qint16 Displacement,
                              const QString &NumDigits, QVariant *DirectionBack = nullptr);
    QString GetFName();
    QString GetFNameMasked();
    QString GetLName();
    QString GetLNameMasked();
    QString GetTrack(qint16 &TrackNum);
    QString GetTrackMasked(qint16 &TrackNum);
    QVariant FSignData() const; // N
    void setFSignData(const QVariant &New_FSignData);
    qint32 FSignLen() const; // N
    void setFSignLen(qint32 New_FSignLen);
    qint32 FSignStatus() const; // R
    void setFSignStatus(qint32 New_FSignStatus);
    bool DeviceOpen() const; // D
    void setDeviceOpen(bool New_DeviceOpen);
    bool SaveDefSetting(QString &Key, QString &Setting);
    // strDefault: std::nullopt when left out.
    QString GetDefSetting(QString &Key, const std::optional<QVariant> &strDefault = std::nullopt);
    QVariant SessionID() const; // R
    void setSessionID(const QVariant &New_SessionID);
    QString SessionIDHexString();
    QString CommandOutput() const; // N
    void setCommandOutput(const QString &New_CommandOutput);
    qint32 Track1Length() const; // R (all six lengths)
    void setTrack1Length(qint32 New_Track1Length);
    qint32 Track1LengthMasked() const;
    void setTrack1LengthMasked(qint32 New_Track1LengthMasked);
    qint32 Track2Length() const;
    void setTrack2Length(qint32 New_Track2Length);
    qint32 Track2LengthMasked() const;
    void setTrack2LengthMasked(qint32 New_Track2LengthMasked);
    qint32 Track3Length() const;
    void setTrack3Length(qint32 New_Track3Length);
    qint32 Track3LengthMasked() const;
    void setTrack3LengthMasked(qint32 New_Track3LengthMasked);
    // The four sends. Every command goes out ending in one carriage return; SendData and
    // SendDataSync also insert a two-digit length field after the first two characters. They
    // trap every failure and return false: empty command, a data part too long for the field,
    // a character above 255, a closed port, a component error, the link lost while they wait,
    // or the application quitting while they wait (the wait ends at once); nothing is written
    // when the command is refused. SendData / SendDataWlen write the framed text back into
    // lpstrData (also when they return false), then wait, processing events, until a message
    // arrives (through OnDataReceived) or 3 seconds pass; true either way. SendDataSync /
    // SendDataSyncWlen first take the messages that arrived before the command through the
    // receive path (stored, parsed, announced), then keep data events off and collect the
    // response themselves until the terminator is its last character or RXTimeOut ms pass;
    // lpstrResult and CommandOutput get what came; no OnDataReceived for it. A response of
    // more than 65536 characters ends the collecting: false, the first 65536 in lpstrResult,
    // what was still waiting discarded, OnError 1008 once (what comes later takes the receive
    // path).
    //
    // Events, raised by the receive path (and 1008 by a synchronous send, above):
    // OnDataReceived(message, terminator included) for each complete message in arrival order
    // (not while a port scan runs); OnError(number, text) for a failure there: the component's
    // own error numbers, 1008 when more than 65536 characters waited for a terminator (the
    // oldest are dropped; reported once until the buffer drains), 1010 when the link was lost
    // (the port is closed, DeviceOpen reads false; assigning DeviceOpen true reopens it), 440
    // for a number that does not fit 16 bits.
    bool SendDataSync(const QString &lpstrData, QVariant &lpstrResult);
    bool SendDataSyncWlen(const QString &lpstrData, QVariant &lpstrResult);
    bool SendData(QString &lpstrData);
    bool SendDataWlen(QString &lpstrData);
    QString DeviceSettings() const; // S
    void setDeviceSettings(const QString &New_DeviceSettings);
    qint16 DevicePort() const; // S
    // While the port is open, its own number is taken as when closed (the port stays open);
    // another raises 8005 "Port already open" (close it first): the value and the port stay,
    // and nothing is notified.
    void setDevicePort(qint16 New_DevicePort);
    qint32 RXTimeOut() const; // S
    void setRXTimeOut(qint32 New_RXTimeOut);
    QString TermChar() const; // S
    void setTermChar(const QString &New_TermChar);
    QString FSignDataHexString();
    // Processes events for WaitTime seconds (one pass for 0 or less), or until the application
    // (or the thread's event loop) is told to quit; always true.
    bool Wait(qint16 &WaitTime);
    // Tries every listed port, first to last, with the probe "0003" (TimeOutPort seconds
    // each, 0 meaning 3); ports that cannot be opened are skipped. Returns the first port that
    // answered (left open, DevicePort set) or -1 (the port name it had, closed; also at once
    // when the application quits meanwhile). StartPort is clamped to 1..255 and written back.
    // Other failures reach the caller.
    qint16 ScanPorts(qint16 &StartPort, qint16 &TimeOutPort);

    // --- requests of the container ---
    // The three persistence requests, through the site's store services. None of them checks
    // the user mode, notifies, or touches the port or the timers.
    void InitProperties();
    void ReadProperties();
    void WriteProperties();

    // Any resize leaves the control at 855 x 855 twips: it sets its height, then its width,
    // through the site's extent service.
    void resize(qint32 widthTwips, qint32 heightTwips);
    qint32 widthTwips() const;
    qint32 heightTwips() const;

    // The interfaces the object answers to (current and earlier identifiers); false otherwise.
    bool queryInterface(const QUuid &interfaceId) const;

    // Designer resources as the bytes of 24-bit BMP files (a designer host decodes them with
    // QImage::fromData; the library itself stays free of Qt Gui): the 60 x 60 face picture
    // and the 16 x 15 toolbox bitmap.
    static QByteArray facePicture();
    static QByteArray toolboxBitmap();

    // The contained serial component, for hosts and tests that look beneath the control.
    ComClient &comClient() const;

    // Replaces the monotonic clock the waits read; for tests. The control does not own it.
    void setClock(Clock *clock);

    // Replaces the map that DevicePort numbers and ScanPorts resolve "COM" n names in; nullptr
    // goes back to the user's default map (read afresh each time). The control does not own it.
    void setPortMap(const PortMap *map);

    // Inside an OnDataReceived handler: the message being announced as a card-swipe value
    // (card_swipe.h), built from that message alone, once: every call of the same delivery
    // gives the value the first built; the default value anywhere else. A host takes this
    // instead of asking the card-field properties one by one. Not part of the automation
    // interface.
    CardSwipe lastSwipe() const;

    // The characters received that wait for their terminator: a message not complete yet. Not
    // part of the automation interface.
    QString waitingText() const;

private:
    friend class ctlVelorinPrivate;
    std::unique_ptr<ctlVelorinPrivate> d;
};

} // namespace velorin
