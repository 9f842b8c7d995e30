#include "app/views/SidebarContentView.h"

#include "support/Log.h"

#include <QScrollArea>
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
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    if (sections())
        for (QWidget* section : sections()(window))
            listLayout->addWidget(section);
    listLayout->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll);
}
