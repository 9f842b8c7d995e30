#include "builtin_agent/ZorvanAgentRunner.h"

#include "builtin_agent/KeyRedactor.h"
#include "builtin_agent/ZorvanAgent.h"
#include "builtin_agent/ZorvanAgentTranscript.h"
#include "builtin_agent/ZorvanProviderKey.h"
#include "builtin_agent/ZorvanTools.h"
#include "model/ConversationItemModelActor.h"
#include "model/TokenUsageSnapshot.h"
#include "runners/AgentRunnerError.h"
#include "runners/AgentRunnerStore.h"
#include "support/Awaiters.h"
#include "support/ErrorText.h"
#include "support/JsonAdapters.h"
#include "support/Keychain.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScopeGuard>

#include <QTimer>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

using nlohmann::json;

using namespace ZorvanAgentTranscript;

namespace {
// Texts are made out here: g++ 12 cannot compile string literals of this
// kind inside a coroutine.
QString cancelledText() {
    return QStringLiteral("Cancelled");
}
QString unknownModelText(const QString& model) {
    return QStringLiteral("Unknown model \"") + model +
           QStringLiteral("\". Pick another model and try again.");
}
QString missingKeyText(ZorvanProvider provider) {
    return QStringLiteral("No ") + ZorvanProviders::displayName(provider) +
           QStringLiteral(" API key configured. Add one in Settings \u2192 Agents \u2192 Zorvan.");
}
QString keychainFailureText(ZorvanProvider provider, const QString& guidance) {
    return QStringLiteral("Couldn't read the ") + ZorvanProviders::displayName(provider) +
           QStringLiteral(" API key from the keyring. ") + guidance + QStringLiteral(" Or set ") +
           QString::fromLatin1(ZorvanProviders::environmentVariable(provider)) +
           QStringLiteral(" in the environment Zorvan starts in.");
}
QString notRunText() {
    return QStringLiteral("Not run: the transcript could not be stored.");
}
QString turnLimitText(int maxTurns) {
    return QStringLiteral("Stopped after ") + QString::number(maxTurns) +
           QStringLiteral(" tool-call turns without finishing.");
}
QByteArray failureRaw(const QString& description) {
    return ZorvanAgentTranscript::serialized(nlohmann::json{{"error", description}}).value_or(QByteArray());
}
ZorvanToolResult cancelledResult() {
    return ZorvanToolResult{cancelledText(), true};
}
// Text is stored when the turn is complete; nothing is shown while it streams.
void ignoreText(const QString&) {}

// A turn that repeats a call identifier would have its results stored
// against the wrong calls (and be refused by the provider on the next
// request): a repeated identifier is replaced by a new one.
QList<ZorvanToolCall> withDistinctIds(QList<ZorvanToolCall> calls) {
    QSet<QString> seen;
    for (ZorvanToolCall& call : calls) {
        while (seen.contains(call.id))
            call.id = ChatCompletionsClient::generatedToolCallId();
        seen.insert(call.id);
    }
    return calls;
}
} // namespace

ZorvanAgentRunner::ZorvanAgentRunner(std::shared_ptr<Persistence> modelContainer)
    : m_modelContainer(std::move(modelContainer)) {
    Z_TRACE();
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { applicationWillQuit(); });
}

ZorvanAgentRunner::~ZorvanAgentRunner() = default;

void ZorvanAgentRunner::install(AgentRunnerStore& store) {
    Z_TRACE();
    ZorvanProviderKey::takeEnvironmentKeys();
    store.setRunnerFactory(AgentType::zorvan, [](const AgentRunnerStore::RunnerContext& context) {
        return std::make_shared<ZorvanAgentRunner>(context.modelContainer);
    });
}

QCoro::Task<> ZorvanAgentRunner::cancel(PersistentIdentifier conversationId) {
    Z_TRACE();
    cancelNow(conversationId);
    co_return;
}

void ZorvanAgentRunner::cancelNow(const PersistentIdentifier& conversationId) {
    Z_TRACE();
    m_cancelled.insert(conversationId);
    if (const auto client = m_activeClients.take(conversationId))
        client->invalidate();
    if (const auto control = m_controls.value(conversationId))
        control->stop();
}

void ZorvanAgentRunner::applicationWillQuit() {
    Z_TRACE();
    m_quitting = true;
    std::vector<QCoro::Task<>> completions;
    auto itemActor = std::make_unique<ConversationItemModelActor>(m_modelContainer);
    for (auto open = m_openCalls.cbegin(); open != m_openCalls.cend(); ++open) {
        const PersistentIdentifier& c = open.key();
        if (const auto control = m_controls.value(c))
            control->endNow();
        for (qsizetype i = 0; i < open->size(); ++i) {
            const bool ran = i == 0 && m_runningTool.contains(c);
            completions.push_back(
                itemActor->completeToolInvocation(c, open->at(i), ran ? quitText() : cancelledText(), true));
        }
    }
    m_openCalls.clear();
    // The actor's work is queued in order; letting it go waits for all of it.
    itemActor.reset();
    completions.clear();
}

std::chrono::milliseconds ZorvanAgentRunner::keyLookupBound() {
    return Keychain::timeout() + std::chrono::milliseconds(2000);
}

QCoro::Task<ZorvanProviderKey::Lookup> ZorvanAgentRunner::keysOffThread(ZorvanProvider provider) {
    Z_TRACE();
    Awaiters::OneShot<ZorvanProviderKey::Lookup> answer;
    // The one answer comes from the lookup's threads, which also measure its
    // bound: a GUI thread that is busy for longer than the bound still
    // takes the key found in time. It is settled on this thread, while the
    // receiver lives.
    struct Mailbox {
        std::mutex lock;
        QObject* receiver = nullptr;
    };
    const auto mailbox = std::make_shared<Mailbox>();
    mailbox->receiver = new QObject;
    ZorvanProviderKey::lookupOffThread(
        provider, keyLookupBound(), [mailbox, answer](ZorvanProviderKey::Lookup found) {
            std::lock_guard guard(mailbox->lock);
            if (mailbox->receiver)
                QMetaObject::invokeMethod(
                    mailbox->receiver,
                    [answer, found = std::move(found)]() mutable { answer.resolve(std::move(found)); },
                    Qt::QueuedConnection);
        });
    const auto release = qScopeGuard([mailbox] {
        std::lock_guard guard(mailbox->lock);
        mailbox->receiver->deleteLater();
        mailbox->receiver = nullptr;
    });
    co_return co_await answer;
}

QCoro::Task<> ZorvanAgentRunner::send(AgentRunRequest request) {
    Z_TRACE();
    const PersistentIdentifier c = request.conversationId;
    if (m_sending.contains(c))
        throw AgentRunnerError::busy();
    m_sending.insert(c);
    m_cancelled.remove(c);

    QPointer<ZorvanAgentRunner> self(this);
    // Every way out lets the conversation send again and lets its client go.
    const auto ending = qScopeGuard([self, c] {
        if (self) {
            self->m_sending.remove(c);
            self->m_activeClients.remove(c);
            self->m_controls.remove(c);
            self->m_openCalls.remove(c);
            self->m_runningTool.remove(c);
        }
    });
    const auto itemActor = std::make_unique<ConversationItemModelActor>(m_modelContainer);
    auto storeFailure = [&itemActor, c](QByteArray rawJSON, QString text) {
        return itemActor->appendFailureEvent(c, std::move(rawJSON), std::move(text));
    };

    if (!m_transcripts.contains(c)) {
        const auto entries = co_await itemActor->loadTranscriptEntries(c);
        if (!self)
            co_return;
        m_transcripts.insert(c, rehydratedTranscript(entries));
    }

    co_await itemActor->appendUserPrompt(c, request.prompt, AgentType::zorvan);
    if (!self)
        co_return;
    m_transcripts[c].append(ZorvanMessage::user(request.prompt));

    const auto model = ZorvanAgent::model(request.model);
    if (!model) {
        co_await storeFailure({}, unknownModelText(request.model));
        co_return;
    }
    // The keyring is read on a worker thread: a keyring that does not answer
    // never holds the GUI thread (Keychain::timeout per item, and the wait
    // for all of it ends at keyLookupBound()).
    auto keysTask = keysOffThread(model->provider);
    const ZorvanProviderKey::Lookup keys = co_await std::move(keysTask);
    if (!self || m_quitting)
        co_return;
    const std::optional<QString> key = keys.key;
    if (keys.failure) {
        co_await storeFailure({}, keychainFailureText(model->provider, *keys.failure));
        co_return;
    }
    if (!key) {
        co_await storeFailure({}, missingKeyText(model->provider));
        co_return;
    }

    const QString systemPrompt = ZorvanAgent::systemPrompt(request.workingDirectory);
    const auto client = std::make_shared<ChatCompletionsClient>(model->provider, *key, m_silenceTimeout);
    m_activeClients.insert(c, client);
    // Every key the app holds is kept out of what the tools give back.
    const KeyRedactor redactor(keys.knownKeys);
    const auto control = std::make_shared<ToolRunControl>();
    m_controls.insert(c, control);
    ZorvanTools tools(request.workingDirectory);
    tools.setRedactor(redactor);
    tools.setControl(control);

    for (int turnIndex = 0;; ++turnIndex) {
        if (m_cancelled.contains(c))
            co_return;

        json messages = json::array();
        for (const ZorvanMessage& message : m_transcripts.value(c))
            for (const json& part : message.requestMessages())
                messages.push_back(part);

        ChatTurn turn;
        std::optional<QString> failure;
        try {
            turn = co_await client->streamTurn(request.model, systemPrompt, std::move(messages),
                                               ZorvanTools::definitions(), std::nullopt, &ignoreText);
        } catch (const ChatCompletionsError& error) {
            failure = error.description();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self || m_quitting)
            co_return;
        if (failure) {
            if (m_cancelled.contains(c))
                co_return;
            co_await storeFailure(failureRaw(*failure), *failure);
            co_return;
        }

        turn.toolCalls = withDistinctIds(std::move(turn.toolCalls));
        // Known as open from before they are stored, so a quit meanwhile
        // completes them too.
        QStringList& open = m_openCalls[c];
        for (const ZorvanToolCall& call : turn.toolCalls)
            open.append(call.id);
        co_await persistAssistantTurn(turn, request.model, c, *itemActor);
        if (!self || m_quitting)
            co_return;
        m_transcripts[c].append(ZorvanMessage::assistant(turn.text, turn.toolCalls));
        if (turn.cutOff) {
            // The text so far is kept; the failure says why it is not whole.
            if (!m_cancelled.contains(c))
                co_await storeFailure(failureRaw(*turn.cutOff), *turn.cutOff);
            co_return;
        }
        if (turn.toolCalls.isEmpty())
            co_return;

        for (qsizetype i = 0; i < turn.toolCalls.size(); ++i) {
            const ZorvanToolCall call = turn.toolCalls[i];
            ZorvanToolResult result = cancelledResult();
            if (!m_cancelled.contains(c)) {
                if (const auto unreadable = unreadableArguments(call.argumentsJSON)) {
                    result = ZorvanToolResult{*unreadable, true};
                } else {
                    m_runningTool.insert(c);
                    result = co_await tools.execute(call.name, decodedArguments(call.argumentsJSON));
                    if (!self || m_quitting)
                        co_return; // the quit has stored the call
                    m_runningTool.remove(c);
                    result.output = redactor.redact(result.output);
                }
            }
            if (!m_openCalls[c].isEmpty())
                m_openCalls[c].removeFirst();
            std::exception_ptr storeError;
            try {
                co_await itemActor->completeToolInvocation(c, call.id, result.output, result.isError);
            } catch (...) {
                storeError = std::current_exception();
            }
            if (!self || m_quitting)
                co_return;
            QList<ZorvanMessage>& transcript = m_transcripts[c];
            transcript.append(ZorvanMessage::toolResult(call.id, call.name, result.output, result.isError));
            if (storeError) {
                // Every call of the turn keeps an answer, so the next request
                // is one the provider accepts.
                for (qsizetype j = i + 1; j < turn.toolCalls.size(); ++j)
                    transcript.append(ZorvanMessage::toolResult(turn.toolCalls[j].id, turn.toolCalls[j].name,
                                                                notRunText(), true));
                std::rethrow_exception(storeError);
            }
        }

        if (turnIndex == maxTurns - 1) {
            if (!m_cancelled.contains(c))
                co_await storeFailure({}, turnLimitText(maxTurns));
            co_return;
        }
    }
}
