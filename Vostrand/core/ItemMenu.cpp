/*
 * Builds the context menu for one item, binding each action to the item's path or name and to the
 * shared services. Collector membership is read while the menu is built, to offer either adding or
 * removing; the actions themselves run later, when chosen.
 */
#include "Vostrand/core/ItemMenu.h"

#include "Vostrand/core/Clipboard.h"
#include "Vostrand/core/CollectorItems.h"
#include "Vostrand/core/FileManagerReveal.h"
#include "Vostrand/core/PreviewPresenter.h"

namespace vostrand {

ItemMenu::ItemMenu(Services services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
    // Passes on every failure of the shared reveal service, including one that did not start from
    // this menu.
    connect(&m_services.reveal, &FileManagerReveal::revealFailed, this, &ItemMenu::notice);
}

std::vector<CanvasMenuEntry> ItemMenu::entries(const QByteArray& path, const QString& name,
                                               std::function<void()> zoomInto) const
{
    // Copies the references, not the services: the entries can outlive this object, but the
    // services must outlive the entries.
    const Services s = m_services;
    std::vector<CanvasMenuEntry> menu;
    menu.push_back(CanvasMenuEntry::item(kPreview, [s, path] { s.preview.present(path); }));
    menu.push_back(CanvasMenuEntry::item(kShowInFileManager, [s, path] { s.reveal.reveal(path); }));
    menu.push_back(CanvasMenuEntry::separator());
    if (s.collector.contains(path)) {
        menu.push_back(CanvasMenuEntry::item(kRemoveFromCollector, [s, path] { s.collector.remove(path); }));
    } else {
        menu.push_back(CanvasMenuEntry::item(kAddToCollector, [s, path] {
            s.collector.add(path, CollectorItems::kSourceContextMenu);
        }));
    }
    if (zoomInto)
        menu.push_back(CanvasMenuEntry::item(kZoomIntoFolder, std::move(zoomInto)));
    menu.push_back(CanvasMenuEntry::separator());
    menu.push_back(CanvasMenuEntry::item(kCopyPath, [s, path] { s.clipboard.copyPath(path); }));
    menu.push_back(CanvasMenuEntry::item(kCopyName, [s, name] { s.clipboard.copyText(name); }));
    return menu;
}

} // namespace vostrand
