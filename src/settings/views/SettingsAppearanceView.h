#pragma once

// The appearance pane: the "Windows" section (translucency and the
// background material), the "Sidebar" section (the running-conversation
// mark) and the "Conversation" section, which has no options yet.

#include <QWidget>

class ConfigStore;

class SettingsAppearanceView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsAppearanceView(ConfigStore& config, QWidget* parent = nullptr);
};
