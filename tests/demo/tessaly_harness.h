#pragma once

// Drives a real Form1 on the offscreen platform as a person would: clicks, typing, choices in
// the lists, and scripted answers at the window's prompts and message boxes.

#include "dialog_service.h"
#include "form1.h"

#include <velorin/dispatch.h>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "support/qt_printers.h"
#include "support/virtual_reader.h"

namespace tessaly::testing {

// Stands in for the person at the prompts and message boxes, and remembers what was shown.
class ScriptedDialogs : public DialogService
{
public:
    struct Shown
    {
        QString text;
        QString title;
        QString defaultText; // prompts only
    };

    // The answers, front first: a text for OK, std::nullopt for Cancel. When none is left the
    // person presses OK on the default text.
    std::deque<std::optional<QString>> answers;
    QList<Shown> prompts;
    QList<Shown> messages;

    std::optional<QString> prompt(const QString &text, const QString &title,
                                  const QString &defaultText) override
    {
        prompts.append({text, title, defaultText});
        if (answers.empty())
            return defaultText;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void message(const QString &text, const QString &title) override
    {
        messages.append({text, title, QString()});
    }

    // Each prompt shown, as "text | title | default text".
    QStringList promptLines() const
    {
        QStringList lines;
        for (const Shown &p : prompts)
            lines.append(p.text + " | " + p.title + " | " + p.defaultText);
        return lines;
    }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Shown &m : messages)
            texts.append(m.text);
        return texts;
    }
};

// One window shown on the offscreen screen. Its control finds its ports in the user's default
// ports folder (a test's DefaultPortsFolder) and nowhere else: the tests never touch this
// machine's own serial devices.
class TessalyWindow
{
public:
    explicit TessalyWindow(const QString &controlClass = QStringLiteral("Velorin.ctlVelorin"))
    {
        form = std::make_unique<Form1>(nullptr, controlClass);
        form->setDialogService(&dialogs);
        QObject::connect(form.get(), &Form1::controlPropertyChanged,
                         [this](const QString &name) { changes.append(name); });
        form->show();
        form->activateWindow();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(form.get());
    }

    template <typename W>
    W *widget(const char *name) const
    {
        W *found = form->findChild<W *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
    QComboBox *list(const char *name) const { return widget<QComboBox>(name); }
    QPlainTextEdit *responseBox() const { return widget<QPlainTextEdit>("txtResponse"); }
    QString caption() const { return button("btnStartStop")->text(); }

    // The response box's text as the person reads it back.
    QString response() const { return responseBox()->toPlainText(); }

    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }

    void type(const char *lineEditName, const QString &text)
    {
        auto *edit = widget<QLineEdit>(lineEditName);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Opens the list's drop-down, moves to the entry and takes it with Return: the path a person
    // takes, which also works for the entry already shown.
    void choose(const char *listName, int index)
    {
        QComboBox *combo = list(listName);
        QAbstractItemView *view = combo->view();
        view->setCurrentIndex(combo->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
    }

    void choose(const char *listName, const QString &entry)
    {
        const int index = list(listName)->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        choose(listName, index);
    }

    // A property as the explorer shows it, for checks that need the control's view.
    QString shownProperty(const QString &entry)
    {
        choose("cbxProp", entry);
        return response();
    }

    // The control's own answer, through its automation interface like the window.
    velorin::DispatchResult property(const QString &name) const
    {
        return velorin::getProperty(*form->ctlVelorin1(), name);
    }

    // The machine's own serial devices stay out of the window's port list and scans.
    velorin::testing::NoDetectedPorts detection;
    ScriptedDialogs dialogs;
    QStringList changes; // the property-changed notices the window received, in order
    std::unique_ptr<Form1> form;
};

// How the response box shows a text: it is a plain-text document, in which a lone carriage
// return, like a line feed, begins a new line.
inline QString asShown(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace tessaly::testing
