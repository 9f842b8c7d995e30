/*
 * Shows a group of tool calls as a clickable header above a list of child rows. refresh() reads
 * the group again and updates the header; the child rows are built and updated only while the
 * group is expanded. The constructor sets no symbol or text, so refresh() has to run before the
 * header shows anything, as TranscriptRow::make() sees to.
 */
#include "conversation/views/ToolGroupRow.h"

#include "conversation/TranscriptText.h"
#include "conversation/views/RowHeaderButton.h"
#include "conversation/views/SymbolLabel.h"
#include "conversation/views/ToolCallRow.h"
#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/ToolInvocation.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ToolGroupRow::ToolGroupRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : TranscriptRow(context, std::move(item), parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.toolGroup"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 4, 0, 4);
    stack->setSpacing(0);
    auto* header = new RowHeaderButton(QStringLiteral("toolGroup.header"), this);
    m_symbol = new SymbolLabel(header);
    m_symbol->setObjectName(QStringLiteral("toolGroup.symbol"));
    m_summary = new QLabel(header);
    m_summary->setObjectName(QStringLiteral("toolGroup.summary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setFont(Typography::sized(m_summary->font(), Typography::callout));
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    m_chevron = new SymbolLabel(header);
    m_chevron->setObjectName(QStringLiteral("toolGroup.chevron"));
    QHBoxLayout* headerLayout = header->row();
    headerLayout->addWidget(m_symbol);
    // The stretch gives the summary all spare width, which keeps the chevron at the far edge.
    headerLayout->addWidget(m_summary, 1);
    headerLayout->addWidget(m_chevron);
    stack->addWidget(header);

    m_callList = new QWidget(this);
    m_callList->setObjectName(QStringLiteral("toolGroup.calls"));
    m_callLayout = new QVBoxLayout(m_callList);
    m_callLayout->setContentsMargins(0, 4, 0, 0);
    m_callLayout->setSpacing(0);
    m_callList->hide();
    stack->addWidget(m_callList);
    // Expanding reads the store, so the click runs inside guarded(), which turns a failure into
    // storeFailed.
    connect(header, &QAbstractButton::clicked, this,
            [this] { guarded("reading a tool group", [this] { setExpanded(!m_expanded); }); });
}

void ToolGroupRow::refresh() {
    Z_TRACE();
    auto* group = dynamic_cast<ToolInvocationGroup*>(item());
    // An item that is gone, or is not a group, counts as a group without calls.
    const auto calls = group ? group->invocations() : std::vector<ToolInvocation*>{};
    const auto counts = TranscriptText::countCalls(calls);
    m_symbol->setSymbol(TranscriptText::toolGroupSymbol(counts));
    m_summary->setText(TranscriptText::toolGroupSummary(counts));
    m_chevron->setSymbol(m_expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    if (m_expanded)
        refreshCalls();
}

// Matches the rows to the calls by identifier. With rows A, B, C and calls B, C, D it keeps B and
// C, makes D and deletes A.
void ToolGroupRow::refreshCalls() {
    auto* group = dynamic_cast<ToolInvocationGroup*>(item());
    const auto calls = group ? group->invocations() : std::vector<ToolInvocation*>{};
    // Keep the rows (and their expanded states) of calls still there.
    QHash<PersistentIdentifier, ToolCallRow*> existing;
    for (ToolCallRow* row : std::as_const(m_calls))
        existing.insert(row->property("callId").value<PersistentIdentifier>(), row);
    QList<ToolCallRow*> rows;
    for (ToolInvocation* call : calls) {
        // take() also removes the row from the hash, so what remains after the loop are the rows
        // whose calls are gone.
        ToolCallRow* row = existing.take(call->id());
        if (!row) {
            row = new ToolCallRow(m_context, call->id(), m_callList);
            connect(row, &ToolCallRow::storeFailed, this, &TranscriptRow::storeFailed);
            row->setProperty("callId", QVariant::fromValue(call->id()));
        } else {
            row->refresh();
        }
        rows << row;
    }
    qDeleteAll(existing);
    for (int i = 0; i < rows.size(); ++i) {
        // Each kept or new row is put at its index again, so the layout follows the order of the
        // calls.
        m_callLayout->removeWidget(rows[i]);
        m_callLayout->insertWidget(i, rows[i]);
    }
    m_calls = rows;
}

void ToolGroupRow::setExpanded(bool expanded) {
    Z_TRACE();
    // The flag goes first because refresh() reads it, and the list is shown last, once its rows
    // exist.
    m_expanded = expanded;
    refresh();
    m_callList->setVisible(expanded);
}
