/*
 * Builds one account's pane and keeps the picker, the Filter button and the two lists in step with
 * m_content and m_filter. setContent and setFilter store the new value, pass it on (to the stored
 * account or to the pull-request list) and end in showContent, which derives from both fields what
 * is visible. The sheet opened by showFilter reports back through a callback into setFilter. To
 * save a choice, the pane looks the stored account up again by its integrationID.
 */
#include "panes/views/GithubContentView.h"

#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "panes/views/GithubContentFilterView.h"
#include "panes/views/GithubContentPullsSection.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QListView>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

GithubContentView* GithubContentView::make(std::shared_ptr<Persistence> container, WindowState& window,
                                           const PersistentIdentifier& integrationID, QWidget* parent) {
    auto* integration = container->mainContext().object<GithubIntegration>(integrationID);
    if (!integration)
        return nullptr;
    return new GithubContentView(container, window, GithubContentPullsState::Account::of(*integration),
                                 integration->selectedContent(), parent);
}

GithubContentView::GithubContentView(std::shared_ptr<Persistence> container, WindowState& window,
                                     GithubContentPullsState::Account account,
                                     GithubIntegrationSelectedContent content, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_account(std::move(account)), m_content(content) {
    Z_TRACE();
    setObjectName(QStringLiteral("page.github"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 6, 8, 6);
    m_picker = new QComboBox(this);
    m_picker->setObjectName(QStringLiteral("github.content"));
    m_picker->setToolTip(QStringLiteral("Content"));
    // Items go in by the order of `all`, and two places rely on it: the enum value cast to int is
    // used as the picker's index, and the activated handler uses that index to look into `all`.
    // The enum and `all` must therefore keep the same order.
    for (GithubIntegrationSelectedContent each : GithubIntegrationSelectedContents::all)
        m_picker->addItem(QLatin1Char(' ') + GithubIntegrationSelectedContents::title(each) +
                              QLatin1Char(' '),
                          GithubIntegrationSelectedContents::rawValue(each));
    m_picker->setCurrentIndex(int(m_content));
    bar->addWidget(m_picker);
    bar->addStretch(1);
    m_filterButton = new QToolButton(this);
    m_filterButton->setObjectName(QStringLiteral("github.filter"));
    m_filterButton->setToolTip(QStringLiteral("Filter"));
    m_filterButton->setText(QStringLiteral("Filter"));
    m_filterButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_filterButton->setAutoRaise(true);
    bar->addWidget(m_filterButton);
    layout->addLayout(bar);

    m_section = new GithubContentPullsSection(m_container, window, m_account, m_filter, this);
    layout->addWidget(m_section, 1);
    m_emptyList = new QListView(this);
    m_emptyList->setObjectName(QStringLiteral("github.emptyList"));
    m_emptyList->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_emptyList, 1);

    // QComboBox emits activated for a choice by the user, not for setCurrentIndex, so showContent
    // can move the picker without coming back into setContent.
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { setContent(GithubIntegrationSelectedContents::all[size_t(index)]); });
    connect(m_filterButton, &QToolButton::clicked, this, &GithubContentView::showFilter);
    showContent();
}

void GithubContentView::setContent(GithubIntegrationSelectedContent content) {
    if (content == m_content)
        return;
    Z_TRACE_D(GithubIntegrationSelectedContents::rawValue(content));
    m_content = content;
    // The choice is kept on the account; a failed save keeps it for this pane only.
    try {
        // If the account is no longer stored, nothing is saved; if the lookup or the save throws,
        // the exception stops here. In both cases showContent below still runs.
        ModelContext& context = m_container->mainContext();
        if (auto* integration = context.object<GithubIntegration>(m_account.integrationID)) {
            integration->setLastSelectedContent(content);
            context.save();
        }
    } catch (const std::exception&) {
    }
    showContent();
}

void GithubContentView::setFilter(const GithubContentFilter& filter) {
    m_filter = filter;
    m_section->setFilter(filter);
    showContent();
}

void GithubContentView::showContent() {
    // Needed when setContent is called from code: the picker has not moved by itself then.
    if (m_picker->currentIndex() != int(m_content))
        m_picker->setCurrentIndex(int(m_content));
    const bool pulls = m_content == GithubIntegrationSelectedContent::pulls;
    m_filterButton->setVisible(pulls);
    // A filter equal to a default-constructed one counts as no filter and gets the plain symbol; a
    // differing one gets the filled circle.
    const QString symbol = m_filter == GithubContentFilter()
                               ? QStringLiteral("line.3.horizontal.decrease")
                               : QStringLiteral("line.3.horizontal.decrease.circle.fill");
    m_filterButton->setProperty("symbol", symbol);
    m_filterButton->setIcon(SymbolIcon::icon(symbol));
    m_section->setVisible(pulls);
    m_emptyList->setVisible(!pulls);
}

GithubContentFilterView* GithubContentView::filterSheet() const {
    return m_sheet;
}

void GithubContentView::showFilter() {
    Z_TRACE();
    if (m_sheet)
        return;
    m_sheet = new GithubContentFilterView(
        m_container, m_account, m_content, m_filter,
        [self = QPointer(this)](const GithubContentFilter& filter) {
            // The callback holds a QPointer, so a call that comes after the pane is gone does
            // nothing.
            if (self)
                self->setFilter(filter);
        },
        this);
    // Deleting the sheet on close also clears m_sheet, a QPointer. Without this a closed sheet
    // would live on and the check at the top would block the next opening.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}
