#pragma once

// The settings window's content: the list of panes (200 px wide) and the
// chosen pane with its title. The choice lives in the settings store, so the
// window reopens on it and a pane chosen elsewhere (the conversation's way to
// the agents) shows at once. "Toggle Sidebar" hides and shows the list.

#include "settings/SettingsRowType.h"

#include <QHash>
#include <QWidget>

#include <memory>

class ConfigStore;
class Persistence;
class QLabel;
class QListWidget;
class QStackedWidget;
class SettingsStore;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(SettingsStore& store, ConfigStore& config, std::shared_ptr<Persistence> container,
                 QWidget* parent = nullptr);

    // Whether the pane list shows (all columns) or only the chosen pane.
    bool sidebarVisible() const;
    void toggleSidebar();
    // The pane shown now (made the first time it is chosen).
    QWidget* currentPane() const;

private:
    void showRows();
    void showSelected();
    QWidget* makePane(SettingsRowType type);

    SettingsStore& m_store;
    ConfigStore& m_config;
    std::shared_ptr<Persistence> m_container;
    QListWidget* m_list = nullptr;
    QLabel* m_title = nullptr;
    QStackedWidget* m_panes = nullptr;
    QHash<int, QWidget*> m_made;
};
