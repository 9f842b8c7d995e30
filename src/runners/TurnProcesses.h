#pragma once

// The processes of one agent turn, told by the mark they carry in their
// environment (ProcessTree::Mark), never by a list taken at one moment: what
// the user's start-up files start, at once or later, carries no mark. A job
// that drops the mark from its environment (`env -i`, a program that starts
// itself anew with a clean one) is told by where the kernel puts it: once
// its parent is gone it comes to the subreaper the turn runs below, as a
// child that began during the turn.
// While the turn runs its mark is watched, so Zorvan's end (a quit, a
// crash) ends them. After a normal end what the turn left running stays, as
// the agent CLI alone in a terminal leaves it; after an abnormal end (the
// agent died, a stop, a failure) everything the turn started is ended.

#include "support/PersistentIdentifier.h"
#include "support/ProcessTree.h"

#include <QHash>
#include <QString>

#include <map>
#include <memory>
#include <optional>

class TurnProcesses {
public:
    // `subreaper`: the process the turn's orphans come to (a shell that
    // adopts them), where one is.
    explicit TurnProcesses(ProcessTree::Mark mark, std::optional<ProcessTree::Member> subreaper = {});
    // A turn left undecided (its task dropped) ends as an abnormal one.
    ~TurnProcesses();
    TurnProcesses(const TurnProcesses&) = delete;
    TurnProcesses& operator=(const TurnProcesses&) = delete;

    // SIGTERM, then SIGKILL after this long.
    static constexpr int graceMs = 1000;

    const ProcessTree::Mark& mark() const { return m_mark; }

    // A normal end: what the turn left running is left alone from now on.
    void release();
    // An abnormal end: ends every process of the turn (SIGTERM, then SIGKILL
    // after `graceMs`) and says what it ended; empty when nothing ran. With
    // `orphans`, also the subreaper's children that began during the turn
    // and carry neither another turn's mark nor the start-up's token, with
    // what runs below them: only where no other turn shared the subreaper
    // meanwhile (whose they were could not be told).
    QString end(int graceMs, bool orphans = true);

    // When the turn began, as the kernel counts process start times.
    quint64 begun() const { return m_begun; }

    // "Ended 3 processes the turn had started: sleep (2), bash."
    static QString endedText(const QList<ProcessTree::Process>& processes);

private:
    QList<ProcessTree::Member> orphans() const;

    ProcessTree::Mark m_mark;
    std::optional<ProcessTree::Member> m_subreaper;
    QList<ProcessTree::Member> m_before; // its children as the turn began
    quint64 m_begun = 0;
    bool m_settled = false;
};

// The turns of a runner that serves many conversations, one running turn
// each, and what each one's end ended.
class ConversationTurns {
public:
    // From now on what carries `mark` is the conversation's running turn's
    // (and the orphans that come to `subreaper` meanwhile, TurnProcesses).
    void begin(const PersistentIdentifier& conversationId, const QByteArray& mark,
               std::optional<ProcessTree::Member> subreaper = {});
    // Ends the running turn, normally or not (TurnProcesses); none: nothing.
    void settle(const PersistentIdentifier& conversationId, bool normally);
    // What the last settle ended, as a sentence, once.
    QString takeEndNote(const PersistentIdentifier& conversationId);

private:
    std::map<PersistentIdentifier, std::unique_ptr<TurnProcesses>> m_turns;
    QHash<PersistentIdentifier, QString> m_notes;
    quint64 m_lastSettled = 0; // when a turn last ended, as process start times count
};
