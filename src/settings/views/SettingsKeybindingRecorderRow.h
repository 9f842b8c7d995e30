#pragma once

// One action of the keybindings pane: its title, then its shortcut as a
// button that starts or ends recording ("Type shortcut…" while recording),
// and, only for a customised shortcut, a button that restores the default.

#include <QWidget>

class QAbstractButton;
class QLabel;
class QToolButton;

class SettingsKeybindingRecorderRow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsKeybindingRecorderRow(const QString& title, QWidget* parent = nullptr);

    void setShortcut(const QString& shortcut);
    void setRecording(bool recording);
    void setCustomized(bool customized);
    bool isRecording() const { return m_recording; }
    bool isCustomized() const { return m_customized; }
    // What the shortcut button reads now.
    QString shortcutText() const;

    QAbstractButton* shortcutButton() const { return m_shortcut; }
    QToolButton* resetButton() const { return m_reset; }

Q_SIGNALS:
    void toggleRecording();
    void resetToDefault();

protected:
    void changeEvent(QEvent* event) override;

private:
    void drawResetIcon();

    QAbstractButton* m_shortcut = nullptr;
    QToolButton* m_reset = nullptr;
    QString m_text;
    bool m_recording = false;
    bool m_customized = false;
};
