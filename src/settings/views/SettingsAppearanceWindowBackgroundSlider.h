#pragma once

// The "Background material" slider: five whole positions, one per material
// from the most see-through to the most opaque, each tick labelled with its
// material's title and the current one named beside the label.

#include "shell/SettingsAppearance.h"

#include <QWidget>

class ConfigStore;
class QLabel;
class QSlider;

class SettingsAppearanceWindowBackgroundSlider : public QWidget {
    Q_OBJECT
public:
    explicit SettingsAppearanceWindowBackgroundSlider(ConfigStore& config, QWidget* parent = nullptr);

    // The material at a slider position: the nearest whole position, held
    // to the first and last.
    static SettingsAppearanceWindowTranslucentBackground material(double position);
    // The position of a material (0 for one outside the order).
    static int position(SettingsAppearanceWindowTranslucentBackground material);

    // Stores the material at `position`, as a moved slider does.
    void setPosition(double position);

private:
    void refresh();

    ConfigStore& m_config;
    QSlider* m_slider = nullptr;
    QLabel* m_value = nullptr;
};
