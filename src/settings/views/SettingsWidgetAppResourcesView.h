#pragma once

// The page of an app-resources widget: its switch, what the card shows, and
// its removal.

#include "settings/views/SettingsWidgetPage.h"

class SettingsWidgetAppResourcesView : public SettingsWidgetPage {
    Q_OBJECT
public:
    SettingsWidgetAppResourcesView(std::shared_ptr<Persistence> container, PersistentIdentifier widget,
                                   QWidget* parent = nullptr);
};
