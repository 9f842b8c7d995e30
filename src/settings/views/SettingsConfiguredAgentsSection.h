#pragma once

// The configured agents (all but the built-in one), in their order: the add
// menu offers the kinds not yet configured, a row opens its agent's page,
// and a row dropped onto another moves its agent there.

#include "model/AgentType.h"
#include "support/PersistentIdentifier.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Agent;
class Persistence;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

class SettingsConfiguredAgentsSection : public QWidget {
    Q_OBJECT
public:
    using Open = std::function<void(const PersistentIdentifier&)>;
    SettingsConfiguredAgentsSection(std::shared_ptr<Persistence> container, Open open,
                                    QWidget* parent = nullptr);

    QMenu* addMenu() const { return m_menu; }
    // Adds an enabled agent of `type` after the listed ones.
    void add(AgentType type, const QString& path);
    // Moves the dragged agent onto `target`'s place; true when it moved.
    bool handleDrop(const QStringList& items, const std::optional<PersistentIdentifier>& dragged,
                    const PersistentIdentifier& target);

private:
    void scheduleRebuild();
    void rebuild();

    std::shared_ptr<Persistence> m_container;
    Open m_open;
    QToolButton* m_addButton = nullptr;
    QMenu* m_menu = nullptr;
    QVBoxLayout* m_rows = nullptr;
    bool m_rebuildPending = false;
};
