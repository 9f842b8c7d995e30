// Keybindings: shown text, equality, matching key presses, JSON form, and
// the bindable actions.

#include "shell/DecodingError.h"
#include "shell/KeybindingAction.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using M = Keybinding::Modifier;

// Text that does not parse gives an empty object here, so a typo in a test literal shows up as
// missing fields and not as a parse error.
Keybinding fromJson(const char* json) {
    return Keybinding::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

} // namespace

// On display, command reads as Ctrl and control as Meta. The modifiers come out in the fixed order
// Meta, Ctrl, Alt, Shift, whatever order the flags were combined in.
TEST(Keybinding, DisplayStringIsQtNativeText) {
    using KeybindingActions::defaultKeybinding;
    EXPECT_EQ(defaultKeybinding(KeybindingAction::goBack).displayString(), QStringLiteral("Ctrl+["));
    EXPECT_EQ(defaultKeybinding(KeybindingAction::selectItemBelow).displayString(), QStringLiteral("Meta+J"));
    EXPECT_EQ(defaultKeybinding(KeybindingAction::commandPalette).displayString(),
              QStringLiteral("Ctrl+Shift+P"));
    EXPECT_EQ(Keybinding(QStringLiteral("x"), M::control | M::option | M::shift | M::command).displayString(),
              QStringLiteral("Meta+Ctrl+Alt+Shift+X"));
    // The key text is upper-cased as a whole, so a named key gives TAB and not Tab.
    EXPECT_EQ(Keybinding(QStringLiteral("tab"), M::command).displayString(), QStringLiteral("Ctrl+TAB"));
    // Without a key only the modifiers are shown, with no plus sign left at the end.
    EXPECT_EQ(Keybinding(QString(), M::command | M::shift).displayString(), QStringLiteral("Ctrl+Shift"));
}

TEST(Keybinding, EqualityAndJson) {
    const Keybinding a = fromJson(R"({"key":"p","modifiers":["command","shift"]})");
    // The modifiers form a set, so their order in the JSON does not affect equality.
    const Keybinding b = fromJson(R"({"key":"p","modifiers":["shift","command"]})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, KeybindingActions::defaultKeybinding(KeybindingAction::commandPalette));
    // Equality respects the letter case of the key, although matches() ignores it. Two bindings
    // can therefore be unequal and still answer to the same press.
    EXPECT_NE(Keybinding(QStringLiteral("P"), M::command), Keybinding(QStringLiteral("p"), M::command));
    EXPECT_EQ(Keybinding::fromJson(a.toJson()), a);
    // A repeated modifier is accepted and collapses into one.
    EXPECT_EQ(fromJson(R"({"key":"j","modifiers":["control","control"]})"),
              Keybinding(QStringLiteral("j"), M::control));

    // Decoding is strict: an unknown or wrongly capitalised modifier, an element or field of the
    // wrong type, or a missing field throws, and bad modifiers are not skipped. The store relies
    // on such failures to treat overrides as unusable.
    const char* invalid[] = {
        R"({"key":"j","modifiers":["control","super"]})",
        R"({"key":"j","modifiers":["Control"]})",
        R"({"key":"j","modifiers":[1]})",
        R"({"key":"j","modifiers":"control"})",
        R"({"key":"j"})",
        R"({"modifiers":[]})",
        R"({"key":5,"modifiers":[]})",
    };
    for (const char* json : invalid)
        EXPECT_THROW(fromJson(json), DecodingError) << json;
}

// A press matches when the keys agree without regard to case and the four known modifiers agree
// exactly. Meta+Alt+J therefore fails for Meta+J, as an extra known modifier counts as much as a
// missing one.
TEST(Keybinding, MatchesKeyPresses) {
    const Keybinding below =
        KeybindingActions::defaultKeybinding(KeybindingAction::selectItemBelow); // Meta+J
    const Keybinding palette =
        KeybindingActions::defaultKeybinding(KeybindingAction::commandPalette); // Ctrl+Shift+P
    // The capital P does not imply Shift: Ctrl with p matches, and adding Shift stops the match.
    const Keybinding back(QStringLiteral("P"), M::command);
    struct Case {
        // Refers to the bindings declared above, which have to outlive the table.
        const Keybinding& binding;
        KeyPress press;
        bool matches;
    } cases[] = {
        {below, {QStringLiteral("j"), Qt::MetaModifier}, true},
        // Caps lock turns the character upper case; letter case never matters.
        {below, {QStringLiteral("J"), Qt::MetaModifier}, true},
        {below, KeyPress::fromKeyCode(Qt::Key_J, Qt::MetaModifier), true},
        // Modifiers beyond the four are ignored.
        {below, {QStringLiteral("j"), Qt::MetaModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier}, true},
        {below, {QStringLiteral("j"), Qt::MetaModifier | Qt::AltModifier}, false},
        {below, {QStringLiteral("j"), Qt::ControlModifier}, false},
        {below, {QStringLiteral("k"), Qt::MetaModifier}, false},
        {palette, {QStringLiteral("P"), Qt::ControlModifier | Qt::ShiftModifier}, true},
        {palette, {QStringLiteral("p"), Qt::ControlModifier}, false},
        {back, {QStringLiteral("p"), Qt::ControlModifier}, true},
        {back, {QStringLiteral("p"), Qt::ControlModifier | Qt::ShiftModifier}, false},
        {back, KeyPress::fromKeyCode(Qt::Key_Left, Qt::ControlModifier), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.binding.matches(c.press), c.matches)
            << c.binding.displayString().toStdString() << " vs " << c.press.key.toStdString() << " "
            << c.press.modifiers.toInt();
}

TEST(Keybinding, MenuShortcutForm) {
    const Keybinding all(QStringLiteral("x"), M::control | M::option | M::shift | M::command);
    EXPECT_EQ(all.keyEquivalent(), QChar(u'x'));
    // The menu form uses the same mapping as the display text: command becomes ControlModifier and
    // control becomes MetaModifier.
    EXPECT_EQ(all.eventModifiers(),
              Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier);
    // An empty key has no first character to return, so a space takes its place.
    EXPECT_EQ(Keybinding(QString(), {}).keyEquivalent(), QChar(u' '));
    EXPECT_EQ(Keybinding(QString(), {}).eventModifiers(), Qt::NoModifier);
}

TEST(KeybindingAction, CasesTitlesCategoriesAndDefaults) {
    QStringList raws;
    for (KeybindingAction action : KeybindingActions::all) {
        raws.append(KeybindingActions::rawValue(action));
        // Each raw value must lead back to its own action, which also shows that no two actions
        // share one.
        EXPECT_EQ(KeybindingActions::fromRaw(raws.last()), action);
        // Without a store every action has its default.
        EXPECT_EQ(KeybindingActions::binding(action, nullptr), KeybindingActions::defaultKeybinding(action));
    }
    // These names are the keys of the stored overrides, so renaming one would cut users off from
    // the bindings they saved. The comparison also fixes the listing order.
    EXPECT_EQ(raws, QStringList({"commandPalette", "addNewProject", "goBack", "goForward", "selectItemBelow",
                                 "selectItemAbove", "newConversation", "focusInput", "toggleGitChanges"}));
    // The look-up is case-sensitive, as the real raw value is "goBack".
    EXPECT_EQ(KeybindingActions::fromRaw(QStringLiteral("GoBack")), std::nullopt);
    // The title is a text of its own and is not derived from the raw value.
    EXPECT_EQ(KeybindingActions::title(KeybindingAction::toggleGitChanges),
              QStringLiteral("Show Git Changes"));
    EXPECT_EQ(KeybindingActions::category(KeybindingAction::selectItemAbove),
              KeybindingActions::Category::general);
    EXPECT_EQ(KeybindingActions::category(KeybindingAction::newConversation),
              KeybindingActions::Category::conversation);
    EXPECT_EQ(KeybindingActions::rawValue(KeybindingActions::Category::conversation),
              QStringLiteral("Conversation"));
    // Category raw values start with a capital, as "Conversation" does, so the lower-case form
    // finds nothing.
    EXPECT_EQ(KeybindingActions::categoryFromRaw(QStringLiteral("general")), std::nullopt);
}
