#pragma once

// The built-in agent's place, first in the agents pane: "Zorvan" with "Add"
// while there is no built-in agent (adding makes it with its catalogue),
// then a link to its page, marked "Disabled" when it is off.

#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>

class Persistence;
class QVBoxLayout;

class SettingsZorvanAgentSection : public QWidget {
    Q_OBJECT
public:
    using Open = std::function<void(const PersistentIdentifier&)>;
    SettingsZorvanAgentSection(std::shared_ptr<Persistence> container, Open open, QWidget* parent = nullptr);

    // Adds the built-in agent; a failure is logged, nothing shown.
    QCoro::Task<> add();

private:
    void scheduleRebuild();
    void rebuild();

    std::shared_ptr<Persistence> m_container;
    Open m_open;
    QVBoxLayout* m_rows = nullptr;
    bool m_rebuildPending = false;
};
