#include "control/ctlVelorin_p.h"

#include "control/modBluetooth_p.h"
#include "control/object_count_p.h"

#include <velorin/card_swipe.h>
#include <velorin/clock.h>
#include <velorin/com_client.h>
#include <velorin/control_site.h>
#include <velorin/port_map.h>
#include <velorin/runtime_error.h>
#include <velorin/type_library.h>

#include <QFile>
#include <QPointer>

// The resources are compiled in, so reading them cannot fail short of a broken build.
static QByteArray velorinResource(const QString &path)
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands outside
    // velorin. It registers the resources even when the library is linked statically; calling it
    // again does no harm.
    Q_INIT_RESOURCE(velorin);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace velorin {

// Atomic because controls may be created and destroyed on different threads. The count follows the
// private objects, one for each control.
std::atomic<int> &objectCount()
{
    static std::atomic<int> count{0};
    return count;
}

ctlVelorinPrivate::ctlVelorinPrivate(ctlVelorin *control, ControlSite *s)
    : q(control), site(s), clock(&Clock::monotonic()), ctlComClient(std::make_unique<ComClient>())
{
    // The component starts closed on "COM1" with "9600,n,8,1"; the timers stopped at 0.
    ctlComClient->setPortName(QStringLiteral("COM1"));
    ctlComClient->setLineSettings(QStringLiteral("9600,n,8,1"));
    m_tmrAsyncRead.setInterval(0);
    m_tmrSyncRead.setInterval(0);
    m_tmrAsyncRead.setSingleShot(true);
    m_tmrSyncRead.setSingleShot(true);
    connect(ctlComClient.get(), &ComClient::SerialActivity, this,
            &ctlVelorinPrivate::onSerialActivity);
    // Counted last: if an earlier step throws, the destructor does not run, and a count taken
    // sooner would never be given back.
    objectCount().fetch_add(1);
}

ctlVelorinPrivate::~ctlVelorinPrivate() { objectCount().fetch_sub(1); }

bool ctlVelorinPrivate::userMode() const
{
    // Without a container there is no designer: the control runs.
    return site ? site->ambientUserMode() : true;
}

// In design mode only Setting properties can be read; the other rules raise. While the control
// runs, every read passes.
void ctlVelorinPrivate::checkGet(AccessRule rule) const
{
    if (rule != AccessRule::Setting && !userMode())
        raiseError(SetNotPermitted);
}

void ctlVelorinPrivate::checkPut(AccessRule rule) const
{
    switch (rule) {
    case AccessRule::Setting:
    case AccessRule::DeviceOpen: return;
    case AccessRule::RunTimeRead:
        if (userMode())
            raiseError(SetNotSupportedAtRuntime);
        return;
    case AccessRule::NeverWritten:
        raiseError(userMode() ? SetNotSupportedAtRuntime : SetNotPermitted);
    }
}

bool ctlVelorinPrivate::notify(const QString &propertyName) const
{
    // True means the control still exists, so having nobody to tell counts as success.
    if (!site)
        return true;
    // The QPointer becomes null when this object is destroyed. It lives on the stack, so it can
    // still be tested after the call, when no member may be touched.
    const QPointer<const QObject> alive(this);
    site->propertyChanged(propertyName);
    return !alive.isNull();
}

bool ctlVelorinPrivate::raiseEvent(qint32 eventId, const QVariantList &arguments) const
{
    if (!site)
        return true;
    const QPointer<const QObject> alive(this);
    site->raiseEvent(eventId, arguments);
    return !alive.isNull();
}

ctlVelorin::ctlVelorin(ControlSite *site) : d(std::make_unique<ctlVelorinPrivate>(this, site)) { }

ctlVelorin::~ctlVelorin() = default;

void ctlVelorin::setClientSite(ControlSite *site) { d->site = site; }
ControlSite *ctlVelorin::clientSite() const { return d->site; }
ComClient &ctlVelorin::comClient() const { return *d->ctlComClient; }
// A null clock selects the monotonic one again, so d->clock stays usable without a test. The
// caller keeps ownership of a clock it passes and must keep it alive while it is set.
void ctlVelorin::setClock(Clock *clock) { d->clock = clock ? clock : &Clock::monotonic(); }
void ctlVelorin::setPortMap(const PortMap *map) { d->ctlComClient->setPortMap(map); }

QString ctlVelorin::waitingText() const { return d->m_strRxBuffer.text(); }

CardSwipe ctlVelorin::lastSwipe() const
{
    if (!d->m_announced)
        return CardSwipe();
    std::optional<CardSwipe> &swipe = d->m_announced->swipe;
    if (!swipe)
        swipe = swipeFrom(d->m_announced->message);
    return *swipe;
}

// --- properties backed by the instance ---

bool ctlVelorin::Enabled() const { return d->m_Enabled; }
void ctlVelorin::setEnabled(bool New_Enabled)
{
    d->m_Enabled = New_Enabled;
    d->notify(QStringLiteral("Enabled"));
}

QString ctlVelorin::CardData() const
{
    d->checkGet(AccessRule::NeverWritten);
    return d->m_CardData;
}
// The rule raises in either mode, so the value is dropped and m_CardData changes only from inside
// the library.
void ctlVelorin::setCardData(const QString &) { d->checkPut(AccessRule::NeverWritten); }

QString ctlVelorin::CommandOutput() const
{
    d->checkGet(AccessRule::NeverWritten);
    return d->m_CommandOutput;
}
void ctlVelorin::setCommandOutput(const QString &) { d->checkPut(AccessRule::NeverWritten); }

// --- properties backed by the thread's card fields ---

namespace {
// The member pointer selects a field of the calling thread's CardFields, not of this control. Two
// controls on one thread therefore read the same value.
template <typename T>
T readField(const ctlVelorinPrivate &d, AccessRule rule, T CardFields::*member)
{
    d.checkGet(rule);
    return cardFields().*member;
}

template <typename T>
void writeField(const ctlVelorinPrivate &d, AccessRule rule, T CardFields::*member, const T &value,
                const QString &name)
{
    d.checkPut(rule);
    cardFields().*member = value;
    d.notify(name);
}
} // namespace

#define VELORIN_CARD_FIELD(Name, Type, Rule)                                                       \
    Type ctlVelorin::Name() const { return readField(*d, Rule, &CardFields::Name); }               \
    void ctlVelorin::set##Name(const Type &value)                                                  \
    {                                                                                              \
        writeField(*d, Rule, &CardFields::Name, value, QStringLiteral(#Name));                     \
    }
#define VELORIN_CARD_LONG(Name, Rule)                                                              \
    qint32 ctlVelorin::Name() const { return readField(*d, Rule, &CardFields::Name); }             \
    void ctlVelorin::set##Name(qint32 value)                                                       \
    {                                                                                              \
        writeField(*d, Rule, &CardFields::Name, value, QStringLiteral(#Name));                     \
    }

// Putting Track1Length to 5 in a running control raises and leaves the field alone; in design mode
// it stores 5 and announces "Track1Length".
VELORIN_CARD_FIELD(CardDataMasked, QString, AccessRule::NeverWritten)
VELORIN_CARD_FIELD(DeviceSerialNum, QString, AccessRule::RunTimeRead)
VELORIN_CARD_FIELD(DUKPTKSN, QString, AccessRule::RunTimeRead)
VELORIN_CARD_FIELD(FSignData, QVariant, AccessRule::NeverWritten)
VELORIN_CARD_FIELD(SessionID, QVariant, AccessRule::RunTimeRead)
VELORIN_CARD_LONG(FSignLen, AccessRule::NeverWritten)
VELORIN_CARD_LONG(FSignStatus, AccessRule::RunTimeRead)
VELORIN_CARD_LONG(Track1Length, AccessRule::RunTimeRead)
VELORIN_CARD_LONG(Track1LengthMasked, AccessRule::RunTimeRead)
VELORIN_CARD_LONG(Track2Length, AccessRule::RunTimeRead)
VELORIN_CARD_LONG(Track2LengthMasked, AccessRule::RunTimeRead)
VELORIN_CARD_LONG(Track3Length, AccessRule::RunTimeRead)
VELORIN_CARD_LONG(Track3LengthMasked, AccessRule::RunTimeRead)

#undef VELORIN_CARD_FIELD
#undef VELORIN_CARD_LONG

// --- port settings ---

bool ctlVelorin::DeviceOpen() const
{
    d->checkGet(AccessRule::DeviceOpen);
    return d->m_DeviceOpen;
}

void ctlVelorin::setDeviceOpen(bool New_DeviceOpen)
{
    const bool wasOpen = d->ctlComClient->IsOpen();
    d->ctlComClient->setIsOpen(New_DeviceOpen);
    d->m_DeviceOpen = d->ctlComClient->IsOpen();
    if (d->m_DeviceOpen && !wasOpen)
        d->startLink();
    d->notify(QStringLiteral("DeviceOpen"));
}

qint16 ctlVelorin::DevicePort() const { return d->m_DevicePort; }
void ctlVelorin::setDevicePort(qint16 New_DevicePort)
{
    // Naming another port would close the open one behind DeviceOpen's back, which would then
    // read True for a closed port. The open port's own number changes nothing on the line, so
    // it is taken as when closed (hosts that write port, settings and open on every connect).
    // The scan renames the component itself and is not affected.
    ComClient &port = *d->ctlComClient;
    if (port.IsOpen() && PortMap::portNumber(port.PortName()) != New_DevicePort)
        raiseError(PortAlreadyOpen);
    // The component first, then the member: a name the component refuses changes nothing.
    const bool anotherPort = PortMap::portNumber(port.PortName()) != New_DevicePort;
    port.setPortName(QStringLiteral("COM") + QString::number(New_DevicePort));
    if (anotherPort)
        d->startLink();
    d->m_DevicePort = New_DevicePort;
    d->notify(QStringLiteral("DevicePort"));
}

QString ctlVelorin::DeviceSettings() const { return d->m_DeviceSettings; }
void ctlVelorin::setDeviceSettings(const QString &New_DeviceSettings)
{
    // The member first: it keeps the new text even when the component refuses it.
    d->m_DeviceSettings = New_DeviceSettings;
    // A refusal here also skips the notice, so the container is not told of the text already
    // stored.
    d->ctlComClient->setLineSettings(New_DeviceSettings);
    d->notify(QStringLiteral("DeviceSettings"));
}

qint32 ctlVelorin::RXTimeOut() const { return d->m_RXTimeOut; }
void ctlVelorin::setRXTimeOut(qint32 New_RXTimeOut)
{
    // A timer cannot take a negative interval; refuse it before anything is stored.
    if (New_RXTimeOut < 0)
        raiseError(InvalidPropertyValue);
    // Setting the interval of an active QTimer restarts it and would stretch the wait in progress.
    // If 2000 is put during a wait of 500, both timers keep 500 while RXTimeOut already reads
    // 2000.
    if (!d->m_tmrAsyncRead.isActive() && !d->m_tmrSyncRead.isActive()) {
        d->m_tmrAsyncRead.setInterval(New_RXTimeOut);
        d->m_tmrSyncRead.setInterval(New_RXTimeOut);
    }
    d->m_RXTimeOut = New_RXTimeOut;
    d->notify(QStringLiteral("RXTimeOut"));
}

QString ctlVelorin::TermChar() const { return d->m_TermChar; }
void ctlVelorin::setTermChar(const QString &New_TermChar)
{
    d->m_TermChar = New_TermChar;
    d->notify(QStringLiteral("TermChar"));
}

// --- buffer ---

void ctlVelorin::ClearBuffer()
{
    // Empties the parsed message, not the receive buffer: characters in m_strRxBuffer and messages
    // queued in m_rxComplete stay and can still be delivered. The card fields are cleared for
    // every control on this thread.
    CardFields &f = cardFields();
    d->m_CardData.clear();
    f.CardDataMasked.clear();
    f.Field2.clear();
    f.Track1.clear();
    f.Track2.clear();
    f.Track3.clear();
    f.Track1Length = 0;
    f.Track2Length = 0;
    f.Track3Length = 0;
    f.FSignStatus = 0;
    // An empty string rather than an empty QVariant, because FSignDataHexString raises error 13
    // for a value without a text form.
    f.FSignData = QString();
    f.FSignLen = 0;
    f.DeviceSerialNum.clear();
    // Kept as a 16-bit zero, the type of m_def_SessionID, since the store sees this variant's type
    // as it is.
    f.SessionID = QVariant::fromValue<qint16>(0);
    f.DUKPTKSN.clear();
    f.SixCharField.clear();
    f.Track1Masked.clear();
    f.Track2Masked.clear();
    f.Track3Masked.clear();
    f.Track1LengthMasked = 0;
    f.Track2LengthMasked = 0;
    f.Track3LengthMasked = 0;
    f.ExtraField1.clear();
    f.ExtraField2.clear();
    f.TailChars.clear();
    d->m_CommandOutput.clear();
    // One notice stands for the whole reset; the other cleared properties are not announced.
    d->notify(QStringLiteral("CardData"));
}

// --- container requests ---

void ctlVelorin::resize(qint32, qint32)
{
    // The requested size is ignored and the control returns to its fixed square. At 1440 twips to
    // the inch, 855 is 57 pixels on a 96 dpi screen.
    d->m_heightTwips = kControlSizeTwips;
    d->m_widthTwips = kControlSizeTwips;
    if (d->site)
        d->site->setOwnExtent(kControlSizeTwips, kControlSizeTwips);
}

qint32 ctlVelorin::widthTwips() const { return d->m_widthTwips; }
qint32 ctlVelorin::heightTwips() const { return d->m_heightTwips; }

bool ctlVelorin::queryInterface(const QUuid &interfaceId) const
{
    // The earlier identifiers are accepted beside the current ones, so a host that asks for either
    // set gets true.
    const TypeLibraryInfo &lib = typeLibrary();
    return interfaceId == lib.defaultInterfaceId || interfaceId == lib.earlierDefaultInterfaceId
        || interfaceId == lib.eventInterfaceId || interfaceId == lib.earlierEventInterfaceId;
}

QByteArray ctlVelorin::facePicture()
{
    return velorinResource(QStringLiteral(":/velorin/face.bmp"));
}

QByteArray ctlVelorin::toolboxBitmap()
{
    return velorinResource(QStringLiteral(":/velorin/toolbox.bmp"));
}

} // namespace velorin
