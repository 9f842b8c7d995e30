#pragma once

// The application's preferences, kept in the settings file under fixed keys,
// and the user's keybinding overrides. One instance, on the main thread.
//
// Every read goes to the settings file; every write goes straight to it and
// emits the property's change signal, also when the value did not change.
// Changes made to the file by other means are not signalled.

#include "shell/Keybinding.h"
#include "shell/KeybindingAction.h"
#include "shell/SettingsAppearance.h"
#include "shell/UserDefault.h"
#include "shell/WindowSelectionSnapshot.h"
#include "support/PersistentIdentifier.h"

#include <QMap>
#include <QObject>
#include <QStringList>

#include <optional>

// Overrides by action raw value.
using KeybindingOverrides = QMap<QString, Keybinding>;

class ConfigStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<WindowSelectionSnapshot> lastSelection READ lastSelection WRITE setLastSelection
                   NOTIFY lastSelectionChanged)
    Q_PROPERTY(std::optional<PersistentIdentifier> lastOpenConversationID READ lastOpenConversationID WRITE
                   setLastOpenConversationID NOTIFY lastOpenConversationIDChanged)
    Q_PROPERTY(std::optional<QStringList> commandPaletteRecentItemIDs READ commandPaletteRecentItemIDs WRITE
                   setCommandPaletteRecentItemIDs NOTIFY commandPaletteRecentItemIDsChanged)
    Q_PROPERTY(std::optional<KeybindingOverrides> customKeybindings READ customKeybindings WRITE
                   setCustomKeybindings NOTIFY customKeybindingsChanged)
    Q_PROPERTY(bool useTranslucentWindow READ useTranslucentWindow WRITE setUseTranslucentWindow NOTIFY
                   useTranslucentWindowChanged)
    Q_PROPERTY(SettingsAppearanceWindowTranslucentBackground translucentWindowBackground READ
                   translucentWindowBackground WRITE setTranslucentWindowBackground NOTIFY
                       translucentWindowBackgroundChanged)
    Q_PROPERTY(bool disableTranslucencyInLowPowerMode READ disableTranslucencyInLowPowerMode WRITE
                   setDisableTranslucencyInLowPowerMode NOTIFY disableTranslucencyInLowPowerModeChanged)
    Q_PROPERTY(SettingsAppearanceSidebarActiveStyle sidebarActiveStyle READ sidebarActiveStyle WRITE
                   setSidebarActiveStyle NOTIFY sidebarActiveStyleChanged)

public:
    explicit ConfigStore(QObject* parent = nullptr);

    // The window selection settled last, by any window.
    std::optional<WindowSelectionSnapshot> lastSelection() const { return m_lastSelection.get(); }
    void setLastSelection(const std::optional<WindowSelectionSnapshot>& value);
    // The older saved form: the conversation that was open last. Only read
    // (and removed) while restoring a window's selection.
    std::optional<PersistentIdentifier> lastOpenConversationID() const {
        return m_lastOpenConversationID.get();
    }
    void setLastOpenConversationID(const std::optional<PersistentIdentifier>& value);
    std::optional<QStringList> commandPaletteRecentItemIDs() const {
        return m_commandPaletteRecentItemIDs.get();
    }
    void setCommandPaletteRecentItemIDs(const std::optional<QStringList>& value);
    std::optional<KeybindingOverrides> customKeybindings() const { return m_customKeybindings.get(); }
    void setCustomKeybindings(const std::optional<KeybindingOverrides>& value);
    bool useTranslucentWindow() const { return m_useTranslucentWindow.get(); }
    void setUseTranslucentWindow(bool value);
    SettingsAppearanceWindowTranslucentBackground translucentWindowBackground() const {
        return m_translucentWindowBackground.get();
    }
    void setTranslucentWindowBackground(SettingsAppearanceWindowTranslucentBackground value);
    bool disableTranslucencyInLowPowerMode() const { return m_disableTranslucencyInLowPowerMode.get(); }
    void setDisableTranslucencyInLowPowerMode(bool value);
    SettingsAppearanceSidebarActiveStyle sidebarActiveStyle() const { return m_sidebarActiveStyle.get(); }
    void setSidebarActiveStyle(SettingsAppearanceSidebarActiveStyle value);

    // The override of the action, else its default.
    Keybinding keybinding(KeybindingAction action) const;
    // Records the override; an absent keybinding or the action's default
    // clears it. Only overrides that differ from the defaults are stored, and
    // without any the "customKeybindings" key is removed.
    void setKeybinding(const std::optional<Keybinding>& keybinding, KeybindingAction action);

Q_SIGNALS:
    void lastSelectionChanged();
    void lastOpenConversationIDChanged();
    void commandPaletteRecentItemIDsChanged();
    void customKeybindingsChanged();
    void useTranslucentWindowChanged();
    void translucentWindowBackgroundChanged();
    void disableTranslucencyInLowPowerModeChanged();
    void sidebarActiveStyleChanged();

private:
    UserDefault<std::optional<WindowSelectionSnapshot>> m_lastSelection;
    UserDefault<std::optional<PersistentIdentifier>> m_lastOpenConversationID;
    UserDefault<std::optional<QStringList>> m_commandPaletteRecentItemIDs;
    UserDefault<std::optional<KeybindingOverrides>> m_customKeybindings;
    UserDefault<bool> m_useTranslucentWindow;
    UserDefault<SettingsAppearanceWindowTranslucentBackground> m_translucentWindowBackground;
    UserDefault<bool> m_disableTranslucencyInLowPowerMode;
    UserDefault<SettingsAppearanceSidebarActiveStyle> m_sidebarActiveStyle;
};
