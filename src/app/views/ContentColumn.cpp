#include "app/views/ContentColumn.h"

#include "support/Log.h"

#include <QHBoxLayout>

ContentColumn::ContentColumn(QWidget* content, int maxWidth, QWidget* parent) : QWidget(parent) {
    Z_TRACE();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content->setMaximumWidth(maxWidth);
    content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    layout->addStretch(1);
    layout->addWidget(content, 1000);
    layout->addStretch(1);
}
