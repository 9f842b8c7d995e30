#pragma once

// The detail page of a stored Linear issue: its title, identifier and
// project over the page, a link to the issue on the web, the property rows
// (state, priority, team, project, last update) and the description as
// inline markdown. The page only reads the issue, and redraws when a sync
// changes it. Links in the description open by the application's link rule;
// nothing is ever loaded for them.

#include "conversation/MessageFileLink.h"
#include "support/PersistentIdentifier.h"

#include <QWidget>

#include <memory>

class ElidedLabel;
class Persistence;
class ProseView;
class QLabel;
class QToolButton;
class QVBoxLayout;
struct StoreChanges;

class LinearIssueDetailView : public QWidget {
    Q_OBJECT
public:
    // `opener` opens web addresses (default: the desktop's handler).
    LinearIssueDetailView(std::shared_ptr<Persistence> container, const PersistentIdentifier& issue,
                          MessageFileLink::UrlOpener opener = {}, QWidget* parent = nullptr);

    // Draws the page again from the stored issue.
    void reload();

private:
    void storeChanged(const StoreChanges& changes);
    void openLink(const QString& href);

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_issue;
    MessageFileLink::UrlOpener m_opener;
    ElidedLabel* m_title = nullptr;
    QLabel* m_identifier = nullptr;
    ElidedLabel* m_project = nullptr;
    QLabel* m_projectIcon = nullptr;
    QToolButton* m_open = nullptr;
    QWidget* m_properties = nullptr;
    QVBoxLayout* m_propertiesLayout = nullptr;
    ProseView* m_description = nullptr;
    QLabel* m_noDescription = nullptr;
    QUrl m_url;
};
