#include <velorin/control_site.h>

namespace velorin {

ControlSite::~ControlSite() = default;

bool ControlSite::ambientUserMode() { return true; }

void ControlSite::propertyChanged(const QString &) { }

QVariant ControlSite::storeRead(const QString &, const QVariant &defaultValue)
{
    return defaultValue;
}

void ControlSite::storeWrite(const QString &, const QVariant &, const QVariant &) { }

void ControlSite::setOwnExtent(qint32, qint32) { }

} // namespace velorin
