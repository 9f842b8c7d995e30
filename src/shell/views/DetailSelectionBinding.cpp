/*
 * Two slots keep the view and the window in step: one finds the row for the window's detail
 * whenever the detail or the rows change, the other carries a selection made in the list back to
 * the window. m_showing is up while the first runs, so the selection changes it makes itself are
 * not written back.
 */
#include "shell/views/DetailSelectionBinding.h"

#include "shell/DetailViewType.h"
#include "shell/WindowState.h"

#include <QAbstractItemView>
#include <QScopedValueRollback>

DetailSelectionBinding::DetailSelectionBinding(QAbstractItemView* view, WindowState& window, int role)
    : QObject(view), m_view(view), m_window(window), m_role(role) {
    // Model and selection model are taken from the view once, here; a model set on the view later
    // would not be followed.
    QAbstractItemModel* model = view->model();
    connect(&window, &WindowState::detailChanged, this, &DetailSelectionBinding::showWindowSelection);
    connect(model, &QAbstractItemModel::rowsInserted, this, &DetailSelectionBinding::showWindowSelection);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &DetailSelectionBinding::showWindowSelection);
    connect(model, &QAbstractItemModel::rowsMoved, this, &DetailSelectionBinding::showWindowSelection);
    connect(model, &QAbstractItemModel::modelReset, this, &DetailSelectionBinding::showWindowSelection);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DetailSelectionBinding::listSelectionChanged);
    showWindowSelection();
}

void DetailSelectionBinding::showWindowSelection() {
    QScopedValueRollback guard(m_showing, true);
    QAbstractItemModel* model = m_view->model();
    const std::optional<DetailViewType>& detail = m_window.detail();
    QModelIndex found;
    if (detail) {
        // Without MatchRecursive only top-level rows are searched, and the first of several equal
        // rows wins. An empty model gives no match.
        const QModelIndexList matches =
            model->match(model->index(0, 0), m_role, QVariant::fromValue(*detail), 1, Qt::MatchExactly);
        if (!matches.isEmpty())
            found = matches.constFirst();
    }
    QItemSelectionModel* selection = m_view->selectionModel();
    if (!found.isValid()) {
        selection->clearSelection();
        return;
    }
    if (!selection->isSelected(found))
        selection->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect);
}

void DetailSelectionBinding::listSelectionChanged() {
    if (m_showing)
        return;
    const QModelIndexList chosen = m_view->selectionModel()->selectedIndexes();
    // Losing the selection, as when the selected row is removed, leaves the window's detail as it
    // is.
    if (chosen.isEmpty())
        return;
    const QVariant value = chosen.constFirst().data(m_role);
    if (!value.canConvert<DetailViewType>())
        return;
    const DetailViewType detail = value.value<DetailViewType>();
    if (m_window.detail() != detail)
        m_window.assignDetail(detail);
}
