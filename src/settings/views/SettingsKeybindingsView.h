#pragma once

// The keybindings pane: the bindable actions under their categories, each
// with its shortcut. Clicking a shortcut records the next key combination
// for that action: one with Ctrl or Meta that is neither reserved nor held
// by another action or a fixed menu command is stored, a reserved or taken
// one is refused in an alert, Esc cancels and Backspace restores the default.
//
// While (and only while) a recording runs, the pane filters the whole
// application's key events, so the keys pressed reach no shortcut, menu or
// field. Leaving the pane ends the recording.

#include "shell/Keybinding.h"
#include "shell/KeybindingAction.h"

#include <QMap>
#include <QWidget>

#include <optional>

class ConfigStore;
class QKeyEvent;
class QMessageBox;
class SettingsKeybindingRecorderRow;

class SettingsKeybindingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsKeybindingsView(ConfigStore& config, QWidget* parent = nullptr);
    ~SettingsKeybindingsView() override;

    std::optional<KeybindingAction> recordingAction() const { return m_recordingAction; }
    SettingsKeybindingRecorderRow* row(KeybindingAction action) const { return m_rows.value(action); }
    // The alert of the last refusal; null before the first.
    QMessageBox* rejectionAlert() const { return m_alert; }

    // Starts recording `action`; on the action being recorded, ends it.
    void toggleRecording(KeybindingAction action);
    void endRecording();
    // A key press while recording; whether it was taken (always, while
    // recording).
    bool handleKeyDown(const QKeyEvent& event);
    // The binding a key press makes: its key's character, lower-cased, with
    // the modifiers held; none without Ctrl or Meta, or for a key that is no
    // printable character.
    static std::optional<Keybinding> keybinding(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void reject(const QString& message);
    void refreshRows();

    ConfigStore& m_config;
    QMap<KeybindingAction, SettingsKeybindingRecorderRow*> m_rows;
    std::optional<KeybindingAction> m_recordingAction;
    bool m_filtering = false;
    QMessageBox* m_alert = nullptr;
};
