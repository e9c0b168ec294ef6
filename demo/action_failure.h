#pragma once

#include <QString>

// Ends a window action at the point that met the failure; whoever runs the action shows the
// text to the person.
struct ActionFailure
{
    QString text;
};
