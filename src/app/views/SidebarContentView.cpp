/*
 * Holds one process-wide factory for the section list and builds each sidebar's list from it, or
 * an empty column without one.
 */
#include "app/views/SidebarContentView.h"

#include "support/Log.h"

#include <QVBoxLayout>

namespace {
SidebarContentView::SectionsFactory& sections() {
    static SidebarContentView::SectionsFactory factory;
    return factory;
}
} // namespace

void SidebarContentView::setSections(SectionsFactory factory) {
    Z_TRACE_FREE();
    sections() = std::move(factory);
}

SidebarContentView::SidebarContentView(WindowState& window, QWidget* parent) : QWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("sidebarList"));
    setMinimumWidth(250);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The factory is read only here, so setSections() must run before a sidebar is made; existing
    // ones do not change.
    QWidget* list = sections() ? sections()(window) : nullptr;
    if (list)
        layout->addWidget(list, 1);
    else
        layout->addStretch(1);
}
