// Property persistence and saved settings. (placeholder until persistence lands)
#include "ctlVelorin_p.h"

#include <velorin/runtime_error.h>

namespace velorin {

void ctlVelorin::InitProperties()
{
    // Minimal defaults so hosts work until the full request lands.
    d->m_Enabled = m_def_Enabled;
    d->m_DeviceSettings = m_def_DeviceSettings;
    d->m_DevicePort = m_def_DevicePort;
    d->m_RXTimeOut = m_def_RXTimeOut;
    d->m_TermChar = m_def_TermChar;
}
void ctlVelorin::ReadProperties() {     raiseError(InvalidProcedureCall, QStringLiteral("ReadProperties is not available in this build yet")); }
void ctlVelorin::WriteProperties() {     raiseError(InvalidProcedureCall, QStringLiteral("WriteProperties is not available in this build yet")); }
bool ctlVelorin::SaveDefSetting(QString &, QString &) {     raiseError(InvalidProcedureCall, QStringLiteral("SaveDefSetting is not available in this build yet")); }
QString ctlVelorin::GetDefSetting(QString &, const std::optional<QVariant> &) {     raiseError(InvalidProcedureCall, QStringLiteral("GetDefSetting is not available in this build yet")); }

} // namespace velorin
