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
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "support/qt_printers.h"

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

// velorin-sim on a pty, named COM n in a ports folder. It answers every command with "OK\r";
// rx() lists the commands it received, in its escaped form ("000103\r" reads 000103\r).
class VirtualReader
{
public:
    VirtualReader(const QString &portsFolder, int com)
    {
        m_process.setProgram(QStringLiteral(VELORIN_BIN_DIR "/velorin-sim"));
        m_process.setArguments({QStringLiteral("--ports-dir"), portsFolder, QStringLiteral("--com"),
                                QString::number(com)});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.start();
        m_started = m_process.waitForStarted(10000)
                    && QTest::qWaitFor([&] { return m_lines.contains(QStringLiteral("port COM%1").arg(com)); }, 10000);
    }
    ~VirtualReader()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(5000))
                m_process.kill();
        }
    }

    bool started() const { return m_started; }

    // One control line ("swipe", "swipe amex", "send A|B\r", "silent"); true once it is done.
    bool tell(const QString &line)
    {
        const qsizetype before = m_lines.size();
        m_process.write(line.toUtf8() + '\n');
        qsizetype answer = -1;
        [[maybe_unused]] const bool answered = QTest::qWaitFor(
            [&] {
                for (qsizetype i = before; i < m_lines.size() && answer < 0; ++i)
                    if (m_lines[i] == QLatin1String("ok") || m_lines[i].startsWith(QLatin1String("error")))
                        answer = i;
                return answer >= 0;
            },
            10000);
        EXPECT_GE(answer, 0) << "velorin-sim did not answer " << line.toStdString();
        return answer >= 0 && m_lines[answer] == QLatin1String("ok");
    }

    QStringList rx() const
    {
        QStringList commands;
        for (const QString &line : m_lines)
            if (line.startsWith(QLatin1String("rx ")))
                commands.append(line.mid(3));
        return commands;
    }

private:
    void readLines()
    {
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine()).chopped(1));
    }

    QProcess m_process;
    QStringList m_lines;
    bool m_started = false;
};

// One window with its own ports folder, shown on the offscreen screen.
class TessalyWindow
{
public:
    // portsFolder: where "COM" n names resolve; the window's control reads it when created.
    explicit TessalyWindow(const QString &portsFolder)
    {
        qputenv("VELORIN_PORTS_DIR", portsFolder.toLocal8Bit());
        form = std::make_unique<Form1>();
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
