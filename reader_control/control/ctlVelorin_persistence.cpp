// Property persistence through the container's store, and the per-user saved settings.
#include "control/ctlVelorin_p.h"

#include "control/modBluetooth_p.h"

#include <velorin/automation.h>
#include <velorin/control_site.h>
#include <velorin/settings_store.h>

#include <array>

namespace velorin {

namespace {

// One stored property: its key, the default handed to the store, how the control reads the
// value it writes, and how it assigns (converting) a value the store gives back.
struct PersistedProperty
{
    QString key;
    QVariant defaultValue;
    QVariant (*current)(const ctlVelorinPrivate &);
    void (*assign)(ctlVelorinPrivate &, const QVariant &);
};

QVariant asDefault(bool value) { return makeBoolean(value); }
QVariant asDefault(qint16 value) { return makeInteger(value); }
QVariant asDefault(const QString &value) { return QVariant(value); }

template <QString ctlVelorinPrivate::*Member>
PersistedProperty instanceText(const char *key, const QString &defaultValue)
{
    return {QLatin1String(key), asDefault(defaultValue),
            [](const ctlVelorinPrivate &d) { return QVariant(d.*Member); },
            [](ctlVelorinPrivate &d, const QVariant &v) { d.*Member = toText(v); }};
}

template <bool ctlVelorinPrivate::*Member, typename Default>
PersistedProperty instanceBoolean(const char *key, Default defaultValue)
{
    return {QLatin1String(key), asDefault(defaultValue),
            [](const ctlVelorinPrivate &d) { return makeBoolean(d.*Member); },
            [](ctlVelorinPrivate &d, const QVariant &v) { d.*Member = toBoolean(v); }};
}

template <QString CardFields::*Member>
PersistedProperty cardText(const char *key, const QString &defaultValue)
{
    return {QLatin1String(key), asDefault(defaultValue),
            [](const ctlVelorinPrivate &) { return QVariant(cardFields().*Member); },
            [](ctlVelorinPrivate &, const QVariant &v) { cardFields().*Member = toText(v); }};
}

template <qint32 CardFields::*Member>
PersistedProperty cardLong(const char *key, qint16 defaultValue)
{
    return {QLatin1String(key), asDefault(defaultValue),
            [](const ctlVelorinPrivate &) { return makeLong(cardFields().*Member); },
            [](ctlVelorinPrivate &, const QVariant &v) { cardFields().*Member = toLong(v); }};
}

// The two variant fields go to and from the store exactly as they are, type included.
template <QVariant CardFields::*Member, typename Default>
PersistedProperty cardVariant(const char *key, Default defaultValue)
{
    return {QLatin1String(key), asDefault(defaultValue),
            [](const ctlVelorinPrivate &) { return cardFields().*Member; },
            [](ctlVelorinPrivate &, const QVariant &v) { cardFields().*Member = v; }};
}

// The stored properties in the order every request visits them. A saved host window holds
// these keys, so neither the names nor the order may change.
const std::array<PersistedProperty, 21> &persistedProperties()
{
    using P = ctlVelorinPrivate;
    using F = CardFields;
    static const std::array<PersistedProperty, 21> table = {
        instanceBoolean<&P::m_Enabled>("Enabled", m_def_Enabled),
        instanceText<&P::m_CardData>("CardData", m_def_CardData),
        cardText<&F::CardDataMasked>("CardDataMasked", m_def_CardDataMasked),
        cardText<&F::DeviceSerialNum>("DeviceSerialNum", m_def_DeviceSerialNum),
        cardText<&F::DUKPTKSN>("DUKPTKSN", m_def_DUKPTKSN),
        cardVariant<&F::FSignData>("FSignData", m_def_FSignData),
        cardLong<&F::FSignLen>("FSignLen", m_def_FSignLen),
        cardLong<&F::FSignStatus>("FSignStatus", m_def_FSignStatus),
        instanceBoolean<&P::m_DeviceOpen>("DeviceOpen", m_def_DeviceOpen),
        cardVariant<&F::SessionID>("SessionID", m_def_SessionID),
        instanceText<&P::m_CommandOutput>("CommandOutput", m_def_CommandOutput),
        cardLong<&F::Track1Length>("Track1Length", m_def_Track1Length),
        cardLong<&F::Track1LengthMasked>("Track1LengthMasked", m_def_Track1LengthMasked),
        cardLong<&F::Track2Length>("Track2Length", m_def_Track2Length),
        cardLong<&F::Track2LengthMasked>("Track2LengthMasked", m_def_Track2LengthMasked),
        cardLong<&F::Track3Length>("Track3Length", m_def_Track3Length),
        cardLong<&F::Track3LengthMasked>("Track3LengthMasked", m_def_Track3LengthMasked),
        instanceText<&P::m_DeviceSettings>("DeviceSettings", m_def_DeviceSettings),
        {QStringLiteral("DevicePort"), asDefault(m_def_DevicePort),
         [](const P &d) { return makeInteger(d.m_DevicePort); },
         [](P &d, const QVariant &v) { d.m_DevicePort = toInteger(v); }},
        // Restored whole as 32-bit, although its default reaches the store as a 16-bit Integer.
        {QStringLiteral("RXTimeOut"), asDefault(m_def_RXTimeOut),
         [](const P &d) { return makeLong(d.m_RXTimeOut); },
         [](P &d, const QVariant &v) { d.m_RXTimeOut = toLong(v); }},
        instanceText<&P::m_TermChar>("TermChar", m_def_TermChar),
    };
    return table;
}

const QString kSettingsSection = SettingsStore::controlSection();

} // namespace

// None of the three requests checks the user mode, notifies, or touches the port or the timers:
// a restored DeviceOpen of true reads true while the port stays closed until the host puts it.

void ctlVelorin::InitProperties()
{
    // The card fields not kept in the store (tracks, masked tracks, the other message fields)
    // are left as they are.
    for (const PersistedProperty &p : persistedProperties())
        p.assign(*d, p.defaultValue);
}

void ctlVelorin::ReadProperties()
{
    // A value that does not convert ends the read at its key: later members keep what they held.
    // Without a container every key is absent, so every member takes its default.
    for (const PersistedProperty &p : persistedProperties())
        p.assign(*d, d->site ? d->site->storeRead(p.key, p.defaultValue) : p.defaultValue);
}

void ctlVelorin::WriteProperties()
{
    if (!d->site)
        return;
    for (const PersistedProperty &p : persistedProperties())
        d->site->storeWrite(p.key, p.current(*d), p.defaultValue);
}

bool ctlVelorin::SaveDefSetting(QString &Key, QString &Setting)
{
    SettingsStore().save(kSettingsSection, Key, Setting);
    return true;
}

QString ctlVelorin::GetDefSetting(QString &Key, const std::optional<QVariant> &strDefault)
{
    if (std::optional<QString> stored = SettingsStore().load(kSettingsSection, Key))
        return *stored;
    return strDefault ? toText(*strDefault) : QString();
}

} // namespace velorin
