#pragma once

// The panes of the settings window, stored and compared by case name.

#include <QString>

#include <array>
#include <optional>

enum class SettingsRowType { general, appearance, widgets, keybindings, agents, integrations };

namespace SettingsRowTypes {

// Every pane, in declaration order.
inline constexpr std::array<SettingsRowType, 6> all = {
    SettingsRowType::general,     SettingsRowType::appearance, SettingsRowType::widgets,
    SettingsRowType::keybindings, SettingsRowType::agents,     SettingsRowType::integrations};

QString rawValue(SettingsRowType type);
std::optional<SettingsRowType> fromRaw(const QString& raw);
// The title of the pane in the list and over the pane ("Agents").
QString title(SettingsRowType type);
// Its symbol name ("terminal").
QString symbol(SettingsRowType type);

} // namespace SettingsRowTypes
