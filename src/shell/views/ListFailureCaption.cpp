#include "shell/views/ListFailureCaption.h"

#include "shell/StoreGuard.h"

#include "shell/views/ErrorCaption.h"
#include "shell/views/LiveQueryListModel.h"
#include "shell/views/Typography.h"

#include <QAbstractItemView>
#include <QDir>
#include <QEvent>
#include <QVBoxLayout>

ListFailureCaption::ListFailureCaption(QAbstractItemView* list, LiveQueryListModel* model,
                                       std::shared_ptr<Persistence> store)
    // A child of the list, not of its viewport, whose scrolling would move it.
    : QWidget(list), m_list(list), m_model(model), m_store(std::move(store)) {
    setObjectName(QStringLiteral("listFailure"));
    setBackgroundRole(list->viewport()->backgroundRole());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    m_caption = new ErrorCaption(this);
    m_caption->setObjectName(QStringLiteral("listFailure.text"));
    m_caption->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The list's whole content while it shows: at the size of its rows' text.
    Typography::apply(m_caption, Typography::body);
    layout->addWidget(m_caption);
    layout->addStretch(1);
    list->viewport()->installEventFilter(this);
    connect(model, &LiveQueryListModel::failureChanged, this, &ListFailureCaption::follow);
    // Said as the store's state has it at each failed fetch (SQLite's check
    // may have answered since).
    connect(model, &LiveQueryListModel::fetchFailed, this, &ListFailureCaption::follow);
    // Failure rows that come or go move the sentence along; a fetch that
    // fails again says it as the store's state now has it.
    connect(model, &QAbstractItemModel::rowsInserted, this, &ListFailureCaption::follow);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ListFailureCaption::follow);
    connect(model, &QAbstractItemModel::modelReset, this, &ListFailureCaption::follow);
    follow();
}

bool ListFailureCaption::eventFilter(QObject* watched, QEvent* event) {
    // The viewport (the one object filtered) still sends events while the
    // list is destroyed, when the list may not be asked anything: the caption
    // is placed from the event loop, which skips it once the caption, a child
    // of the list, is gone.
    if (!isHidden() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show))
        QMetaObject::invokeMethod(this, &ListFailureCaption::place, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void ListFailureCaption::follow() {
    const bool failed = m_model->failure().has_value();
    m_caption->setError(failed ? std::optional(StoreGuard::unreadableStore(m_store.get())) : std::nullopt);
    setVisible(failed);
    place();
    raise();
}

void ListFailureCaption::place() {
    QRect area = m_list->viewport()->geometry();
    const int rows = m_model->rowCount();
    const bool underRows = m_model->failure() && m_model->hasFailureRows() && rows > 0;
    // Over rows it hides, on the list's background; under the rows kept,
    // on whatever the list itself lies on.
    setAutoFillBackground(!underRows);
    if (underRows) {
        m_list->doItemsLayout(); // the rows' places, laid out now

        const QRect last = m_list->visualRect(m_model->index(rows - 1));
        area.setTop(std::min(area.bottom(), area.top() + last.bottom() + 1));
    }
    setGeometry(area);
}
