/*
 * Builds a small dialog with two text fields and passes their contents to the agent store through
 * a coroutine. The Add button and Return in either field lead to save(), which copies what it
 * needs, waits for the store and then shows the error or accepts the dialog. m_isSaving ties the
 * parts together: save() sets it before the wait, updateAddButton() disables the button by it, and
 * another save() returns at once while it is set. The sheet can be destroyed during the wait, so
 * after it the members are reached through a QPointer.
 */
#include "settings/views/AddCustomModelSheet.h"

#include "model/AgentModelActor.h"
#include "settings/views/SettingsRow.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/Typography.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

AddCustomModelSheet::AddCustomModelSheet(PersistentIdentifier agentID, std::shared_ptr<Persistence> container,
                                         QWidget* parent)
    : QDialog(parent), m_agentID(std::move(agentID)), m_container(std::move(container)) {
    setObjectName(QStringLiteral("addCustomModel"));
    setWindowTitle(QStringLiteral("Add Custom Model"));
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Add Custom Model"));
    QFont headline = Typography::sized(title->font(), Typography::body);
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    auto* fields = new QVBoxLayout;
    fields->setSpacing(8);
    m_slug = new QLineEdit;
    m_slug->setObjectName(QStringLiteral("addCustomModel.slug"));
    m_slug->setAccessibleName(QStringLiteral("Model slug"));
    m_slug->setPlaceholderText(QStringLiteral("claude-opus-5"));
    fields->addWidget(m_slug);
    m_displayName = new QLineEdit;
    m_displayName->setObjectName(QStringLiteral("addCustomModel.displayName"));
    m_displayName->setAccessibleName(QStringLiteral("Display name (optional)"));
    m_displayName->setPlaceholderText(QStringLiteral("Claude Opus 5"));
    fields->addWidget(m_displayName);
    column->addLayout(fields);
    // Return in a field saves even with a blank slug, so the store's message shows.
    connect(m_slug, &QLineEdit::returnPressed, this, [this] { save(); });
    connect(m_displayName, &QLineEdit::returnPressed, this, [this] { save(); });
    // updateAddButton() dereferences m_add, which is created further down, so nothing may change
    // the slug's text before then.
    connect(m_slug, &QLineEdit::textChanged, this, &AddCustomModelSheet::updateAddButton);

    auto* help = new QLabel(
        QStringLiteral("Passed verbatim to the CLI's --model flag. Letters, numbers, and . _ / - only."));
    help->setWordWrap(true);
    Typography::apply(help, Typography::caption);
    SettingsRow::makeSecondary(help);
    column->addWidget(help);
    m_error = new ErrorCaption;
    m_error->setObjectName(QStringLiteral("addCustomModel.error"));
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("addCustomModel.cancel"));
    // Push buttons in a QDialog are auto-default unless told otherwise; Return in a field would
    // then also press Cancel.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_add = new QPushButton(QStringLiteral("Add"));
    m_add->setObjectName(QStringLiteral("addCustomModel.add"));
    // Return reaches the fields' own handler; the button is not the dialog's
    // default, so one Return saves once.
    m_add->setAutoDefault(false);
    connect(m_add, &QPushButton::clicked, this, [this] { save(); });
    buttons->addWidget(m_add);
    column->addLayout(buttons);
    updateAddButton();
}

QCoro::Task<> AddCustomModelSheet::save() {
    Z_TRACE_D(QStringLiteral("save()"));
    // Return in a field bypasses the disabled button, so the guard has to be here too.
    if (m_isSaving)
        co_return;
    QPointer<AddCustomModelSheet> self(this);
    m_isSaving = true;
    updateAddButton();
    m_error->setError(std::nullopt);
    // Local copies live in the coroutine's frame and keep the store alive even if the sheet goes
    // away during the wait.
    const std::shared_ptr<Persistence> container = m_container;
    const PersistentIdentifier agentID = m_agentID;
    const QString slug = m_slug->text();
    const QString displayName = m_displayName->text();
    std::optional<QString> failure;
    try {
        AgentModelActor agents(container);
        auto adding = agents.addCustomModel(agentID, slug, displayName);
        co_await adding;
    } catch (const std::exception& error) {
        // Kept as text and shown only after the check that the sheet still exists.
        failure = ErrorText::describe(error);
    }
    if (!self)
        co_return;
    if (failure) {
        self->m_error->setError(failure);
        // Taller by the caption's lines, rather than squeezing the fields.
        self->adjustSize();
    } else {
        self->accept();
    }
    self->m_isSaving = false;
    self->updateAddButton();
}

// Blank means blank after trimming: "  " leaves Add disabled, " a " enables it, though save()
// hands the text over untrimmed.
void AddCustomModelSheet::updateAddButton() {
    m_add->setEnabled(!m_isSaving && !m_slug->text().trimmed().isEmpty());
}
