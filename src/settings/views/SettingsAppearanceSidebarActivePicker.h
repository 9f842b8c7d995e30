#pragma once

// The "Sidebar" section: the picker of the mark a running conversation's
// row gets. Each new choice plays that mark around the picker for three
// seconds, restarted by the next choice, so the user sees what was picked.

#include "shell/SettingsAppearance.h"

#include <QTimer>
#include <QWidget>

class ActiveIndicator;
class ConfigStore;
class QComboBox;

class SettingsAppearanceSidebarActivePicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int previewMilliseconds = 3000;

    explicit SettingsAppearanceSidebarActivePicker(ConfigStore& config, QWidget* parent = nullptr);

    bool previewActive() const { return m_previewActive; }
    // Starts the preview, or starts it over.
    void triggerPreview();

private:
    void refresh();
    void setPreviewActive(bool active);

    ConfigStore& m_config;
    QComboBox* m_picker = nullptr;
    ActiveIndicator* m_indicator = nullptr;
    QTimer m_preview;
    bool m_previewActive = false;
    SettingsAppearanceSidebarActiveStyle m_shown;
};
