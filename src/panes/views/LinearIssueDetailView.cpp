/*
 * Shows one Linear issue as a page: a header with the web link, a column of properties and the
 * description. The constructor builds the lasting widgets once and empty, and reload() fills them
 * from the store, making the property rows anew each time. Changes in the main context come in
 * through storeChanged(), which decides whether they call for a reload. The issue is kept by its
 * id and looked up on each reload, so no pointer to a stored object outlives the call. Links from
 * the button and the description both end at the same opener.
 */
#include "panes/views/LinearIssueDetailView.h"

#include "conversation/MessageRenderCache.h"
#include "conversation/views/ProseView.h"
#include "model/Integration.h"
#include "model/Persistence.h"
#include "panes/LinearIssueDetail.h"
#include "shell/views/ElidedLabel.h"
#include "shell/views/Legible.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

// Takes the palette's placeholder colour for secondary text. The value is read at the time of the
// call, and a label given it keeps it as its own.
QColor secondaryColor(const QWidget* widget) {
    return widget->palette().color(QPalette::PlaceholderText);
}

void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// A QLabel guesses by default whether its text is rich text. The fixed plain format makes a title
// or value such as "<b>x</b>" appear as typed.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The pixmap is drawn for the parent's pixel ratio at this moment. Since a finished pixmap no
// longer tells which symbol it shows, the name is kept as a property.
QLabel* symbolLabel(const QString& symbol, const QColor& color, int side, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcon::pixmap(symbol, {side, side}, color, parent->devicePixelRatioF()));
    label->setProperty("symbol", symbol);
    return label;
}

} // namespace

// The store's signal is connected and reload() called only at the end, because both paths write to
// the labels, the properties layout and the description made above.
LinearIssueDetailView::LinearIssueDetailView(std::shared_ptr<Persistence> container,
                                             const PersistentIdentifier& issue,
                                             MessageFileLink::UrlOpener opener, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_issue(issue), m_opener(std::move(opener)) {
    Z_TRACE();
    setObjectName(QStringLiteral("detail.linearIssue"));
    // Calling an empty std::function throws, so a missing opener is replaced here once and the
    // later calls need no check.
    if (!m_opener)
        m_opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The header: title over identifier and project, then the web link.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 12, 6);
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    // A long title or project ends in an ellipsis where the column cuts it,
    // never making the page wider than its column.
    m_title = new ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("linearIssue.title"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    header->addWidget(m_title);
    auto* subtitle = new QHBoxLayout;
    subtitle->setSpacing(6);
    m_identifier = plainLabel(QString(), this);
    m_identifier->setObjectName(QStringLiteral("linearIssue.identifier"));
    setTextColor(m_identifier, secondaryColor(this));
    m_projectIcon = symbolLabel(QStringLiteral("square.stack.3d.up"), secondaryColor(this), 12, this);
    m_project = new ElidedLabel(QString(), this);
    m_project->setObjectName(QStringLiteral("linearIssue.project"));
    setTextColor(m_project, secondaryColor(this));
    subtitle->addWidget(m_identifier);
    subtitle->addWidget(m_projectIcon);
    subtitle->addWidget(m_project, 1);
    header->addLayout(subtitle);
    bar->addLayout(header, 1);
    m_open = new QToolButton(this);
    m_open->setObjectName(QStringLiteral("linearIssue.open"));
    m_open->setText(QStringLiteral("Open in Linear"));
    m_open->setIcon(SymbolIcon::icon(QStringLiteral("arrow.up.forward.square")));
    m_open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // m_url is an empty, invalid QUrl when the issue has no usable web address. The button is
    // hidden then too, so the check is a second guard.
    connect(m_open, &QToolButton::clicked, this, [this] {
        if (m_url.isValid())
            m_opener(m_url);
    });
    bar->addWidget(m_open);
    layout->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body takes the width of the viewport, which lets long values and prose wrap to the
    // column.
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 8);
    column->setSpacing(16);

    m_properties = new QWidget(body);
    m_properties->setObjectName(QStringLiteral("linearIssue.properties"));
    m_propertiesLayout = new QVBoxLayout(m_properties);
    m_propertiesLayout->setContentsMargins(0, 0, 0, 0);
    m_propertiesLayout->setSpacing(10);
    column->addWidget(m_properties);

    auto* divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* description = new QVBoxLayout;
    description->setSpacing(8);
    auto* heading = plainLabel(QStringLiteral("Description"), body);
    heading->setFont(bold);
    description->addWidget(heading);
    m_description = new ProseView(body);
    m_description->setObjectName(QStringLiteral("linearIssue.description"));
    m_description->setFont(Typography::sized(font(), Typography::body));
    connect(m_description, &ProseView::linkActivated, this, &LinearIssueDetailView::openLink);
    description->addWidget(m_description);
    m_noDescription = plainLabel(QStringLiteral("No description."), body);
    m_noDescription->setObjectName(QStringLiteral("linearIssue.noDescription"));
    setTextColor(m_noDescription, secondaryColor(this));
    description->addWidget(m_noDescription);
    column->addLayout(description);
    column->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    connect(&m_container->mainContext(), &ModelContext::changed, this, &LinearIssueDetailView::storeChanged);
    reload();
}

// Updates and insertions count only when they name this issue, but any deletion reloads, whichever
// object it was. An update of another issue therefore does nothing, while the deletion of another
// rebuilds the page with the same content. Whether this issue is still there is found out by the
// lookup in reload().
void LinearIssueDetailView::storeChanged(const StoreChanges& changes) {
    if (changes.updated.contains(m_issue) || changes.inserted.contains(m_issue) || !changes.deleted.isEmpty())
        reload();
}

// Can run any number of times: each run sets every part again from the store. A read that throws
// is logged and leaves the pointer null, so the page is then emptied just as for an issue that is
// not found.
void LinearIssueDetailView::reload() {
    Z_TRACE();
    const LinearIssue* issue = nullptr;
    try {
        issue = m_container->mainContext().object<LinearIssue>(m_issue);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("linear issue read failed: ") + ErrorText::describe(error));
    }
    // takeAt() hands over the layout item, which has to be deleted here. The row widget belongs to
    // m_properties and not to the layout, so it needs its own deletion; deleteLater() puts that
    // off until control is back in the event loop.
    while (QLayoutItem* item = m_propertiesLayout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // The old property rows are already removed at this point. Every widget hidden here has its
    // visibility set again further down, so the page comes back whole if a later reload finds the
    // issue.
    if (!issue) {
        // The issue is gone from the store (a later sync dropped it).
        m_title->setFullText(QString());
        m_identifier->clear();
        m_project->hide();
        m_projectIcon->hide();
        m_open->hide();
        m_description->hide();
        m_noDescription->hide();
        return;
    }
    setWindowTitle(issue->title());
    m_title->setFullText(issue->title());
    m_title->setToolTip(issue->title());
    m_identifier->setText(issue->identifier());
    const std::optional<QString> project = issue->projectName();
    m_project->setFullText(project.value_or(QString()));
    m_project->setToolTip(project.value_or(QString()));
    m_project->setVisible(project.has_value());
    m_projectIcon->setVisible(project.has_value());
    // The link button shows only when webURL() accepts the stored address; the raw text is never
    // opened. An address it turns down also clears the URL of the issue's previous state.
    const std::optional<QUrl> url = LinearIssueDetail::webURL(issue->url());
    m_url = url.value_or(QUrl());
    m_open->setVisible(url.has_value());

    const QColor secondary = secondaryColor(this);
    const QColor primary = palette().color(QPalette::WindowText);
    const QFont callout = Typography::sized(font(), Typography::callout);
    // One row for each property, in the order properties() gives them. The row's object name
    // carries the title, while the value label has the same name in every row, so a value is found
    // through its row.
    for (const LinearIssueDetail::Property& property : LinearIssueDetail::properties(*issue)) {
        auto* row = new QWidget(m_properties);
        row->setObjectName(QStringLiteral("linearIssue.property.") + property.title);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* name = new QWidget(row);
        // The same width for every name makes the values start on one vertical line, whatever the
        // length of the title.
        name->setFixedWidth(110);
        auto* nameLine = new QHBoxLayout(name);
        nameLine->setContentsMargins(0, 0, 0, 0);
        nameLine->setSpacing(4);
        nameLine->addWidget(symbolLabel(property.symbol, secondary, 13, name));
        QLabel* title = plainLabel(property.title, name);
        title->setFont(callout);
        setTextColor(title, secondary);
        nameLine->addWidget(title);
        nameLine->addStretch(1);
        line->addWidget(name);
        QLabel* value = plainLabel(property.value, row);
        value->setObjectName(QStringLiteral("value"));
        value->setFont(callout);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A long state or priority name wraps within the column, a word
        // longer than the column is cut at its edge (the whole stays
        // selectable and in the tooltip): never widening the page.
        value->setWordWrap(true);
        value->setMinimumWidth(1);
        value->setToolTip(property.value);
        // A state's own colour may be a pale yellow or grey: darkened until it reads.
        setTextColor(value, property.tint ? Legible::on(QColor::fromRgbF(float(property.tint->red),
                                                                         float(property.tint->green),
                                                                         float(property.tint->blue)),
                                                        palette().color(QPalette::Window))
                                          : primary);
        line->addWidget(value, 1);
        m_propertiesLayout->addWidget(row);
    }

    // Exactly one of the prose view and the "No description." label is visible. The optional text
    // is dereferenced below on the strength of this answer, so hasDescription() has to be false
    // for an unset text. Without a description the prose view is also emptied, so it does not hold
    // on to the text shown before.
    const bool hasDescription = LinearIssueDetail::hasDescription(issue->descriptionText());
    m_description->setVisible(hasDescription);
    m_noDescription->setVisible(!hasDescription);
    if (hasDescription)
        // Under the bound of an agent's prose: a description from the server
        // may be megabytes.
        m_description->showRich(MessageRenderCache::proseRendering(*issue->descriptionText()));
    else
        m_description->showPlain(QString());
}

// MessageFileLink::open() gets the first say and is given the opener for what it handles itself.
// Only its systemAction result leaves the link to this method, which then passes the address on
// unchanged; after any other result nothing more is done here. The nullopt stands for the project
// folder an issue does not have.
void LinearIssueDetailView::openLink(const QString& href) {
    Z_TRACE();
    // An issue belongs to no project folder: only web and mail links, and files, by the usual rule.
    if (MessageFileLink::open(href, std::nullopt, m_opener) == MessageFileLink::OpenResult::systemAction)
        m_opener(QUrl(href));
}
