/*
 * Turns persistent identifiers into answers for navigation by loading the object they name and
 * reading its relationships. find() is the common entry: it picks the C++ class from the entity
 * name, and its callers narrow the result with dynamic_cast where they need one kind, so a wrong
 * kind and a missing row both end as nothing. Look-ups and list reads run inside guarded(), which
 * turns an exception into an empty result. Lists come from the conversation queries, or through
 * integrationItems() for integrations and pinned views.
 */
#include "shell/ModelContextResolver.h"

#include "model/Conversation.h"
#include "model/Integration.h"
#include "model/IntegrationLists.h"
#include "model/ModelContext.h"
#include "model/Project.h"
#include "shell/StoredEntities.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <exception>

namespace {

// A null object gives a default-constructed identifier, where optionalId() gives none.
PersistentIdentifier idOf(const Model* object) {
    return object ? object->id() : PersistentIdentifier{};
}

std::optional<PersistentIdentifier> optionalId(const Model* object) {
    return object ? std::optional(object->id()) : std::nullopt;
}

// Runs a read; a read that fails counts as finding nothing.
template <typename F> auto guarded(const char* what, const QString& subject, F&& read) -> decltype(read()) {
    // Only std::exception is caught. The empty braces in the handler build the read's own return
    // type, such as a null pointer, an empty list or no value, so a read must return a type that
    // can be made that way.
    try {
        return read();
    } catch (const std::exception& error) {
        Z_LOG_DEBUG(QLatin1String(what) + subject + QStringLiteral(" failed: ") + ErrorText::describe(error));
        return {};
    }
}

} // namespace

ModelContextResolver::ModelContextResolver(ModelContext& context) : m_context(&context) {}

Model* ModelContextResolver::find(const PersistentIdentifier& id) {
    // The QPointer turns null once the context is destroyed, so a late call resolves to nothing
    // instead of touching it.
    if (!m_context || !id.isValid())
        return nullptr;
    const QString& e = id.entity;
    return guarded("look-up of ", id.toText(), [&]() -> Model* {
        if (e == QLatin1String(StoredEntities::project))
            return m_context->object<Project>(id);
        if (e == QLatin1String(StoredEntities::conversation))
            return m_context->object<Conversation>(id);
        // Both integration kinds have their own entity but share one C++ class, as the three
        // pinned kinds do below.
        if (e == QLatin1String(StoredEntities::githubIntegration) ||
            e == QLatin1String(StoredEntities::linearIntegration))
            return m_context->object<Integration>(id);
        if (e == QLatin1String(StoredEntities::githubPullRequest))
            return m_context->object<GithubPullRequest>(id);
        if (e == QLatin1String(StoredEntities::linearIssue))
            return m_context->object<LinearIssue>(id);
        if (e == QLatin1String(StoredEntities::pinnedItem) ||
            e == QLatin1String(StoredEntities::githubPullRequestsPinnedItem) ||
            e == QLatin1String(StoredEntities::linearIssuesPinnedItem))
            return m_context->object<PinnedItem>(id);
        return nullptr;
    });
}

std::optional<QString> ModelContextResolver::entityOf(const PersistentIdentifier& id) {
    Z_TRACE();
    const Model* object = find(id);
    // The name comes from the loaded object, not from the identifier passed in.
    return object ? std::optional(object->entity().name) : std::nullopt;
}

std::optional<bool> ModelContextResolver::isArchived(const PersistentIdentifier& conversation) {
    Z_TRACE();
    // dynamic_cast passes null through, so an unresolved identifier and an object of another kind
    // both give no value rather than false.
    const auto* object = dynamic_cast<const Conversation*>(find(conversation));
    return object ? std::optional(object->archived()) : std::nullopt;
}

std::optional<PersistentIdentifier> ModelContextResolver::owner(const PersistentIdentifier& id) {
    Z_TRACE();
    const Model* object = find(id);
    // find() has its own guard; this second one covers the relationship reads. A project or an
    // integration matches none of the casts and so has no owner.
    return guarded("owner of ", id.toText(), [&]() -> std::optional<PersistentIdentifier> {
        if (const auto* conversation = dynamic_cast<const Conversation*>(object))
            return optionalId(conversation->project());
        if (const auto* content = dynamic_cast<const IntegrationContent*>(object))
            return optionalId(content->integration());
        if (const auto* pinned = dynamic_cast<const PinnedItem*>(object))
            return optionalId(pinned->integration());
        return std::nullopt;
    });
}

QList<PersistentIdentifier> ModelContextResolver::conversationsOf(const PersistentIdentifier& project) {
    Z_TRACE();
    // The list is built inside the guard, so a failure halfway returns an empty list, not the
    // conversations gathered so far.
    return guarded("conversations of ", project.toText(), [&] {
        QList<PersistentIdentifier> result;
        if (const auto* object = dynamic_cast<const Project*>(find(project)))
            for (const Conversation* conversation : object->conversations())
                result.append(idOf(conversation));
        return result;
    });
}

QList<DetailViewType> ModelContextResolver::listItems(const ContentViewType& content) {
    Z_TRACE();
    if (!m_context)
        return {};
    const bool ofProject = content.kind() == ContentViewType::Kind::project;
    switch (content.kind()) {
    case ContentViewType::Kind::project:
        // A project that no longer resolves ends here, before its conversations are queried.
        if (!dynamic_cast<const Project*>(find(content.id())))
            return {};
        break;
    case ContentViewType::Kind::latestConversations:
        break;
    case ContentViewType::Kind::github:
    case ContentViewType::Kind::linear:
    case ContentViewType::Kind::pinned:
        return guarded("list of ", content.debugText(), [&] { return integrationItems(content); });
    }
    return guarded("list of ", content.debugText(), [&] {
        QList<DetailViewType> items;
        if (ofProject) {
            for (const Conversation* conversation : Conversation::openOfProject(*m_context, content.id()))
                items.append(DetailViewType::conversation(conversation->id()));
            return items;
        }
        // Identifiers only: thousands of conversations need not be loaded for a step.
        for (const PersistentIdentifier& id : Conversation::latestIDs(*m_context))
            items.append(DetailViewType::conversation(id));
        return items;
    });
}

// Call only with a live context and inside guarded(), as listItems() does: the context is
// dereferenced unchecked and exceptions pass through.
QList<DetailViewType> ModelContextResolver::integrationItems(const ContentViewType& content) {
    QList<PersistentIdentifier> ids;
    switch (content.kind()) {
    case ContentViewType::Kind::github:
        ids = IntegrationLists::githubPulls(*m_context, content.id());
        break;
    case ContentViewType::Kind::linear:
        ids = IntegrationLists::linearIssues(*m_context, content.id());
        break;
    case ContentViewType::Kind::pinned:
        // A pinned item that is gone leaves `ids` empty and so gives an empty list.
        if (const auto* pinned = dynamic_cast<const PinnedItem*>(find(content.id())))
            ids = pinned->listItems(*m_context);
        break;
    default:
        break;
    }
    // A pinned view lists pull requests or issues; each becomes its detail case.
    QList<DetailViewType> items;
    items.reserve(ids.size());
    for (const PersistentIdentifier& id : std::as_const(ids)) {
        // Decided by each identifier's own entity, so order is kept and other kinds are dropped:
        // two pull requests and one project give two items.
        if (id.entity == QLatin1String(StoredEntities::githubPullRequest))
            items.append(DetailViewType::githubPull(id));
        else if (id.entity == QLatin1String(StoredEntities::linearIssue))
            items.append(DetailViewType::linearIssue(id));
    }
    return items;
}
