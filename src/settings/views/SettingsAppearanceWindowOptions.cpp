/*
 * Ties two check boxes and the material slider to the config store. A toggled box only writes its
 * setting; the store's change signals then call refresh(), which reads the settings again and
 * decides which rows show. Changes made elsewhere take the same path, so the boxes follow the
 * store in either case.
 */
#include "settings/views/SettingsAppearanceWindowOptions.h"

#include "settings/views/SettingsAppearanceWindowBackgroundSlider.h"
#include "settings/views/SettingsSection.h"
#include "shell/ConfigStore.h"
#include "support/Log.h"

#include <QCheckBox>
#include <QVBoxLayout>

SettingsAppearanceWindowOptions::SettingsAppearanceWindowOptions(ConfigStore& config, QWidget* parent)
    : QWidget(parent), m_config(config) {
    Z_TRACE();
    setObjectName(QStringLiteral("appearance.windows"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(QStringLiteral("Windows"));
    layout->addWidget(section);

    m_translucent = new QCheckBox(QStringLiteral("Translucent window"));
    m_translucent->setObjectName(QStringLiteral("appearance.translucent"));
    section->body()->addWidget(m_translucent);
    m_lowPower = new QCheckBox(QStringLiteral("Disable translucency in power saver mode"));
    m_lowPower->setObjectName(QStringLiteral("appearance.lowPower"));
    section->body()->addWidget(m_lowPower);
    // The slider listens to the store for its own value, so refresh() only has to show or hide it.
    m_slider = new SettingsAppearanceWindowBackgroundSlider(config);
    section->body()->addWidget(m_slider);

    connect(m_translucent, &QCheckBox::toggled, this,
            [this](bool on) { m_config.setUseTranslucentWindow(on); });
    connect(m_lowPower, &QCheckBox::toggled, this,
            [this](bool on) { m_config.setDisableTranslucencyInLowPowerMode(on); });
    connect(&config, &ConfigStore::useTranslucentWindowChanged, this,
            &SettingsAppearanceWindowOptions::refresh);
    connect(&config, &ConfigStore::disableTranslucencyInLowPowerModeChanged, this,
            &SettingsAppearanceWindowOptions::refresh);
    // The first fill: until a setting changes, no signal would bring the stored values into the
    // boxes.
    refresh();
}

void SettingsAppearanceWindowOptions::refresh() {
    const bool translucent = m_config.useTranslucentWindow();
    {
        // setChecked() emits toggled when the state changes, which would write the value just read
        // back to the store. The blockers end with this scope.
        const QSignalBlocker translucentBlocker(m_translucent);
        const QSignalBlocker lowPowerBlocker(m_lowPower);
        m_translucent->setChecked(translucent);
        m_lowPower->setChecked(m_config.disableTranslucencyInLowPowerMode());
    }
    // Hiding leaves the check state and the stored setting alone, so both rows come back as they
    // were when translucency is turned on again.
    m_lowPower->setVisible(translucent);
    m_slider->setVisible(translucent);
}
