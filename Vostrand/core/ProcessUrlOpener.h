#pragma once

#include "Vostrand/core/UrlOpener.h"

#include <QString>

#include <functional>

namespace vostrand {

// Opens URLs with the desktop's opener program (xdg-open), run as a child and watched to its end: an opener that
// exits non-zero or crashes has failed, as one that cannot be started has. The program's output goes to ours, as it
// would from a detached start. With no program, Qt's desktop services are asked, which can only say whether
// something started.
//
// A child still running when the application object goes is killed with it (in xdg-open's generic mode it waits for
// the browser it started, which carries on).
//
// GUI thread only.
class ProcessUrlOpener final : public UrlOpener {
public:
    // `program`: the opener's path; empty for Qt's desktop services.
    explicit ProcessUrlOpener(QString program);

    bool openUrl(const QUrl& url) override;
    void openOrReport(const QUrl& url, Failed failed) override;

    // `finished(opened)` runs once on the GUI thread when the opener has ended or could not start.
    void open(const QUrl& url, std::function<void(bool opened)> finished);

private:
    QString m_program;
};

} // namespace vostrand
