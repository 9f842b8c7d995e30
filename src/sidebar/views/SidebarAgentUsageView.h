#pragma once

// The sidebar's plan-usage card: one row per enabled account of the widget
// (agent icon, name, percentages and bar, or a short status), each with its
// help as tooltip; nothing while there is no row. It follows the store's main
// context, so what the refresher stores shows at once. From the first time it
// is shown it asks the shared usage refresher for the due accounts, waits a
// minute and asks again; the loop ends when the card goes, is hidden (its
// window closes) or is given other accounts, which start a new loop at once.

#include "sidebar/SidebarAgentUsageRowModel.h"

#include "shell/views/ViewTask.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>

class ModelContext;
class Persistence;
class QVBoxLayout;

class SidebarAgentUsageView : public QWidget {
    Q_OBJECT
public:
    SidebarAgentUsageView(std::shared_ptr<Persistence> container, QStringList accountIDs,
                          QWidget* parent = nullptr);
    ~SidebarAgentUsageView() override;

    QStringList accountIDs() const { return m_accountIDs; }
    // Other accounts: the rows follow, and a running loop starts over.
    void setAccountIDs(const QStringList& accountIDs);
    const QList<SidebarAgentUsageRowModel>& rows() const { return m_rows; }
    bool isLooping() const { return m_loop->isRunning(); }

    // The pause between refreshes (a minute); tests shorten it.
    static void setRefreshInterval(std::chrono::milliseconds interval);

private:
    void reload();
    void showRows(const QList<SidebarAgentUsageRowModel>& rows);
    QCoro::Task<> loop(CancelToken token);

    std::shared_ptr<Persistence> m_container;
    QStringList m_accountIDs;
    QList<SidebarAgentUsageRowModel> m_rows;
    QWidget* m_card = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QTimer m_reload;
    ViewTask* m_loop = nullptr;
};
