#pragma once

#include <QString>

#include <optional>

class QWidget;

// The two modal services the window asks of the windowing toolkit: an input prompt and a
// message box with only an OK button. Both return when the person has closed the dialog.
// Tests put a scripted service in their place.
class DialogService
{
public:
    virtual ~DialogService();

    // An input prompt with one text field pre-filled with defaultText, OK and Cancel.
    // The text of the field for OK; nothing for Cancel.
    virtual std::optional<QString> prompt(const QString &text, const QString &title,
                                          const QString &defaultText) = 0;

    // A message box with only an OK button.
    virtual void message(const QString &text, const QString &title) = 0;
};

// QInputDialog and QMessageBox, modal to the given window.
class QtDialogService final : public DialogService
{
public:
    explicit QtDialogService(QWidget *parent) : m_parent(parent) { }

    std::optional<QString> prompt(const QString &text, const QString &title,
                                  const QString &defaultText) override;
    void message(const QString &text, const QString &title) override;

private:
    QWidget *m_parent;
};
