/*
 * Builds the team dialog and keeps its list, search field and placeholder in step through one
 * LinearTeamFilterState. Typing changes the state, the state's change makes the model refetch,
 * fetch asks the state which teams to show, and the finished refetch restores the highlight and
 * updates the placeholder. In the other direction, highlighting a row stores that team in the
 * state. Clear, Done and a double click end in choose, which announces the team and accepts the
 * dialog.
 */
#include "panes/views/LinearIssuesFilterView.h"

#include "model/Integration.h"
#include "model/Persistence.h"
#include "panes/LinearColor.h"
#include "shell/views/RowBackgroundDelegate.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "shell/views/ViewTask.h"
#include "support/Log.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One team: its symbol in the team's colour, the name over the key.
class TeamRowDelegate : public RowBackgroundDelegate {
public:
    using RowBackgroundDelegate::RowBackgroundDelegate;

    // Two lines with 1 pixel between them and 2 above and below: a name height of 16 and a key
    // height of 13 give 2 + 30 + 2 = 34. paint uses the same margins and gap.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const int text = QFontMetrics(option.font).height() + 1 +
                         QFontMetrics(Typography::sized(option.font, Typography::caption)).height();
        return {option.rect.width() > 0 ? option.rect.width() : 360, 2 + text + 2};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        drawRowBackground(painter, option, index);

        const QColor secondary = option.palette.color(QPalette::PlaceholderText);
        const QVariant color = index.data(LinearIssuesFilterView::ColorRole);
        const QRect box = option.rect.adjusted(6, 2, -6, -2);
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->save();
        // A row paints only itself, and each line only its own box: marks
        // stacked on a letter of a name are cut there.
        painter->setClipRect(option.rect, Qt::IntersectClip);
        painter->drawPixmap(box.left() + 1, box.center().y() - 8,
                            SymbolIcon::pixmap(QStringLiteral("person.2"), {16, 16},
                                               color.isValid() ? color.value<QColor>() : secondary, ratio));
        // Leaves 18 for the symbol's column and 10 as a gap, so both lines start 28 to the right
        // of the box's edge.
        const int left = box.left() + 18 + 10;
        const QFontMetrics name(option.font);
        const QFont captionFont = Typography::sized(option.font, Typography::caption);
        const QRect nameLine(left, box.top(), box.right() - left, name.height());
        // bottom() is the last pixel inside the name's line, so + 2 leaves one empty pixel: a name
        // on rows 0 to 15 puts the key at 17.
        const QRect keyLine(left, nameLine.bottom() + 2, box.right() - left,
                            QFontMetrics(captionFont).height());
        // This inner save lets the name's clip be dropped again. Clips are intersected here, and
        // the name's and the key's boxes do not overlap, so without the restore between them the
        // key would not be drawn at all.
        painter->save();
        painter->setClipRect(nameLine, Qt::IntersectClip);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(
            option.state.testFlag(QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(
            nameLine, Qt::AlignLeft | Qt::AlignVCenter,
            name.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameLine.width()));
        painter->restore();
        painter->setClipRect(keyLine, Qt::IntersectClip);
        painter->setFont(captionFont);
        painter->setPen(secondary);
        painter->drawText(keyLine, Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(LinearIssuesFilterView::KeyRole).toString());
        painter->restore();
    }
};

} // namespace

LinearIssuesFilterView::LinearIssuesFilterView(std::shared_ptr<Persistence> container,
                                               const PersistentIdentifier& integration,
                                               const std::optional<LinearTeamChoice>& selectedTeam,
                                               QWidget* parent)
    : QDialog(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("linear.teams"));
    setWindowTitle(QStringLiteral("Filter teams"));
    setModal(true);
    setMinimumWidth(380);
    setMaximumHeight(520);
    resize(380, 460);
    // Has to exist before the model's first fetch, which reads the teams from it. The dialog is
    // its parent and so deletes it.
    m_state = new LinearTeamFilterState(container, integration, selectedTeam, this);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Filter teams"), this);
    title->setObjectName(QStringLiteral("linear.teams.title"));
    QFont titleFont = Typography::sized(title->font(), 15);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("linear.teams.search"));
    m_search->setPlaceholderText(QStringLiteral("Search teams"));
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);

    auto* stack = new QGridLayout;
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("linear.teams.list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setItemDelegate(new TeamRowDelegate(m_list));
    // Created without fetching at once: the refetch at the end of the constructor runs when the
    // signals are connected, so its result also reaches the highlight and the placeholder.
    m_model = new LiveQueryListModel(
        &container->mainContext(), [this](ModelContext& context) { return fetch(context); }, this,
        LiveQueryListModel::Start::later);
    // Must come before the selection is connected below, because setModel gives the view a new
    // selection model.
    m_list->setModel(m_model);
    stack->addWidget(m_list, 0, 0);

    m_placeholder = new QWidget(this);
    m_placeholder->setObjectName(QStringLiteral("linear.teams.placeholder"));
    // The placeholder shares a grid cell with the list and lies over it, so mouse events have to
    // pass through to the list.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* placeholder = new QVBoxLayout(m_placeholder);
    placeholder->setAlignment(Qt::AlignCenter);
    m_placeholderSymbol = new QLabel(m_placeholder);
    m_placeholderSymbol->setAlignment(Qt::AlignCenter);
    m_placeholderSymbol->setPixmap(SymbolIcon::pixmap(
        QStringLiteral("exclamationmark.triangle.fill"), {28, 28},
        m_placeholderSymbol->palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    m_placeholderTitle = new QLabel(m_placeholder);
    m_placeholderTitle->setObjectName(QStringLiteral("linear.teams.placeholder.title"));
    // The title can contain what the user typed in the search field; plain text keeps markup in it
    // from being rendered.
    m_placeholderTitle->setTextFormat(Qt::PlainText);
    m_placeholderTitle->setAlignment(Qt::AlignCenter);
    m_placeholderText = new QLabel(m_placeholder);
    m_placeholderText->setObjectName(QStringLiteral("linear.teams.placeholder.text"));
    // Plain text here as well, since the load error is shown in this label as it comes.
    m_placeholderText->setTextFormat(Qt::PlainText);
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setWordWrap(true);
    // A QLabel draws its text in the WindowText colour, so the secondary look is made by replacing
    // that role in the label's own palette.
    QPalette secondary = m_placeholderText->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_placeholderText->setPalette(secondary);
    placeholder->addWidget(m_placeholderSymbol);
    placeholder->addWidget(m_placeholderTitle);
    placeholder->addWidget(m_placeholderText);
    stack->addWidget(m_placeholder, 0, 0);
    layout->addLayout(stack, 1);

    auto* buttons = new QHBoxLayout;
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("linear.teams.clear"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("linear.teams.cancel"));
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("linear.teams.done"));
    // The default button of a dialog is pressed by Enter, so confirming from the search field
    // works like a click on Done.
    done->setDefault(true);
    buttons->addWidget(clear);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(done);
    layout->addLayout(buttons);

    connect(m_search, &QLineEdit::textChanged, m_state, &LinearTeamFilterState::setSearchText);
    connect(m_state, &LinearTeamFilterState::changed, m_model, &LiveQueryListModel::refetch);
    connect(m_model, &LiveQueryListModel::refetched, this, [this] {
        showSelection();
        updatePlaceholder();
    });
    // An empty selection is not passed on. A highlighted team that a search filters out of the
    // rows therefore is not cleared from the state by this handler.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList chosen = m_list->selectionModel()->selectedIndexes();
        if (!chosen.isEmpty())
            m_state->setSelection(choiceAt(chosen.constFirst()));
    });
    // Takes the team from the clicked row itself, so it does not depend on the selection having
    // reached the state first.
    connect(m_list, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { choose(choiceAt(index)); });
    connect(clear, &QPushButton::clicked, this, [this] { choose(std::nullopt); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Reads the state and not the list, whose highlight is missing while the chosen team is not
    // among the rows. With no team in the state this chooses none, like Clear.
    connect(done, &QPushButton::clicked, this, [this] { choose(m_state->selection()); });
    m_model->refetch();
    // The team sync runs while the sheet shows.
    new ViewTask(this, [state = m_state](CancelToken token) { return state->refresh(token); });
}

// Turns the state's teams into rows, in the order it returns them. The roles filled in here are
// the ones the delegate, choiceAt and showSelection read back, so a role dropped here goes missing
// there.
QList<LiveQueryListModel::Row> LinearIssuesFilterView::fetch(ModelContext& context) const {
    QList<LiveQueryListModel::Row> rows;
    for (const LinearTeam* team : m_state->shownTeams(context)) {
        LiveQueryListModel::Row row{team->id().toText(), Qt::ItemIsEnabled | Qt::ItemIsSelectable, {}};
        row.values.insert(Qt::DisplayRole, team->name());
        row.values.insert(LiveQueryListModel::IdentifierRole, QStringLiteral("linear.team.") + team->key());
        row.values.insert(KeyRole, team->key());
        row.values.insert(TeamRole, QVariant::fromValue(team->id()));
        // The colour role is set only when the team has a colour and its hex text parses;
        // otherwise it stays unset and the delegate draws the symbol in the secondary colour.
        if (const std::optional<QString> hex = team->colorHex())
            if (const std::optional<LinearColor> color = LinearColor::fromHexString(*hex))
                row.values.insert(
                    ColorRole, QColor::fromRgbF(float(color->red), float(color->green), float(color->blue)));
        rows.append(row);
    }
    return rows;
}

// Rebuilds a choice from the row's own roles without going back to the store. An invalid index
// gives no choice, which choose would announce as no team.
std::optional<LinearTeamChoice> LinearIssuesFilterView::choiceAt(const QModelIndex& index) const {
    if (!index.isValid())
        return std::nullopt;
    return LinearTeamChoice{index.data(TeamRole).value<PersistentIdentifier>(),
                            index.data(KeyRole).toString(), index.data(Qt::DisplayRole).toString()};
}

// Puts the highlight back on the state's team after a refetch, looking it up by identifier because
// its row may have moved. No selection, or a team that is not among the rows, gives -1 and clears
// the highlight.
void LinearIssuesFilterView::showSelection() {
    const std::optional<LinearTeamChoice>& selection = m_state->selection();
    const int row = selection ? m_model->rowOf(TeamRole, QVariant::fromValue(selection->id)) : -1;
    // Without the blocker this change would come back through selectionChanged and be written to
    // the state as if the user had made it.
    QSignalBlocker quiet(m_list->selectionModel());
    if (row < 0)
        m_list->selectionModel()->clearSelection();
    else
        m_list->selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::ClearAndSelect);
    // The blocker also keeps the view from hearing of the change, so it has to be told to repaint.
    m_list->viewport()->update();
}

void LinearIssuesFilterView::updatePlaceholder() {
    using Placeholder = LinearTeamFilterState::Placeholder;
    // The state decides which message fits; the list only contributes whether it has rows.
    const Placeholder placeholder = m_state->placeholder(m_model->rowCount() > 0);
    m_placeholder->setVisible(placeholder != Placeholder::none);
    switch (placeholder) {
    case Placeholder::none:
        break;
    case Placeholder::noResults:
        m_placeholderTitle->setText(QStringLiteral("No Results for “%1”").arg(m_state->searchText()));
        m_placeholderText->setText(QStringLiteral("Check the spelling or try a new search."));
        break;
    case Placeholder::loading:
        m_placeholderTitle->setText(QStringLiteral("Loading teams…"));
        m_placeholderText->clear();
        break;
    case Placeholder::failure:
        m_placeholderTitle->setText(QStringLiteral("Couldn’t load teams"));
        // A failure without an error text leaves this label empty, and the last line of the method
        // then hides it.
        m_placeholderText->setText(m_state->loadError().value_or(QString()));
        break;
    case Placeholder::noTeams:
        m_placeholderTitle->setText(QStringLiteral("No teams"));
        m_placeholderText->clear();
        break;
    }
    m_placeholderSymbol->setVisible(placeholder == Placeholder::failure);
    // Runs after the switch because it judges the text just set: loading and an account without
    // teams clear it, so their title stands alone.
    m_placeholderText->setVisible(!m_placeholderText->text().isEmpty());
}

// The signal goes out before accept, so a listener connected directly has the team before the
// dialog reports that it finished. An empty value means no team; Cancel bypasses this method and
// emits nothing.
void LinearIssuesFilterView::choose(const std::optional<LinearTeamChoice>& team) {
    Q_EMIT teamChosen(team);
    accept();
}
