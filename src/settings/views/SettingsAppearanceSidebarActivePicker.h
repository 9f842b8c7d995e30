#pragma once

// The "Sidebar" section: the picker of the mark a running conversation's
// row gets. Each new choice plays that mark around the picker for three
// seconds, restarted by the next choice, so the user sees what was picked.
// The three seconds are measured on a clock that tests can set; a timer only
// wakes the picker to look at it.

#include "shell/SettingsAppearance.h"

#include <QTimer>
#include <QWidget>

#include <functional>

class ActiveIndicator;
class ConfigStore;
class QComboBox;

class SettingsAppearanceSidebarActivePicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int previewMilliseconds = 3000;
    // Milliseconds on a clock that only moves forward.
    using Clock = std::function<qint64()>;

    // `clock` measures the preview (default: the system's monotonic clock).
    explicit SettingsAppearanceSidebarActivePicker(ConfigStore& config, Clock clock = {},
                                                   QWidget* parent = nullptr);

    bool previewActive() const { return m_previewActive; }
    // Starts the preview, or starts it over.
    void triggerPreview();

private:
    void refresh();
    void setPreviewActive(bool active);
    // The timer's end: the preview ends if the clock says it is over.
    void endPreviewIfDue();

    ConfigStore& m_config;
    QComboBox* m_picker = nullptr;
    ActiveIndicator* m_indicator = nullptr;
    Clock m_clock;
    QTimer* m_preview = nullptr;
    qint64 m_previewEnds = 0;
    bool m_previewActive = false;
    SettingsAppearanceSidebarActiveStyle m_shown;
};
