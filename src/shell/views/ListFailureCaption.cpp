#include "shell/views/ListFailureCaption.h"

#include "shell/views/ErrorCaption.h"
#include "shell/views/LiveQueryListModel.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QVBoxLayout>

ListFailureCaption::ListFailureCaption(QAbstractScrollArea* list, LiveQueryListModel* model)
    // A child of the list, not of its viewport, whose scrolling would move it.
    : QWidget(list), m_model(model) {
    setObjectName(QStringLiteral("listFailure"));
    // On the list's own background, so no row shows through.
    setBackgroundRole(list->viewport()->backgroundRole());
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    m_caption = new ErrorCaption(this);
    m_caption->setObjectName(QStringLiteral("listFailure.text"));
    layout->addWidget(m_caption);
    layout->addStretch(1);
    list->viewport()->installEventFilter(this);
    setGeometry(list->viewport()->geometry());
    connect(model, &LiveQueryListModel::failureChanged, this, &ListFailureCaption::follow);
    follow();
}

bool ListFailureCaption::eventFilter(QObject* watched, QEvent* event) {
    // Watched is the viewport (the one object filtered), whose events go on
    // while the list is destroyed and no scroll area any more: the list is
    // not asked for it.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && watched->isWidgetType())
        setGeometry(static_cast<QWidget*>(watched)->geometry());
    return QWidget::eventFilter(watched, event);
}

void ListFailureCaption::follow() {
    m_caption->setError(m_model->failure());
    setVisible(m_model->failure().has_value());
    raise();
}
