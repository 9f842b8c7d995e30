/*
 * Converts keybindings between their stored JSON, their display text and the Qt modifiers of a key
 * event. A key event becomes a KeyPress, which matches compares with a binding by key text and by
 * the modifiers from eventModifiers. The raw modifier names are used for storage only; the display
 * text has its own names.
 */
#include "shell/Keybinding.h"

#include "shell/DecodingError.h"
#include "support/Log.h"

#include <QJsonArray>

namespace {

// The command modifier stands for Qt's Control and the control modifier for Qt's Meta.
// displayString names them "Ctrl" and "Meta" to agree, so both must change together.
Qt::KeyboardModifier qtModifier(Keybinding::Modifier modifier) {
    switch (modifier) {
    case Keybinding::Modifier::control:
        return Qt::MetaModifier;
    case Keybinding::Modifier::option:
        return Qt::AltModifier;
    case Keybinding::Modifier::shift:
        return Qt::ShiftModifier;
    case Keybinding::Modifier::command:
        return Qt::ControlModifier;
    }
    return Qt::NoModifier;
}

} // namespace

// Qt::Key_Escape is the first code of the special range, so arrows and function keys give an empty
// key text, while code 65 gives "A".
KeyPress KeyPress::fromKeyCode(int key, Qt::KeyboardModifiers modifiers) {
    // Qt key codes below the special range are the key's Unicode character.
    if (key <= 0 || key >= Qt::Key_Escape)
        return {QString(), modifiers};
    const char32_t character = char32_t(key);
    return {QString::fromUcs4(&character, 1), modifiers};
}

QString Keybinding::rawValue(Modifier modifier) {
    switch (modifier) {
    case Modifier::control:
        return QStringLiteral("control");
    case Modifier::option:
        return QStringLiteral("option");
    case Modifier::shift:
        return QStringLiteral("shift");
    case Modifier::command:
        return QStringLiteral("command");
    }
    return {};
}

// The comparison is exact and case-sensitive: "shift" is found, "Shift" is not.
std::optional<Keybinding::Modifier> Keybinding::modifierFromRaw(const QString& raw) {
    for (Modifier modifier : allModifiers)
        if (rawValue(modifier) == raw)
            return modifier;
    return std::nullopt;
}

// A binding of "k" with shift and command reads "Ctrl+Shift+K".
QString Keybinding::displayString() const {
    // The order of QKeySequence's native text.
    static const std::array<std::pair<Modifier, const char*>, 4> order = {{{Modifier::control, "Meta"},
                                                                           {Modifier::command, "Ctrl"},
                                                                           {Modifier::option, "Alt"},
                                                                           {Modifier::shift, "Shift"}}};
    QStringList parts;
    for (const auto& [modifier, name] : order)
        if (m_modifiers.testFlag(modifier))
            parts.append(QLatin1String(name));
    // A bare space would be invisible after the last plus sign, so it is spelled out.
    if (m_key == QLatin1String(" "))
        parts.append(QStringLiteral("Space"));
    else if (!m_key.isEmpty())
        parts.append(m_key.toUpper());
    return parts.join(QLatin1Char('+'));
}

bool Keybinding::matches(const KeyPress& press) const {
    Z_TRACE();
    // Case is ignored because Qt reports a letter key in upper case whether or not Shift is held;
    // Shift itself is compared as a modifier below.
    if (press.key.toLower() != m_key.toLower())
        return false;
    // Other bits, such as the keypad flag, are masked off so they cannot prevent a match. The
    // remaining set must be equal: a binding of Ctrl+K does not match Ctrl+Shift+K.
    constexpr Qt::KeyboardModifiers relevant =
        Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier;
    return (press.modifiers & relevant) == eventModifiers();
}

QChar Keybinding::keyEquivalent() const {
    return m_key.isEmpty() ? QChar(u' ') : m_key.front();
}

Qt::KeyboardModifiers Keybinding::eventModifiers() const {
    Qt::KeyboardModifiers result;
    for (Modifier modifier : allModifiers)
        if (m_modifiers.testFlag(modifier))
            result |= qtModifier(modifier);
    return result;
}

QJsonObject Keybinding::toJson() const {
    QJsonArray modifiers;
    // Walking the modifiers in a fixed order makes equal bindings produce the same array.
    for (Modifier modifier : allModifiers)
        if (m_modifiers.testFlag(modifier))
            modifiers.append(rawValue(modifier));
    return QJsonObject{{QStringLiteral("key"), m_key}, {QStringLiteral("modifiers"), modifiers}};
}

Keybinding Keybinding::fromJson(const QJsonObject& object) {
    const QJsonValue key = object.value(QStringLiteral("key"));
    if (!key.isString())
        throw DecodingError("Expected a string for \"key\".");
    const QJsonValue modifiers = object.value(QStringLiteral("modifiers"));
    if (!modifiers.isArray())
        throw DecodingError("Expected an array for \"modifiers\".");
    Modifiers set;
    for (const QJsonValue& element : modifiers.toArray()) {
        const auto modifier = element.isString() ? modifierFromRaw(element.toString()) : std::nullopt;
        // An unknown modifier fails the decode; skipping it would leave a binding that answers to
        // a different key combination. A repeated modifier is harmless, as it sets the same flag
        // again.
        if (!modifier)
            throw DecodingError("Cannot initialize Modifier from invalid value in \"modifiers\".");
        set |= *modifier;
    }
    return Keybinding(key.toString(), set);
}
