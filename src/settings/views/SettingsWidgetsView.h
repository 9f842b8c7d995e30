#pragma once

// The Widgets pane: a page stack whose root lists the stored sidebar widgets
// in their sidebar order (followed live from the store, reordered by dragging
// one row onto another) and the kinds that can still be added; a row opens
// its widget's page over the list. Adding and reordering run on their own
// store actors; the pane writes nothing itself.

#include "model/SidebarWidget.h"
#include "support/PersistentIdentifier.h"

#include <QWidget>

#include <memory>
#include <vector>

class Persistence;
class SettingsPageStack;
class SettingsSection;

class SettingsWidgetsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWidgetsView(std::shared_ptr<Persistence> container, QWidget* parent = nullptr);

    SettingsPageStack* stack() const { return m_stack; }
    void openWidget(const PersistentIdentifier& id);
    // The widget's page, or a line saying there is none.
    QWidget* detailView(const PersistentIdentifier& id);
    // Starts adding a widget of `kind` and returns at once.
    void add(SidebarWidgetKind kind);
    // Moves the widget whose drag text was dropped to the place of
    // `target`; true when a reorder was started.
    bool handleDrop(const QString& dropped, const PersistentIdentifier& target);

    // The presentation of a kind string.
    static QString title(const QString& kindString);
    static QString symbol(const QString& kindString);
    // A usage-limits widget's enabled accounts, else the kind's text.
    static QString summary(const SidebarWidget& widget);

private:
    void scheduleRebuild();
    void rebuild();

    std::shared_ptr<Persistence> m_container;
    SettingsPageStack* m_stack = nullptr;
    SettingsSection* m_configured = nullptr;
    SettingsSection* m_available = nullptr;
    // The widgets as the rows show them.
    std::vector<PersistentIdentifier> m_widgets;
    bool m_rebuildPending = false;
};
