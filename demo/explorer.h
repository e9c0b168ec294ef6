#pragma once

#include "answer_conversion.h"

#include <QObject>
#include <QVariant>
#include <QVariantList>

#include <functional>

class QComboBox;
class QEvent;
class QWidget;
class DialogService;

// The property and method explorer: the two lists at the top right of the demo window.
// cbxProp reads the property an entry names; cbxMethods asks for a method's arguments, calls it
// and shows the outcome. Whatever a choice produces replaces the whole text of the window's
// response box. The explorer keeps no state of its own: every value comes from the control at
// the moment of the choice, through the window that holds the explorer.
class Explorer : public QObject
{
    Q_OBJECT
public:
    // What the explorer asks of the window that holds it. A read or a call that fails throws
    // (an ActionFailure or the control's error); runAction ends the action that threw and tells
    // the person why.
    class Site
    {
    public:
        virtual QVariant getProperty(const char *name) = 0;
        virtual QVariant callMethod(const char *name, QVariantList &args) = 0;
        virtual DialogService &dialogs() = 0;
        virtual void setResponse(const QString &text) = 0;
        virtual void runAction(const std::function<void()> &action) = 0;

    protected:
        ~Site() = default;
    };

    // Makes the two lists, empty, as children of window, which places them and orders their
    // focus among its own widgets. The site outlives the explorer.
    Explorer(Site &site, QWidget *window);

    QComboBox *propertyList() const { return cbxProp; }
    QComboBox *methodList() const { return cbxMethods; }

    // Fills both lists and shows their headings; the window does it as it loads.
    void fillLists();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void cbxProp_Click(int index);
    void cbxMethods_Click(int index);
    // Whether the card data (or the masked card data) an entry works on is there; when it is
    // not, the response box asks for a swipe.
    bool cardDataPresent(bool masked);
    // The answers to a prompt: as typed (Cancel gives empty text), or converted to a number. A
    // number that cannot be had ends the action with a message naming the method not called.
    QString askText(const QString &text, const QString &title,
                    const QString &defaultText = QString());
    qint16 askLeadingNumber(const QString &text, const QString &title, const QString &defaultText,
                            const char *method);
    qint16 askWholeNumber(const QString &text, const QString &title, const char *method);
    // The number an answer gave, or the failure that says why method was not called.
    static qint16 askNumber(const NumberAnswer &answer, const char *method);

    Site &m_site;
    QComboBox *cbxProp = nullptr;
    QComboBox *cbxMethods = nullptr;
};
