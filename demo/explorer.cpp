#include "explorer.h"

#include "action_failure.h"
#include "answer_conversion.h"
#include "dialog_service.h"

#include <velorin/automation.h>

#include <QComboBox>
#include <QEvent>
#include <QWidget>

#include <iterator>

namespace {

// cbxProp: a heading, then the readable properties; an entry reads the property it names.
constexpr const char *kPropertyEntries[] = {
    "Properties",         "CardData",     "CardDataMasked",     "CommandOutput",
    "DeviceOpen",         "DevicePort",   "DeviceSerialNum",    "DeviceSettings",
    "DUKPTKSN",           "FSignData",    "FSignLen",           "FSignStatus",
    "RXTimeOut",          "SessionID",    "TermChar",           "Track1Length",
    "Track1LengthMasked", "Track2Length", "Track2LengthMasked", "Track3Length",
    "Track3LengthMasked",
};
constexpr int kPropertyCount = int(std::size(kPropertyEntries));

// cbxMethods: a heading, then the query methods that have no button of their own. An entry
// that works on the card first checks that the card data it needs is there; its arguments say
// which prompts it shows before the call.
enum class Guard { None, CardData, MaskedData };
enum class Arguments {
    None,
    ClearBuffer, // none, and the answer is the words "Buffer Cleared"
    FindElement, // track, reference character, displacement, number of digits
    SettingKey,  // the key; strDefault is left out
    TrackNumber,
    KeyAndValue,
    ScanPorts, // starting port and time-out
    WaitSeconds,
};

struct MethodEntry
{
    const char *name; // the entry's text and the method it calls
    Guard guard;
    Arguments arguments;
};

constexpr MethodEntry kMethodEntries[] = {
    {"Methods", Guard::None, Arguments::None},
    {"ClearBuffer", Guard::None, Arguments::ClearBuffer},
    {"FindElement", Guard::CardData, Arguments::FindElement},
    {"FindElementMasked", Guard::MaskedData, Arguments::FindElement},
    {"GetDefSetting", Guard::None, Arguments::SettingKey},
    {"GetFName", Guard::CardData, Arguments::None},
    {"GetFNameMasked", Guard::MaskedData, Arguments::None},
    {"GetLName", Guard::CardData, Arguments::None},
    {"GetLNameMasked", Guard::MaskedData, Arguments::None},
    {"GetTrack", Guard::CardData, Arguments::TrackNumber},
    {"GetTrackMasked", Guard::MaskedData, Arguments::TrackNumber},
    {"SaveDefSetting", Guard::None, Arguments::KeyAndValue},
    {"ScanPorts", Guard::None, Arguments::ScanPorts},
    {"SessionIDHexString", Guard::CardData, Arguments::None},
    {"Wait", Guard::None, Arguments::WaitSeconds},
};
constexpr int kMethodCount = int(std::size(kMethodEntries));

const QString kNoCardData = QStringLiteral("No Card Data, Swipe Card First.");
const QString kNoMaskedData = QStringLiteral("No Masked Card Data, Swipe Card First.");

} // namespace

Explorer::Explorer(Site &site, QWidget *window) : QObject(window), m_site(site)
{
    auto list = [window, this](const char *name) {
        auto *combo = new QComboBox(window);
        combo->setObjectName(QLatin1String(name));
        combo->setEditable(false);
        combo->setMaxVisibleItems(16);
        // A turn of the mouse wheel over a closed list would choose entries one after another
        // and run each; the lists choose only from their drop-down or the keyboard.
        combo->installEventFilter(this);
        return combo;
    };
    cbxProp = list("cbxProp");
    cbxMethods = list("cbxMethods");
    // A choice runs by its index; activated() also comes when the shown entry is chosen again,
    // which runs that entry again (a property is read afresh, a method asked again).
    connect(cbxProp, &QComboBox::activated, this, &Explorer::cbxProp_Click);
    connect(cbxMethods, &QComboBox::activated, this, &Explorer::cbxMethods_Click);
}

bool Explorer::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == cbxProp || watched == cbxMethods) && event->type() == QEvent::Wheel)
        return true;
    return QObject::eventFilter(watched, event);
}

void Explorer::fillLists()
{
    for (const char *entry : kPropertyEntries)
        cbxProp->addItem(QLatin1String(entry));
    cbxProp->setCurrentIndex(0);
    for (const MethodEntry &entry : kMethodEntries)
        cbxMethods->addItem(QLatin1String(entry.name));
    cbxMethods->setCurrentIndex(0);
}

void Explorer::cbxProp_Click(int index)
{
    if (index < 1 || index >= kPropertyCount)
        return; // the heading
    m_site.runAction([this, index] {
        m_site.setResponse(velorin::toText(m_site.getProperty(kPropertyEntries[index])));
    });
}

bool Explorer::cardDataPresent(bool masked)
{
    if (!velorin::toText(m_site.getProperty(masked ? "CardDataMasked" : "CardData")).isEmpty())
        return true;
    m_site.setResponse(masked ? kNoMaskedData : kNoCardData);
    return false;
}

QString Explorer::askText(const QString &text, const QString &title, const QString &defaultText)
{
    // Cancel and an empty OK are one and the same answer.
    return m_site.dialogs().prompt(text, title, defaultText).value_or(QString());
}

qint16 Explorer::askNumber(const NumberAnswer &answer, const char *method)
{
    if (!answer.ok())
        throw ActionFailure{answer.problem
                            + QStringLiteral(" %1 was not called.").arg(QLatin1String(method))};
    return answer.value;
}

qint16 Explorer::askLeadingNumber(const QString &text, const QString &title,
                                  const QString &defaultText, const char *method)
{
    return askNumber(leadingNumberAnswer(askText(text, title, defaultText)), method);
}

qint16 Explorer::askWholeNumber(const QString &text, const QString &title, const char *method)
{
    return askNumber(wholeNumberAnswer(askText(text, title)), method);
}

void Explorer::cbxMethods_Click(int index)
{
    if (index < 1 || index >= kMethodCount)
        return; // the heading
    m_site.runAction([this, index] {
        const MethodEntry &entry = kMethodEntries[index];
        if (entry.guard != Guard::None && !cardDataPresent(entry.guard == Guard::MaskedData))
            return;
        const char *method = entry.name;
        QVariantList args; // each answer is converted as soon as its prompt closes
        switch (entry.arguments) {
        case Arguments::ClearBuffer:
            m_site.callMethod(method, args);
            m_site.setResponse(QStringLiteral("Buffer Cleared"));
            return;
        case Arguments::FindElement: {
            const QString title = QStringLiteral("FindElement Method");
            const qint16 track = askLeadingNumber(QStringLiteral("Enter Track Number"), title,
                                                  QStringLiteral("1"), method);
            const QString refChar = askText(QStringLiteral("Enter Reference Character"), title);
            const qint16 displacement = askLeadingNumber(QStringLiteral("Enter Displacement"),
                                                         title, QStringLiteral("0"), method);
            const qint16 digits = askLeadingNumber(QStringLiteral("Enter Number of Digits"), title,
                                                   QStringLiteral("1"), method);
            // The digits go as the decimal text of the number; DirectionBack is left out.
            args = {velorin::makeInteger(track), refChar, velorin::makeInteger(displacement),
                    QString::number(digits)};
            break;
        }
        case Arguments::SettingKey:
            args = {askText(QStringLiteral("Enter Key to Get Saved Setting."),
                            QStringLiteral("GetDefSetting"))};
            break;
        case Arguments::TrackNumber:
            args = {velorin::makeInteger(askLeadingNumber(QStringLiteral("Enter Track Number"),
                                                          QStringLiteral("GetTrack Method"),
                                                          QStringLiteral("1"), method))};
            break;
        case Arguments::KeyAndValue: {
            const QString title = QStringLiteral("SaveDefSetting");
            const QString key = askText(QStringLiteral("Enter Key For This Setting."), title);
            const QString value = askText(QStringLiteral("Enter Value To Save."), title);
            args = {key, value};
            break;
        }
        case Arguments::ScanPorts: {
            const QString title = QStringLiteral("ScanPorts");
            const qint16 startPort =
                askWholeNumber(QStringLiteral("Enter Starting Port."), title, method);
            const qint16 timeOut =
                askWholeNumber(QStringLiteral("Enter Port Timeout (seconds)."), title, method);
            args = {velorin::makeInteger(startPort), velorin::makeInteger(timeOut)};
            break;
        }
        case Arguments::WaitSeconds:
            args = {velorin::makeInteger(askWholeNumber(QStringLiteral("Enter Seconds To Wait."),
                                                        QStringLiteral("Wait"), method))};
            break;
        case Arguments::None: break; // the names and the session's hex string
        }
        // Arguments passed by reference are not read back.
        m_site.setResponse(velorin::toText(m_site.callMethod(method, args)));
    });
}
