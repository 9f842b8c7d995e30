/*
 * Builds the whole view once, in the constructor: it reads the pinned item, puts its symbol and
 * title in a bar, then picks the list below. The concrete type of the item and that of its
 * integration must agree on a service for a real list to be made. In every other case an empty
 * list takes its place, so content() has a widget to return once construction is done.
 */
#include "panes/views/PinnedContentView.h"

#include "model/Integration.h"
#include "model/Persistence.h"
#include "panes/views/GithubContentPullsSection.h"
#include "panes/views/LinearContentIssuesSection.h"
#include "shell/views/SymbolIcon.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

#include <exception>

PinnedContentView::PinnedContentView(std::shared_ptr<Persistence> container, WindowState& window,
                                     const PersistentIdentifier& item, QWidget* parent)
    : QWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("content.pinned"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QString title;
    QString symbol;
    const LinearIssuesPinnedItem* linear = nullptr;
    const LinearIntegration* linearAccount = nullptr;
    const GithubPullRequestsPinnedItem* github = nullptr;
    const GithubIntegration* githubAccount = nullptr;
    // A read that throws is logged and construction goes on with what was read so far, so the pane
    // still gets its bar and a list. The container itself is dereferenced untested and must not be
    // null.
    try {
        if (const PinnedItem* pinned = container->mainContext().object<PinnedItem>(item)) {
            title = pinned->displayTitle();
            symbol = pinned->systemImage();
            linear = dynamic_cast<const LinearIssuesPinnedItem*>(pinned);
            // A dynamic_cast of a null pointer or of another service's account gives null, so a
            // missing and a mismatched account end the same way.
            if (linear)
                linearAccount = dynamic_cast<const LinearIntegration*>(pinned->integration());
            github = dynamic_cast<const GithubPullRequestsPinnedItem*>(pinned);
            if (github)
                githubAccount = dynamic_cast<const GithubIntegration*>(pinned->integration());
        }
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("pinned view read failed: ") + ErrorText::describe(error));
    }

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 6, 10, 6);
    bar->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("pinned.symbol"));
    // A pixmap does not tell which symbol it came from, so the name is kept as a property.
    icon->setProperty("symbol", symbol);
    icon->setPixmap(SymbolIcon::icon(symbol).pixmap(16, 16));
    auto* label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("pinned.title"));
    // Without this QLabel guesses the format, and a title holding tags such as <b> could be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    bar->addWidget(icon);
    bar->addWidget(label, 1);
    layout->addLayout(bar);

    if (linear && linearAccount) {
        auto* section = new LinearContentIssuesSection(container, window, linearAccount->id(), this);
        section->setTeam(linear->teamKey(), linear->teamName());
        section->setSortOrder(linear->sortOrder());
        m_content = section;
    } else if (github && githubAccount) {
        m_content =
            GithubContentPullsSection::make(container, window, githubAccount->id(), github->filter(), this);
    }
    // Also reached when the item was not found, its read failed or it is of neither type.
    if (!m_content) {
        // No account of the view's service: nothing to list.
        auto* empty = new QListView(this);
        empty->setObjectName(QStringLiteral("pinned.empty"));
        empty->setFrameShape(QFrame::NoFrame);
        m_content = empty;
    }
    layout->addWidget(m_content, 1);
}
