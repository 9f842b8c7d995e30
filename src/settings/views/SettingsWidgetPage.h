#pragma once

// What every widget page shares: its widget looked up in the main context by
// identifier (the widget may go while the page is shown), the "Enabled"
// switch first and the "Danger zone" last, and leaving the pane's page stack
// once the widget is removed.

#include "support/PersistentIdentifier.h"

#include <QWidget>

#include <memory>

class Persistence;
class QVBoxLayout;
class SettingsWidgetEnabledSection;
class SettingsWidgetRemoveSection;
class SidebarWidget;

class SettingsWidgetPage : public QWidget {
    Q_OBJECT
public:
    // The widget in the main context, none once it is gone.
    SidebarWidget* widget() const;
    // Sets the widget's flag and saves the main context; a failed save is
    // logged and the flag stays set.
    void setEnabled(bool enabled);

    SettingsWidgetEnabledSection* enabledSection() const { return m_enabled; }
    SettingsWidgetRemoveSection* removeSection() const { return m_remove; }

protected:
    SettingsWidgetPage(std::shared_ptr<Persistence> container, PersistentIdentifier id, const QString& name,
                       QWidget* parent);
    // Adds the sections between the switch and the danger zone, then the
    // danger zone for a widget of kind `title`.
    void finish(const QList<QWidget*>& sections, const QString& title);

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_id;

private:
    void showEnabled();

    QVBoxLayout* m_column = nullptr;
    SettingsWidgetEnabledSection* m_enabled = nullptr;
    SettingsWidgetRemoveSection* m_remove = nullptr;
};
