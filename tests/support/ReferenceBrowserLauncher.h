#pragma once

#include "TolvaneAccount/session/BrowserLauncher.h"
#include "support/ReferenceBrowser.h"

#include <QList>
#include <QUrl>

#include <functional>

namespace testsupport {

// A BrowserLauncher for sign-in tests: opens the authorization URL in a ReferenceBrowser against vostrand-identity,
// which answers later like a real browser and presses the chosen button; the redirect's Location (a vostrand: URL)
// is then handed to `onLocation`, as the desktop would hand it to the app. Refuses to open when told the browser is
// missing. Lives on the test's thread.
class ReferenceBrowserLauncher final : public tolvane::BrowserLauncher {
public:
    using LocationHandler = std::function<void(const QUrl& location)>;

    explicit ReferenceBrowserLauncher(ReferenceBrowser::Decision decision = ReferenceBrowser::Decision::Approve,
                                      LocationHandler onLocation = {})
        : m_decision(decision)
        , m_onLocation(std::move(onLocation))
    {
    }

    void setDecision(ReferenceBrowser::Decision decision) { m_decision = decision; }
    void setLocationHandler(LocationHandler handler) { m_onLocation = std::move(handler); }
    void setAvailable(bool available) { m_available = available; }

    // Answers at once: opened unless told the browser is missing.
    void open(const QUrl& url, Finished finished) override;

    const QList<QUrl>& opened() const { return m_opened; }
    // Outcomes of the pages the browser finished, in order (failure text set when no Location came back).
    const QList<ReferenceBrowser::Outcome>& outcomes() const { return m_outcomes; }

private:
    ReferenceBrowser m_browser;
    ReferenceBrowser::Decision m_decision;
    LocationHandler m_onLocation;
    bool m_available = true;
    QList<QUrl> m_opened;
    QList<ReferenceBrowser::Outcome> m_outcomes;
};

} // namespace testsupport
