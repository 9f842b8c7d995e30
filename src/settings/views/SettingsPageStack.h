#pragma once

// A pane's navigation stack: its root page, and the pages opened from it one
// over another, each under a line with a back button and the page's title.

#include <QWidget>

class QLabel;
class QStackedWidget;
class QToolButton;

class SettingsPageStack : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPageStack(QWidget* root, QWidget* parent = nullptr);

    // Shows `page` over the current one; the stack owns it.
    void push(QWidget* page, const QString& title);
    // Leaves the top page (never the root); it is deleted later.
    void pop();
    // Leaves `page` and every page over it.
    void popTo(QWidget* page);
    QWidget* currentPage() const;
    QString currentTitle() const;
    int depth() const;

    // The stack a widget stands in, none outside one.
    static SettingsPageStack* of(QWidget* widget);

Q_SIGNALS:
    void currentChanged();

private:
    void showTop();

    QStackedWidget* m_pages = nullptr;
    QWidget* m_bar = nullptr;
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QStringList m_titles;
};
