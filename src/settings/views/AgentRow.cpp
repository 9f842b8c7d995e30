/*
 * Builds a settings row from an agent and makes it both a source and a target of drags. A press is
 * remembered, and once the pointer has moved far enough with the left button held, a QDrag starts
 * with the path, the identifier and a picture of the row. The row dropped on reads those two back
 * from the MIME data and hands them to its drop handler; it moves nothing itself.
 */
#include "settings/views/AgentRow.h"

#include "model/Agent.h"
#include "settings/AgentSettings.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsRowBadge.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace {

SettingsRow* makeRow(const Agent& agent) {
    const SettingsRowIcon icon = agent.type() ? SettingsRowIcon::asset(agent.iconName())
                                              : SettingsRowIcon::symbol(QStringLiteral("terminal"));
    const QString subtitle = agent.path().isEmpty() ? QStringLiteral("Path not set") : agent.path();
    return new SettingsRow(icon, agent.displayName(), subtitle, SettingsRow::Size::regular,
                           SettingsRowSubtitleStyle::middle,
                           agent.enabled() ? nullptr : new SettingsRowBadge(QStringLiteral("Disabled")));
}

} // namespace

// Path and identifier are copied out of the agent, so a later drag reads nothing from it; a
// changed path needs a new row.
AgentRow::AgentRow(const Agent& agent, DropHandler onDrop, QWidget* parent)
    : SettingsLinkRow(makeRow(agent), parent), m_agentID(agent.id()), m_path(agent.path()),
      m_onDrop(std::move(onDrop)) {
    setObjectName(QStringLiteral("agents.row"));
    setProperty("agentId", m_agentID.toText());
    setAcceptDrops(true);
}

QMimeData* AgentRow::dragData() const {
    auto* data = new QMimeData;
    data->setText(m_path);
    data->setData(AgentSettings::agentIdMimeType(), m_agentID.toText().toUtf8());
    return data;
}

QStringList AgentRow::droppedTexts(const QMimeData& data) {
    // A plain-text drop is one string; a list of URLs dropped as text gives several.
    if (data.hasText())
        return {data.text()};
    return {};
}

// No value when the drag lacks the application's own type, so the handler has only the texts to go
// by.
std::optional<PersistentIdentifier> AgentRow::droppedAgent(const QMimeData& data) {
    if (!data.hasFormat(AgentSettings::agentIdMimeType()))
        return std::nullopt;
    return PersistentIdentifier::fromText(QString::fromUtf8(data.data(AgentSettings::agentIdMimeType())));
}

void AgentRow::mousePressEvent(QMouseEvent* event) {
    m_pressAt = event->position().toPoint();
    SettingsLinkRow::mousePressEvent(event);
}

void AgentRow::mouseMoveEvent(QMouseEvent* event) {
    // The distance is horizontal plus vertical: 4 across and 5 down count as 9. Below the
    // platform's drag distance the move stays an ordinary one.
    if (!m_pressed || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance()) {
        SettingsLinkRow::mouseMoveEvent(event);
        return;
    }
    // Cleared before the drag so that further moves of the same press fail the test above and
    // start no second one.
    m_pressed = false;
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData());
    const QPixmap preview = dragPreview();
    drag->setPixmap(preview);
    // In logical pixels: a preview 156 device pixels high at ratio 2 is held at 39, its middle.
    drag->setHotSpot(QPoint(12, preview.height() / int(preview.devicePixelRatio()) / 2));
    drag->exec(Qt::MoveAction);
}

void AgentRow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText() || event->mimeData()->hasFormat(AgentSettings::agentIdMimeType()))
        event->acceptProposedAction();
}

void AgentRow::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText() || event->mimeData()->hasFormat(AgentSettings::agentIdMimeType()))
        event->acceptProposedAction();
}

void AgentRow::dropEvent(QDropEvent* event) {
    const QStringList texts = droppedTexts(*event->mimeData());
    const std::optional<PersistentIdentifier> dragged = droppedAgent(*event->mimeData());
    event->acceptProposedAction();
    if (m_onDrop)
        m_onDrop(texts, dragged);
}

QPixmap AgentRow::dragPreview() {
    // The row on the window's background in a rounded card with a hairline
    // and a soft shadow.
    const QPixmap content = row()->grab();
    const qreal ratio = devicePixelRatioF();
    const QSize card = row()->size() + QSize(24, 16);
    const int shadow = 8;
    // Room for the shadow on each side and 2 more below, where it is drawn lower: a 300 by 44 row
    // gives a 324 by 60 card and a 340 by 78 picture, 680 by 156 device pixels at ratio 2.
    QPixmap pixmap((card + QSize(2 * shadow, 2 * shadow + 2)) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(shadow, shadow, card.width(), card.height());
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    painter.fillPath(shape.translated(0, 2), QColor(0, 0, 0, 38));
    painter.fillPath(shape, palette().color(QPalette::Window));
    // Half of the 24 and 16 added to the card, which centres the row in it.
    painter.drawPixmap(QPointF(box.left() + 12, box.top() + 8), content);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(shape);
    return pixmap;
}
