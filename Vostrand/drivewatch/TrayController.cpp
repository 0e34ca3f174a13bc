/*
 * Keeps a system tray icon and its context menu in step with a GaugelingMenuModel. The model's
 * changed signal leads to rebuild(), which empties the menu, turns each row into a menu item and
 * redraws the icon and tooltip from the model's label. Clicks go the other way: an item calls
 * trigger() on the model with the row's action. Menu and icon are filled once during construction,
 * but the icon is not put in the tray until show() is called.
 */
#include "Vostrand/drivewatch/TrayController.h"

#include "Vostrand/drivewatch/NotificationService.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

namespace vostrand {

TrayController::TrayController(GaugelingMenuModel& model, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(std::make_unique<QSystemTrayIcon>())
{
    m_icon->setContextMenu(m_menu.get());
    connect(&m_model, &GaugelingMenuModel::changed, this, &TrayController::rebuild);
    rebuild();
}

TrayController::~TrayController()
{
    m_icon->hide();
    // setContextMenu() takes no ownership, so the menu is detached here while both objects still
    // exist.
    m_icon->setContextMenu(nullptr);
}

QString TrayController::menuText(const QString& text)
{
    QString line = NotificationService::oneLineName(text);
    // A title such as "R&D" becomes "R&&D", which Qt draws as "R&D" instead of underlining the D.
    line.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return line;
}

QIcon TrayController::iconFor(bool watching)
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer logo(QStringLiteral(":/vostrand/drivewatch/tray-logo.svg"));
        logo.render(&painter, QRectF(0, 0, size, size));
        // The badge in the bottom-right corner: a check when watching, an exclamation mark when paused.
        const qreal badge = size * 0.5;
        const QRectF disc(size - badge, size - badge, badge, badge);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(watching ? 0x2e9d4a : 0xd9822b));
        painter.drawEllipse(disc);
        // The stroke grows with the icon but stays at least 1.5 wide: size 16 would give 1.14 and
        // gets 1.5, size 64 gets about 4.57.
        QPen mark(Qt::white, std::max<qreal>(1.5, size / 14.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(mark);
        painter.setBrush(Qt::NoBrush);
        if (watching) {
            QPainterPath check;
            check.moveTo(disc.left() + badge * 0.27, disc.top() + badge * 0.52);
            check.lineTo(disc.left() + badge * 0.44, disc.top() + badge * 0.70);
            check.lineTo(disc.left() + badge * 0.74, disc.top() + badge * 0.33);
            painter.drawPath(check);
        } else {
            painter.drawLine(QPointF(disc.center().x(), disc.top() + badge * 0.24),
                             QPointF(disc.center().x(), disc.top() + badge * 0.58));
            // The round cap turns this single point into a dot as wide as the stroke.
            painter.drawPoint(QPointF(disc.center().x(), disc.top() + badge * 0.76));
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void TrayController::rebuild()
{
    m_menu->clear();
    for (const GaugelingMenuModel::Row& row : m_model.rows()) {
        switch (row.kind) {
        case GaugelingMenuModel::RowKind::divider:
            m_menu->addSeparator();
            break;
        case GaugelingMenuModel::RowKind::text:
            m_menu->addAction(menuText(row.title))->setEnabled(false);
            break;
        case GaugelingMenuModel::RowKind::button:
        case GaugelingMenuModel::RowKind::toggle: {
            QAction* action = m_menu->addAction(menuText(row.title));
            if (row.kind == GaugelingMenuModel::RowKind::toggle) {
                action->setCheckable(true);
                action->setChecked(row.checked);
            }
            // The lambda runs after the loop has ended, so it holds a copy of the action and no
            // reference to the row.
            const GaugelingMenuModel::Action what = row.action;
            connect(action, &QAction::triggered, this, [this, what] { m_model.trigger(what); });
            break;
        }
        }
    }
    // The badge is chosen by how the label ends, so new wording in the model can change which
    // badge is drawn.
    const bool watching = m_model.accessibilityLabel().endsWith(QStringLiteral("watching"));
    m_icon->setIcon(iconFor(watching));
    m_icon->setToolTip(m_model.accessibilityLabel());
}

void TrayController::show()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_icon->show();
}

void TrayController::hide()
{
    m_icon->hide();
}

bool TrayController::isShown() const
{
    return m_icon->isVisible();
}

} // namespace vostrand
