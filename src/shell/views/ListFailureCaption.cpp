#include "shell/views/ListFailureCaption.h"

#include "shell/views/ErrorCaption.h"
#include "shell/views/LiveQueryListModel.h"

#include <QAbstractItemView>
#include <QDir>
#include <QEvent>
#include <QVBoxLayout>

ListFailureCaption::ListFailureCaption(QAbstractItemView* list, LiveQueryListModel* model,
                                       const QString& storePath)
    // A child of the list, not of its viewport, whose scrolling would move it.
    : QWidget(list), m_list(list), m_model(model), m_storePath(storePath) {
    setObjectName(QStringLiteral("listFailure"));
    // On the list's own background, so no row shows through.
    setBackgroundRole(list->viewport()->backgroundRole());
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    m_caption = new ErrorCaption(this);
    m_caption->setObjectName(QStringLiteral("listFailure.text"));
    m_caption->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_caption);
    layout->addStretch(1);
    list->viewport()->installEventFilter(this);
    connect(model, &LiveQueryListModel::failureChanged, this, &ListFailureCaption::follow);
    // Failure rows that come or go move the sentence along.
    connect(model, &QAbstractItemModel::rowsInserted, this, &ListFailureCaption::place);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ListFailureCaption::place);
    connect(model, &QAbstractItemModel::modelReset, this, &ListFailureCaption::place);
    follow();
}

QString ListFailureCaption::sentence(const QString& storePath) {
    return QStringLiteral("Zorvan could not read its store at %1: reset it with Settings → General → "
                          "“Reset Zorvan…”, or quit Zorvan, move that file aside and start Zorvan again.")
        .arg(QDir::toNativeSeparators(storePath));
}

bool ListFailureCaption::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    return QWidget::eventFilter(watched, event);
}

void ListFailureCaption::follow() {
    const bool failed = m_model->failure().has_value();
    m_caption->setError(failed ? std::optional(sentence(m_storePath)) : std::nullopt);
    setVisible(failed);
    place();
    raise();
}

void ListFailureCaption::place() {
    QRect area = m_list->viewport()->geometry();
    const int rows = m_model->rowCount();
    if (isVisible() && m_model->hasFailureRows() && rows > 0) {
        // Under the rows kept: their places are known once laid out.
        m_list->doItemsLayout();
        const QRect last = m_list->visualRect(m_model->index(rows - 1));
        area.setTop(std::min(area.bottom(), area.top() + last.bottom() + 1));
    }
    setGeometry(area);
}
