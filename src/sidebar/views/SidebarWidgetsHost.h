#pragma once

// The widget area at the foot of the sidebar: the enabled stored widgets in
// their order (a plan-usage widget only with enabled accounts), as nothing,
// one card alone, or a horizontal strip of pages with one card in view. It
// follows the store's main context and tells each card whether it is the
// page in view. Widgets are added, ordered and removed in the settings.

#include "support/PersistentIdentifier.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class Persistence;
class QScrollArea;
class QHBoxLayout;
class QVBoxLayout;
class SidebarWidget;

class SidebarWidgetsHost : public QWidget {
    Q_OBJECT
public:
    // One card: the widget it stands for and what it shows.
    struct Page {
        PersistentIdentifier id;
        QString kindString;
        QStringList accountIDs; // of a plan-usage widget; empty otherwise
        friend bool operator==(const Page&, const Page&) = default;
    };

    explicit SidebarWidgetsHost(std::shared_ptr<Persistence> container, QWidget* parent = nullptr);

    // The account identifiers a plan-usage widget shows; none for other widgets.
    static QStringList accountIDs(const SidebarWidget& widget);
    // The widgets that get a card, in order: by order, then the newest first.
    static QList<Page> visiblePages(const std::vector<SidebarWidget*>& widgets);

    const QList<Page>& pages() const { return m_pages; }
    std::optional<PersistentIdentifier> currentPage() const { return m_currentPage; }
    bool isCurrentPage(const PersistentIdentifier& id) const;
    // The card of each page, in order.
    QList<QWidget*> cards() const { return m_cards; }
    // The strip, with two pages or more.
    QScrollArea* strip() const { return m_strip; }
    // Scrolls the strip to a page, as a swipe coming to rest there would.
    void scrollToPage(int index);

    void reload();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void updateCurrentFlags();
    void fitPages();
    // After a scroll comes to rest: onto the nearest whole page, made current.
    void settle();
    QWidget* makeCard(const Page& page, bool isCurrent);

    std::shared_ptr<Persistence> m_container;
    QList<Page> m_pages;
    QList<QWidget*> m_cards;
    std::optional<PersistentIdentifier> m_currentPage;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    QScrollArea* m_strip = nullptr;
    QWidget* m_row = nullptr;
    QTimer m_reload;
    QTimer m_settle;
    bool m_settling = false;
    bool m_built = false;
};
