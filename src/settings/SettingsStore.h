#pragma once

// Which panes the settings window lists and which one it shows. One store
// lives as long as the application, so the window reopens on the pane chosen
// last; nothing is written to disk. Writing a value equal to the one held
// emits nothing.

#include "settings/SettingsRowType.h"

#include <QList>
#include <QObject>

class SettingsStore : public QObject {
    Q_OBJECT
public:
    // The panes in display order (which differs from the declaration order).
    static QList<SettingsRowType> defaultRows();

    explicit SettingsStore(QObject* parent = nullptr);

    const QList<SettingsRowType>& rows() const { return m_rows; }
    void setRows(const QList<SettingsRowType>& rows);
    SettingsRowType selectedTab() const { return m_selectedTab; }
    void setSelectedTab(SettingsRowType tab);

Q_SIGNALS:
    void rowsChanged();
    void selectedTabChanged(SettingsRowType tab);

private:
    QList<SettingsRowType> m_rows;
    SettingsRowType m_selectedTab = SettingsRowType::general;
};
