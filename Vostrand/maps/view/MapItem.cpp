/*
 * Shows a map as a picture painted off the GUI thread and displayed as a scene graph texture. A
 * changed input goes through repaint(), which counts the change and queues startRender(); that
 * paints an image through the render runner, finishRender() stores it, and updatePaintNode()
 * uploads it. One render runs at a time, and a change made meanwhile is picked up when it
 * finishes. Two counters decide what a finished picture is worth: m_generation moves with every
 * repaint, m_layoutEpoch only when pictures of the earlier layout must no longer be shown.
 */
#include "Vostrand/maps/view/MapItem.h"

#include "Vostrand/core/ThemeColor.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>

namespace vostrand {

namespace {

// The picture's place in the scene graph; owns the texture the image node shows.
class PictureNode final : public QSGNode {
public:
    // Appended as a child node, so it is deleted along with this node.
    QSGImageNode* image = nullptr;
    std::unique_ptr<QSGTexture> texture;
};

} // namespace

MapItem::MapItem(QQuickItem* parent)
    : QQuickItem(parent)
    , m_runner(threadPoolTaskRunner())
    , m_renderRunner(renderTaskRunner())
    , m_accent(ThemeColor::vostrandCyan().resolved(false))
{
    setFlag(ItemHasContents, true);
}

// A null runner restores the default one.
void MapItem::setTaskRunner(std::shared_ptr<TaskRunner> runner)
{
    m_runner = runner ? std::move(runner) : threadPoolTaskRunner();
}

void MapItem::setRenderRunner(std::shared_ptr<TaskRunner> runner)
{
    m_renderRunner = runner ? std::move(runner) : renderTaskRunner();
}

void MapItem::setSelectedNode(const NodeRef& node)
{
    if (node == m_selected)
        return;
    m_selected = node;
    emit selectedNodeChanged();
    // Runs before repaint(), so whatever it changes is covered by the new generation.
    selectionDidChange();
    repaint();
}

void MapItem::setHoveredNode(const NodeRef& node)
{
    if (node == m_hovered)
        return;
    m_hovered = node;
    emit hoveredNodeChanged();
    repaint();
}

void MapItem::setFilterText(const QString& text)
{
    if (text == m_filter)
        return;
    m_filter = text;
    emit filterTextChanged();
    repaint();
}

void MapItem::setColorMode(ColorMode mode)
{
    if (mode == m_colorMode)
        return;
    m_colorMode = mode;
    emit colorModeChanged();
    repaint();
}

void MapItem::setLastScanSkipped(qint64 count)
{
    if (count == m_lastScanSkipped)
        return;
    m_lastScanSkipped = count;
    emit lastScanSkippedChanged();
    repaint();
}

void MapItem::setHasFullDiskAccess(bool granted)
{
    if (granted == m_hasFullDiskAccess)
        return;
    m_hasFullDiskAccess = granted;
    emit hasFullDiskAccessChanged();
    repaint();
}

void MapItem::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    repaint();
}

QColor MapItem::captionColor() const
{
    return ThemeColor::mapCaption().resolved(m_dark);
}

void MapItem::setAccentColor(const QColor& color)
{
    if (color == m_accent)
        return;
    m_accent = color;
    emit accentColorChanged();
    repaint();
}

// Stores a new root and returns whether anything was replaced. Trees are compared as well as
// nodes, so an equal node from another tree still replaces the slot, though with the same id it is
// repainted without a new layout.
bool MapItem::replaceRoot(NodeRef& slot, const NodeRef& root)
{
    if (root == slot && root.tree() == slot.tree())
        return false;
    const bool idChanged = root.id() != slot.id() || root.isNull() != slot.isNull();
    slot = root;
    if (idChanged && m_onScreen) {
        relayout();
        relayout();
    }
    repaint();
    return true;
}

void MapItem::componentComplete()
{
    QQuickItem::componentComplete();
    // Until here canRender() refuses and no layout is started, so properties set during creation
    // cost no work.
    m_onScreen = true;
    relayout();
    repaint();
}

void MapItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A mere move keeps both layout and picture.
    if (newGeometry.size() == oldGeometry.size())
        return;
    if (m_onScreen)
        relayout();
    repaint(true);
}

void MapItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    switch (change) {
    case ItemDevicePixelRatioHasChanged:
        // The pixel size no longer fits the screen; a new epoch also discards a render still
        // running at the old ratio.
        repaint(true);
        break;
    case ItemSceneChange:
    case ItemVisibleHasChanged:
        // Shown again, a map catches up with what changed while it was hidden.
        if (m_pictureGeneration != m_generation)
            scheduleRender();
        break;
    default:
        break;
    }
}

void MapItem::paint(QPainter* painter)
{
    if (painter)
        scenePaint(false)(*painter);
}

// Marks the current picture as out of date and asks for another. `newLayout` also moves the epoch,
// which makes finishRender() discard a render already under way instead of showing it.
void MapItem::repaint(bool newLayout)
{
    ++m_generation;
    if (newLayout)
        ++m_layoutEpoch;
    refreshBuilding();
    scheduleRender();
}

void MapItem::scheduleRender()
{
    // Changes made in one turn of the event loop (a new root lays out and repaints more than once) make one picture.
    if (!m_renderScheduled) {
        m_renderScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared first, so that a change made from here on can queue another render.
                m_renderScheduled = false;
                startRender();
                setRendering(m_renderInFlight);
            },
            Qt::QueuedConnection);
    }
    // Reported at once, before the queued call runs; that call then corrects it to whether a
    // render really started.
    setRendering(m_renderInFlight || canRender());
}

void MapItem::refreshBuilding()
{
    const bool content = hasContent();
    // Building lasts while a layout has nothing to show yet, and on until the first picture with
    // content has arrived.
    const bool building = (layingOut() && !content) || (content && !m_pictureHasContent);
    if (building == m_building)
        return;
    m_building = building;
    emit isBuildingChanged();
}

bool MapItem::canRender() const
{
    // Written as !(x > 0) so that a NaN size is refused too.
    if (!m_onScreen || !window() || !(width() > 0) || !(height() > 0))
        return false;
    // A hidden map paints a new layout ahead, so that showing it never flashes an earlier tree; hover, selection and
    // filter wait until it is shown.
    return isVisible() || m_pictureEpoch != m_layoutEpoch;
}

void MapItem::startRender()
{
    if (m_renderInFlight || !canRender())
        return;
    if (!isVisible() && !hasContent()) {
        // Nothing to paint ahead: an empty map's picture would hold a full-size image for as long as it stays hidden
        // (a whole scan). Dropping the earlier picture is enough for showing the map never to flash an earlier tree.
        m_picture = QImage();
        // m_pictureGeneration stays behind on purpose here: itemChange() compares it and renders
        // once the map is shown.
        m_pictureEpoch = m_layoutEpoch;
        m_pictureHasContent = false;
        m_pictureDirty = true;
        refreshBuilding();
        update();
        return;
    }
    const double ratio = window()->effectiveDevicePixelRatio();
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
    if (pixels.isEmpty() || pixels.width() > 32768 || pixels.height() > 32768)
        return;
    m_renderInFlight = true;
    // Taken now, as setters may move the counters while the picture is being painted.
    const std::uint64_t generation = m_generation;
    const std::uint64_t epoch = m_layoutEpoch;
    const bool content = hasContent();
    // scenePaint() is called here, before the task starts, and the task itself works only on
    // captured values. finishRender() writes members without a lock, so it has to run on the
    // item's own thread.
    m_renderRunner->start(this, [this, paint = scenePaint(true), pixels, ratio, generation, epoch, content] {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            // The painter must be gone before the image is moved on.
            QPainter painter(&image);
            paint(painter);
        }
        return TaskRunner::Apply([this, generation, epoch, content, image = std::move(image)]() mutable {
            finishRender(generation, epoch, std::move(image), content);
        });
    });
}

// Takes over a finished picture if its layout still holds. Say generation 7 was rendering when a
// hover raised the count to 8: picture 7 is shown and a render for 8 follows. Had the epoch moved
// as well, 7 would be dropped.
void MapItem::finishRender(std::uint64_t generation, std::uint64_t layoutEpoch, QImage image, bool content)
{
    m_renderInFlight = false;
    if (layoutEpoch == m_layoutEpoch) {
        m_picture = std::move(image);
        m_pictureGeneration = generation;
        m_pictureEpoch = layoutEpoch;
        m_pictureHasContent = content;
        m_pictureDirty = true;
        ++m_pictureCount;
        refreshBuilding();
        update();
    }
    // startRender() may still decline, for instance for a hidden map, which is why the flag is
    // read again below.
    if (m_pictureGeneration != m_generation)
        startRender();
    setRendering(m_renderInFlight);
}

void MapItem::setRendering(bool rendering)
{
    if (rendering == m_rendering)
        return;
    m_rendering = rendering;
    emit isRenderingChanged();
}

// Qt calls this on the scene graph's render thread while the GUI thread is blocked, which is why
// it may read the members without a lock.
QSGNode* MapItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<PictureNode*>(old);
    if (m_picture.isNull() || !(width() > 0) || !(height() > 0)) {
        delete node;
        // The texture went with the node, so the next node has to upload again.
        m_pictureDirty = true;
        return nullptr;
    }
    if (!node) {
        node = new PictureNode;
        node->image = window()->createImageNode();
        // PictureNode owns the texture; if the image node owned it too, it would be deleted twice.
        node->image->setOwnsTexture(false);
        node->image->setFiltering(QSGTexture::Linear);
        node->appendChildNode(node->image);
        m_pictureDirty = true;
    }
    if (m_pictureDirty) {
        std::unique_ptr<QSGTexture> texture(window()->createTextureFromImage(m_picture));
        // The image node gets the new texture before the assignment below deletes the old one, so
        // it never points at a deleted texture.
        node->image->setTexture(texture.get());
        node->texture = std::move(texture);
        m_pictureDirty = false;
    }
    // A picture made for another size is shown at its own, from the top left, until the next one arrives.
    const double ratio = m_picture.devicePixelRatio();
    const QSizeF logical(m_picture.width() / ratio, m_picture.height() / ratio);
    // The smaller of item and picture, so nothing is stretched. A 200 pixel wide picture at ratio
    // 2 is 100 wide: an item shrunk to 80 shows its first 160 pixels, one grown to 150 leaves the
    // last 50 bare.
    const QSizeF shown(std::min(width(), logical.width()), std::min(height(), logical.height()));
    node->image->setRect(QRectF(QPointF(0, 0), shown));
    node->image->setSourceRect(QRectF(0, 0, shown.width() * ratio, shown.height() * ratio));
    return node;
}

} // namespace vostrand
