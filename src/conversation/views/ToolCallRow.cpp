#include "conversation/views/ToolCallRow.h"

#include "conversation/TranscriptText.h"
#include "conversation/views/NotShownLabel.h"
#include "conversation/views/ProseView.h"
#include "conversation/views/RowHeaderButton.h"
#include "conversation/views/SymbolLabel.h"
#include "model/ModelContext.h"
#include "model/ToolInvocation.h"
#include "shell/StoreGuard.h"
#include "shell/views/GlassBackground.h"
#include "shell/views/Typography.h"
#include "support/Log.h"
#include "support/TextTrim.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

ToolCallRow::ToolCallRow(ModelContext& context, PersistentIdentifier call, QWidget* parent)
    : QWidget(parent), m_context(context), m_call(std::move(call)) {
    Z_TRACE();
    setObjectName(QStringLiteral("transcript.toolCall"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto* header = new RowHeaderButton(QStringLiteral("toolCall.header"), this);
    m_symbol = new SymbolLabel(header);
    m_symbol->setObjectName(QStringLiteral("toolCall.symbol"));
    m_name = new QLabel(header);
    m_name->setObjectName(QStringLiteral("toolCall.name"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Typography::sized(m_name->font(), Typography::callout));
    m_name->setForegroundRole(QPalette::PlaceholderText);
    header->row()->addWidget(m_symbol);
    header->row()->addWidget(m_name, 1);
    stack->addWidget(header);

    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("toolCall.panel"));
    GlassBackground::glassRectBackground(m_panel, false, true, false);
    auto* panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(12, 12, 12, 12);
    // Selectable text whose height follows its width, measured once per
    // width: a label would lay a long output out again for every size the
    // layout asks about.
    m_output = new ProseView(m_panel);
    m_output->setObjectName(QStringLiteral("toolCall.output"));
    // Command output lines up in columns (ls -la, tables) only in a fixed pitch.
    m_output->setFont(Typography::monospaced(Typography::callout));
    panelLayout->addWidget(m_output);
    m_notShown = NotShownLabel::make(m_panel, QStringLiteral("toolCall.notShown"));
    m_notShown->hide();
    panelLayout->addWidget(m_notShown);
    m_outputEnd = new ProseView(m_panel);
    m_outputEnd->setObjectName(QStringLiteral("toolCall.outputEnd"));
    m_outputEnd->setFont(m_output->font());
    m_outputEnd->hide();
    for (ProseView* view : {m_output, m_outputEnd})
        view->setTerminalCells(true);
    panelLayout->addWidget(m_outputEnd);
    // A terminal lays every line out left to right, one that starts with
    // Hebrew or Arabic too: the output reads as the command printed it.
    for (ProseView* view : {m_output, m_outputEnd}) {
        QTextOption option = view->document()->defaultTextOption();
        option.setTextDirection(Qt::LeftToRight);
        view->document()->setDefaultTextOption(option);
    }
    m_copy = NotShownLabel::makeCopyButton(m_panel, QStringLiteral("toolCall.copy"),
                                           QStringLiteral("Copy output"));
    m_copy->hide();
    panelLayout->addWidget(m_copy, 0, Qt::AlignRight);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (const auto failure = StoreGuard::attempt("reading a tool call", [this] { copyOutput(); }))
            Q_EMIT storeFailed(*failure);
    });
    stack->addWidget(m_panel);
    stack->addSpacing(0);
    m_panel->hide();
    connect(header, &QAbstractButton::clicked, this, [this] {
        if (const auto failure =
                StoreGuard::attempt("reading a tool call", [this] { setExpanded(!m_expanded); }))
            Q_EMIT storeFailed(*failure);
    });
    refresh();
}

void ToolCallRow::refresh() {
    Z_TRACE();
    auto* call = m_context.object<ToolInvocation>(m_call);
    if (!call)
        return;
    m_symbol->setSymbol(TranscriptText::toolCallSymbol(call->statusRawValue()));
    m_name->setText(TextTrim::clipped(call->toolName()));
    // The output is laid out only while it shows: long outputs cost nothing
    // collapsed. Shown, it is what the display budget lays out of it, from
    // whichever agent, however long; the store keeps it whole, and Copy
    // takes it from there.
    if (!m_expanded)
        return;
    m_copy->setVisible(NotShownLabel::showHeadAndTail(call->output().value_or(QStringLiteral("No output")),
                                                      m_output, m_notShown, m_outputEnd, m_shown));
}

void ToolCallRow::copyOutput() {
    Z_TRACE();
    if (auto* call = m_context.object<ToolInvocation>(m_call))
        NotShownLabel::copyWhole(call->output().value_or(QString()));
}

void ToolCallRow::setExpanded(bool expanded) {
    Z_TRACE();
    m_expanded = expanded;
    refresh();
    m_panel->setVisible(expanded);
}
