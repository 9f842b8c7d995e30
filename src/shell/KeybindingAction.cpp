/*
 * Answers what each bindable action is called, where it is listed and which shortcut it has, from
 * one static table indexed by the action's numeric value. Reading a stored name goes the other
 * way, by comparing it with the name of each listed case. binding() puts the configuration store
 * in front of the table's defaults.
 */
#include "shell/KeybindingAction.h"

#include "shell/ConfigStore.h"
#include "support/Log.h"

namespace KeybindingActions {

namespace {

using Modifier = Keybinding::Modifier;

struct Entry {
    const char* raw;
    const char* title;
    const char* key;
    Keybinding::Modifiers modifiers;
};

// In case order; the first six are general, the last three conversation.
const std::array<Entry, 9>& table() {
    // Rows are found by position, not by name, so they must follow the enum: goForward is 3 and
    // reads the fourth row, "]" with command. A row out of place would swap names, titles and
    // defaults without a compile error.
    static const std::array<Entry, 9> entries = {{
        {"commandPalette", "Command Palette", "p", Modifier::shift | Modifier::command},
        {"addNewProject", "Add New Project", "o", Modifier::shift | Modifier::command},
        {"goBack", "Go Back", "[", Modifier::command},
        {"goForward", "Go Forward", "]", Modifier::command},
        {"selectItemBelow", "Select Item Below", "j", Modifier::control},
        {"selectItemAbove", "Select Item Above", "k", Modifier::control},
        {"newConversation", "New Conversation", "n", Modifier::shift | Modifier::command},
        {"focusInput", "Focus Input", "l", Modifier::shift | Modifier::command},
        {"toggleGitChanges", "Show Git Changes", "g", Modifier::shift | Modifier::command},
    }};
    return entries;
}

} // namespace

QString rawValue(KeybindingAction action) {
    return QLatin1String(table()[size_t(action)].raw);
}

std::optional<KeybindingAction> fromRaw(const QString& raw) {
    for (KeybindingAction action : all)
        if (rawValue(action) == raw)
            return action;
    return std::nullopt;
}

QString title(KeybindingAction action) {
    return QLatin1String(table()[size_t(action)].title);
}

Category category(KeybindingAction action) {
    // selectItemAbove is 5, still general; newConversation is 6, the first conversation action. A
    // general action inserted before it needs this bound raised.
    return size_t(action) < 6 ? Category::general : Category::conversation;
}

Keybinding defaultKeybinding(KeybindingAction action) {
    const Entry& entry = table()[size_t(action)];
    return Keybinding(QLatin1String(entry.key), entry.modifiers);
}

QString rawValue(Category category) {
    return category == Category::general ? QStringLiteral("General") : QStringLiteral("Conversation");
}

std::optional<Category> categoryFromRaw(const QString& raw) {
    for (Category category : allCategories)
        if (rawValue(category) == raw)
            return category;
    return std::nullopt;
}

Keybinding binding(KeybindingAction action, const ConfigStore* store) {
    Z_TRACE_D(rawValue(action));
    // Without a store the built-in default applies.
    return store ? store->keybinding(action) : defaultKeybinding(action);
}

} // namespace KeybindingActions
