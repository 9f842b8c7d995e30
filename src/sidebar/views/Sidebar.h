#pragma once

// Installs the sidebar at start-up: the list of each main window's sidebar
// column (its sections, in order) is built from the application's stores
// given here.

#include <QPointer>

#include <functional>
#include <memory>

class AgentRunnerStore;
class ConfigStore;
class Persistence;
class QWidget;
class WindowState;

namespace Sidebar {

// What the sidebar needs of the application's stores. The container is read
// each time a list is made: it is absent until the store has opened.
struct Services {
    std::function<std::shared_ptr<Persistence>()> container;
    QPointer<AgentRunnerStore> runs;
    QPointer<ConfigStore> config;
};

void install(Services services);

// The section list of a window; none before install, before the store has
// opened, or once the stores are gone.
QWidget* makeList(WindowState& window);

} // namespace Sidebar
