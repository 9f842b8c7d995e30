#pragma once

// The "Enabled" switch of a widget page. It stores nothing itself: the page's
// action changes the widget, and the page shows the new value when it is
// rebuilt from the store.

#include "settings/views/SettingsSection.h"

#include <functional>

class QCheckBox;

class SettingsWidgetEnabledSection : public SettingsSection {
    Q_OBJECT
public:
    SettingsWidgetEnabledSection(bool isEnabled, std::function<void(bool)> setEnabled,
                                 QWidget* parent = nullptr);

    QCheckBox* toggle() const { return m_toggle; }

private:
    QCheckBox* m_toggle = nullptr;
};
