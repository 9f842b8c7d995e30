#include "settings/views/SettingsAppearanceView.h"

#include "settings/views/SettingsAppearanceSidebarActivePicker.h"
#include "settings/views/SettingsAppearanceWindowOptions.h"
#include "settings/views/SettingsSection.h"
#include "support/Log.h"

#include <QScrollArea>
#include <QVBoxLayout>

SettingsAppearanceView::SettingsAppearanceView(ConfigStore& config, QWidget* parent) : QWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("settings.appearance"));
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(18);
    column->addWidget(new SettingsAppearanceWindowOptions(config));
    column->addWidget(new SettingsAppearanceSidebarActivePicker(config));
    // No "Conversation" section: it has no option yet, and a header over
    // nothing reads as a fault.
    column->addStretch(1);

    SettingsSection::fill(this, SettingsSection::scrolling(form, QStringLiteral("settings.appearance.form")));
}
