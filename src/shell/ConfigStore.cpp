/*
 * Each preference lives in a UserDefault member that pairs a fixed key with the means to convert
 * its value to and from the stored form. Setters store first and emit afterwards, so a listener
 * that reads the property back gets the new value. The JSON decoders check the shape of their
 * input and throw DecodingError rather than return a partial result. The keybinding calls sit on
 * top of the customKeybindings property: a look-up goes through its getter and a change through
 * its setter, which emits the signal.
 */
#include "shell/ConfigStore.h"

#include <QJsonArray>

namespace {

// The object decoders pass through this check because QJsonDocument::object() returns an empty
// object for an array, which would hide the wrong shape.
QJsonObject requireObject(const QJsonDocument& document) {
    if (!document.isObject())
        throw DecodingError("Expected a JSON object.");
    return document.object();
}

WindowSelectionSnapshot decodeSnapshot(const QJsonDocument& document) {
    return WindowSelectionSnapshot::fromJson(requireObject(document));
}

// fromJson reports failure with an empty optional, but a decoder returns a plain value, so the
// failure becomes an exception here.
PersistentIdentifier decodeIdentifier(const QJsonDocument& document) {
    const auto id = PersistentIdentifier::fromJson(requireObject(document));
    if (!id)
        throw DecodingError("Expected a persistent identifier.");
    return *id;
}

QStringList decodeStrings(const QJsonDocument& document) {
    if (!document.isArray())
        throw DecodingError("Expected an array of strings.");
    QStringList list;
    for (const QJsonValue& element : document.array()) {
        // One element of another type, such as the 3 in ["a", 3], rejects the whole list;
        // toString() alone would turn it into an empty string.
        if (!element.isString())
            throw DecodingError("Expected an array of strings.");
        list.append(element.toString());
    }
    return list;
}

QJsonDocument encodeOverrides(const KeybindingOverrides& overrides) {
    QJsonObject object;
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        object.insert(it.key(), it.value().toJson());
    return QJsonDocument(object);
}

// Action names are not checked against the known actions, so an entry with an unknown name stays
// in the map, and setKeybinding writes it back with the others. An entry whose keybinding is
// malformed fails the whole decode.
KeybindingOverrides decodeOverrides(const QJsonDocument& document) {
    const QJsonObject object = requireObject(document);
    KeybindingOverrides overrides;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isObject())
            throw DecodingError("Expected a keybinding object.");
        overrides.insert(it.key(), Keybinding::fromJson(it.value().toObject()));
    }
    return overrides;
}

} // namespace

// The key strings are the names under which values are saved, so renaming one leaves an existing
// value unread.
ConfigStore::ConfigStore(QObject* parent)
    : QObject(parent),
      m_lastSelection(UserDefaults::json<WindowSelectionSnapshot>(
          QStringLiteral("lastSelection"),
          [](const WindowSelectionSnapshot& v) { return QJsonDocument(v.toJson()); }, decodeSnapshot)),
      m_lastOpenConversationID(UserDefaults::json<PersistentIdentifier>(
          QStringLiteral("lastOpenConversationID"),
          [](const PersistentIdentifier& v) { return QJsonDocument(v.toJson()); }, decodeIdentifier)),
      m_commandPaletteRecentItemIDs(UserDefaults::json<QStringList>(
          QStringLiteral("commandPaletteRecentItemIDs"),
          [](const QStringList& v) { return QJsonDocument(QJsonArray::fromStringList(v)); }, decodeStrings)),
      m_customKeybindings(UserDefaults::json<KeybindingOverrides>(QStringLiteral("customKeybindings"),
                                                                  encodeOverrides, decodeOverrides)),
      m_useTranslucentWindow(
          UserDefaults::boolean(QStringLiteral("settingsAppearanceUseTranslucentWindow"), true)),
      m_translucentWindowBackground(UserDefaults::rawValue<SettingsAppearanceWindowTranslucentBackground>(
          QStringLiteral("settingsAppearanceTranslucentWindowBackground"),
          SettingsAppearanceWindowTranslucentBackground::ultraThin, SettingsAppearance::rawValue,
          SettingsAppearance::fromRaw<SettingsAppearanceWindowTranslucentBackground>)),
      m_disableTranslucencyInLowPowerMode(UserDefaults::boolean(
          QStringLiteral("settingsAppearanceDisableTranslucencyInLowPowerMode"), false)),
      m_sidebarActiveStyle(UserDefaults::rawValue<SettingsAppearanceSidebarActiveStyle>(
          QStringLiteral("settingsAppearanceSidebarActiveStyle"),
          SettingsAppearanceSidebarActiveStyle::angularShimmer, SettingsAppearance::rawValue,
          SettingsAppearance::fromRaw<SettingsAppearanceSidebarActiveStyle>)) {}

void ConfigStore::setLastSelection(const std::optional<WindowSelectionSnapshot>& value) {
    m_lastSelection.set(value);
    Q_EMIT lastSelectionChanged();
}

void ConfigStore::setLastOpenConversationID(const std::optional<PersistentIdentifier>& value) {
    m_lastOpenConversationID.set(value);
    Q_EMIT lastOpenConversationIDChanged();
}

void ConfigStore::setCommandPaletteRecentItemIDs(const std::optional<QStringList>& value) {
    m_commandPaletteRecentItemIDs.set(value);
    Q_EMIT commandPaletteRecentItemIDsChanged();
}

// Stores the map as given; leaving out overrides equal to a default is the work of setKeybinding.
void ConfigStore::setCustomKeybindings(const std::optional<KeybindingOverrides>& value) {
    m_customKeybindings.set(value);
    Q_EMIT customKeybindingsChanged();
}

void ConfigStore::setUseTranslucentWindow(bool value) {
    m_useTranslucentWindow.set(value);
    Q_EMIT useTranslucentWindowChanged();
}

void ConfigStore::setTranslucentWindowBackground(SettingsAppearanceWindowTranslucentBackground value) {
    m_translucentWindowBackground.set(value);
    Q_EMIT translucentWindowBackgroundChanged();
}

void ConfigStore::setDisableTranslucencyInLowPowerMode(bool value) {
    m_disableTranslucencyInLowPowerMode.set(value);
    Q_EMIT disableTranslucencyInLowPowerModeChanged();
}

void ConfigStore::setSidebarActiveStyle(SettingsAppearanceSidebarActiveStyle value) {
    m_sidebarActiveStyle.set(value);
    Q_EMIT sidebarActiveStyleChanged();
}

Keybinding ConfigStore::keybinding(KeybindingAction action) const {
    Z_TRACE();
    // The getter returns the map by value, so a local holds it to keep the iterator below valid.
    const auto overrides = customKeybindings();
    if (overrides) {
        const auto it = overrides->constFind(KeybindingActions::rawValue(action));
        if (it != overrides->cend())
            return it.value();
    }
    return KeybindingActions::defaultKeybinding(action);
}

void ConfigStore::setKeybinding(const std::optional<Keybinding>& keybinding, KeybindingAction action) {
    Z_TRACE();
    // All overrides share one settings key, so changing one action means reading the map, editing
    // its entry and writing everything back. An absent map starts as an empty one.
    KeybindingOverrides overrides = customKeybindings().value_or(KeybindingOverrides{});
    const QString name = KeybindingActions::rawValue(action);
    // Choosing the default again removes the entry instead of storing a copy, so the action goes
    // back to following its default, even if that default changes later.
    if (keybinding && *keybinding != KeybindingActions::defaultKeybinding(action))
        overrides.insert(name, *keybinding);
    else
        overrides.remove(name);
    setCustomKeybindings(overrides.isEmpty() ? std::nullopt : std::optional(overrides));
}
