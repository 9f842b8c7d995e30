/*
 * Builds the git panel's widgets and keeps them in step with a GitPanelState, which holds the tab,
 * the selections, the entries, the branches and the running command. Clicks and keys call into the
 * state; its signals come back to the update methods, which read the state afresh and set the
 * widgets. The error, new-branch and delete dialogs follow the same circle: a signal opens or
 * closes them, and their end is reported to the state. The widgets of both tabs are built before
 * the state's signals are connected, because the handlers use them unchecked.
 */
#include "git/views/GitChangesPanel.h"

#include "git/GitCommandError.h"
#include "git/GitStore.h"
#include "git/views/GitBranchList.h"
#include "git/views/GitChangesDiffView.h"
#include "git/views/GitChangesFileList.h"
#include "git/views/GitPanelFooter.h"
#include "git/views/GitViewColors.h"
#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"
#include "shell/views/AlertWidth.h"
#include "shell/views/BoundedAlert.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

QWidget* emptyState(QWidget* parent, const QString& objectName, const QString& iconName,
                    const QString& text) {
    // The box owns the layout, icon and label. Equal stretches above and below them keep the pair
    // in the vertical middle.
    auto* box = new QWidget(parent);
    box->setObjectName(objectName);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setPixmap(SymbolIcon::icon(iconName).pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);
    auto* label = new QLabel(text, box);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    layout->addWidget(icon);
    layout->addWidget(label);
    layout->addStretch(1);
    return box;
}

QWidget* progressState(QWidget* parent, const QString& objectName) {
    auto* box = new QWidget(parent);
    box->setObjectName(objectName);
    auto* layout = new QVBoxLayout(box);
    auto* bar = new QProgressBar(box);
    // A range from 0 to 0 makes QProgressBar show a busy indicator instead of a share done, as no
    // total is known here.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    layout->addStretch(1);
    layout->addWidget(bar, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return box;
}

// The character a key press stands for in the key map: the typed text, the
// letter of a key held with Ctrl or Meta, "\r" for Return.
KeyPress pressOf(const QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Return and the keypad's Enter become the same key. They are caught before the text test,
    // since a carriage return is not printable and would fall through to the key code.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return {QStringLiteral("\r"), modifiers};
    const QString text = event->text();
    // A typed character is kept as typed, so a capital stays a capital. A letter held with Ctrl
    // often yields a control character instead, which fails isPrint and goes on to the key code.
    if (text.size() == 1 && text.front().isPrint())
        return {text, modifiers};
    KeyPress press = KeyPress::fromKeyCode(event->key(), modifiers);
    // Qt's letter key codes are those of the capitals, so the key is lowered to match the small
    // letter a plain press would give.
    press.key = press.key.toLower();
    return press;
}

} // namespace

// The state is made in the initialiser list, before any widget, because the build methods already
// connect to it. It is a child of the panel and goes with it.
GitChangesPanel::GitChangesPanel(QUrl projectPath, GitStore* gitStore, WindowState* windowState,
                                 ConfigStore* config, QWidget* parent)
    : QWidget(parent),
      m_state(new GitPanelState(std::move(projectPath), gitStore, windowState, config, this)) {
    Z_TRACE();
    setObjectName(QStringLiteral("gitChangesPanel"));
    // The panel must be able to hold the focus itself: its own keyPressEvent serves the keys while
    // neither list has it.
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills only a rounded shape, so the corners outside it have to let through what
    // lies beneath.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* root = new QVBoxLayout(this);
    // The margin of one pixel keeps the children off the outline that paintEvent draws.
    root->setContentsMargins(1, 1, 1, 1);
    root->setSpacing(0);
    root->addWidget(buildHeader());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: palette(midlight);"));
    root->addWidget(divider);
    // How the panel's git runs here, and what a read could not read.
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("gitPanelNotice"));
    // By default a QLabel guesses whether its text is markup. Plain text shows the notice
    // literally, whatever characters it holds.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->setContentsMargins(14, 6, 14, 6);
    // In the window's text colour: what it says (nothing of the repository
    // runs, check it before your own git does) must read, not recede.
    m_notice->hide();
    root->addWidget(m_notice);
    // Offered where the notice names what a call changed: the user's word,
    // once checked, clears the judgement.
    m_trustAgain = new QPushButton(QStringLiteral("Trust This Repository Again\u2026"), this);
    m_trustAgain->setObjectName(QStringLiteral("gitPanelTrustAgain"));
    m_trustAgain->setFocusPolicy(Qt::NoFocus);
    m_trustAgain->hide();
    connect(m_trustAgain, &QPushButton::clicked, this, &GitChangesPanel::showTrustDialog);
    auto* trustRow = new QHBoxLayout;
    trustRow->setContentsMargins(14, 0, 14, 6);
    trustRow->addWidget(m_trustAgain);
    trustRow->addStretch(1);
    root->addLayout(trustRow);
    m_tabs = new QStackedWidget(this);
    // The order counts: the tabChanged handler picks page 0 for the changes and page 1 for the
    // branches.
    m_tabs->addWidget(buildChanges());
    m_tabs->addWidget(buildBranches());
    root->addWidget(m_tabs, 1);
    auto* divider2 = new QFrame(this);
    divider2->setFrameShape(QFrame::HLine);
    divider2->setStyleSheet(QStringLiteral("color: palette(midlight);"));
    root->addWidget(divider2);
    m_footer = new GitPanelFooter(this);
    connect(m_footer, &GitPanelFooter::select, m_state, &GitPanelState::setTab);
    root->addWidget(m_footer);

    GitPanelState* state = m_state;
    GitChangesState* changes = &state->changesTab();
    GitBranchesState* branches = &state->branchesTab();
    connect(state, &GitPanelState::tabChanged, this, [this](GitPanelTab tab) {
        m_tabs->setCurrentIndex(tab == GitPanelTab::changes ? 0 : 1);
        updateContent();
    });
    connect(state, &GitPanelState::footerChanged, this, &GitChangesPanel::updateFooter);
    connect(changes, &GitChangesState::selectionChanged, this,
            [this](const std::optional<QString>& path) { m_fileList->setSelection(path); });
    connect(branches, &GitBranchesState::selectionChanged, this, [this](const std::optional<QString>& name) {
        // Set again even when unchanged: the list scrolls it into view.
        m_branchList->setSelection(std::nullopt);
        m_branchList->setSelection(name);
    });
    connect(changes, &GitChangesState::detailsChanged, this, [this] {
        // The list gets its rows before updateContent may bring its page into view.
        m_fileList->setEntries(m_state->changesTab().entries());
        updateHeader();
        updateContent();
        updateNotice();
    });
    connect(state, &GitPanelState::noticeChanged, this, &GitChangesPanel::updateNotice);
    connect(branches, &GitBranchesState::branchesChanged, this, [this] {
        m_branchList->setBranches(m_state->branchesTab().branches());
        updateContent();
    });
    connect(changes, &GitChangesState::loadingChanged, this, &GitChangesPanel::updateContent);
    connect(branches, &GitBranchesState::loadingChanged, this, &GitChangesPanel::updateContent);
    connect(changes, &GitChangesState::diffChanged, this, &GitChangesPanel::updateDiff);
    connect(state, &GitPanelState::runningChanged, this, &GitChangesPanel::updateRunning);
    connect(branches, &GitBranchesState::busyChanged, this, [this](bool busy) {
        // A disabled list hands its focus on to the next widget, a footer tab
        // that the next Space would press: the panel holds it meanwhile.
        if (busy && m_branchList->hasFocus()) {
            m_branchListHadFocus = true;
            setFocus();
        }
        // This has to come before the focus is handed back, because a disabled widget cannot take
        // it.
        m_branchList->setEnabled(!busy);
        // The exchange clears the flag as it reads it, so one busy spell returns the focus at most
        // once. If the user has moved the focus away from the panel meanwhile, it stays where it
        // is.
        if (!busy && std::exchange(m_branchListHadFocus, false) && hasFocus())
            m_branchList->setFocus();
    });
    connect(state, &GitPanelState::commandErrorChanged, this, &GitChangesPanel::showCommandError);
    connect(branches, &GitBranchesState::creatingBranchChanged, this, &GitChangesPanel::showNewBranchDialog);
    connect(branches, &GitBranchesState::pendingDeleteChanged, this, &GitChangesPanel::showDeleteDialog);
    connect(state, &GitPanelState::backgroundChanged, this, qOverload<>(&QWidget::update));
    // The signals tell only of later changes, so what the state holds already is shown by hand.
    // The refresh comes last, when the handlers for its results are in place.
    updateHeader();
    updateContent();
    updateFooter();
    changes->refresh();
}

GitChangesPanel::~GitChangesPanel() = default;

// The labels get no text here; updateHeader fills and hides them. The icons of fetch and pull
// appear again in updateRunning, which puts them back after a command, so a change of icon has to
// be made in both places.
QWidget* GitChangesPanel::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("gitPanelHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    auto* icon = new QLabel(header);
    icon->setPixmap(SymbolIcon::icon(QStringLiteral("arrow.triangle.branch")).pixmap(16, 16));
    row->addWidget(icon);
    m_branchLabel = new QLabel(header);
    m_branchLabel->setObjectName(QStringLiteral("gitPanelBranch"));
    // Git allows angle brackets in a branch name, which a guessed format could take for markup.
    m_branchLabel->setTextFormat(Qt::PlainText);
    QFont headline = m_branchLabel->font();
    headline.setWeight(QFont::DemiBold);
    m_branchLabel->setFont(headline);
    row->addWidget(m_branchLabel);
    auto* stat = new QHBoxLayout;
    stat->setSpacing(6);
    m_insertionsLabel = new QLabel(header);
    m_insertionsLabel->setObjectName(QStringLiteral("gitPanelInsertions"));
    m_insertionsLabel->setStyleSheet(QStringLiteral("color: %1;").arg(GitViewColors::green().name()));
    m_deletionsLabel = new QLabel(header);
    m_deletionsLabel->setObjectName(QStringLiteral("gitPanelDeletions"));
    m_deletionsLabel->setStyleSheet(QStringLiteral("color: %1;").arg(GitViewColors::red().name()));
    stat->addWidget(m_insertionsLabel);
    stat->addWidget(m_deletionsLabel);
    row->addLayout(stat);
    m_aheadBehindLabel = new QLabel(header);
    m_aheadBehindLabel->setObjectName(QStringLiteral("gitPanelAheadBehind"));
    m_aheadBehindLabel->setStyleSheet(QStringLiteral("color: palette(mid);"));
    row->addWidget(m_aheadBehindLabel);
    row->addStretch(1);

    const auto makeButton = [header](const QString& name, const QString& iconName, const QString& help) {
        auto* button = new QToolButton(header);
        button->setObjectName(name);
        button->setIcon(SymbolIcon::icon(iconName));
        button->setToolTip(help);
        button->setAutoRaise(true);
        // A click on one of these buttons leaves the focus where it was, so the panel's keys go on
        // working.
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    auto* remote = new QHBoxLayout;
    remote->setSpacing(4);
    m_fetchButton = makeButton(QStringLiteral("gitPanelFetch"), QStringLiteral("arrow.triangle.2.circlepath"),
                               QStringLiteral("Fetch from remote"));
    m_pullButton = makeButton(QStringLiteral("gitPanelPull"), QStringLiteral("arrow.down.circle"),
                              QStringLiteral("Pull (fast-forward only)"));
    // The click only starts the command. The busy look and a failure arrive later, through
    // runningChanged and commandErrorChanged.
    connect(m_fetchButton, &QToolButton::clicked, this,
            [this] { m_state->run(GitPanelState::RemoteCommand::fetch); });
    connect(m_pullButton, &QToolButton::clicked, this,
            [this] { m_state->run(GitPanelState::RemoteCommand::pull); });
    remote->addWidget(m_fetchButton);
    remote->addWidget(m_pullButton);
    row->addLayout(remote);
    auto* close =
        makeButton(QStringLiteral("gitPanelClose"), QStringLiteral("xmark"), QStringLiteral("Close (Esc)"));
    // The panel does not hide itself: the state is told to close, as it is for Esc in dispatchKey.
    connect(close, &QToolButton::clicked, m_state, &GitPanelState::close);
    row->addWidget(close);
    return header;
}

QWidget* GitChangesPanel::buildChanges() {
    m_changesStack = new QStackedWidget(this);
    m_changesStack->setObjectName(QStringLiteral("gitChangesTab"));
    auto* split = new QSplitter(Qt::Horizontal, m_changesStack);
    split->setChildrenCollapsible(false);
    m_fileList = new GitChangesFileList(split);
    m_fileList->setMinimumWidth(240);
    m_fileList->setMaximumWidth(420);
    // The filter lets the panel see a key before the tree widget can use it for its own navigation
    // or search by typing.
    m_fileList->installEventFilter(this);
    // The clicked path goes to the state first; its selectionChanged then sets the selection in
    // the list.
    connect(m_fileList, &GitChangesFileList::selectionActivated, this,
            [this](const QString& path) { m_state->changesTab().setSelection(path); });
    m_diffView = new GitChangesDiffView(split);
    split->addWidget(m_fileList);
    split->addWidget(m_diffView);
    // Only the diff at index 1 has a stretch factor, so a wider panel gives its extra room to the
    // diff while the list keeps within 240 and 420 pixels.
    split->setStretchFactor(1, 1);
    split->setSizes({320, 700});
    // The splitter must stay the first page: updateContent takes index 0 to mean that the files
    // are in view.
    m_changesStack->addWidget(split);
    m_changesProgress = progressState(m_changesStack, QStringLiteral("gitChangesProgress"));
    m_noChanges = emptyState(m_changesStack, QStringLiteral("gitNoChanges"),
                             QStringLiteral("checkmark.circle"), QStringLiteral("No changes"));
    m_changesStack->addWidget(m_changesProgress);
    m_changesStack->addWidget(m_noChanges);
    return m_changesStack;
}

QWidget* GitChangesPanel::buildBranches() {
    m_branchesStack = new QStackedWidget(this);
    m_branchesStack->setObjectName(QStringLiteral("gitBranchesTab"));
    m_branchList = new GitBranchList(m_branchesStack);
    m_branchList->installEventFilter(this);
    connect(m_branchList, &GitBranchList::selectionActivated, this,
            [this](const QString& name) { m_state->branchesTab().setSelection(name); });
    connect(m_branchList, &GitBranchList::checkout, this,
            [this](const GitBranch& branch) { m_state->branchesTab().checkout(branch); });
    // As the first page added, the list is the current one until the constructor's updateContent
    // chooses by what the state holds.
    m_branchesStack->addWidget(m_branchList);
    m_branchesProgress = progressState(m_branchesStack, QStringLiteral("gitBranchesProgress"));
    m_noBranches = emptyState(m_branchesStack, QStringLiteral("gitNoBranches"),
                              QStringLiteral("arrow.triangle.branch"), QStringLiteral("No branches"));
    m_branchesStack->addWidget(m_branchesProgress);
    m_branchesStack->addWidget(m_noBranches);
    return m_branchesStack;
}

// MARK: commands and dialogs

void GitChangesPanel::updateNotice() {
    QStringList lines;
    // The state's own notice comes before that of the last details. Empty ones are left out, so a
    // single notice brings no blank line, and with none the label is hidden and takes no room.
    for (const QString& line : {m_state->notice(), m_state->changesTab().details().notice})
        if (!line.isEmpty())
            lines << line;
    m_notice->setText(lines.join(QLatin1Char('\n')));
    m_notice->setVisible(!lines.isEmpty());
    // The button hangs on the state's notice alone. A text that comes only from the details does
    // not bring it up.
    m_trustAgain->setVisible(m_state->noticeTrustable() && !m_state->notice().isEmpty());
}

void GitChangesPanel::showTrustDialog() {
    Z_TRACE();
    // Asked again at the click, so that no dialog opens once the notice can no longer be cleared
    // this way.
    if (!m_state->noticeTrustable())
        return;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("gitTrustAgainDialog"));
    AlertWidth::apply(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Trust This Repository Again"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Trust This Repository Again"));
    // The notice's own first sentence says which file changed, when, and
    // during which call.
    const QString what = m_state->notice().section(QStringLiteral(": the panel runs git"), 0, 0);
    // The text before the marker phrase is used, or the whole notice if the phrase does not occur,
    // so the phrase has to match the notice's wording. A notice "X changed: the panel runs git
    // without hooks" gives "X changed" here, and the sentence goes on from there.
    box->setInformativeText(
        what +
        QStringLiteral(". That call may have changed its hooks, its fsmonitor, its configuration and the "
                       "programs that names. Trusted, the panel's git runs all of them again, as they are "
                       "now, with your network and keyring. Trust it only once you have checked its hooks "
                       "and configuration."));
    // Qt makes this label when the informative text is set, so it can be looked up only after
    // that. If no child has the name, the format is left as it is.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* trust = box->addButton(QStringLiteral("Trust"), QMessageBox::DestructiveRole);
    trust->setObjectName(QStringLiteral("gitTrustAgainConfirm"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("gitTrustAgainCancel"));
    // Return presses the default button, so a hasty Return cancels instead of trusting.
    box->setDefaultButton(cancel);
    // The clicked button itself is compared, so Cancel or closing the box leaves the state as it
    // was.
    connect(box, &QMessageBox::buttonClicked, this, [this, trust](QAbstractButton* button) {
        if (button == trust)
            m_state->trustAgain();
    });
    // open() returns at once, so the answer arrives through the connection above. The box deletes
    // itself when closed.
    box->open();
}

void GitChangesPanel::updateRunning() {
    const std::optional<GitPanelState::RemoteCommand> command = m_state->running();
    for (QToolButton* button : {m_fetchButton, m_pullButton}) {
        // One comparison serves both buttons. While a pull runs, the fetch button compares true
        // with false and is not busy; the pull button compares false with false and is. With no
        // command running, neither is.
        const bool busy =
            command && (button == m_fetchButton) == (*command == GitPanelState::RemoteCommand::fetch);
        button->setProperty("busy", busy);
        // Either command disables both buttons, so the header cannot start a second one beside it.
        button->setEnabled(!command);
        if (busy)
            button->setIcon(SymbolIcon::icon(QStringLiteral("progress.indicator")));
        else
            button->setIcon(SymbolIcon::icon(button == m_fetchButton
                                                 ? QStringLiteral("arrow.triangle.2.circlepath")
                                                 : QStringLiteral("arrow.down.circle")));
    }
}

void GitChangesPanel::showCommandError(const std::optional<GitPanelState::CommandError>& error) {
    if (!error) {
        // Closing emits finished, which calls dismissCommandError once more although the state has
        // already dropped the error.
        if (m_errorAlert)
            m_errorAlert->close();
        return;
    }
    // An alert that still exists is used again: a further error replaces its text instead of
    // stacking a second window, and finished is connected only once for each alert.
    if (!m_errorAlert) {
        // git's and its hooks' output, of any length: shown within the
        // display budget, its end in view, Copy takes it whole.
        m_errorAlert = new BoundedAlert(this);
        m_errorAlert->setObjectName(QStringLiteral("gitCommandErrorAlert"));
        m_errorAlert->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_errorAlert, &QDialog::finished, m_state, &GitPanelState::dismissCommandError);
    }
    m_errorAlert->setAlert(error->title, error->message);
    m_errorAlert->open();
}

void GitChangesPanel::showNewBranchDialog(bool creating) {
    Z_TRACE();
    // An earlier dialog is closed whichever value arrives; with false that is all there is to do.
    if (m_newBranchDialog)
        m_newBranchDialog->close();
    if (!creating)
        return;
    auto* dialog = new QDialog(this);
    m_newBranchDialog = dialog;
    dialog->setObjectName(QStringLiteral("gitNewBranchDialog"));
    dialog->setWindowTitle(QStringLiteral("New Branch"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(QStringLiteral("New Branch"), dialog);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    layout->addWidget(title);
    auto* message =
        new QLabel(QStringLiteral("Branches from the commit checked out now, and switches to it."), dialog);
    message->setObjectName(QStringLiteral("message"));
    layout->addWidget(message);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("gitNewBranchName"));
    field->setPlaceholderText(QStringLiteral("Branch name"));
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* create = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("gitNewBranchCreate"));
    create->setDefault(true);
    // The field starts empty and textChanged does not fire for that, so the button has to start
    // disabled by hand.
    create->setEnabled(false);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("gitNewBranchCancel"));
    layout->addWidget(buttons);
    // The button and the accept handler below use the same trimmedName test, so a name that counts
    // as empty there never enables Create.
    connect(field, &QLineEdit::textChanged, create, [create](const QString& text) {
        create->setEnabled(!GitBranchesState::trimmedName(text).isEmpty());
    });
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, field] {
        if (GitBranchesState::trimmedName(field->text()).isEmpty())
            return;
        // The name is copied out before the dialog closes. accept() emits finished at once, so the
        // state hears of the closed dialog before it is asked to create the branch. The text is
        // passed on as typed, not trimmed.
        const QString name = field->text();
        dialog->accept();
        m_state->branchesTab().createBranch(name);
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // finished comes for Create, Cancel and Esc alike. The panel takes the focus only if no widget
    // has it, as its keys would otherwise reach nothing.
    connect(dialog, &QDialog::finished, this, [this] {
        m_state->branchesTab().newBranchDialogClosed();
        if (!QApplication::focusWidget())
            setFocus();
    });
    dialog->open();
    // The cursor is put in the field so that typing can start without a click.
    field->setFocus();
}

void GitChangesPanel::showDeleteDialog(const std::optional<GitBranch>& branch) {
    Z_TRACE();
    if (m_deleteDialog && (!branch || m_deleteDialog->property("branch").toString() != branch->name))
        m_deleteDialog->close();
    if (!branch || m_deleteDialog)
        return;
    auto* box = new QMessageBox(this);
    m_deleteDialog = box;
    box->setObjectName(QStringLiteral("gitDeleteBranchDialog"));
    AlertWidth::apply(box);
    // A later call compares this name with its own branch. If they are equal, the open question
    // stays as it is and no second box appears.
    box->setProperty("branch", branch->name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Delete Branch"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Delete Branch"));
    // The name goes through shownLine for display only; the delete below works with the branch
    // itself.
    box->setInformativeText(
        QStringLiteral("Deletes \u201c") + GitBranch::shownLine(branch->name) +
        QStringLiteral("\u201d. Commits that are not merged anywhere else are safe: git refuses "
                       "the delete rather than dropping them."));
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("gitDeleteBranchConfirm"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("gitDeleteBranchCancel"));
    // As in the trust dialog, a hasty Return has to land on Cancel.
    box->setDefaultButton(cancel);
    // The click comes after this call has returned, when the reference may no longer hold. The
    // captured copy also ties the delete to the branch the box names, even if the list is
    // refreshed while it is open.
    const GitBranch presented = *branch;
    connect(box, &QMessageBox::buttonClicked, this, [this, remove, presented](QAbstractButton* button) {
        if (button == remove)
            m_state->branchesTab().deleteBranch(presented);
    });
    // This runs however the box is closed, so the state learns of a cancelled delete too.
    connect(box, &QDialog::finished, this, [this] {
        m_state->branchesTab().deleteDialogClosed();
        if (!QApplication::focusWidget())
            setFocus();
    });
    box->open();
}

// MARK: keys

bool GitChangesPanel::dispatchKey(QKeyEvent* event) {
    // The keypad modifier is left out of the test, because some platforms set it for the arrow
    // keys. Down with only that bit is plain; Shift+Down is not and goes on to the key map.
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if (event->key() == Qt::Key_Escape && plain) {
        m_state->close();
        return true;
    }
    // The arrow keys move the selection of either list as the bindings do.
    if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && plain) {
        m_state->moveSelection(event->key() == Qt::Key_Down ? 1 : -1);
        return true;
    }
    // What is left, including Esc or an arrow with a modifier, is looked up by the state, whose
    // answer tells whether the key was used.
    return m_state->handleKey(pressOf(event));
}

// This serves keys pressed while the panel has the focus, and those a focused child has ignored,
// which Qt passes up to its parent. An unused key goes on to QWidget so that it can travel further
// up.
void GitChangesPanel::keyPressEvent(QKeyEvent* event) {
    if (dispatchKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// Returning true keeps the key from the list. When dispatchKey has no use for it, false lets the
// list handle it in its usual way.
bool GitChangesPanel::eventFilter(QObject* watched, QEvent* event) {
    // The lists have no keys of their own: the panel's map comes first.
    if (event->type() == QEvent::KeyPress && (watched == m_fileList || watched == m_branchList))
        return dispatchKey(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

// MARK: look

void GitChangesPanel::takeFocus() {
    Z_TRACE();
    setFocus();
    // A second try follows after 150 ms in case the first did not hold. It acts only if no widget
    // at all has the focus, so a list that focusListSoon has served after 50 ms keeps it.
    QPointer<GitChangesPanel> self(this);
    QTimer::singleShot(150, this, [self] {
        if (self && !QApplication::focusWidget())
            self->setFocus();
    });
}

void GitChangesPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first showing takes the focus. When the panel is hidden and shown again, the focus
    // is not pulled away from a list.
    if (!m_shownOnce) {
        m_shownOnce = true;
        takeFocus();
    }
}

void GitChangesPanel::updateHeader() {
    const GitWorkingCopyDetails& details = m_state->changesTab().details();
    const GitWorkingCopyStat& stat = m_state->changesTab().shownStat();
    // A dash stands in while the details name no branch, so the header keeps its place for it.
    m_branchLabel->setText(details.branch.isEmpty() ? QStringLiteral("\u2014")
                                                    : GitBranch::shownLine(details.branch));
    m_insertionsLabel->setText(QStringLiteral("+") + QString::number(stat.insertions));
    // The text is set in either case, but a count of 0 hides its label, so an unchanged side shows
    // no "+0".
    m_insertionsLabel->setVisible(stat.insertions >= 1);
    m_deletionsLabel->setText(QStringLiteral("\u2212") + QString::number(stat.deletions));
    m_deletionsLabel->setVisible(stat.deletions >= 1);
    // Ahead 2 and behind 1 give both arrows with their numbers, parted by a space; ahead 0 and
    // behind 3 give the down arrow alone. With both at 0 the list is empty and the label hides.
    QStringList counts;
    if (details.ahead >= 1)
        counts << QStringLiteral("\u2191") + QString::number(details.ahead);
    if (details.behind >= 1)
        counts << QStringLiteral("\u2193") + QString::number(details.behind);
    m_aheadBehindLabel->setText(counts.join(QLatin1Char(' ')));
    m_aheadBehindLabel->setVisible(!counts.isEmpty());
}

void GitChangesPanel::updateContent() {
    const GitChangesState& changes = m_state->changesTab();
    const GitBranchesState& branches = m_state->branchesTab();
    // Read before the page is switched, to tell a list that comes into view from one already
    // there. Going from the progress page to 3 files gives false, and the list may take the focus;
    // a refresh from 3 files to 5 gives true and leaves the focus alone.
    const bool hadFiles = m_changesStack->currentIndex() == 0;
    // Entries outrank loading: a refresh keeps the present rows in view, and the progress bar
    // shows only while there are none.
    if (!changes.entries().isEmpty())
        m_changesStack->setCurrentIndex(0);
    else
        m_changesStack->setCurrentWidget(changes.loading() ? m_changesProgress : m_noChanges);
    const bool hadBranches = m_branchesStack->currentWidget() == m_branchList;
    if (!branches.branches().isEmpty())
        m_branchesStack->setCurrentWidget(m_branchList);
    else
        m_branchesStack->setCurrentWidget(branches.loading() ? m_branchesProgress : m_noBranches);
    // A list that comes into view takes the focus shortly after.
    const GitPanelTab tab = m_state->tab();
    // Only the list of the open tab may take the focus. Branches that arrive while the changes are
    // shown must not draw the keys to a hidden list.
    if (tab == GitPanelTab::branches && !hadBranches && !branches.branches().isEmpty())
        focusListSoon(m_branchList);
    if (tab == GitPanelTab::changes && !hadFiles && !changes.entries().isEmpty())
        focusListSoon(m_fileList);
}

void GitChangesPanel::focusListSoon(QWidget* list) {
    QPointer<QWidget> target(list);
    // With the list as its context, the timer is dropped if the list is destroyed first.
    // Visibility is tested when the timer fires, because the tab or page may have changed within
    // the 50 ms.
    QTimer::singleShot(50, list, [target] {
        if (target && target->isVisible())
            target->setFocus();
    });
}

// The tabChanged handler does not touch the footer, so the marked tab moves only when the state
// emits footerChanged as well.
void GitChangesPanel::updateFooter() {
    m_footer->setTab(m_state->tab());
    m_footer->setHints(m_state->footerHints());
}

// The constructor does not call this, so the diff view stays as built until the first diffChanged.
void GitChangesPanel::updateDiff() {
    m_diffView->setEntry(m_state->changesTab().selectedEntryWithHunks());
}

void GitChangesPanel::mousePressEvent(QMouseEvent* event) {
    // Clicks inside the panel stay with it; only the backdrop around it closes it.
    event->accept();
}

void GitChangesPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = palette().color(QPalette::Window);
    // The setting is read at each paint; the state's backgroundChanged only has to ask for a
    // repaint.
    if (m_state->usesTranslucentBackground()) {
        static const float opacity[] = {0.80f, 0.85f, 0.90f, 0.94f, 0.97f};
        // The setting serves as an index into the five opacities, from 0.80 at 0 to 0.97 at 4. The
        // clamp keeps the read inside the table: a value of 7 would count as 4.
        const int material = std::clamp(int(m_state->config()->translucentWindowBackground()), 0, 4);
        background.setAlphaF(opacity[material]);
    }
    QPainterPath shape;
    // The inset of half a pixel puts the middle of the outline on pixel centres, which keeps it
    // sharp and inside the widget. At a width of 800 the path runs from 0.5 to 799.5, and the pen
    // covers 0 to 800.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    painter.fillPath(shape, background);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(shape);
}
