#include "form1.h"

#include "action_failure.h"
#include "dialog_service.h"

#include <velorin/automation.h>
#include <velorin/class_factory.h>
#include <velorin/ctlVelorin.h>
#include <velorin/dispatch.h>
#include <velorin/runtime_error.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// The program's name, the title of every message box the window shows.
const QString kProgramName = QStringLiteral("Tessaly");
const QString kOpen = QStringLiteral("Open");
const QString kClose = QStringLiteral("Close");
const QString kDefaultSettings = QStringLiteral("9600,N,8,1");

// The control's place on the window and its stored extent (1508 HIMETRIC is 855 twips).
constexpr int kControlLeft = 3840;
constexpr int kControlTop = 2040;
constexpr int kStoredExtentHimetric = 1508;

int himetricToTwips(int himetric) { return qRound(himetric * 1440.0 / 2540.0); }

// The value of a call that succeeded; a failed one ends the action with its number and text.
QVariant outcome(const velorin::DispatchResult &result)
{
    if (result.ok())
        return result.value;
    if (result.number != 0)
        throw ActionFailure{
            QStringLiteral("Error %1: %2").arg(result.number).arg(result.description)};
    throw ActionFailure{QStringLiteral("Error 0x%1: %2")
                            .arg(quint32(result.status), 8, 16, QLatin1Char('0'))
                            .arg(result.description)};
}

} // namespace

Form1::Form1(QWidget *parent, const QString &controlClass)
    : QWidget(parent), m_controlRectTwips(kControlLeft, kControlTop, 855, 855),
      m_defaultDialogs(std::make_unique<QtDialogService>(this)), m_dialogs(m_defaultDialogs.get())
{
    createWidgets();
    // The control comes with the window, before the window's own load step.
    createControl(controlClass);
    Form_Load();
}

Form1::~Form1()
{
    // The control goes first, while the window it may still call back is whole.
    m_ctlVelorin1.reset();
}

void Form1::setDialogService(DialogService *dialogs)
{
    m_dialogs = dialogs ? dialogs : m_defaultDialogs.get();
}

// --- layout ---

// Places are given in twips; 1440 twips make one logical inch of the screen.
int Form1::xPixels(int twips) const { return qRound(twips * logicalDpiX() / 1440.0); }

int Form1::yPixels(int twips) const { return qRound(twips * logicalDpiY() / 1440.0); }

void Form1::place(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(xPixels(left), yPixels(top), xPixels(width), yPixels(height));
}

void Form1::createWidgets()
{
    setWindowTitle(QStringLiteral("Velorin Demo"));
    // Fixed places and sizes: resizing the window moves nothing. The sizes were drawn for an
    // 8-point font of narrow letters: at 96 dpi the usual 8-point sans-serif needs 49 pixels for
    // "Settings:" in its 41-pixel label, Liberation Sans Narrow (Arial Narrow's metrics) 35.
    QFont narrow = font();
    narrow.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow")});
    narrow.setPointSizeF(8);
    setFont(narrow);
    resize(xPixels(8475), yPixels(4815));

    auto named = [](QWidget *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    auto button = [&](const char *name, const QString &caption) {
        auto *b = new QPushButton(caption, this);
        named(b, name);
        b->setAutoDefault(false);
        return b;
    };

    // Label text starts at the top left of its box, as the places assume.
    Label1 = new QLabel(QStringLiteral("Port:"), this);
    named(Label1, "Label1");
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(Label1, 240, 240, 495, 195);

    cboPorts = new QComboBox(this);
    named(cboPorts, "cboPorts");
    cboPorts->setEditable(false);
    cboPorts->setMaxVisibleItems(16);
    place(cboPorts, 900, 120, 2475, 315);

    Label2 = new QLabel(QStringLiteral("Settings:"), this);
    named(Label2, "Label2");
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(Label2, 60, 480, 615, 255);

    txtSettings = new QLineEdit(QStringLiteral("9600,n,8,1"), this);
    named(txtSettings, "txtSettings");
    place(txtSettings, 900, 480, 2475, 315);

    btnStartStop = button("btnStartStop", kOpen);
    place(btnStartStop, 3600, 120, 1035, 735);

    m_explorer = new Explorer(*this, this);
    QComboBox *cbxProp = m_explorer->propertyList();
    QComboBox *cbxMethods = m_explorer->methodList();
    place(cbxProp, 4800, 120, 3435, 315);
    place(cbxMethods, 4800, 480, 3435, 315);

    txtResponse = new QPlainTextEdit(this);
    named(txtResponse, "txtResponse");
    txtResponse->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtResponse->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtResponse->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on in the focus order rather than typing a tab into the box.
    txtResponse->setTabChangesFocus(true);
    txtResponse->viewport()->installEventFilter(this);
    place(txtResponse, 120, 960, 8115, 2955);

    txtSend = new QLineEdit(this);
    named(txtSend, "txtSend");
    place(txtSend, 120, 4140, 4455, 375);

    cmdSend = button("cmdSend", QStringLiteral("SendData"));
    place(cmdSend, 4680, 4080, 1695, 255);
    Command1 = button("Command1", QStringLiteral("SendDataSync"));
    place(Command1, 6480, 4080, 1695, 255);
    Command2 = button("Command2", QStringLiteral("SendDataWlen"));
    place(Command2, 4680, 4440, 1695, 255);
    Command3 = button("Command3", QStringLiteral("SendDataSyncWlen"));
    place(Command3, 6480, 4440, 1695, 255);

    const QList<QWidget *> focusOrder{cmdSend,  txtSettings, cboPorts,  btnStartStop,
                                      txtSend,  txtResponse, Command1,  Command2,
                                      Command3, cbxProp,     cbxMethods};
    for (qsizetype i = 1; i < focusOrder.size(); ++i)
        setTabOrder(focusOrder[i - 1], focusOrder[i]);
    cmdSend->setFocus();

    connect(btnStartStop, &QPushButton::clicked, this, &Form1::btnStartStop_Click);
    connect(cmdSend, &QPushButton::clicked, this, &Form1::cmdSend_Click);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
}

void Form1::createControl(const QString &controlClass)
{
    // The window stores only its control's extent, so every other property takes its default.
    m_bag.write(QStringLiteral("_ExtentX"), kStoredExtentHimetric, QVariant());
    m_bag.write(QStringLiteral("_ExtentY"), kStoredExtentHimetric, QVariant());
    try {
        m_ctlVelorin1 = velorin::createControl(controlClass, this, false);
        m_ctlVelorin1->ReadProperties();
        const int width = himetricToTwips(m_bag.read(QStringLiteral("_ExtentX"), 0).toInt());
        const int height = himetricToTwips(m_bag.read(QStringLiteral("_ExtentY"), 0).toInt());
        m_ctlVelorin1->resize(width, height);
    } catch (const velorin::RuntimeError &error) {
        m_ctlVelorin1.reset();
        m_controlError = QStringLiteral("The reader control %1 could not be created. Error %2: %3")
                             .arg(controlClass)
                             .arg(error.number())
                             .arg(error.description());
    } catch (const std::exception &error) {
        m_ctlVelorin1.reset();
        m_controlError = QStringLiteral("The reader control %1 could not be created: %2")
                             .arg(controlClass, QString::fromLocal8Bit(error.what()));
    }
}

// --- the window as the control's container ---

bool Form1::ambientUserMode()
{
    return true; // the window has no designer: the control always runs
}

void Form1::propertyChanged(const QString &propertyName)
{
    Q_EMIT controlPropertyChanged(propertyName);
}

void Form1::raiseEvent(qint32 eventId, const QVariantList &arguments)
{
    // OnError is not subscribed.
    if (eventId == velorin::OnDataReceivedId)
        ctlVelorin1_OnDataReceived(arguments.value(0).toString());
}

QVariant Form1::storeRead(const QString &key, const QVariant &defaultValue)
{
    return m_bag.read(key, defaultValue);
}

void Form1::storeWrite(const QString &key, const QVariant &value, const QVariant &defaultValue)
{
    m_bag.write(key, value, defaultValue);
}

void Form1::setOwnExtent(qint32 heightTwips, qint32 widthTwips)
{
    m_controlRectTwips.setHeight(heightTwips);
    m_controlRectTwips.setWidth(widthTwips);
}

// --- member access ---

velorin::ctlVelorin &Form1::control() const
{
    if (!m_ctlVelorin1)
        throw ActionFailure{m_controlError};
    return *m_ctlVelorin1;
}

QVariant Form1::getProperty(const char *name)
{
    return outcome(velorin::getProperty(control(), QLatin1String(name)));
}

void Form1::putProperty(const char *name, const QVariant &value)
{
    outcome(velorin::putProperty(control(), QLatin1String(name), value));
}

QVariant Form1::callMethod(const char *name, QVariantList &args)
{
    return outcome(velorin::callMethod(control(), QLatin1String(name), args));
}

void Form1::runAction(const std::function<void()> &action)
{
    // An error ends the action that met it; the person is told and the window goes on.
    QString failure;
    try {
        action();
        return;
    } catch (const ActionFailure &error) {
        failure = error.text;
    } catch (const velorin::RuntimeError &error) {
        failure = QStringLiteral("Error %1: %2").arg(error.number()).arg(error.description());
    } catch (const std::exception &error) {
        failure = QStringLiteral("Error: %1").arg(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        failure = QStringLiteral("Error: an unexpected failure ended the action.");
    }
    showMessage(failure);
}

void Form1::showMessage(const QString &text) { m_dialogs->message(text, kProgramName); }

void Form1::setResponse(const QString &text) { txtResponse->setPlainText(text); }

// --- load and unload ---

void Form1::Form_Load()
{
    // A fixed list: it does not depend on which ports the system has.
    for (int n = 1; n <= 256; ++n)
        cboPorts->addItem(QStringLiteral("COM") + QString::number(n));
    cboPorts->setCurrentIndex(0);
    m_explorer->fillLists();
}

void Form1::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept(); // never refused
}

void Form1::Form_Unload()
{
    // Closed whether or not it was open.
    if (m_ctlVelorin1)
        runAction([this] { putProperty("DeviceOpen", velorin::makeBoolean(false)); });
}

// --- the Open/Close button: the caption decides what a press does ---

void Form1::btnStartStop_Click()
{
    if (btnStartStop->text() == kOpen) {
        // The caption changes first and whatever follows: it tells what the next press does,
        // not whether the port opened.
        btnStartStop->setText(kClose);
        runAction([this] {
            if (velorin::toBoolean(getProperty("DeviceOpen")))
                return;
            putProperty("DevicePort", velorin::makeInteger(qint16(cboPorts->currentIndex() + 1)));
            const QString settings = txtSettings->text();
            putProperty("DeviceSettings", settings.isEmpty() ? kDefaultSettings : settings);
            putProperty("RXTimeOut", velorin::makeLong(500));
            putProperty("DeviceOpen", velorin::makeBoolean(true));
        });
        return;
    }
    bool closed = false;
    runAction([this, &closed] {
        if (velorin::toBoolean(getProperty("DeviceOpen")))
            putProperty("DeviceOpen", velorin::makeBoolean(false));
        closed = true;
    });
    // When closing failed the caption stays, so the next press tries again.
    if (closed)
        btnStartStop->setText(kOpen);
}

// --- the send buttons: the text goes as typed; framing is the control's business ---

void Form1::cmdSend_Click()
{
    runAction([this] {
        QVariantList args{txtSend->text()};
        callMethod("SendData", args); // the reply comes through OnDataReceived
    });
}

void Form1::Command1_Click() { sendSync("SendDataSync"); }

void Form1::Command2_Click()
{
    runAction([this] {
        QVariantList args{txtSend->text()};
        const QVariant sent = callMethod("SendDataWlen", args);
        showMessage(velorin::toText(sent));
    });
}

void Form1::Command3_Click() { sendSync("SendDataSyncWlen"); }

void Form1::sendSync(const char *method)
{
    runAction([this, method] {
        // A fresh empty reply each time: a send that leaves it unset empties the box.
        QVariantList args{txtSend->text(), QVariant()};
        callMethod(method, args);
        setResponse(velorin::toText(args.value(1)));
    });
}

// --- what the reader sends ---

void Form1::ctlVelorin1_OnDataReceived(const QString &)
{
    // The box shows the message as the control holds it now, not the event's copy.
    runAction([this] { setResponse(velorin::toText(getProperty("CardData"))); });
}

void Form1::txtResponse_DblClick() { txtResponse->clear(); }

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == txtResponse->viewport() && event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        txtResponse_DblClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
