/*
 * Keeps a pane's pages in a QStackedWidget with a parallel list of titles, so an index means the
 * same page in both and 0 is the root. push() and pop() change both and then call showTop(), which
 * brings up the last page, shows or hides the bar and emits currentChanged(). The back button
 * calls pop().
 */
#include "settings/views/SettingsPageStack.h"

#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

SettingsPageStack::SettingsPageStack(QWidget* root, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings.pageStack"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_bar = new QWidget;
    auto* bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    m_back = new QToolButton;
    m_back->setObjectName(QStringLiteral("settings.back"));
    m_back->setText(QStringLiteral("Back"));
    m_back->setIcon(SymbolIcon::icon(QStringLiteral("chevron.backward")));
    m_back->setAutoRaise(true);
    connect(m_back, &QToolButton::clicked, this, &SettingsPageStack::pop);
    bar->addWidget(m_back);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("settings.page.title"));
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = Typography::sized(m_title->font(), Typography::body);
    bold.setBold(true);
    m_title->setFont(bold);
    bar->addWidget(m_title, 1);
    column->addWidget(m_bar);
    m_pages = new QStackedWidget;
    column->addWidget(m_pages, 1);
    m_pages->addWidget(root);
    // The root's empty title keeps the two lists aligned and gives showTop() a last title to read;
    // the bar stays hidden while the root is alone.
    m_titles << QString();
    showTop();
}

void SettingsPageStack::push(QWidget* page, const QString& title) {
    m_pages->addWidget(page);
    m_titles << title;
    showTop();
}

void SettingsPageStack::pop() {
    if (m_pages->count() <= 1)
        return;
    QWidget* top = m_pages->widget(m_pages->count() - 1);
    m_titles.removeLast();
    m_pages->setCurrentIndex(m_pages->count() - 2);
    // removeWidget() neither deletes the page nor changes its parent, so it is hidden and deleted
    // here. deleteLater() lets a handler of the page's own signal call pop() and still return into
    // a live object.
    m_pages->removeWidget(top);
    top->hide();
    top->deleteLater();
    showTop();
}

void SettingsPageStack::popTo(QWidget* page) {
    const int index = m_pages->indexOf(page);
    // Stops for a page not in the stack (-1) and for the root (0).
    if (index <= 0)
        return;
    // With four pages and `page` at index 2, two pops leave indices 0 and 1; currentChanged() is
    // emitted for each pop.
    while (m_pages->count() > index)
        pop();
}

QWidget* SettingsPageStack::currentPage() const {
    return m_pages->currentWidget();
}

QString SettingsPageStack::currentTitle() const {
    return m_titles.value(m_pages->currentIndex());
}

int SettingsPageStack::depth() const {
    return m_pages->count();
}

SettingsPageStack* SettingsPageStack::of(QWidget* widget) {
    for (QWidget* at = widget; at; at = at->parentWidget())
        if (auto* stack = qobject_cast<SettingsPageStack*>(at))
            return stack;
    return nullptr;
}

void SettingsPageStack::showTop() {
    m_pages->setCurrentIndex(m_pages->count() - 1);
    m_bar->setVisible(m_pages->count() > 1);
    m_title->setText(m_titles.constLast());
    Q_EMIT currentChanged();
}
