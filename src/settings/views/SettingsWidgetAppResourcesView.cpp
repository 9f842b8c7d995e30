/*
 * Builds the one section particular to this page, a line of secondary text with a footer, and
 * passes it with a title to finish(). The container and the widget's identifier go straight to the
 * base constructor, and the body does not use them.
 */
#include "settings/views/SettingsWidgetAppResourcesView.h"

#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"

#include <QLabel>
#include <QVBoxLayout>

// `container` is moved into the base class, so code added to the body must not read the parameter.
SettingsWidgetAppResourcesView::SettingsWidgetAppResourcesView(std::shared_ptr<Persistence> container,
                                                               PersistentIdentifier widget, QWidget* parent)
    : SettingsWidgetPage(std::move(container), widget, QStringLiteral("settings.widget.appResources"),
                         parent) {
    auto* shows = new SettingsSection(QStringLiteral("What it shows"));
    shows->setObjectName(QStringLiteral("widget.whatItShows"));
    auto* text = new QLabel(QStringLiteral("Breakdown of app resources usage."));
    text->setTextFormat(Qt::PlainText);
    SettingsRow::makeSecondary(text);
    shows->body()->addWidget(text);
    shows->setFooter(
        QStringLiteral("The card reads this app only, and stops reading while it is off screen."));
    finish({shows}, QStringLiteral("App resources"));
}
