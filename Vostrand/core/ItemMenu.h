#pragma once

#include "Vostrand/core/CanvasMenuEntry.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace vostrand {

class Clipboard;
class CollectorItems;
class FileManagerReveal;
class PreviewPresenter;

// The context menu every view shows for one file or folder (both disk maps, the largest-items table):
// "Preview", "Show in File Manager", separator, "Add to Collector" or "Remove from Collector", the view's own
// "Zoom Into Folder" when it offers one, separator, "Copy Path", "Copy Name".
//
// Entries capture the item when built; "Add to Collector" checks membership again when chosen. GUI thread only.
class ItemMenu : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the item menu")

public:
    static constexpr QLatin1String kPreview {"Preview"};
    static constexpr QLatin1String kShowInFileManager {"Show in File Manager"};
    static constexpr QLatin1String kAddToCollector {"Add to Collector"};
    static constexpr QLatin1String kRemoveFromCollector {"Remove from Collector"};
    static constexpr QLatin1String kZoomIntoFolder {"Zoom Into Folder"};
    static constexpr QLatin1String kCopyPath {"Copy Path"};
    static constexpr QLatin1String kCopyName {"Copy Name"};

    struct Services {
        PreviewPresenter& preview;
        FileManagerReveal& reveal;
        CollectorItems& collector;
        Clipboard& clipboard;
    };

    explicit ItemMenu(Services services, QObject* parent = nullptr);

    // `path`: the item's path bytes; `name`: its name as shown; `zoomInto`: the view's drill-in action, or empty
    // for no such entry.
    std::vector<CanvasMenuEntry> entries(const QByteArray& path, const QString& name,
                                         std::function<void()> zoomInto = {}) const;

    const Services& services() const { return m_services; }

signals:
    // Something the user asked for from the menu could not be done (no file manager could show an item).
    void notice(const QString& message);

private:
    Services m_services;
};

} // namespace vostrand
