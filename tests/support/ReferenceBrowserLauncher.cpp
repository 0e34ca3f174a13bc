#include "support/ReferenceBrowserLauncher.h"

namespace testsupport {

bool ReferenceBrowserLauncher::open(const QUrl& url)
{
    m_opened.append(url);
    if (!m_available)
        return false;
    m_browser.open(url, m_decision, [this](const ReferenceBrowser::Outcome& outcome) {
        m_outcomes.append(outcome);
        if (!outcome.location.isEmpty() && m_onLocation)
            m_onLocation(outcome.location);
    });
    return true;
}

} // namespace testsupport
