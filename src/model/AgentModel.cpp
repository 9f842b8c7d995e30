/*
 * Maps a model of an agent's catalogue to its row in agent_models and turns effort ids into titles
 * for display. A new row is built by the constructor and then linked by setAgent, which the
 * constructor does not do; a stored one gets its fields, link included, from read. Each setter
 * calls willChange before it assigns, without comparing values, so a caller that wants to leave an
 * unchanged row alone has to compare first. slug, visibility and isCustom have no setter and stay
 * as constructed or loaded.
 */
#include "model/AgentModel.h"

#include "model/Agent.h"
#include "support/Log.h"

namespace ReasoningEffortLabel {
QString label(const QString& effort) {
    Z_TRACE_FREE();
    // The match is exact and case-sensitive, and runs first because the general rule below would
    // give other titles: xhigh would become Xhigh instead of Extra High.
    static const std::pair<const char*, const char*> titles[] = {
        {"low", "Low"},          {"medium", "Medium"}, {"high", "High"},
        {"xhigh", "Extra High"}, {"max", "Max"},       {"ultrathink", "Ultrathink"}};
    for (const auto& [id, title] : titles)
        if (effort == QLatin1String(id))
            return QString::fromLatin1(title);
    // Capitalised word by word: a word starts after anything that is not a letter or digit.
    QString result = effort.toLower();
    bool startOfWord = true;
    // Traced for very-high_2x: v is raised, then - and _ each open a new word, so h is raised and
    // 2 stays as it is; 2 also counts as the start of its word, so x stays small. The result is
    // Very-High_2x, and an empty id stays empty.
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result[i];
        if (c.isLetterOrNumber()) {
            if (startOfWord)
                result[i] = c.toUpper();
            startOfWord = false;
        } else {
            startOfWord = true;
        }
    }
    return result;
}
} // namespace ReasoningEffortLabel

const EntityInfo& AgentModel::entityInfo() {
    static const EntityInfo info{QStringLiteral("AgentModel"), "agent_models", nullptr,
                                 &AgentModel::makeEmpty};
    return info;
}

AgentModel::AgentModel(const QString& slug, qint64 order, bool enabled, const QString& displayName,
                       const QStringList& efforts, const std::optional<QString>& defaultEffort,
                       bool supportsThinking, bool supportsFastMode, const QStringList& contextWindowOptions,
                       const std::optional<QString>& defaultContextWindow,
                       const QStringList& promptInjectedEfforts, const QString& visibility,
                       const QDateTime& refreshedAt, bool isCustom) {
    Z_TRACE();
    m_slug = slug;
    m_order = order;
    m_enabled = enabled;
    m_displayName = displayName;
    m_efforts = efforts;
    m_defaultEffort = defaultEffort;
    m_supportsThinking = supportsThinking;
    m_supportsFastMode = supportsFastMode;
    m_contextWindowOptions = contextWindowOptions;
    m_defaultContextWindow = defaultContextWindow;
    m_promptInjectedEfforts = promptInjectedEfforts;
    m_visibility = visibility;
    m_refreshedAt = refreshedAt;
    m_isCustom = isCustom;
}

Agent* AgentModel::agent() const {
    return m_agent.get(this);
}

std::vector<EffortOption> AgentModel::effortOptions() const {
    std::vector<EffortOption> options;
    // With efforts low and high and a default of high, this gives Low unmarked and High marked as
    // default. A missing default, or one that is not in the list, leaves every option unmarked.
    for (const QString& effort : m_efforts)
        options.push_back(
            {effort, ReasoningEffortLabel::label(effort), m_defaultEffort && *m_defaultEffort == effort});
    return options;
}

void AgentModel::setAgent(Agent* agent) {
    Z_TRACE();
    willChange();
    m_agent.set(agent);
}

void AgentModel::setEnabled(bool enabled) {
    Z_TRACE();
    willChange();
    m_enabled = enabled;
}

void AgentModel::setOrder(qint64 order) {
    Z_TRACE();
    willChange();
    m_order = order;
}

void AgentModel::setDisplayName(const QString& name) {
    Z_TRACE();
    willChange();
    m_displayName = name;
}

void AgentModel::setEfforts(const QStringList& efforts, const std::optional<QString>& defaultEffort) {
    Z_TRACE();
    willChange();
    // The list and its default are replaced together, so a default from the former list does not
    // linger; effortOptions reads both.
    m_efforts = efforts;
    m_defaultEffort = defaultEffort;
}

void AgentModel::setSupportsThinking(bool value) {
    Z_TRACE();
    willChange();
    m_supportsThinking = value;
}

void AgentModel::setSupportsFastMode(bool value) {
    Z_TRACE();
    willChange();
    m_supportsFastMode = value;
}

void AgentModel::setContextWindows(const QStringList& options, const std::optional<QString>& defaultWindow) {
    Z_TRACE();
    willChange();
    // Options and default change as a pair here as well; passing no default clears the former one.
    m_contextWindowOptions = options;
    m_defaultContextWindow = defaultWindow;
}

void AgentModel::setPromptInjectedEfforts(const QStringList& efforts) {
    Z_TRACE();
    willChange();
    m_promptInjectedEfforts = efforts;
}

void AgentModel::setRefreshedAt(const QDateTime& at) {
    Z_TRACE();
    willChange();
    m_refreshedAt = at;
}

void AgentModel::read(const Row& row) {
    m_slug = row.text("slug");
    m_order = row.integer("order");
    m_enabled = row.boolean("enabled");
    m_displayName = row.text("display_name");
    m_efforts = row.list("efforts");
    m_defaultEffort = row.optionalText("default_effort");
    m_supportsThinking = row.boolean("supports_thinking");
    m_supportsFastMode = row.boolean("supports_fast_mode");
    m_contextWindowOptions = row.list("context_window_options");
    m_defaultContextWindow = row.optionalText("default_context_window");
    m_promptInjectedEfforts = row.list("prompt_injected_efforts");
    m_visibility = row.text("visibility");
    m_refreshedAt = row.date("refreshed_at");
    m_isCustom = row.boolean("is_custom");
    // The row holds a reference to the agent, not the object; agent() asks m_agent for it when
    // needed.
    m_agent.load(row.reference("agent_id"));
}

void AgentModel::write(RowWriter& w) const {
    // The column names must stay the same as in read, or a value would be saved under one name and
    // looked up under another.
    w.set("slug", m_slug);
    w.set("order", m_order);
    w.set("enabled", m_enabled);
    w.set("display_name", m_displayName);
    w.set("efforts", m_efforts);
    w.set("default_effort", m_defaultEffort);
    w.set("supports_thinking", m_supportsThinking);
    w.set("supports_fast_mode", m_supportsFastMode);
    w.set("context_window_options", m_contextWindowOptions);
    w.set("default_context_window", m_defaultContextWindow);
    w.set("prompt_injected_efforts", m_promptInjectedEfforts);
    w.set("visibility", m_visibility);
    w.set("refreshed_at", m_refreshedAt);
    w.set("is_custom", m_isCustom);
    w.set("agent_id", m_agent);
}
