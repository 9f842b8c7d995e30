#pragma once

// The strip at the bottom of the git panel: one clickable chip per tab at
// the leading edge, the key hints of the current tab at the trailing edge.

#include "git/GitPanelHint.h"
#include "git/GitPanelTab.h"

#include <QList>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QToolButton;

class GitPanelFooter : public QWidget {
    Q_OBJECT
public:
    explicit GitPanelFooter(QWidget* parent = nullptr);

    GitPanelTab tab() const { return m_tab; }
    void setTab(GitPanelTab tab);
    const QList<GitPanelHint>& hints() const { return m_hints; }
    void setHints(const QList<GitPanelHint>& hints);

Q_SIGNALS:
    // A chip was clicked, also the chip of the tab already shown.
    void select(GitPanelTab tab);

private:
    void updateChips();
    QToolButton* tabChip(GitPanelTab tab);
    QWidget* hintLabel(const GitPanelHint& hint);
    static QString keyCapStyle(bool emphasised);

    GitPanelTab m_tab = GitPanelTab::changes;
    QList<GitPanelHint> m_hints;
    QList<QToolButton*> m_chips;
    QHBoxLayout* m_hintsRow = nullptr;
};
