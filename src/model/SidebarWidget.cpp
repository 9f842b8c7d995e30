/*
 * Maps widget kinds to their stored text and moves a widget's four fields between memory and its
 * table row. The kind stays a string in the object, so text that fromRaw rejects still survives a
 * read and write unchanged.
 */
#include "model/SidebarWidget.h"

#include "support/Log.h"

namespace SidebarWidgetKinds {
QString rawValue(SidebarWidgetKind kind) {
    switch (kind) {
    case SidebarWidgetKind::agentUsage:
        return QStringLiteral("agentUsage");
    case SidebarWidgetKind::appResources:
        return QStringLiteral("appResources");
    case SidebarWidgetKind::outageTracked:
        return QStringLiteral("outageTracked");
    }
    return {};
}

// Compares case-sensitively against rawValue of each entry in all, so a kind missing from that
// array is never found; "agentusage" or empty text gives nullopt.
std::optional<SidebarWidgetKind> fromRaw(const QString& raw) {
    for (SidebarWidgetKind kind : all)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}
} // namespace SidebarWidgetKinds

const EntityInfo& SidebarWidget::entityInfo() {
    static const EntityInfo info{QStringLiteral("SidebarWidget"), "sidebar_widgets", nullptr,
                                 &SidebarWidget::makeEmpty};
    return info;
}

SidebarWidget::SidebarWidget(SidebarWidgetKind kind, qint64 sidebarOrder, bool enabled,
                             const QDateTime& createdAt) {
    Z_TRACE();
    m_kindString = SidebarWidgetKinds::rawValue(kind);
    m_sidebarOrder = sidebarOrder;
    m_enabled = enabled;
    m_createdAt = createdAt;
}

void SidebarWidget::setEnabled(bool enabled) {
    Z_TRACE();
    // Runs before the assignment, while the member still holds the old value.
    willChange();
    m_enabled = enabled;
}

void SidebarWidget::setSidebarOrder(qint64 order) {
    Z_TRACE();
    willChange();
    m_sidebarOrder = order;
}

void SidebarWidget::read(const Row& row) {
    m_enabled = row.boolean("enabled");
    m_sidebarOrder = row.integer("sidebar_order");
    m_createdAt = row.date("created_at");
    m_kindString = row.text("kind_string");
}

// Column names must match those in read, or a field would not come back.
void SidebarWidget::write(RowWriter& w) const {
    w.set("enabled", m_enabled);
    w.set("sidebar_order", m_sidebarOrder);
    w.set("created_at", m_createdAt);
    w.set("kind_string", m_kindString);
}
