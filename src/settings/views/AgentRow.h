#pragma once

// One configured agent in the agents pane: its image, name, path ("Path not
// set" without one) and a "Disabled" badge, leading to its page. A row can be
// dragged onto another to move the agent there; the drag carries the path as
// text and the agent's identifier in an application type, so that of two
// agents without a path the dragged one moves.

#include "settings/views/SettingsLinkRow.h"
#include "support/PersistentIdentifier.h"

#include <QPoint>
#include <QStringList>

#include <functional>
#include <optional>

class Agent;
class QMimeData;

class AgentRow : public SettingsLinkRow {
    Q_OBJECT
public:
    // Called with the dropped texts and the dragged agent's identifier, when
    // the drag carries one.
    using DropHandler = std::function<bool(const QStringList&, const std::optional<PersistentIdentifier>&)>;

    AgentRow(const Agent& agent, DropHandler onDrop, QWidget* parent = nullptr);

    PersistentIdentifier agentID() const { return m_agentID; }
    // What a drag of this row carries.
    QMimeData* dragData() const;
    // The texts and identifier a drop carries.
    static QStringList droppedTexts(const QMimeData& data);
    static std::optional<PersistentIdentifier> droppedAgent(const QMimeData& data);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPixmap dragPreview();

    PersistentIdentifier m_agentID;
    QString m_path;
    DropHandler m_onDrop;
    QPoint m_pressAt;
};
