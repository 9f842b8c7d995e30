/*
 * Holds the pane list and the selected pane in memory and signals each real change.
 */
#include "settings/SettingsStore.h"

QList<SettingsRowType> SettingsStore::defaultRows() {
    return {SettingsRowType::general,      SettingsRowType::appearance, SettingsRowType::agents,
            SettingsRowType::integrations, SettingsRowType::widgets,    SettingsRowType::keybindings};
}

SettingsStore::SettingsStore(QObject* parent) : QObject(parent), m_rows(defaultRows()) {}

void SettingsStore::setRows(const QList<SettingsRowType>& rows) {
    if (rows == m_rows)
        return;
    // Stored before the signal, so a slot that reads rows() gets the new list.
    m_rows = rows;
    Q_EMIT rowsChanged();
}

void SettingsStore::setSelectedTab(SettingsRowType tab) {
    if (tab == m_selectedTab)
        return;
    // Also stored first, so selectedTab() agrees with the signal's argument.
    m_selectedTab = tab;
    Q_EMIT selectedTabChanged(tab);
}
