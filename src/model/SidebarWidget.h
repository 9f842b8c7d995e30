#pragma once

// A configured sidebar widget. The plan-usage widget is stored as the kind
// AgentUsageWidget (AgentUsage.h); the other kinds as plain rows.

#include "model/Model.h"

#include <QDateTime>

#include <array>

enum class SidebarWidgetKind { agentUsage, appResources, outageTracked };

namespace SidebarWidgetKinds {
inline constexpr std::array<SidebarWidgetKind, 3> all = {
    SidebarWidgetKind::agentUsage, SidebarWidgetKind::appResources, SidebarWidgetKind::outageTracked};
QString rawValue(SidebarWidgetKind kind);
// Exactly one of the raw values; anything else is no kind.
std::optional<SidebarWidgetKind> fromRaw(const QString& raw);
} // namespace SidebarWidgetKinds

class SidebarWidget : public Model {
    ZORVAN_ENTITY(SidebarWidget)
public:
    SidebarWidget(SidebarWidgetKind kind, qint64 sidebarOrder, bool enabled, const QDateTime& createdAt);

    bool enabled() const { return m_enabled; }
    qint64 sidebarOrder() const { return m_sidebarOrder; }
    QDateTime createdAt() const { return m_createdAt; }
    QString kindString() const { return m_kindString; }

    void setEnabled(bool enabled);
    void setSidebarOrder(qint64 order);

protected:
    SidebarWidget() = default;
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    bool m_enabled = false;
    qint64 m_sidebarOrder = 0;
    QDateTime m_createdAt;
    QString m_kindString;
};
