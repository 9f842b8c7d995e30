#pragma once

// What the conversation page benches share: a stored conversation holding
// one reply, and the longest time the GUI thread does not turn its event
// loop while a page opens on it.

#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/Project.h"

#include "../common/BenchTiming.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <vector>

inline constexpr double frameMs = 16.7;

// `unit` repeated to `size` code units, never ending inside a pair.
inline QString repeatTo(const QString& unit, qsizetype size) {
    QString text = unit.repeated(size / unit.size() + 1);
    text.truncate(size);
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

// A family of four: seven characters, eleven code units, one character shown.
inline const QString familyEmoji =
    QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                      "\xE2\x80\x8D\xF0\x9F\x91\xA6");

// The anchor's reply: ordinary prose of `size` characters with markdown spans and lists.
inline QString proseReply(qsizetype size) {
    return repeatTo(
        QStringLiteral(
            "I looked at `src/conversation/MarkdownRenderer.cpp` and the **delimiter stack** is the "
            "part that matters: each opener is pushed once and *matched or dropped* when its closer "
            "comes.\n\n- Ran `scripts/test -R conversation` (28 tests, all green).\n\n"),
        size);
}

// An empty conversation, saved; its identifier. The store's first project
// and agent are made when it has none.
inline Conversation* emptyConversation(ModelContext& context) {
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-10);
    const auto projects = context.fetch<Project>();
    auto* project =
        !projects.empty()
            ? projects.front()
            : context.insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/bench")),
                                                       std::nullopt, true, 0, start));
    const auto agents = context.fetch<Agent>();
    auto* agent = !agents.empty() ? agents.front()
                                  : context.insert(std::make_unique<Agent>(
                                        AgentType::zorvan, QStringLiteral("zorvan"), true, 0, start));
    return context.insert(std::make_unique<Conversation>(project, agent, start, start));
}

// A conversation holding one reply with its blocks, saved; its identifier.
inline PersistentIdentifier conversationWithReply(ModelContext& context, const QString& text) {
    auto* conversation = emptyConversation(context);
    auto* message = context.insert(std::make_unique<AgentMessage>(conversation, "{}", text, std::nullopt,
                                                                  std::nullopt, conversation->createdAt()));
    for (auto& block : MessageBlock::blocks(message->text()))
        context.insert(std::move(block))->setMessage(message);
    context.save();
    return conversation->id();
}

// A list of short lines ("- 1", "- 2", …) of about `size` characters, as a
// reply listing what it found.
inline QString listReply(qsizetype size) {
    QString text;
    for (int i = 1; text.size() < size; ++i)
        text += QStringLiteral("- %1\n").arg(i);
    text.truncate(size);
    return text;
}

// A reply of `size` characters: "fences" (code fences of one line each),
// "emoji" (one code line of emoji sequences), "marks" (one code line of
// combining marks on one letter), "list" (lines of a list item each), or
// else ordinary prose (the anchor).
inline QString reply(const QByteArray& kind, qsizetype size) {
    const QString fence = QStringLiteral("```\n");
    if (kind == "fences")
        return repeatTo(QStringLiteral("```\nx\n```\n"), size);
    if (kind == "list")
        return listReply(size);
    if (kind == "emoji")
        return fence + repeatTo(familyEmoji, size - 10) + QStringLiteral("\n```");
    if (kind == "marks")
        return fence + QStringLiteral("a") + QString(size - 10, QChar(0x0301)) + QStringLiteral("\n```");
    return proseReply(size);
}

// The longest time the GUI thread does not turn its event loop while `work`
// runs from it and the page settles afterwards (for `settleMs`, counted from
// when `until` holds, when given); every stall over one frame (16.7 ms) is
// kept in `stalls`.
inline double longestStall(const std::function<void()>& work, int settleMs, std::vector<double>* stalls,
                           const std::function<bool()>& until = {}) {
    stalls->clear();
    QElapsedTimer clock;
    clock.start();
    double last = msSince(clock);
    double worst = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = msSince(clock);
        worst = std::max(worst, now - last);
        if (now - last > frameMs)
            stalls->push_back(now - last);
        last = now;
    });
    tick.start();
    QTimer::singleShot(5, work);
    QElapsedTimer settle;
    settle.start();
    if (until) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        while (!until() && settle.elapsed() < 120000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        settle.restart();
    }
    while (settle.elapsed() < settleMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return worst;
}
