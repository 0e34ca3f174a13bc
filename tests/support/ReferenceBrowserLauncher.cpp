#include "support/ReferenceBrowserLauncher.h"

namespace testsupport {

void ReferenceBrowserLauncher::open(const QUrl& url, Finished finished)
{
    m_opened.append(url);
    if (m_available) {
        m_browser.open(url, m_decision, [this](const ReferenceBrowser::Outcome& outcome) {
            m_outcomes.append(outcome);
            if (!outcome.location.isEmpty() && m_onLocation)
                m_onLocation(outcome.location);
        });
    }
    if (finished)
        finished(m_available);
}

} // namespace testsupport
