#include "form1.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaly"));
    Form1 window;
    // Without its control the window could do nothing; say why instead of showing it.
    if (!window.ctlVelorin1()) {
        QMessageBox::critical(nullptr, QStringLiteral("Tessaly"), window.controlError());
        return 1;
    }
    window.show();
    return app.exec();
}
