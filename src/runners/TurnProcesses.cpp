/*
 * Follows the processes of an agent turn from its start to its end, and ends them where the turn
 * did not end normally. A TurnProcesses watches its mark from construction until it is settled,
 * once, by a release, an end or its destructor. ConversationTurns keeps one such object per
 * conversation, decides whether orphans can be counted as the turn's, and holds the resulting
 * sentence until it is fetched or the next turn begins.
 */
#include "runners/TurnProcesses.h"

#include "support/ChildProcess.h"
#include "support/LoginShell.h"

#include <QStringList>

TurnProcesses::TurnProcesses(ProcessTree::Mark mark, std::optional<ProcessTree::Member> subreaper)
    : m_mark(std::move(mark)), m_subreaper(subreaper), m_begun(ProcessTree::now()) {
    // What already runs below it is no orphan of this turn's, whatever the
    // clock's tick says of its start.
    if (m_subreaper)
        for (const ProcessTree::Process& child : ProcessTree::children(*m_subreaper))
            m_before << child.member;
    ChildProcess::watchMark(m_mark);
}

TurnProcesses::~TurnProcesses() {
    if (!m_settled)
        end(graceMs);
}

void TurnProcesses::release() {
    // The first of release and end decides; a later call, the destructor's included, does nothing.
    if (std::exchange(m_settled, true))
        return;
    ChildProcess::unwatchMark(m_mark);
}

QList<ProcessTree::Member> TurnProcesses::orphans() const {
    QList<ProcessTree::Member> found;
    if (!m_subreaper)
        return found;
    const QByteArray startUp = LoginShell::Session::startUpVariable().toLatin1();
    const QByteArray markName = ProcessTree::markVariable();
    for (const ProcessTree::Process& child : ProcessTree::children(*m_subreaper)) {
        // A start in the same tick as the turn's is not ruled out by time: with `m_begun` 500, a
        // child from 499 is skipped, while one from 500 is skipped only if it was listed at
        // construction.
        if (child.member.startTime < m_begun || m_before.contains(child.member))
            continue;
        // One that cannot be read began during the turn below it all the same.
        if (const std::optional<QByteArray> environment = ProcessTree::environment(child.member.pid)) {
            if (ProcessTree::holdsVariable(*environment, startUp))
                continue;
            // Entries are separated by null bytes, so the whole entry is compared, at the front or
            // after a null. A mark "M=1" thus does not match "M=12".
            const bool ours = environment->startsWith(m_mark.entry + '\0') ||
                              environment->contains('\0' + m_mark.entry + '\0');
            if (!ours && ProcessTree::holdsVariable(*environment, markName))
                continue; // another turn's, or below a job it left
        }
        found << child.member;
    }
    return found;
}

QString TurnProcesses::end(int graceMs, bool orphans) {
    if (std::exchange(m_settled, true))
        return {};
    // Watched until the last SIGKILL: Zorvan may end within the grace.
    const ProcessTree::Mark mark = m_mark;
    // Collected before the first signal goes out. The parameter hides the method of the same name,
    // hence `this->`.
    const QList<ProcessTree::Member> also = orphans ? this->orphans() : QList<ProcessTree::Member>();
    return endedText(ProcessTree::end(
        mark, graceMs, [mark] { ChildProcess::unwatchMark(mark); }, also));
}

QString TurnProcesses::endedText(const QList<ProcessTree::Process>& processes) {
    if (processes.isEmpty())
        return {};
    QStringList names;
    QList<int> counts;
    for (const ProcessTree::Process& process : processes) {
        // A name may hold any byte: shown as text, without its control characters.
        QString name = QString::fromUtf8(process.name);
        for (QChar& c : name)
            if (c.category() == QChar::Other_Control)
                c = QChar::ReplacementCharacter;
        // Looked up after the replacement, so names are counted as they are shown, in the order
        // first seen. `names` and `counts` share their indexes.
        const qsizetype at = names.indexOf(name);
        if (at >= 0) {
            ++counts[at];
        } else {
            names << name;
            counts << 1;
        }
    }
    QStringList parts;
    for (qsizetype i = 0; i < names.size(); ++i)
        parts << (counts[i] > 1
                      ? names[i] + QStringLiteral(" (") + QString::number(counts[i]) + QLatin1Char(')')
                      : names[i]);
    const qsizetype count = processes.size();
    return QStringLiteral("Ended ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" process") : QStringLiteral(" processes")) +
           QStringLiteral(" the turn had started: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
}

void ConversationTurns::begin(const PersistentIdentifier& conversationId, const QByteArray& mark,
                              std::optional<ProcessTree::Member> subreaper) {
    // A note nobody fetched must not be taken for the new turn's.
    m_notes.remove(conversationId);
    // A turn still unsettled here is destroyed by the assignment, which ends it as an abnormal
    // one; its text is lost.
    m_turns[conversationId] =
        std::make_unique<TurnProcesses>(ProcessTree::Mark{mark, ProcessTree::now()}, subreaper);
}

void ConversationTurns::settle(const PersistentIdentifier& conversationId, bool normally) {
    const auto found = m_turns.find(conversationId);
    if (found == m_turns.end())
        return;
    const std::unique_ptr<TurnProcesses> turn = std::move(found->second);
    // Erased before the test for other turns, so that an empty map means none is running; the
    // local pointer keeps the turn alive until it is settled.
    m_turns.erase(found);
    // The subreaper's orphans are this turn's only where no other turn ran
    // beside it.
    const bool alone = m_turns.empty() && m_lastSettled < turn->begun();
    // Set after the test, which needs the earlier value. If A began at 100, B at 200, and B
    // settled at 300, then A, settling at 400, finds the map empty but 300 is not below 100: not
    // alone.
    m_lastSettled = ProcessTree::now();
    if (normally)
        turn->release();
    else if (const QString note = turn->end(TurnProcesses::graceMs, alone); !note.isEmpty())
        m_notes.insert(conversationId, note);
}

// Removes the note as it returns it; an empty string when there is none.
QString ConversationTurns::takeEndNote(const PersistentIdentifier& conversationId) {
    return m_notes.take(conversationId);
}
