#pragma once

#include <QFile>
#include <QString>

namespace velorin::testing {

// A shipped sample of the virtual reader as it sends it, terminator included; empty when the
// sample cannot be read (the test then fails on what it compares).
inline QString sample(const QString &name)
{
    QFile file(QStringLiteral(VELORIN_SOURCE_DIR "/tools/sim/samples/") + name
               + QStringLiteral(".txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).trimmed() + u'\r';
}

} // namespace velorin::testing
