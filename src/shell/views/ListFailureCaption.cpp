#include "shell/views/ListFailureCaption.h"

#include "shell/views/ErrorCaption.h"
#include "shell/views/LiveQueryListModel.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QVBoxLayout>

ListFailureCaption::ListFailureCaption(QAbstractScrollArea* list, LiveQueryListModel* model)
    // A child of the list, not of its viewport, whose scrolling would move it.
    : QWidget(list), m_list(list), m_model(model) {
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
    if (watched == m_list->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setGeometry(m_list->viewport()->geometry());
    return QWidget::eventFilter(watched, event);
}

void ListFailureCaption::follow() {
    m_caption->setError(m_model->failure());
    setVisible(m_model->failure().has_value());
    raise();
}
