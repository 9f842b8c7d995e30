#pragma once

// The processes of one agent turn, told by the mark they carry in their
// environment (ProcessTree::Mark), never by a list taken at one moment: what
// the user's start-up files start, at once or later, carries no mark.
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

class TurnProcesses {
public:
    explicit TurnProcesses(ProcessTree::Mark mark);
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
    // after `graceMs`) and says what it ended; empty when nothing ran.
    QString end(int graceMs);

    // "Ended 3 processes the turn had started: sleep (2), bash."
    static QString endedText(const QList<ProcessTree::Process>& processes);

private:
    ProcessTree::Mark m_mark;
    bool m_settled = false;
};

// The turns of a runner that serves many conversations, one running turn
// each, and what each one's end ended.
class ConversationTurns {
public:
    // From now on what carries `mark` is the conversation's running turn's.
    void begin(const PersistentIdentifier& conversationId, const QByteArray& mark);
    // Ends the running turn, normally or not (TurnProcesses); none: nothing.
    void settle(const PersistentIdentifier& conversationId, bool normally);
    // What the last settle ended, as a sentence, once.
    QString takeEndNote(const PersistentIdentifier& conversationId);

private:
    std::map<PersistentIdentifier, std::unique_ptr<TurnProcesses>> m_turns;
    QHash<PersistentIdentifier, QString> m_notes;
};
