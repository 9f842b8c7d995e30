#pragma once

// The content column: the page of the window's content selection, or the
// empty state. Its width stays between 380 and 500.

#include <QPointer>
#include <QWidget>

class WindowState;

class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(WindowState& window, QWidget* parent = nullptr);

    QWidget* page() const { return m_page; }

private:
    void route();

    WindowState& m_window;
    QPointer<QWidget> m_page;
};
