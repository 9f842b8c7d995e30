/*
 * Fetches the models an agent offers and keeps the stored catalogue in step with them. addAgent
 * and refreshModels first await fetchModels and only then hand perform a piece of work that
 * changes the store, so neither holds a model context while a probe runs. Because the store may
 * change during that wait, refreshModels looks the agent up again afterwards. Custom models skip
 * the fetch: they are checked and inserted, or removed, in a single piece of work. Model objects
 * stay inside the work that fetched them; what comes out is plain values.
 */
#include "model/AgentModelActor.h"

#include "model/Agent.h"
#include "model/AgentModel.h"
#include "support/Log.h"

#include <QRegularExpression>

#include <cxxabi.h>
#include <typeinfo>

namespace {

// isCustom is false here, and enabledByDefault counts only at this point, when the row is new. The
// caller still has to link the row with setAgent.
std::unique_ptr<AgentModel> makeAgentModel(const ProbedAgentModel& record, qint64 order,
                                           const QDateTime& at) {
    Z_TRACE_FREE();
    return std::make_unique<AgentModel>(
        record.slug, order, record.enabledByDefault, record.displayName, record.efforts, record.defaultEffort,
        record.supportsThinking, record.supportsFastMode, record.contextWindowOptions,
        record.defaultContextWindow, record.promptInjectedEfforts, QStringLiteral("list"), at, false);
}

// Compares just the fields refreshModels rewrites, so a field added to one belongs in the other.
// enabled is left out since a refresh keeps the stored setting, and refreshedAt since a new stamp
// would make every row look changed.
bool matches(const AgentModel& row, const ProbedAgentModel& record, qint64 order) {
    return row.order() == order && row.displayName() == record.displayName &&
           row.efforts() == record.efforts && row.defaultEffort() == record.defaultEffort &&
           row.supportsThinking() == record.supportsThinking &&
           row.supportsFastMode() == record.supportsFastMode &&
           row.contextWindowOptions() == record.contextWindowOptions &&
           row.defaultContextWindow() == record.defaultContextWindow &&
           row.promptInjectedEfforts() == record.promptInjectedEfforts;
}

QString typeName(const std::exception& error) {
    int status = 0;
    // The dynamic type behind the reference is named, so the log shows a derived class instead of
    // std::exception. If demangling fails, the raw name is used.
    char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(error).name());
    // The demangler allocates this buffer with malloc, so it is freed here, after the name has
    // been copied; free accepts null.
    std::free(demangled);
    return name;
}

} // namespace

AgentModelError::AgentModelError(Kind kind, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind) {}

AgentModelError AgentModelError::duplicateSlug(const QString& slug) {
    return AgentModelError(Kind::duplicateSlug, QStringLiteral("\u201C") + slug +
                                                    QStringLiteral("\u201D is already in the list."));
}
AgentModelError AgentModelError::unknownAgent() {
    return AgentModelError(Kind::unknownAgent, QStringLiteral("This agent is no longer available."));
}
AgentModelError AgentModelError::emptySlug() {
    return AgentModelError(Kind::emptySlug, QStringLiteral("Enter a model name."));
}
AgentModelError AgentModelError::invalidSlug() {
    return AgentModelError(Kind::invalidSlug,
                           QStringLiteral("Use only letters, numbers, and the characters . _ / -"));
}

AgentModelActor::AgentModelActor(std::shared_ptr<Persistence> persistence,
                                 std::shared_ptr<AgentModelSources> sources)
    : StoreActor(std::move(persistence), QStringLiteral("AgentModelActor")), m_sources(std::move(sources)) {
    Z_TRACE();
}

QCoro::Task<std::vector<ProbedAgentModel>> AgentModelActor::fetchModels(AgentType type, QString path) {
    Z_TRACE();
    const QString kind = AgentTypes::rawValue(type);
    Z_LOG_NOTICE(QStringLiteral("fetching models for ") + kind + QStringLiteral(" at path=") + path);
    // This copy shares ownership, so the sources live on while a probe below is suspended.
    std::shared_ptr<AgentModelSources> sources = m_sources;
    std::vector<ProbedAgentModel> models;
    try {
        if (!sources)
            throw std::runtime_error("no model sources are installed");
        // The first three kinds answer at once and ignore path; pi and cursor are awaited and get
        // it.
        switch (type) {
        case AgentType::zorvan:
            models = sources->zorvanModels();
            break;
        case AgentType::codex:
            models = sources->codexModels();
            break;
        case AgentType::claude:
            models = sources->claudeModels();
            break;
        case AgentType::pi:
            models = co_await sources->piModels(path);
            break;
        case AgentType::cursor:
            models = co_await sources->cursorModels(path);
            break;
        }
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("model fetch failed for ") + kind + QStringLiteral(" at ") + path +
                    QStringLiteral(": ") + QString::fromUtf8(error.what()) + QStringLiteral(" (") +
                    typeName(error) + QStringLiteral(")"));
        // An empty list stands for failure as well as for no models: addAgent then adds the agent
        // without models, refreshModels leaves the rows alone.
        co_return std::vector<ProbedAgentModel>{};
    }
    Z_LOG_NOTICE(QStringLiteral("fetched ") + QString::number(models.size()) +
                 QStringLiteral(" models for ") + kind);
    co_return models;
}

QCoro::Task<> AgentModelActor::addAgent(AgentType type, QString path) {
    Z_TRACE();
    const std::vector<ProbedAgentModel> catalogue = co_await fetchModels(type, path);
    auto work = [=](ModelContext& context) {
        // The new agent goes last: with a highest order of 4 it gets 5, and the first agent gets
        // 0.
        qint64 order = 0;
        auto last = context.fetch<Agent>({{}, {}, QStringLiteral("\"order\" DESC"), 1});
        if (!last.empty())
            order = last.front()->order() + 1;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto* agent = context.insert(std::make_unique<Agent>(type, path, true, order, now));
        // The position in the catalogue becomes the model's order, so a refresh with the same
        // sequence finds nothing to move.
        for (size_t i = 0; i < catalogue.size(); ++i)
            context.insert(makeAgentModel(catalogue[i], qint64(i), now))->setAgent(agent);
    };
    co_await perform(std::move(work));
    Z_LOG_NOTICE(QStringLiteral("added ") + AgentTypes::rawValue(type) + QStringLiteral(" with ") +
                 QString::number(catalogue.size()) + QStringLiteral(" models"));
}

QCoro::Task<> AgentModelActor::addCustomModel(PersistentIdentifier agentID, QString slug,
                                              QString displayName) {
    Z_TRACE();
    const QString trimmed = slug.trimmed();
    auto work = [=](ModelContext& context) {
        // The agent is checked before the slug, and all checks come before the insert, so a throw
        // leaves nothing half added.
        Agent* agent = context.object<Agent>(agentID);
        if (!agent)
            throw AgentModelError::unknownAgent();
        if (trimmed.isEmpty())
            throw AgentModelError::emptySlug();
        // Slugs reach agent command lines: a leading "-" would read as an option.
        static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._/-]+$"));
        // my-model/v1.2 passes; -fast is refused for its leading dash and "my model" for the
        // space.
        if (!allowed.match(trimmed).hasMatch() || trimmed.startsWith(QLatin1Char('-')))
            throw AgentModelError::invalidSlug();
        const auto models = agent->models();
        // Starting at -1 gives the first model order 0; with orders 0, 3 and 1 the new one gets 4.
        // Catalogue and custom rows count alike.
        qint64 highest = -1;
        for (AgentModel* model : models) {
            if (model->slug() == trimmed)
                throw AgentModelError::duplicateSlug(trimmed);
            highest = std::max(highest, model->order());
        }
        const QString name = displayName.trimmed().isEmpty() ? trimmed : displayName.trimmed();
        auto* row = context.insert(std::make_unique<AgentModel>(
            trimmed, highest + 1, true, name, QStringList{}, std::nullopt, true, false, QStringList{},
            std::nullopt, QStringList{}, QStringLiteral("list"), QDateTime::currentDateTimeUtc(), true));
        row->setAgent(agent);
        return agent->typeRaw();
    };
    const QString typeRaw = co_await perform(std::move(work));
    Z_LOG_NOTICE(QStringLiteral("added custom model ") + trimmed + QStringLiteral(" to ") + typeRaw);
}

QCoro::Task<> AgentModelActor::removeCustomModel(PersistentIdentifier agentID, QString slug) {
    Z_TRACE();
    auto work = [=](ModelContext& context) -> std::optional<QString> {
        Agent* agent = context.object<Agent>(agentID);
        if (!agent)
            return std::nullopt;
        // A catalogue row with this slug is passed over. No agent or no match is not an error:
        // nothing is removed or logged.
        for (AgentModel* model : agent->models())
            if (model->slug() == slug && model->isCustom()) {
                context.remove(model);
                return agent->typeRaw();
            }
        return std::nullopt;
    };
    const std::optional<QString> typeRaw = co_await perform(std::move(work));
    if (typeRaw)
        Z_LOG_NOTICE(QStringLiteral("removed custom model ") + slug + QStringLiteral(" from ") + *typeRaw);
}

QCoro::Task<> AgentModelActor::refreshModels(PersistentIdentifier agentID) {
    Z_TRACE();
    struct Target {
        AgentType type;
        QString path;
    };
    auto lookUp = [=](ModelContext& context) -> std::optional<Target> {
        Agent* agent = context.object<Agent>(agentID);
        if (!agent || !agent->type())
            return std::nullopt;
        return Target{*agent->type(), agent->path()};
    };
    const std::optional<Target> target = co_await perform(std::move(lookUp), Access::read);
    if (!target) {
        Z_LOG_ERROR(QStringLiteral("refreshModels called with unknown id ") + agentID.toText());
        co_return;
    }
    const std::vector<ProbedAgentModel> catalogue = co_await fetchModels(target->type, target->path);
    // Stopping here keeps the stored models when a fetch failed or found none.
    if (catalogue.empty())
        co_return;
    auto work = [=](ModelContext& context) {
        Agent* agent = context.object<Agent>(agentID);
        if (!agent)
            return; // removed while the catalogue was fetched
        QHash<QString, AgentModel*> bySlug;
        for (AgentModel* row : agent->models())
            if (!bySlug.contains(row->slug()))
                bySlug.insert(row->slug(), row);
        const QDateTime stamp = QDateTime::currentDateTimeUtc();
        // Goes through the catalogue only, so a stored row whose slug is absent from it stays
        // untouched, custom ones included.
        for (size_t i = 0; i < catalogue.size(); ++i) {
            const ProbedAgentModel& record = catalogue[i];
            const qint64 order = qint64(i);
            AgentModel* row = bySlug.value(record.slug);
            if (!row) {
                context.insert(makeAgentModel(record, order, stamp))->setAgent(agent);
                continue;
            }
            // Skipping equal rows spares them willChange and a new stamp, so refreshedAt dates the
            // last change to the catalogue data, not the last check.
            if (matches(*row, record, order))
                continue;
            // enabled is not set, so a model switched off stays off; a custom row with the same
            // slug stays custom.
            row->setOrder(order);
            row->setDisplayName(record.displayName);
            row->setEfforts(record.efforts, record.defaultEffort);
            row->setSupportsThinking(record.supportsThinking);
            row->setSupportsFastMode(record.supportsFastMode);
            row->setContextWindows(record.contextWindowOptions, record.defaultContextWindow);
            row->setPromptInjectedEfforts(record.promptInjectedEfforts);
            row->setRefreshedAt(stamp);
        }
    };
    co_await perform(std::move(work));
}
