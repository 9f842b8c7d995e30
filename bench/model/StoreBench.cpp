// Appends 10,000 transcript items with one save each, then loads the
// 10,000-item conversation with its message blocks in a fresh context.
//   scripts/bench bench_model_store [items]

#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ConversationItemModelActor.h"
#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

namespace {
// What a runner does: one awaited actor call per item, off the main thread.
QCoro::Task<> appendThroughActor(ConversationItemModelActor& actor, PersistentIdentifier id, int count,
                                 QString reply, QEventLoop& loop) {
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            const QString prompt = QStringLiteral("prompt %1").arg(i);
            co_await actor.appendUserPrompt(id, prompt, AgentType::claude);
        } else {
            const QString messageId = QString::number(i);
            co_await actor.appendAgentMessage(id, "{}", reply, std::nullopt, messageId);
        }
    }
    loop.quit();
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    auto persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));

    auto context = persistence->makeContext();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto* project = context->insert(std::make_unique<Project>(
        QUrl::fromLocalFile(QStringLiteral("/tmp/bench")), std::nullopt, true, 0, now));
    auto* agent = context->insert(
        std::make_unique<Agent>(AgentType::claude, QStringLiteral("/bin/claude"), true, 0, now));
    auto* conversation = context->insert(std::make_unique<Conversation>(project, agent, now, now));
    context->save();

    const QString reply =
        QStringLiteral("Here is the change:\n\n```cpp\nint main() { return 0; }\n```\n\nDone.");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        const QDateTime at = QDateTime::currentDateTimeUtc();
        if (i % 2 == 0) {
            context->insert(std::make_unique<UserMessage>(conversation, "{\"type\":\"user\"}",
                                                          QStringLiteral("prompt %1").arg(i), at));
        } else {
            auto* message = context->insert(std::make_unique<AgentMessage>(
                conversation, "{}", reply, std::nullopt, QString::number(i), at));
            for (auto& block : MessageBlock::blocks(reply))
                context->insert(std::move(block))->setMessage(message);
        }
        conversation->touchLastActivity();
        context->save();
    }
    const double appendMs = double(timer.nsecsElapsed()) / 1e6;

    auto reader = persistence->makeContext();
    timer.restart();
    Conversation* loaded = reader->object<Conversation>(conversation->id());
    qsizetype blocks = 0;
    const auto items = loaded->items();
    for (ConversationItem* item : items)
        if (auto* message = dynamic_cast<AgentMessage*>(item))
            blocks += qsizetype(message->sortedBlocks().size());
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;

    auto* second = context->insert(std::make_unique<Conversation>(project, agent, now, now));
    context->save();
    double actorMs = 0;
    {
        ConversationItemModelActor actor(persistence);
        QEventLoop loop;
        timer.restart();
        auto task = appendThroughActor(actor, second->id(), count, reply, loop);
        loop.exec();
        actorMs = double(timer.nsecsElapsed()) / 1e6;
    }

    std::printf("append %d items, one save each: %.0f ms (%.3f ms per item)\n", count, appendMs,
                appendMs / count);
    std::printf("append %d items through the transcript actor: %.0f ms (%.3f ms per item)\n", count, actorMs,
                actorMs / count);
    std::printf("load %zu items with %lld blocks: %.0f ms\n", items.size(), static_cast<long long>(blocks),
                loadMs);
    return 0;
}
