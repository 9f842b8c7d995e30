#pragma once

// What the palette's store-backed sources score, for one palette (one model
// per presentation): the compact rows of each kind, read as plain values so
// that no stored objects stay loaded for them, each text prepared for
// scoring once.
//
// A save's change patches the conversations it touched and drops the other
// kinds it touched (a delete: every kind), so the rows are those a fresh
// read would give. The long lists (conversations, issues, pull requests) are
// read by workers, side by side and each through a connection of its own,
// from the opening on and again after a change drops them; a source that
// needs one first waits for the workers. Nothing is read for a palette
// without a window (its sources list nothing).
//
// Not kept (setKeeps(false)), every kind is read again, on the main thread,
// each time a source asks. Main thread only; nothing here throws.

#include "commands/PaletteRanking.h"
#include "model/ConversationQueries.h"
#include "model/Integration.h" // before PaletteQueries.h, which needs it whole
#include "model/PaletteQueries.h"
#include "support/PersistentIdentifier.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class ModelContext;
class WindowState;
struct EntityInfo;
struct StoreChanges;

class PaletteCandidates : public QObject {
    Q_OBJECT
public:
    // A long list's rows and their match texts prepared for scoring: the
    // plain ASCII ones are scored from the list's text as it is, the others
    // prepared once (by the row's `prepared` index).
    template <typename List> struct Scored {
        List list;
        std::vector<PaletteRanking::Candidate> prepared;

        // Prepares the texts of rows not prepared yet that need it (rows
        // read again after a save come unprepared).
        template <typename Row> void prepare(PaletteQueries::TextSlice Row::*text) {
            for (Row& row : list.rows)
                if (row.prepared < 0 && !PaletteRanking::isPlainAscii(list.text.view(row.*text))) {
                    row.prepared = qint32(prepared.size());
                    prepared.emplace_back(list.text.text(row.*text));
                }
        }
        template <typename Row>
        std::optional<int> score(const QString& query, const Row& row,
                                 PaletteQueries::TextSlice Row::*text) const {
            if (row.prepared >= 0)
                return PaletteRanking::matchScore(query, prepared[size_t(row.prepared)]);
            return PaletteRanking::matchScoreAscii(query, list.text.view(row.*text));
        }
    };
    using Conversations = Scored<PaletteQueries::ConversationCandidates>;
    using Issues = Scored<PaletteQueries::LinearIssueCandidates>;
    using Pulls = Scored<PaletteQueries::GithubPullCandidates>;

    struct Project {
        PersistentIdentifier id;
        QString identity;
        QString name;
        QString folder;
        PaletteRanking::Candidate byName;
        PaletteRanking::Candidate byCommand; // "New Conversation " and the name
    };
    struct Pinned {
        PersistentIdentifier id;
        QString title;
        QString image;
        PaletteRanking::Candidate text;
    };
    struct Integration {
        PersistentIdentifier id;
        QString uid;
        QString name;
        QString kindWord;
        QString image;
        PaletteRanking::Candidate text; // the kind word, a blank and the name
    };

    explicit PaletteCandidates(QObject* parent = nullptr);
    ~PaletteCandidates() override;

    // The window the rows are for and the store context they are read from;
    // another context drops what was read from the last one. Then starts
    // the workers.
    void configure(WindowState* windowState, ModelContext* modelContext);
    // Whether candidates are kept between rebuilds (the default).
    void setKeeps(bool keeps);
    bool keeps() const { return m_keeps; }
    // Drops everything when candidates are not kept: a rebuild reads afresh.
    void dropUnlessKept();

    // Each kind, read when not held; none when the store cannot be read.
    const Conversations* conversations();
    const Issues* issues();
    const Pulls* pulls();
    const std::vector<Project>* projects();
    const std::vector<Pinned>* pinned();
    const std::vector<Integration>* integrations();
    // Every conversation, when held and kept; reads nothing.
    const Conversations* heldConversations() const;
    // The `count` last prompted conversations (the same count every time),
    // for while the whole list is not held; none when the store cannot be read.
    const std::vector<ConversationSummary>* latestConversations(qsizetype count);

private:
    struct Held;

    void storeDidChange(const StoreChanges& changes);
    // Starts a worker reading the long lists not held, unless one runs.
    void prefetch();
    // Keeps what the worker read, once it is done.
    void keepPrefetched();
    // Waits for a worker that runs and forgets what it read (another store's).
    void dropPrefetched();
    // Waits for a worker that runs and keeps what it read; false when none runs.
    bool takePrefetched();
    // A long list, held, taken from the worker's read, or read here.
    template <typename Slot, typename Read> bool longList(Slot& slot, Read read);
    // A short list (or the latest conversations), held or read here.
    template <typename T, typename Read> const T* shortList(std::optional<T>& slot, Read read);

    QPointer<WindowState> m_windowState;
    QPointer<ModelContext> m_modelContext;
    bool m_keeps = true;
    std::unique_ptr<Held> m_held;
    QMetaObject::Connection m_storeWatch;
    QFuture<std::shared_ptr<Held>> m_prefetch;
    QFutureWatcher<std::shared_ptr<Held>> m_prefetchWatcher;
    bool m_prefetchPending = false;
    // What the store reported while the worker read.
    std::vector<StoreChanges> m_changesSincePrefetch;
    QSet<const EntityInfo*> m_changedSincePrefetch;
    bool m_deletedSincePrefetch = false;
};
