/*
 * Builds one row for each entry of ZorvanProviders::all, in that order, and hands an activated
 * row's provider to the callback given at construction.
 */
#include "settings/views/ZorvanProvidersSection.h"

#include "settings/views/SettingsSection.h"
#include "settings/views/ZorvanProviderRow.h"

#include <QVBoxLayout>

ZorvanProvidersSection::ZorvanProvidersSection(Open open, QWidget* parent)
    : QWidget(parent), m_open(std::move(open)) {
    setObjectName(QStringLiteral("agent.providers"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(QStringLiteral("Providers"));
    section->setFooter(QStringLiteral("Each provider brings its own API key and model catalog."));
    layout->addWidget(section);
    for (ZorvanProvider provider : ZorvanProviders::all) {
        auto* row = new ZorvanProviderRow(provider);
        connect(row, &ZorvanProviderRow::activated, this, [this, provider] {
            // Calling an empty std::function throws std::bad_function_call, so without a callback
            // an activation does nothing.
            if (m_open)
                m_open(provider);
        });
        section->body()->addWidget(row);
    }
}
