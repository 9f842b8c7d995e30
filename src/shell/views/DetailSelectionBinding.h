#pragma once

// Binds a list's selection to a window's detail selection, both ways: a
// click on a row whose `role` holds a DetailViewType selects that detail in
// the window; a detail selected elsewhere (history, the palette) shows as
// the selected row when the list has it, and clears the list's selection
// when it has not, without writing back. Rows without the role (headers,
// status rows) never change the window's detail.
//
//   new DetailSelectionBinding(listView, window, MyList::SelectionRole);

#include <QObject>

class QAbstractItemView;
class WindowState;

class DetailSelectionBinding : public QObject {
    Q_OBJECT
public:
    // A child of `view`; `view` must have its model set.
    DetailSelectionBinding(QAbstractItemView* view, WindowState& window, int role);

    // Shows the window's detail as the list's selection.
    void showWindowSelection();

private:
    void listSelectionChanged();

    QAbstractItemView* m_view;
    WindowState& m_window;
    int m_role;
    bool m_showing = false;
};
