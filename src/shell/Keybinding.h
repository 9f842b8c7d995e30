#pragma once

// A shortcut: a key, as the character it produces, and the modifier keys
// that must be held.
//
// Modifiers keep their stored names ("control", "option", "shift",
// "command") so a saved binding means the same everywhere. Here `command`
// is Ctrl, `control` is Meta (Super) and `option` is Alt, as in Qt's own
// mapping; a binding is shown in Qt's native shortcut text ("Ctrl+Shift+P").
//
// JSON: {"key":"p","modifiers":["shift","command"]}.

#include <QFlags>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <array>
#include <optional>

// A key press as a view reports it: the character of the pressed key and
// the modifiers held.
struct KeyPress {
    QString key;
    Qt::KeyboardModifiers modifiers;

    // From a Qt key code (QKeyEvent::key()): the key's character, or an
    // empty key for keys that produce none (arrows, function keys).
    static KeyPress fromKeyCode(int key, Qt::KeyboardModifiers modifiers);
};

class Keybinding {
public:
    enum class Modifier : quint8 { control = 1, option = 2, shift = 4, command = 8 };
    Q_DECLARE_FLAGS(Modifiers, Modifier)

    static constexpr std::array<Modifier, 4> allModifiers = {Modifier::control, Modifier::option,
                                                             Modifier::shift, Modifier::command};
    static QString rawValue(Modifier modifier);
    // Exactly one of the four names; anything else is no modifier.
    static std::optional<Modifier> modifierFromRaw(const QString& raw);

    Keybinding() = default;
    Keybinding(QString key, Modifiers modifiers) : m_key(std::move(key)), m_modifiers(modifiers) {}

    const QString& key() const { return m_key; }
    Modifiers modifiers() const { return m_modifiers; }

    // Qt's native shortcut text: "Meta+Ctrl+Alt+Shift+X", the key upper-cased.
    QString displayString() const;
    // Letter case of the key does not matter; modifiers other than the four
    // (keypad, group switch) are ignored; the four must match exactly.
    bool matches(const KeyPress& press) const;
    // The menu shortcut form: the key's first character (a space for an
    // empty key) and the Qt modifiers.
    QChar keyEquivalent() const;
    Qt::KeyboardModifiers eventModifiers() const;

    QJsonObject toJson() const;
    // Throws DecodingError: a missing member, a member of the wrong type, or
    // a modifier name that is not one of the four. Repeated names collapse.
    static Keybinding fromJson(const QJsonObject& object);

    // Exact key text (letter case counts) and the same modifier set.
    friend bool operator==(const Keybinding&, const Keybinding&) = default;

private:
    QString m_key;
    Modifiers m_modifiers;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Keybinding::Modifiers)
Q_DECLARE_METATYPE(Keybinding)
