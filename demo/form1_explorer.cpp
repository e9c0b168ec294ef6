// The property and method explorer: the two lists at the top right of the window. Whatever a
// choice produces replaces the whole text of the response box.
#include "form1.h"

#include "answer_conversion.h"
#include "dialog_service.h"
#include "form1_p.h"

#include <velorin/automation.h>

#include <QComboBox>

#include <iterator>

namespace {

// cbxProp: a heading, then the readable properties; an entry reads the property it names.
constexpr const char *kPropertyEntries[] = {
    "Properties",     "CardData",           "CardDataMasked", "CommandOutput",
    "DeviceOpen",     "DevicePort",         "DeviceSerialNum", "DeviceSettings",
    "DUKPTKSN",       "FSignData",          "FSignLen",       "FSignStatus",
    "RXTimeOut",      "SessionID",          "TermChar",       "Track1Length",
    "Track1LengthMasked", "Track2Length",   "Track2LengthMasked", "Track3Length",
    "Track3LengthMasked",
};
constexpr int kPropertyCount = int(std::size(kPropertyEntries));

// cbxMethods: a heading, then the query methods that have no button of their own. An entry
// that works on the card first checks that the card data it needs is there.
enum class Guard { None, CardData, MaskedData };

struct MethodEntry
{
    const char *name; // the entry's text and the method it calls
    Guard guard;
};

constexpr MethodEntry kMethodEntries[] = {
    {"Methods", Guard::None},
    {"ClearBuffer", Guard::None},
    {"FindElement", Guard::CardData},
    {"FindElementMasked", Guard::MaskedData},
    {"GetDefSetting", Guard::None},
    {"GetFName", Guard::CardData},
    {"GetFNameMasked", Guard::MaskedData},
    {"GetLName", Guard::CardData},
    {"GetLNameMasked", Guard::MaskedData},
    {"GetTrack", Guard::CardData},
    {"GetTrackMasked", Guard::MaskedData},
    {"SaveDefSetting", Guard::None},
    {"ScanPorts", Guard::None},
    {"SessionIDHexString", Guard::CardData},
    {"Wait", Guard::None},
};
constexpr int kMethodCount = int(std::size(kMethodEntries));

// The indexes of the entries that ask for arguments or show something of their own; the action
// goes by index, not by the entry's text.
enum MethodIndex {
    ClearBufferEntry = 1,
    FindElementEntry = 2,
    FindElementMaskedEntry = 3,
    GetDefSettingEntry = 4,
    GetTrackEntry = 9,
    GetTrackMaskedEntry = 10,
    SaveDefSettingEntry = 11,
    ScanPortsEntry = 12,
    WaitEntry = 14,
};

const QString kNoCardData = QStringLiteral("No Card Data, Swipe Card First.");
const QString kNoMaskedData = QStringLiteral("No Masked Card Data, Swipe Card First.");

} // namespace

void Form1::fillExplorerLists()
{
    for (const char *entry : kPropertyEntries)
        cbxProp->addItem(QLatin1String(entry));
    cbxProp->setCurrentIndex(0);
    for (const MethodEntry &entry : kMethodEntries)
        cbxMethods->addItem(QLatin1String(entry.name));
    cbxMethods->setCurrentIndex(0);
}

void Form1::cbxProp_Click(int index)
{
    if (index < 1 || index >= kPropertyCount)
        return; // the heading
    runAction([this, index] {
        setResponse(velorin::toText(getProperty(kPropertyEntries[index])));
    });
}

bool Form1::cardDataPresent(bool masked)
{
    if (!velorin::toText(getProperty(masked ? "CardDataMasked" : "CardData")).isEmpty())
        return true;
    setResponse(masked ? kNoMaskedData : kNoCardData);
    return false;
}

QString Form1::askText(const QString &text, const QString &title, const QString &defaultText)
{
    // Cancel and an empty OK are one and the same answer.
    return m_dialogs->prompt(text, title, defaultText).value_or(QString());
}

qint16 Form1::askLeadingNumber(const QString &text, const QString &title,
                               const QString &defaultText, const char *method)
{
    const NumberAnswer answer = leadingNumberAnswer(askText(text, title, defaultText));
    if (!answer.ok())
        throw ActionFailure{answer.problem + QStringLiteral(" %1 was not called.").arg(QLatin1String(method))};
    return answer.value;
}

qint16 Form1::askWholeNumber(const QString &text, const QString &title, const char *method)
{
    const NumberAnswer answer = wholeNumberAnswer(askText(text, title));
    if (!answer.ok())
        throw ActionFailure{answer.problem + QStringLiteral(" %1 was not called.").arg(QLatin1String(method))};
    return answer.value;
}

void Form1::cbxMethods_Click(int index)
{
    if (index < 1 || index >= kMethodCount)
        return; // the heading
    runAction([this, index] {
        const MethodEntry &entry = kMethodEntries[index];
        if (entry.guard != Guard::None && !cardDataPresent(entry.guard == Guard::MaskedData))
            return;
        const char *method = entry.name;
        QVariantList args; // each answer is converted as soon as its prompt closes
        switch (index) {
        case ClearBufferEntry:
            callMethod(method, args);
            setResponse(QStringLiteral("Buffer Cleared"));
            return;
        case FindElementEntry:
        case FindElementMaskedEntry: {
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
        case GetDefSettingEntry:
            // strDefault is left out.
            args = {askText(QStringLiteral("Enter Key to Get Saved Setting."),
                            QStringLiteral("GetDefSetting"))};
            break;
        case GetTrackEntry:
        case GetTrackMaskedEntry:
            args = {velorin::makeInteger(askLeadingNumber(QStringLiteral("Enter Track Number"),
                                                          QStringLiteral("GetTrack Method"),
                                                          QStringLiteral("1"), method))};
            break;
        case SaveDefSettingEntry: {
            const QString title = QStringLiteral("SaveDefSetting");
            const QString key = askText(QStringLiteral("Enter Key For This Setting."), title);
            const QString value = askText(QStringLiteral("Enter Value To Save."), title);
            args = {key, value};
            break;
        }
        case ScanPortsEntry: {
            const QString title = QStringLiteral("ScanPorts");
            const qint16 startPort =
                askWholeNumber(QStringLiteral("Enter Starting Port."), title, method);
            const qint16 timeOut =
                askWholeNumber(QStringLiteral("Enter Port Timeout (seconds)."), title, method);
            args = {velorin::makeInteger(startPort), velorin::makeInteger(timeOut)};
            break;
        }
        case WaitEntry:
            args = {velorin::makeInteger(askWholeNumber(QStringLiteral("Enter Seconds To Wait."),
                                                        QStringLiteral("Wait"), method))};
            break;
        default:
            break; // the names and the session's hex string take no arguments
        }
        // Arguments passed by reference are not read back.
        setResponse(velorin::toText(callMethod(method, args)));
    });
}
