#pragma once

// The local branches, in the order given: the current marker, the name, the
// relation to the upstream ("no upstream", or ahead and behind counts), the
// last commit's summary and relative date. A click selects a branch, a
// double click asks for its checkout; the tooltip names the upstream.

#include "git/GitBranch.h"

#include <QListWidget>

#include <optional>

class GitBranchList : public QListWidget {
    Q_OBJECT
public:
    // Qt::DisplayRole: the name as far as a row lays it out.
    enum Role {
        NameRole = Qt::UserRole + 1,
        IsCurrentRole,
        UpstreamRole, // absent without an upstream
        AheadRole,
        BehindRole,
        SummaryRole,
        DateTextRole, // the relative date, or empty without a date
    };

    explicit GitBranchList(QWidget* parent = nullptr);

    void setBranches(const QList<GitBranch>& branches);
    const QList<GitBranch>& branches() const { return m_branches; }
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& name);
    QListWidgetItem* itemForName(const QString& name) const;

    // The name, and " → " with the upstream when there is one.
    static QString helpText(const GitBranch& branch);
    // A narrow numeric relative date: "5 min ago", "3 days ago".
    static QString relativeDate(const QDateTime& date, const QDateTime& now);

Q_SIGNALS:
    void selectionActivated(const QString& name);
    void checkout(const GitBranch& branch);

private:
    QList<GitBranch> m_branches;
    std::optional<QString> m_selection;
};
