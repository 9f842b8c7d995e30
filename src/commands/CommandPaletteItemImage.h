#pragma once

// The icon of a palette row: a symbol by name, or an image of the
// application's own resources by name. Two images are equal when they are
// the same case with the same name.

#include <QString>

struct CommandPaletteItemImage {
    enum class Kind { system, asset };

    static CommandPaletteItemImage system(const QString& name) { return {Kind::system, name}; }
    static CommandPaletteItemImage asset(const QString& name) { return {Kind::asset, name}; }

    Kind kind = Kind::system;
    QString name;

    friend bool operator==(const CommandPaletteItemImage&, const CommandPaletteItemImage&) = default;
};
