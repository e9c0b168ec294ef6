// Receive path. (placeholder until the serial link lands)
#include "ctlVelorin_p.h"

namespace velorin {

void ctlVelorinPrivate::onSerialActivity() { }
void ctlVelorinPrivate::deliverMessage(const QString &) { }

} // namespace velorin
