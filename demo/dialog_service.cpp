/*
 * Each call builds a fresh dialog on the stack under m_parent and blocks in exec(), whose nested
 * event loop keeps handling events meanwhile.
 */
#include "dialog_service.h"

#include <QInputDialog>
#include <QMessageBox>

DialogService::~DialogService() = default;

std::optional<QString> QtDialogService::prompt(const QString &text, const QString &title,
                                               const QString &defaultText)
{
    QInputDialog dialog(m_parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(text);
    dialog.setWindowTitle(title);
    dialog.setTextValue(defaultText);
    // Escape ends here too, while OK on an empty field still returns a value.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

void QtDialogService::message(const QString &text, const QString &title)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, m_parent);
    box.exec();
}
