#pragma once

// The detail column: the page of the window's detail selection, or an empty
// page. A page is built anew whenever the selection changes, so switching to
// another conversation (or to a project's new-conversation page) starts with
// fresh page state; the same selection keeps its page.

#include "shell/DetailViewType.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class WindowState;

class DetailView : public QWidget {
    Q_OBJECT
public:
    explicit DetailView(WindowState& window, QWidget* parent = nullptr);

    QWidget* page() const { return m_page; }

private:
    void route();

    WindowState& m_window;
    QPointer<QWidget> m_page;
    std::optional<DetailViewType> m_shown;
    bool m_built = false;
};
