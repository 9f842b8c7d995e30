/*
 * One checkbox whose flips are handed to the callback given at construction; nothing here reads or
 * writes the widget.
 */
#include "settings/views/SettingsWidgetEnabledSection.h"

#include <QCheckBox>
#include <QVBoxLayout>

SettingsWidgetEnabledSection::SettingsWidgetEnabledSection(bool isEnabled,
                                                           std::function<void(bool)> setEnabled,
                                                           QWidget* parent)
    : SettingsSection(QString(), parent) {
    setObjectName(QStringLiteral("widget.enabledSection"));
    m_toggle = new QCheckBox(QStringLiteral("Enabled"));
    m_toggle->setObjectName(QStringLiteral("widget.enabled"));
    // Set before the connection below is made, so showing the initial value does not call
    // setEnabled and cause a save.
    m_toggle->setChecked(isEnabled);
    connect(m_toggle, &QCheckBox::toggled, this,
            [setEnabled = std::move(setEnabled)](bool on) { setEnabled(on); });
    body()->addWidget(m_toggle);
    setFooter(QStringLiteral("Disable the widget to hide it from the sidebar"));
}
