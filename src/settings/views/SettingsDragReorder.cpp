/*
 * Lets rows be reordered by drag and drop through an event filter on each row. A left press is
 * remembered, a move far enough away starts a drag carrying the row's key as text, and the row it
 * lands on passes that key to its own callback. The filter changes no order itself; moved()
 * computes the new one from the keys.
 */
#include "settings/views/SettingsDragReorder.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>

SettingsDragReorder::SettingsDragReorder(QWidget* row, QString key, Dropped dropped)
    : QObject(row), m_row(row), m_key(std::move(key)), m_dropped(std::move(dropped)) {}

void SettingsDragReorder::attach(QWidget* row, const QString& key, Dropped dropped) {
    row->setAcceptDrops(true);
    // The filter is a child of the row, so it is deleted with it.
    row->installEventFilter(new SettingsDragReorder(row, key, std::move(dropped)));
}

// Gives the dropped key the target's index. With a, b, c, d, dropping a on c gives b, c, a, d, and
// dropping d on b gives a, d, b, c. An empty or unknown key, or a drop on itself, gives no order.
std::optional<QStringList> SettingsDragReorder::moved(const QStringList& keys, const QString& dropped,
                                                      const QString& target) {
    if (dropped.isEmpty() || dropped == target)
        return std::nullopt;
    const qsizetype source = keys.indexOf(dropped);
    const qsizetype destination = keys.indexOf(target);
    if (source < 0 || destination < 0)
        return std::nullopt;
    QStringList order = keys;
    order.move(source, destination);
    return order;
}

bool SettingsDragReorder::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_row)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton)
            m_pressedAt = press->position().toPoint();
        // Passed on, so the row still handles ordinary clicks.
        return false;
    }
    case QEvent::MouseButtonRelease:
        m_pressedAt.reset();
        return false;
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        // With a start distance of 10, a move of 4 right and 4 down counts 8 and stays a click; 7
        // and 4 count 11 and start the drag.
        if (!m_pressedAt || !(move->buttons() & Qt::LeftButton) ||
            (move->position().toPoint() - *m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return false;
        // Forgotten before exec(), which runs its own event loop until the drop, so later moves
        // cannot start a second drag from the same press.
        m_pressedAt.reset();
        auto* drag = new QDrag(m_row);
        auto* data = new QMimeData;
        data->setText(m_key);
        drag->setMimeData(data);
        drag->setPixmap(m_row->grab());
        drag->setHotSpot(move->position().toPoint());
        drag->exec(Qt::MoveAction);
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto* enter = static_cast<QDragMoveEvent*>(event);
        if (enter->mimeData()->hasText())
            enter->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString text = drop->mimeData()->text();
        drop->acceptProposedAction();
        m_dropped(text);
        return true;
    }
    default:
        return false;
    }
}
