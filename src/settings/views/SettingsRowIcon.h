#pragma once

// The icon of a settings row: a symbol by name, or one of the application's
// own images (the agents'). Both are drawn as templates.

#include <QString>

struct SettingsRowIcon {
    enum class Kind { symbol, asset };
    Kind kind = Kind::symbol;
    QString name;

    static SettingsRowIcon symbol(const QString& name) { return {Kind::symbol, name}; }
    static SettingsRowIcon asset(const QString& name) { return {Kind::asset, name}; }
    friend bool operator==(const SettingsRowIcon&, const SettingsRowIcon&) = default;
};
