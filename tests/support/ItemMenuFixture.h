#pragma once

#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/Clipboard.h"
#include "Vostrand/core/CollectorItems.h"
#include "Vostrand/core/FileManagerReveal.h"
#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/core/UrlOpener.h"
#include "support/EventRecorder.h"
#include "support/TempTree.h"

#include <QDBusConnection>
#include <QList>
#include <QUrl>

namespace testsupport {

// The services behind the item menu of the maps and the table, for tests: settings in a throw-away file, a reveal
// that never reaches a bus (its fallback URLs are recorded), the application clipboard and a presenter of its own.
// Only for executables that link the core.
struct ItemMenuFixture {
    struct RecordingOpener final : vostrand::UrlOpener {
        bool openUrl(const QUrl& url) override
        {
            opened.append(url);
            return true;
        }
        QList<QUrl> opened;
    };

    TempTree settingsFolder;
    vostrand::AppSettings settings {QString::fromStdString(settingsFolder.path("settings.json"))};
    EventRecorder events;
    vostrand::CollectorItems collector {settings, events.tracker()};
    RecordingOpener opener;
    vostrand::FileManagerReveal reveal {opener, QDBusConnection(QStringLiteral("no-bus"))};
    vostrand::Clipboard clipboard;
    vostrand::PreviewPresenter preview;
    vostrand::ItemMenu menu {{preview, reveal, collector, clipboard}};
};

} // namespace testsupport
