#pragma once

// The "Windows" section: whether windows are translucent and, only while
// they are, whether power saver mode turns translucency off and which
// material the background uses. Hidden rows keep their stored values.

#include <QWidget>

class ConfigStore;
class QCheckBox;
class SettingsAppearanceWindowBackgroundSlider;

class SettingsAppearanceWindowOptions : public QWidget {
    Q_OBJECT
public:
    explicit SettingsAppearanceWindowOptions(ConfigStore& config, QWidget* parent = nullptr);

private:
    void refresh();

    ConfigStore& m_config;
    QCheckBox* m_translucent = nullptr;
    QCheckBox* m_lowPower = nullptr;
    SettingsAppearanceWindowBackgroundSlider* m_slider = nullptr;
};
