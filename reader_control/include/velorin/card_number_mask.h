#pragma once

#include <velorin/velorin_global.h>

#include <QString>
#include <QStringView>

namespace velorin {

// The text with every clear card number in it masked (first and last four digits kept).
VELORIN_EXPORT QString maskCardNumbers(QStringView text);

} // namespace velorin
