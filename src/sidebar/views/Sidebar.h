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
class UpdaterActivity;
class WindowState;

namespace Sidebar {

// What the sidebar needs of the application's stores. The container is read
// each time a list is made: it is absent until the store has opened.
struct Services {
    std::function<std::shared_ptr<Persistence>()> container;
    QPointer<AgentRunnerStore> runs;
    QPointer<ConfigStore> config;
    QPointer<UpdaterActivity> activity;
};

void install(Services services);

// The section list of a window; none before install, before the store has
// opened, or once the stores are gone.
QWidget* makeList(WindowState& window);

// The foot of a window's sidebar column: the widgets host above the
// updater-activity card. None before install or before the store has opened.
QWidget* makeFoot(WindowState& window);

} // namespace Sidebar
