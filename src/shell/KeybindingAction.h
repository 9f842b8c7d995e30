#pragma once

// The nine actions a user can bind to a shortcut, with their titles,
// categories and built-in defaults. Stored by raw value (the case name),
// as member names of the configuration store's overrides.

#include "shell/Keybinding.h"

#include <QString>

#include <array>
#include <optional>

class ConfigStore;

enum class KeybindingAction {
    commandPalette,
    addNewProject,
    goBack,
    goForward,
    selectItemBelow,
    selectItemAbove,
    newConversation,
    focusInput,
    toggleGitChanges,
};

namespace KeybindingActions {

// The heading under which the settings window lists an action.
enum class Category { general, conversation };

inline constexpr std::array<KeybindingAction, 9> all = {
    KeybindingAction::commandPalette,  KeybindingAction::addNewProject,   KeybindingAction::goBack,
    KeybindingAction::goForward,       KeybindingAction::selectItemBelow, KeybindingAction::selectItemAbove,
    KeybindingAction::newConversation, KeybindingAction::focusInput,      KeybindingAction::toggleGitChanges};
inline constexpr std::array<Category, 2> allCategories = {Category::general, Category::conversation};

QString rawValue(KeybindingAction action);
// Exactly a case name; anything else is no action.
std::optional<KeybindingAction> fromRaw(const QString& raw);
QString title(KeybindingAction action);
Category category(KeybindingAction action);
Keybinding defaultKeybinding(KeybindingAction action);

// "General", "Conversation".
QString rawValue(Category category);
std::optional<Category> categoryFromRaw(const QString& raw);

// The shortcut in effect: the store's override, else the default. Every
// consumer asks for an action's shortcut this way.
Keybinding binding(KeybindingAction action, const ConfigStore* store);

} // namespace KeybindingActions
