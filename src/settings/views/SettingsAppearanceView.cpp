#include "settings/views/SettingsAppearanceView.h"

#include "settings/views/SettingsAppearanceSidebarActivePicker.h"
#include "settings/views/SettingsAppearanceWindowOptions.h"
#include "settings/views/SettingsSection.h"
#include "support/Log.h"

#include <QFrame>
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
    auto* conversation = new SettingsSection(QStringLiteral("Conversation"));
    conversation->setObjectName(QStringLiteral("appearance.conversation"));
    // No rows: the header alone, without an empty box under it.
    if (auto* box = conversation->findChild<QFrame*>(QStringLiteral("settingsSection.box")))
        box->hide();
    column->addWidget(conversation);
    column->addStretch(1);

    SettingsSection::fill(this, SettingsSection::scrolling(form, QStringLiteral("settings.appearance.form")));
}
