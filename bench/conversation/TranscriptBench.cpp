// Opens the conversation page on a 10,000-item conversation (a third of the
// items tool groups with a long output, replies with code blocks), scrolls it
// to the top and back to the end, and appends items as a runner does; prints
// the times and the memory held.
//   QT_QPA_PLATFORM=offscreen scripts/bench bench_conversation_transcript [items]

#include "conversation/TranscriptModel.h"
#include "conversation/views/ConversationView.h"
#include "conversation/views/TranscriptView.h"
#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ToolInvocation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

namespace {

// Returns this process's resident memory in KiB, or -1 when the status file cannot be opened or
// has no VmRSS line. Callers print the value as it comes, so a -1 shows up in the output.
long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // For a line such as "VmRSS:   51200 kB", mid(6) drops the label, trimmed() the padding, and
    // the first space-separated part, 51200, is the number.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Each round handles the events already pending and returns without waiting for new ones. Several
// rounds are run because handling one event can post others, such as a layout request followed by
// a paint.
void settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i)
        QApplication::processEvents();
}

// The number `i` goes into the heading and into each of the 60 code lines, so replies with
// different numbers differ in their code as well.
QString replyText(int i) {
    QString code;
    for (int line = 0; line < 60; ++line)
        code += QStringLiteral("    let value_%1 = compute(%1, \"%2\");\n").arg(line).arg(i);
    return QStringLiteral("Here is **step %1** with `inline code` and a [link](src/main.rs:12).\n\n"
                          "```rust\nfn main() {\n%2}\n```\nThat should do it.")
        .arg(i)
        .arg(code);
}

// Inserts everything through the main context and saves once at the end. The conversation handed
// back is the pointer insert() returned, not something the caller owns.
void fill(Persistence& persistence, Conversation*& conversationOut, int count) {
    ModelContext& context = persistence.mainContext();
    // Starting `count` seconds in the past and stepping one second per item gives strictly rising
    // times, the last one a second before `start` was computed from the clock.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-count);
    auto* project = context.insert(std::make_unique<Project>(
        QUrl::fromLocalFile(QStringLiteral("/tmp/bench")), std::nullopt, true, 0, start));
    auto* agent = context.insert(
        std::make_unique<Agent>(AgentType::claude, QStringLiteral("/usr/bin/claude"), true, 0, start));
    auto* conversation = context.insert(std::make_unique<Conversation>(project, agent, start, start));
    const QString output = QString(20000, QLatin1Char('o'));
    for (int i = 0; i < count; ++i) {
        const QDateTime at = start.addSecs(i);
        // Prompt, reply and tool group take turns: 10,000 items make 3,334 prompts, 3,333 replies
        // and 3,333 groups.
        switch (i % 3) {
        case 0:
            context.insert(
                std::make_unique<UserMessage>(conversation, "{}", QStringLiteral("Prompt %1").arg(i), at));
            break;
        case 1: {
            auto* message = context.insert(std::make_unique<AgentMessage>(conversation, "{}", replyText(i),
                                                                          std::nullopt, std::nullopt, at));
            // The reply's text is also split into blocks, each inserted and then tied to its
            // message, as separate objects beside the message.
            for (auto& block : MessageBlock::blocks(message->text()))
                context.insert(std::move(block))->setMessage(message);
            break;
        }
        default: {
            auto* group =
                context.insert(std::make_unique<ToolInvocationGroup>(conversation, "{}", QString(), at));
            auto* call = context.insert(std::make_unique<ToolInvocation>(
                "{}", QString(), QStringLiteral("bash"), QString::number(i), std::nullopt, output,
                ToolInvocationStatus::completed, at, at));
            call->setParentGroup(group);
        }
        }
    }
    context.save();
    conversationOut = conversation;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication is constructed, which is when Qt picks its platform plugin.
    // A value already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir;
    auto persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
    Conversation* conversation = nullptr;
    QElapsedTimer timer;
    timer.start();
    fill(*persistence, conversation, count);
    std::printf("stored %d items in %lld ms\n", count, timer.elapsed());
    // Taken after the fill, so the baseline already includes what the main context holds from it.
    const long before = residentKiB();

    timer.restart();
    auto page = std::make_unique<ConversationView>(persistence->mainContext(), conversation->id(), nullptr);
    page->resize(1000, 800);
    page->show();
    // Read before any event is processed, so it covers only construction, resize and show().
    const qint64 shown = timer.elapsed();
    // The transcript comes into being only while events run, so its pointer is checked first. The
    // wait has no time limit and ends only when a row has been built.
    while (!page->transcript() || page->transcript()->builtRowCount() == 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    settle();
    TranscriptView* list = page->transcript();
    const qint64 opened = timer.elapsed();
    std::printf("page shown in %lld ms; transcript built %lld ms after creation (%lld ms of it the fixed %d "
                "ms delay)\n",
                shown, opened, qint64(ConversationView::transcriptDelayMs),
                ConversationView::transcriptDelayMs);
    std::printf("rows in the list %d, rows built %d; memory %ld KiB before the page, %ld KiB open\n",
                list->model()->rowCount(), list->builtRowCount(), before, residentKiB());

    // Scroll to the top in wheel-sized steps, then back to the end.
    QScrollBar* bar = list->verticalScrollBar();
    qint64 worst = 0;
    int steps = 0;
    timer.restart();
    for (int direction : {-1, 1}) {
        // The limits are read again at each step because building rows can change the scroll
        // range.
        while (direction < 0 ? bar->value() > bar->minimum() : bar->value() < bar->maximum()) {
            QElapsedTimer step;
            step.start();
            // setValue() clamps to the range, so the last step lands exactly on the end: from 50
            // upwards, -70 becomes the minimum.
            bar->setValue(bar->value() + direction * 120);
            // Events run inside the timed step, so the work that scrolling triggers counts towards
            // `worst`.
            settle(2);
            worst = qMax(worst, step.elapsed());
            if (++steps > 100000)
                break;
        }
    }
    std::printf(
        "scrolled to the top and back to the end in %d steps, %lld ms (worst step %lld ms); rows built %d; "
        "memory %ld KiB\n",
        steps, timer.elapsed(), worst, list->builtRowCount(), residentKiB());

    // A runner appends replies while the page is at the end.
    auto writer = persistence->makeContext();
    // The conversation is looked up by identifier in the writer's own context, since
    // `conversation` belongs to the main one and new messages must refer to an object of the
    // context they are inserted in.
    auto* target = writer->object<Conversation>(conversation->id());
    qint64 worstAppend = 0;
    timer.restart();
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer step;
        step.start();
        auto* message = writer->insert(std::make_unique<AgentMessage>(
            target, "{}", replyText(i), std::nullopt, std::nullopt, QDateTime::currentDateTimeUtc()));
        for (auto& block : MessageBlock::blocks(message->text()))
            writer->insert(std::move(block))->setMessage(message);
        // Saving once per reply, rather than once for all 100, makes each a separate change for
        // the page to take in during settle().
        writer->save();
        settle(3);
        worstAppend = qMax(worstAppend, step.elapsed());
    }
    // The scroll loop went back down before this, so "yes" means the bar still sits at its maximum
    // after the appends.
    std::printf(
        "100 live appends in %lld ms (worst %lld ms, save included); at the end: %s; memory %ld KiB\n",
        timer.elapsed(), worstAppend, bar->value() == bar->maximum() ? "yes" : "no", residentKiB());
    return 0;
}
