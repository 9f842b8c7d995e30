/*
 * Maps each settings pane to its raw name, its title and its symbol name through one switch per
 * text. The reverse lookup has no table of its own: it searches the raw names, so the two
 * directions cannot disagree. A new pane needs a case in each switch and an entry in `all`.
 */
#include "settings/SettingsRowType.h"

QString SettingsRowTypes::rawValue(SettingsRowType type) {
    switch (type) {
    case SettingsRowType::general:
        return QStringLiteral("general");
    case SettingsRowType::appearance:
        return QStringLiteral("appearance");
    case SettingsRowType::widgets:
        return QStringLiteral("widgets");
    case SettingsRowType::keybindings:
        return QStringLiteral("keybindings");
    case SettingsRowType::agents:
        return QStringLiteral("agents");
    case SettingsRowType::integrations:
        return QStringLiteral("integrations");
    }
    // Reached only by a value outside the enum, as the switch covers each case. Having no default
    // lets the compiler warn when a new pane is left out.
    return {};
}

// The match is exact and case-sensitive: "agents" gives the agents pane, while "Agents", a title,
// gives nullopt. A pane absent from `all` would never be found.
std::optional<SettingsRowType> SettingsRowTypes::fromRaw(const QString& raw) {
    for (SettingsRowType type : all)
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

QString SettingsRowTypes::title(SettingsRowType type) {
    switch (type) {
    case SettingsRowType::general:
        return QStringLiteral("General");
    case SettingsRowType::appearance:
        return QStringLiteral("Appearance");
    case SettingsRowType::widgets:
        return QStringLiteral("Widgets");
    case SettingsRowType::keybindings:
        return QStringLiteral("Keybindings");
    case SettingsRowType::agents:
        return QStringLiteral("Agents");
    case SettingsRowType::integrations:
        return QStringLiteral("Integrations");
    }
    return {};
}

QString SettingsRowTypes::symbol(SettingsRowType type) {
    switch (type) {
    case SettingsRowType::general:
        return QStringLiteral("gearshape");
    case SettingsRowType::appearance:
        return QStringLiteral("paintbrush");
    case SettingsRowType::widgets:
        return QStringLiteral("square.grid.2x2");
    case SettingsRowType::keybindings:
        return QStringLiteral("keyboard");
    case SettingsRowType::agents:
        return QStringLiteral("terminal");
    case SettingsRowType::integrations:
        return QStringLiteral("puzzlepiece.extension");
    }
    return {};
}
