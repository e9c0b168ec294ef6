/*
 * Connects the library's termination signals to one handler and sets the forced exit status.
 */
#include "interrupts.h"

#include "exit_status.h"

namespace velorin::cli {

Interrupts::Interrupts(const std::function<void(int)> &handler)
{
    m_signals.setForcedExitStatus(ExitInterrupted);
    QObject::connect(&m_signals, &TerminationSignals::received, &m_signals, handler);
}

} // namespace velorin::cli
