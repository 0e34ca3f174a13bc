/*
 * Holds the log threshold and the moment verbose began. No timer runs: the window closes when
 * isEnabled() or checkExpiry() calls expireLocked(). minLevel() returns the level as last stored,
 * so run checkExpiry() first where the limit matters.
 */
#include "Vostrand/diagnostics/DiagnosticVerboseWindow.h"

namespace vostrand {

DiagnosticVerboseWindow::DiagnosticVerboseWindow(const platform::Clock& clock)
    : m_clock(clock)
{
}

void DiagnosticVerboseWindow::setEnabled(bool on)
{
    const auto now = m_clock.now();
    std::lock_guard guard(m_lock);
    m_minLevel = on ? LogLevel::debug : LogLevel::info;
    m_enabledAt = on ? std::optional(now) : std::nullopt;
}

bool DiagnosticVerboseWindow::isEnabled()
{
    std::lock_guard guard(m_lock);
    expireLocked();
    return m_minLevel == LogLevel::debug;
}

void DiagnosticVerboseWindow::checkExpiry()
{
    std::lock_guard guard(m_lock);
    expireLocked();
}

LogLevel DiagnosticVerboseWindow::minLevel() const
{
    std::lock_guard guard(m_lock);
    return m_minLevel;
}

// The caller must hold m_lock. Exactly 86400 seconds still counts as verbose.
void DiagnosticVerboseWindow::expireLocked()
{
    if (m_enabledAt && m_clock.now() - *m_enabledAt > maxDuration) {
        m_minLevel = LogLevel::info;
        m_enabledAt.reset();
    }
}

} // namespace vostrand
