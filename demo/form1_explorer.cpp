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

// cbxMethods: a heading, then the query methods that have no button of their own.
constexpr const char *kMethodEntries[] = {
    "Methods",        "ClearBuffer",    "FindElement",  "FindElementMasked", "GetDefSetting",
    "GetFName",       "GetFNameMasked", "GetLName",     "GetLNameMasked",    "GetTrack",
    "GetTrackMasked", "SaveDefSetting", "ScanPorts",    "SessionIDHexString", "Wait",
};
constexpr int kMethodCount = int(std::size(kMethodEntries));

// The indexes of cbxMethods; the action goes by index, not by the entry's text.
enum MethodEntry {
    ClearBufferEntry = 1,
    FindElementEntry,
    FindElementMaskedEntry,
    GetDefSettingEntry,
    GetFNameEntry,
    GetFNameMaskedEntry,
    GetLNameEntry,
    GetLNameMaskedEntry,
    GetTrackEntry,
    GetTrackMaskedEntry,
    SaveDefSettingEntry,
    ScanPortsEntry,
    SessionIDHexStringEntry,
    WaitEntry,
};

const QString kNoCardData = QStringLiteral("No Card Data, Swipe Card First.");
const QString kNoMaskedData = QStringLiteral("No Masked Card Data, Swipe Card First.");

} // namespace

void Form1::fillExplorerLists()
{
    for (const char *entry : kPropertyEntries)
        cbxProp->addItem(QLatin1String(entry));
    cbxProp->setCurrentIndex(0);
    for (const char *entry : kMethodEntries)
        cbxMethods->addItem(QLatin1String(entry));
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

bool Form1::guardPasses(const char *guardProperty, const QString &message)
{
    if (!velorin::toText(getProperty(guardProperty)).isEmpty())
        return true;
    setResponse(message);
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
        const char *method = kMethodEntries[index];
        QVariantList args;
        switch (MethodEntry(index)) {
        case ClearBufferEntry:
            callMethod(method, args);
            setResponse(QStringLiteral("Buffer Cleared"));
            return;

        case FindElementEntry:
        case FindElementMaskedEntry: {
            const bool masked = index == FindElementMaskedEntry;
            if (!guardPasses(masked ? "CardDataMasked" : "CardData",
                             masked ? kNoMaskedData : kNoCardData))
                return;
            const QString title = QStringLiteral("FindElement Method");
            const qint16 track =
                askLeadingNumber(QStringLiteral("Enter Track Number"), title, QStringLiteral("1"), method);
            const QString refChar = askText(QStringLiteral("Enter Reference Character"), title);
            const qint16 displacement =
                askLeadingNumber(QStringLiteral("Enter Displacement"), title, QStringLiteral("0"), method);
            const qint16 digits = askLeadingNumber(QStringLiteral("Enter Number of Digits"), title,
                                                   QStringLiteral("1"), method);
            // DirectionBack is left out.
            args = {velorin::makeInteger(track), refChar, velorin::makeInteger(displacement),
                    QString::number(digits)};
            setResponse(velorin::toText(callMethod(method, args)));
            return;
        }

        case GetDefSettingEntry: {
            // strDefault is left out.
            args = {askText(QStringLiteral("Enter Key to Get Saved Setting."), QStringLiteral("GetDefSetting"))};
            setResponse(velorin::toText(callMethod(method, args)));
            return;
        }

        case GetFNameEntry:
        case GetLNameEntry:
        case SessionIDHexStringEntry:
            if (!guardPasses("CardData", kNoCardData))
                return;
            setResponse(velorin::toText(callMethod(method, args)));
            return;

        case GetFNameMaskedEntry:
        case GetLNameMaskedEntry:
            if (!guardPasses("CardDataMasked", kNoMaskedData))
                return;
            setResponse(velorin::toText(callMethod(method, args)));
            return;

        case GetTrackEntry:
        case GetTrackMaskedEntry: {
            const bool masked = index == GetTrackMaskedEntry;
            if (!guardPasses(masked ? "CardDataMasked" : "CardData",
                             masked ? kNoMaskedData : kNoCardData))
                return;
            args = {velorin::makeInteger(askLeadingNumber(QStringLiteral("Enter Track Number"),
                                                          QStringLiteral("GetTrack Method"),
                                                          QStringLiteral("1"), method))};
            setResponse(velorin::toText(callMethod(method, args)));
            return;
        }

        case SaveDefSettingEntry: {
            const QString title = QStringLiteral("SaveDefSetting");
            const QString key = askText(QStringLiteral("Enter Key For This Setting."), title);
            const QString value = askText(QStringLiteral("Enter Value To Save."), title);
            args = {key, value};
            setResponse(velorin::toText(callMethod(method, args)));
            return;
        }

        case ScanPortsEntry: {
            const QString title = QStringLiteral("ScanPorts");
            const qint16 startPort = askWholeNumber(QStringLiteral("Enter Starting Port."), title, method);
            const qint16 timeOut =
                askWholeNumber(QStringLiteral("Enter Port Timeout (seconds)."), title, method);
            args = {velorin::makeInteger(startPort), velorin::makeInteger(timeOut)};
            setResponse(velorin::toText(callMethod(method, args)));
            return;
        }

        case WaitEntry: {
            args = {velorin::makeInteger(
                askWholeNumber(QStringLiteral("Enter Seconds To Wait."), QStringLiteral("Wait"), method))};
            setResponse(velorin::toText(callMethod(method, args)));
            return;
        }
        }
    });
}
