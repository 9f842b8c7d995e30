#pragma once

// Below the sidebar widgets: while the background updater runs a sync job, a
// card with a spinner and the label of the job begun last that still runs;
// nothing, taking no room, while none runs.

#include <QPointer>
#include <QWidget>

class ElidedLabel;
class UpdaterActivity;
class QTimer;

class SidebarUpdaterActivityView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarUpdaterActivityView(UpdaterActivity* activity, QWidget* parent = nullptr);

    // The label shown; none while nothing runs.
    std::optional<QString> shownLabel() const { return m_shown; }

private:
    void follow();

    QPointer<UpdaterActivity> m_activity;
    std::optional<QString> m_shown;
    QWidget* m_card = nullptr;
    ElidedLabel* m_label = nullptr;
};
