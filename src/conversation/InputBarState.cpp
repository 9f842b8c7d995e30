/*
 * Holds the choice and text of one input bar and carries a prompt from the editor to the run
 * store. The constructor picks a starting agent, model and effort; the setters then keep the three
 * consistent and announce changes. sendMessage checks canSend and runs send under a store guard;
 * send empties the editor and either hands the prompt straight to run or goes through
 * createAndSend, which first creates the conversation. Failures after the editor was emptied lead
 * to giveBack, which restores the prompt and shows the reason.
 */
#include "conversation/InputBarState.h"

#include "model/Agent.h"
#include "model/AgentModel.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ConversationModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "runners/AgentRunnerStore.h"
#include "shell/ConfigStore.h"
#include "shell/StoreGuard.h"
#include "shell/WindowState.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <exception>
#include <utility>

namespace {

QString trimmed(const QString& text) {
    return text.trimmed();
}

// Null becomes an empty optional, so the setters can compare "nothing chosen" with the stored
// identifier like any other value.
template <typename T> std::optional<PersistentIdentifier> idOf(const T* object) {
    return object ? std::optional(object->id()) : std::nullopt;
}

} // namespace

// Everything a send needs once the editor has been emptied.
struct InputBarState::Prepared {
    // Plain values and identifiers rather than object pointers, because createAndSend keeps this
    // across suspension points, during which stored objects may be refreshed or go away.
    QString prompt;
    QString modelSlug;
    PersistentIdentifier modelID;
    std::optional<QString> effort;
    AgentType agentType = AgentType::claude;
    PersistentIdentifier agentID;
};

// Reads the starting choice before connecting to anything, so no signal handler sees a half-made
// choice. A store failure here goes directly into the error text without a signal, as nobody can
// be connected to this object yet.
InputBarState::InputBarState(Services services, Target target, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_conversation(target.conversation),
      m_project(target.project) {
    Z_TRACE();
    const auto failure =
        StoreGuard::attempt("reading the input bar's starting choice", [&] { chooseStart(); });
    if (failure)
        m_errorText = *failure;

    if (m_services.runnerStore) {
        connect(m_services.runnerStore, &AgentRunnerStore::activeConversationsChanged, this,
                &InputBarState::changed);
        // The signal carries the conversation's identifier, and prompts of other conversations
        // must not land in this editor.
        connect(m_services.runnerStore, &AgentRunnerStore::promptReturned, this,
                [this](const PersistentIdentifier& id) {
                    if (id == m_conversation)
                        takeReturnedPrompt();
                });
        // A run that failed while no page of its conversation was open left its prompt.
        takeReturnedPrompt();
    }
    connect(&viewContext(), &ModelContext::changed, this, &InputBarState::changed);
}

// Reached both from the constructor and from the store's signal. A new-conversation page has no
// identifier to ask for, so it returns at once.
void InputBarState::takeReturnedPrompt() {
    if (!m_conversation || !m_services.runnerStore)
        return;
    if (const auto returned = m_services.runnerStore->takeReturnedPrompt(*m_conversation))
        giveBack(returned->prompt, returned->why);
}

// Collects the last used agent, model and effort, then lets the resolve functions replace what no
// longer fits. For a project whose recent agent is disabled, the agent stays null, and so
// resolveModel and resolveEffort give nothing even though a last model was found.
void InputBarState::chooseStart() {
    Agent* startAgent = nullptr;
    AgentModel* lastModel = nullptr;
    std::optional<QString> lastEffort;
    if (Conversation* existing = conversation()) {
        // A conversation keeps its agent even once that agent is disabled.
        m_project = existing->project() ? existing->project()->id() : PersistentIdentifier{};
        startAgent = existing->agent();
        lastModel = existing->lastUsedModel();
        lastEffort = existing->lastUsedEffortRawValue();
    } else if (Project* project = viewContext().object<Project>(m_project)) {
        if (Conversation* recent = project->mostRecentConversation()) {
            Agent* agent = recent->agent();
            if (agent && agent->enabled() && agent->type())
                startAgent = agent;
            lastModel = recent->lastUsedModel();
            lastEffort = recent->lastUsedEffortRawValue();
        }
    }
    // The order matters: the model is checked against the agent, and the effort against the model
    // that came out, not against the last used one.
    AgentModel* startModel = resolveModel(lastModel, startAgent);
    m_agent = idOf(startAgent);
    m_model = idOf(startModel);
    m_effort = resolveEffort(lastEffort, startModel);
}

// Dereferences the persistence without a check, so a bar needs one, whereas the run store and the
// window state may be null.
ModelContext& InputBarState::viewContext() const {
    return m_services.persistence->mainContext();
}

// Looks the object up again on each call instead of caching a pointer. A failed read is reported
// and gives null, so callers cannot tell it from "nothing chosen" and must handle null either way.
template <typename T> T* InputBarState::find(const std::optional<PersistentIdentifier>& id) const {
    if (!id)
        return nullptr;
    T* found = nullptr;
    if (const auto failure = StoreGuard::attempt("reading the input bar's choice",
                                                 [&] { found = viewContext().object<T>(*id); }))
        reportStoreFailure(*failure);
    return found;
}

Conversation* InputBarState::conversation() const {
    return find<Conversation>(m_conversation);
}

Agent* InputBarState::agent() const {
    return find<Agent>(m_agent);
}

AgentModel* InputBarState::model() const {
    return find<AgentModel>(m_model);
}

// Const so that the const getters can report through it; the caption changes later, from the event
// loop, not before this returns.
void InputBarState::reportStoreFailure(const QString& text) const {
    // Queued: the failure may come up while a view draws the bar.
    QMetaObject::invokeMethod(
        const_cast<InputBarState*>(this),
        [self = QPointer<InputBarState>(const_cast<InputBarState*>(this)), text] {
            if (self)
                self->setErrorText(text);
        },
        Qt::QueuedConnection);
}

// Keeps the model if it is enabled and belongs to this very agent object, otherwise takes the
// agent's first enabled one. Agents are compared by pointer, so both arguments must come from the
// same context.
AgentModel* InputBarState::resolveModel(AgentModel* model, Agent* agent) {
    Z_TRACE_FREE();
    if (!agent)
        return nullptr;
    if (model && model->agent() == agent && model->enabled())
        return model;
    const std::vector<AgentModel*> enabled = agent->enabledModels();
    return enabled.empty() ? nullptr : enabled.front();
}

// An effort the model does not list falls back to the model's default, which keeps a last used
// effort from being carried to a model without it.
std::optional<QString> InputBarState::resolveEffort(const std::optional<QString>& effort, AgentModel* model) {
    Z_TRACE_FREE();
    if (!model)
        return std::nullopt;
    if (effort && model->efforts().contains(*effort))
        return effort;
    return model->defaultEffort();
}

void InputBarState::setAgent(Agent* agent) {
    Z_TRACE();
    if (idOf(agent) == m_agent)
        return;
    // Clears the caption only if it was the request to pick something; a failure shown there for
    // another reason stays.
    if (std::exchange(m_askedToPick, false))
        setErrorText(QString());
    m_agent = idOf(agent);
    // Another agent's model of the same slug is no reason to keep it.
    const std::vector<AgentModel*> enabled = agent ? agent->enabledModels() : std::vector<AgentModel*>{};
    AgentModel* first = enabled.empty() ? nullptr : enabled.front();
    // setModel does nothing when the identifier is unchanged, for instance when both are empty, so
    // the other branch must announce the new agent itself. Either way changed is emitted once,
    // after m_agent is set.
    if (idOf(first) != m_model)
        setModel(first);
    else
        Q_EMIT changed();
}

void InputBarState::setModel(AgentModel* model) {
    Z_TRACE();
    if (idOf(model) == m_model)
        return;
    if (std::exchange(m_askedToPick, false))
        setErrorText(QString());
    m_model = idOf(model);
    // The previous effort is dropped even if the new model lists it too.
    m_effort = model ? model->defaultEffort() : std::nullopt;
    Q_EMIT changed();
}

// Stores the value as given, without checking it against the model's efforts; callers offer the
// valid ones.
void InputBarState::setEffort(const std::optional<QString>& effort) {
    Z_TRACE();
    if (effort == m_effort)
        return;
    m_effort = effort;
    Q_EMIT changed();
}

void InputBarState::setMessage(const QString& message) {
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT messageChanged(m_message);
    // canSend depends on the text, so listeners of the general signal must hear about edits as
    // well.
    Q_EMIT changed();
}

void InputBarState::setErrorText(const QString& text) {
    if (text == m_errorText)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged(m_errorText);
}

bool InputBarState::isRunning() const {
    return m_conversation && m_services.runnerStore && m_services.runnerStore->isActive(*m_conversation);
}

// Tests the stored identifiers without reading the store; send looks the objects up and can still
// find them gone.
bool InputBarState::canSend() const {
    return !trimmed(m_message).isEmpty() && m_agent && m_model && !isRunning();
}

// Empty for a new conversation and also when the read fails, in which case the failure goes to the
// caption.
std::optional<QDateTime> InputBarState::latestUserMessageDate() const {
    Conversation* existing = conversation();
    if (!existing)
        return std::nullopt;
    std::optional<QDateTime> latest;
    if (const auto failure = StoreGuard::attempt("reading the latest prompt's date",
                                                 [&] { latest = existing->newestUserMessageDate(); }))
        reportStoreFailure(*failure);
    return latest;
}

void InputBarState::sendOrStop() {
    Z_TRACE();
    if (isRunning())
        stopConversation();
    else
        sendMessage();
}

void InputBarState::stopConversation() {
    Z_TRACE();
    if (!m_conversation || !m_services.runnerStore)
        return;
    // Fire and forget: the run store lives as long as the application.
    m_services.runnerStore->cancelRunner(*m_conversation);
}

// With "fix it" returned and "add tests" typed since, the editor holds "fix it", a blank line,
// then "add tests". Typed white space alone is replaced by the prompt.
void InputBarState::giveBack(const QString& prompt, const QString& why) {
    // What the user typed since stays, after the prompt that came back.
    const QString typed = m_message.trimmed();
    setMessage(typed.isEmpty() ? prompt : prompt + QStringLiteral("\n\n") + m_message);
    setErrorText(why);
}

// Reads through stored objects, so both callers run it inside StoreGuard::attempt. A missing
// project or agent gives an empty directory or binary path rather than a refusal here.
bool InputBarState::run(AgentRunnerStore& store, Conversation& conversation, const Prepared& prepared) {
    Z_TRACE_FREE();
    AgentRunRequest request;
    request.prompt = prepared.prompt;
    request.model = prepared.modelSlug;
    request.effort = prepared.effort;
    request.conversationId = conversation.id();
    request.workingDirectory =
        conversation.project() ? conversation.project()->path().toLocalFile() : QString();
    request.resumedSessionId = conversation.agentResumedSessionId();
    request.binaryPath = conversation.agent() ? conversation.agent()->path() : QString();
    return store.send(std::move(request), prepared.agentType);
}

void InputBarState::sendMessage() {
    Z_TRACE();
    // An empty prompt or a running conversation is turned away silently; the caption is set only
    // when a choice is what's lacking.
    if (!canSend()) {
        // A prompt that waits only for a choice says which.
        if (!trimmed(m_message).isEmpty() && !isRunning() && (!m_agent || !m_model)) {
            m_askedToPick = true;
            setErrorText(!m_agent
                             ? QStringLiteral("Pick an agent in the bar below (Settings \u203A Agents adds "
                                              "one), then press Return to send.")
                             : QStringLiteral("Pick a model in the bar below, then press Return to send."));
        }
        return;
    }
    // Copied first because send empties the editor. Afterwards an empty message tells that the
    // prompt had been taken and must be restored, while a non-empty one needs just the caption.
    const QString prompt = trimmed(m_message);
    if (const auto failure = StoreGuard::attempt("sending the prompt", [&] { send(); })) {
        // The store failed before the prompt left: it comes back with the failure.
        if (m_message.isEmpty())
            giveBack(prompt, *failure);
        else
            setErrorText(*failure);
    }
}

// Looks up the agent and model before touching the editor, so an early return leaves the text
// where it was.
void InputBarState::send() {
    Agent* chosenAgent = agent();
    if (!chosenAgent || !chosenAgent->type())
        return;
    AgentModel* chosenModel = model();
    if (!chosenModel)
        return;
    Prepared prepared{trimmed(m_message), chosenModel->slug(),  chosenModel->id(),
                      m_effort,           *chosenAgent->type(), chosenAgent->id()};
    // Emptied before the prompt is handed over, so that giveBack finds only what was typed in the
    // meantime and cannot double the prompt.
    setMessage(QString());
    setErrorText(QString());

    if (!m_conversation) {
        // The returned task is dropped: a QCoro task starts at once and runs on without its
        // handle, and this one reports its own failures.
        createAndSend(std::move(prepared));
        return;
    }
    Conversation* existing = conversation();
    if (!existing || !m_services.runnerStore || !run(*m_services.runnerStore, *existing, prepared)) {
        giveBack(prepared.prompt, QStringLiteral("The prompt was not sent: the agent runner is not ready."));
        return;
    }
    // Recorded once the store has accepted the prompt, and not waited for, since the run does not
    // depend on it.
    saveLastPromptSettings(m_services.persistence, *m_conversation, prepared.modelID, prepared.effort, false);
}

// Creates the conversation, saves its settings, sends the prompt and then switches the window, in
// that order. The bar can be destroyed at either co_await, so what is needed afterwards lives in
// locals and in the by-value parameter.
QCoro::Task<> InputBarState::createAndSend(Prepared prepared) {
    Z_TRACE();
    QPointer<InputBarState> self(this);
    // Held apart from the bar: the page (and this bar) goes away once the
    // new conversation is selected.
    const std::shared_ptr<Persistence> persistence = m_services.persistence;
    const QPointer<AgentRunnerStore> runnerStore = m_services.runnerStore;
    const QPointer<WindowState> windowState = m_services.windowState;
    PersistentIdentifier created;
    try {
        ConversationModelActor conversations(persistence);
        auto creating = conversations.createConversation(m_project, prepared.agentID);
        created = co_await creating;
    } catch (...) {
        const QString description = ErrorText::describe(std::current_exception());
        Z_LOG_ERROR(QStringLiteral("failed to create conversation: ") + description);
        // The creation was awaited, so the bar may be gone; the log line above is then the only
        // trace of the failure.
        if (self)
            self->giveBack(prepared.prompt,
                           QStringLiteral("The conversation could not be created: ") + description);
        co_return;
    }
    // Recorded before the window turns to the conversation: its page takes
    // its starting model and effort from what is stored.
    auto saving = saveLastPromptSettings(persistence, created, prepared.modelID, prepared.effort, true);
    // A failed save is caught and logged inside the task, so the prompt is still sent.
    co_await saving;
    // No suspension follows, so this one check covers the direct member calls below. If the bar is
    // gone, the conversation exists but the prompt is not sent.
    if (!self)
        co_return;
    // Declared outside the lambda to tell three outcomes apart: a store failure, a conversation
    // missing from the view context, and a refused prompt. The failure is tested first because it
    // can leave both variables at these starting values.
    Conversation* conversation = nullptr;
    bool sent = false;
    const auto failure = StoreGuard::attempt("sending into the new conversation", [&] {
        conversation = persistence->mainContext().object<Conversation>(created);
        sent = conversation && runnerStore && run(*runnerStore, *conversation, prepared);
    });
    if (failure) {
        giveBack(prepared.prompt, *failure);
        co_return;
    }
    if (!conversation) {
        Z_LOG_ERROR(QStringLiteral("created conversation is missing from the view context"));
        giveBack(prepared.prompt, QStringLiteral("The new conversation could not be opened."));
        co_return;
    }
    // Sent before the window turns to the new conversation, so a refused
    // prompt can still come back into this page's editor.
    if (!sent) {
        giveBack(prepared.prompt, QStringLiteral("The prompt was not sent: the agent runner is not ready."));
        co_return;
    }
    if (windowState)
        windowState->switchToExistingConversation(created);
}

// Static, with parameters taken by value, so it can finish after the bar is destroyed. It catches
// everything, which lets send drop the task and createAndSend await it without a handler.
QCoro::Task<> InputBarState::saveLastPromptSettings(std::shared_ptr<Persistence> persistence,
                                                    PersistentIdentifier conversation,
                                                    std::optional<PersistentIdentifier> model,
                                                    std::optional<QString> effort, bool logFailure) {
    Z_TRACE_FREE();
    try {
        ConversationModelActor conversations(persistence);
        auto updating = conversations.updateLastPromptSettings(conversation, model, effort);
        co_await updating;
    } catch (...) {
        // For an existing conversation the next send records them again.
        if (logFailure)
            Z_LOG_ERROR(QStringLiteral("failed to save the last prompt settings: ") +
                        ErrorText::describe(std::current_exception()));
    }
}
