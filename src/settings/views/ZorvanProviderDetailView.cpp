/*
 * Puts a provider's key section above the list of models that belong to it, in one scrolling
 * column. The models section gets a filter rather than a finished list, and the refresh comes last
 * because it depends on what that filter let through.
 */
#include "settings/views/ZorvanProviderDetailView.h"
#include "settings/views/SettingsSection.h"

#include "builtin_agent/ZorvanAgent.h"
#include "model/AgentModel.h"
#include "settings/views/AgentModelsSection.h"
#include "settings/views/ZorvanProviderKeySection.h"
#include "support/Log.h"

#include <QScrollArea>
#include <QVBoxLayout>

ZorvanProviderDetailView::ZorvanProviderDetailView(std::shared_ptr<Persistence> container,
                                                   ZorvanProvider provider, PersistentIdentifier agentID,
                                                   QWidget* parent)
    : QWidget(parent), m_provider(provider) {
    Z_TRACE();
    setObjectName(QStringLiteral("provider.page"));
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(18);
    m_key = new ZorvanProviderKeySection(provider);
    column->addWidget(m_key);
    // A model whose slug the catalogue no longer lists is on neither page.
    auto ofProvider = [provider](const AgentModel& model) {
        // The model is matched by slug against the catalogue, and the entry found there decides
        // its provider.
        const std::optional<ZorvanModel> entry = ZorvanAgent::model(model.slug());
        return entry && entry->provider == provider;
    };
    m_models = new AgentModelsSection(std::move(container), std::move(agentID), ofProvider, false);
    column->addWidget(m_models);
    column->addStretch(1);
    SettingsSection::fill(this, SettingsSection::scrolling(form));
    // Checked once, at construction; a list that empties later does not start a refresh from here.
    if (m_models->listedModels().empty())
        m_models->refreshNow();
}
