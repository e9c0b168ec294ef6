#pragma once

#include <QString>

// The program's name, the title of every message box the window shows.
inline const QString kProgramName = QStringLiteral("Tessaly");

// Ends a window action; runAction shows the text to the person.
struct ActionFailure
{
    QString text;
};
