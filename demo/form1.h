#pragma once

#include "explorer.h"

#include <velorin/control_site.h>
#include <velorin/property_bag.h>

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class DialogService;

namespace velorin {
class ctlVelorin;
}

// The demo window. It hosts one reader control, ctlVelorin1, as its container and drives it
// only through the control's automation interface, member by member. The window keeps no data
// of its own: every value it shows is read from the control at the moment of the action; the
// caption of btnStartStop is its only state.
//
// Event handlers are named after the widget and the event they serve (btnStartStop_Click). The
// two lists at the top right are the explorer's; the window places them, fills them on load and
// lends the explorer its member access, prompts and response box.
class Form1 : public QWidget, public velorin::ControlSite, private Explorer::Site
{
    Q_OBJECT
public:
    // Creates the control by its class name, then runs the window's load step. Tessaly's class
    // is Velorin.ctlVelorin; with a class that cannot be created the window shows why instead.
    explicit Form1(QWidget *parent = nullptr,
                   const QString &controlClass = QStringLiteral("Velorin.ctlVelorin"));
    ~Form1() override;

    // Null when the control could not be created; controlError() then says why.
    velorin::ctlVelorin *ctlVelorin1() const { return m_ctlVelorin1.get(); }
    QString controlError() const { return m_controlError; }

    // Where the control sits on the window, in twips. It is invisible at run time, so nothing
    // is drawn there.
    QRect controlRectTwips() const { return m_controlRectTwips; }

    // The prompt and message box the window uses (QInputDialog and QMessageBox unless replaced).
    // The window does not own a replacement; nullptr restores the default.
    void setDialogService(DialogService *dialogs);

    // --- velorin::ControlSite: the window as the control's container ---
    bool ambientUserMode() override;
    void propertyChanged(const QString &propertyName) override;
    void raiseEvent(qint32 eventId, const QVariantList &arguments) override;
    QVariant storeRead(const QString &key, const QVariant &defaultValue) override;
    void storeWrite(const QString &key, const QVariant &value,
                    const QVariant &defaultValue) override;
    void setOwnExtent(qint32 heightTwips, qint32 widthTwips) override;

Q_SIGNALS:
    // The control's property-changed notice, passed on for whoever watches the container; the
    // window itself ignores it.
    void controlPropertyChanged(const QString &propertyName);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createWidgets();
    void createControl(const QString &controlClass);
    void Form_Load();
    void Form_Unload();

    void btnStartStop_Click();
    void cmdSend_Click();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void sendSync(const char *method);
    void txtResponse_DblClick();
    void ctlVelorin1_OnDataReceived(const QString &lpstrData);

    // Member access through the automation interface. A failed call throws, and the action
    // that made it ends in runAction with the error shown to the person.
    velorin::ctlVelorin &control() const;
    QVariant getProperty(const char *name) override;
    void putProperty(const char *name, const QVariant &value);
    QVariant callMethod(const char *name, QVariantList &args) override;
    void runAction(const std::function<void()> &action) override;
    void showMessage(const QString &text);
    void setResponse(const QString &text) override;
    DialogService &dialogs() override { return *m_dialogs; }

    int xPixels(int twips) const;
    int yPixels(int twips) const;
    void place(QWidget *widget, int left, int top, int width, int height);

    QLabel *Label1 = nullptr;
    QComboBox *cboPorts = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *txtSettings = nullptr;
    QPushButton *btnStartStop = nullptr;
    Explorer *m_explorer = nullptr; // cbxProp and cbxMethods
    QPlainTextEdit *txtResponse = nullptr;
    QLineEdit *txtSend = nullptr;
    QPushButton *cmdSend = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;

    // The property store the window keeps for its control: the extent and nothing else.
    velorin::MemoryPropertyBag m_bag;
    QRect m_controlRectTwips;
    std::unique_ptr<velorin::ctlVelorin> m_ctlVelorin1;
    QString m_controlError;

    std::unique_ptr<DialogService> m_defaultDialogs;
    DialogService *m_dialogs = nullptr;
};
