#pragma once

// The page of one provider of the built-in agent: its API key, and the
// agent's models whose catalogue entry belongs to this provider, each with
// its switch, with Refresh. Opening it refreshes when it has none to list.

#include "builtin_agent/ZorvanProvider.h"
#include "support/PersistentIdentifier.h"

#include <QWidget>

#include <memory>

class AgentModelsSection;
class Persistence;
class ZorvanProviderKeySection;

class ZorvanProviderDetailView : public QWidget {
    Q_OBJECT
public:
    ZorvanProviderDetailView(std::shared_ptr<Persistence> container, ZorvanProvider provider,
                             PersistentIdentifier agentID, QWidget* parent = nullptr);

    ZorvanProvider provider() const { return m_provider; }
    AgentModelsSection* models() const { return m_models; }
    ZorvanProviderKeySection* keySection() const { return m_key; }

private:
    ZorvanProvider m_provider;
    AgentModelsSection* m_models = nullptr;
    ZorvanProviderKeySection* m_key = nullptr;
};
