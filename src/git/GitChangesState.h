#pragma once

// The changes tab of a git panel, without drawing it: the working copy's
// files and totals last read, the selected file and its hunks, and when to
// read again (a stat that another reader stores for the folder and that
// differs from the one shown). Work that ends after the state is gone
// touches nothing.
//
//   GitChangesState changes(folder, gitStore);
//   changes.refresh(); changes.setSelection("src/main.c");

#include "git/GitWorkingCopyDetails.h"
#include "git/GitWorkingCopyStat.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class GitStore;

class GitChangesState : public QObject {
    Q_OBJECT
public:
    GitChangesState(QUrl projectPath, GitStore* gitStore, QObject* parent = nullptr);

    const std::optional<QString>& selection() const { return m_selection; }
    // A new selection reads its hunks.
    void setSelection(const std::optional<QString>& path);
    // Moves the selection by `offset` entries, stopping at both ends.
    void moveSelection(int offset);

    const GitWorkingCopyDetails& details() const { return m_details; }
    const QList<GitFileEntry>& entries() const { return m_entries; }
    const GitWorkingCopyStat& shownStat() const { return m_shownStat; }
    const GitFileHunks& hunks() const { return m_hunks; }
    bool loading() const { return m_loading; }

    std::optional<GitFileEntry> selectedEntry() const;
    std::optional<GitFileEntry> selectedEntryWithHunks() const;

    QCoro::Task<> refresh();
    QCoro::Task<> loadHunks();

Q_SIGNALS:
    void selectionChanged(const std::optional<QString>& path);
    // Details, entries and shown stat were read again.
    void detailsChanged();
    // The selected entry or its hunks changed: the diff to show.
    void diffChanged();
    void loadingChanged();

private:
    void ensureValidSelection();
    void statChanged(const QString& folder, const GitWorkingCopyStat& stat);

    QUrl m_projectPath;
    QPointer<GitStore> m_gitStore;
    std::optional<QString> m_selection;
    bool m_loading = false;
    GitWorkingCopyDetails m_details;
    QList<GitFileEntry> m_entries;
    GitWorkingCopyStat m_shownStat;
    GitFileHunks m_hunks;
    std::optional<QString> m_hunksSelection;
};
