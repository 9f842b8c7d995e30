/*
 * Draws the sidebar's rows from the data roles of SidebarRows and handles the renaming of pinned
 * rows in place. Painting goes from back to front: highlight, running indicator, icon or spinner,
 * badge, then title and subtitle in the width that is left. The size hint reserves the paddings
 * that painting uses, and the title area repeats its horizontal arithmetic to put the rename field
 * over the title, so these three have to change together. A committed name leaves as a signal; the
 * model is not written here.
 */
#include "sidebar/views/SidebarItemDelegate.h"

#include "shell/ActiveIndicatorClock.h"
#include "shell/ConfigStore.h"
#include "shell/views/ActiveIndicator.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "sidebar/views/SidebarRows.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
using SidebarRows::Kind;

constexpr int iconSize = 16;
constexpr int iconGap = 8;
constexpr int verticalPadding = 5; // above and below the label's lines
constexpr int lineSpacing = 2;
constexpr int headerHeight = 26;

// A row without the role reads as 0 and so as the kind with that value; callers that need a real
// row check the index themselves.
Kind kindOf(const QModelIndex& index) {
    return Kind(index.data(SidebarRows::KindRole).toInt());
}

QFont captionFont(const QFont& base) {
    return Typography::sized(base, Typography::caption);
}

QColor dimmed(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}
} // namespace

SidebarItemDelegate::SidebarItemDelegate(ConfigStore& config, QObject* parent)
    : QStyledItemDelegate(parent), m_config(config) {}

QSize SidebarItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A view may ask before the option has a rectangle; 250 stands in for the width then.
    const int width = option.rect.width() > 0 ? option.rect.width() : 250;
    if (kindOf(index) == Kind::header)
        return {width, headerHeight};
    const QFontMetrics title(option.font);
    // One-line rows are at least as high as the icon. With a 17-pixel title the row is 17 + 2 * 5
    // + 4 + 4 = 35 high; a 14-pixel caption under it makes that 17 + 2 + 14 + 18 = 51.
    int height = std::max(title.height(), iconSize);
    if (!index.data(SidebarRows::SubtitleRole).toString().isEmpty())
        height = title.height() + lineSpacing + QFontMetrics(captionFont(option.font)).height();
    return {width, height + 2 * verticalPadding + bleed.top() + bleed.bottom()};
}

void SidebarItemDelegate::paintSpinner(QPainter& painter, const QRectF& bounds, const QColor& color,
                                       double seconds) {
    // Eight spokes, the brightest one turning once a second, like the
    // platform's small spinner.
    constexpr int spokes = 8;
    const int lead = int(std::floor(seconds * spokes)) % spokes;
    const QPointF centre = bounds.center();
    const qreal outer = std::min(bounds.width(), bounds.height()) / 2;
    const qreal inner = outer * 0.45;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < spokes; ++i) {
        // The quarter turn taken off puts spoke 0 at the top; as y grows downwards, higher spokes
        // follow clockwise.
        const double angle = 2 * M_PI * i / spokes - M_PI / 2;
        QColor spoke = color;
        // How many steps ago the lead passed this spoke. With the lead at 3, spoke 3 has age 0 and
        // full alpha, spoke 2 has age 1 and about 0.89, and spoke 4 has age 7 and 0.2. Adding the
        // spoke count first keeps the remainder from going negative.
        const int age = (lead - i + spokes) % spokes;
        spoke.setAlphaF(float(1.0 - 0.8 * age / double(spokes - 1)));
        painter.setPen(QPen(spoke, std::max<qreal>(1.2, outer * 0.22), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(centre + QPointF(std::cos(angle), std::sin(angle)) * inner,
                         centre + QPointF(std::cos(angle), std::sin(angle)) * outer);
    }
    painter.restore();
}

void SidebarItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const Kind kind = kindOf(index);
    const QPalette& palette = option.palette;
    const QString title = index.data(Qt::DisplayRole).toString();
    painter->save();
    // A row paints only itself: a letter under a stack of marks stays off its neighbours.
    painter->setClipRect(option.rect, Qt::IntersectClip);
    painter->setRenderHint(QPainter::Antialiasing);

    // Headers have no highlight, icon or badge, so they finish here and must restore the painter
    // themselves.
    if (kind == Kind::header) {
        QFont font = Typography::sized(option.font, Typography::subheadline);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(dimmed(palette));
        const QRect text = option.rect.adjusted(bleed.left() + 4, 6, -bleed.right(), 0);
        painter->drawText(text, Typography::lineFlags, title);
        painter->restore();
        return;
    }

    const QRect label = option.rect.marginsRemoved(bleed);
    const bool selected = option.state & QStyle::State_Selected;
    // Hover tints only rows that can be selected; a selected row keeps its stronger fill under the
    // pointer.
    if (selected || (option.state & QStyle::State_MouseOver && index.flags() & Qt::ItemIsSelectable)) {
        QColor fill = palette.color(QPalette::Highlight);
        fill.setAlphaF(selected ? 0.22f : 0.08f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(label).adjusted(-2, -1, 2, 1), 6, 6);
    }

    // Read once, so the indicator and the spinner of a row are drawn for the same moment.
    const double now = ActiveIndicatorClock::referenceSeconds(QDateTime::currentDateTimeUtc());
    if (index.data(SidebarRows::IndicatorRole).toBool()) {
        const qint64 since = index.data(SidebarRows::RunningSinceRole).toLongLong();
        // Milliseconds since the run began, turned into seconds. A row with no start time reads 0
        // and counts as just begun.
        const double shown = since > 0 ? (QDateTime::currentMSecsSinceEpoch() - since) / 1000.0 : 0.0;
        // Takes the full row rectangle, bleed included, unlike the highlight, and goes under the
        // icon and text drawn next.
        ActiveIndicator::paint(*painter, QRectF(option.rect), m_config.sidebarActiveStyle(), cornerRadius,
                               palette.color(QPalette::Highlight), now, shown);
    }

    const bool dim = kind == Kind::addProject;
    const QColor text = dim ? dimmed(palette) : palette.color(QPalette::Text);
    const QRect iconRect(label.left() + 4, label.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    if (index.data(SidebarRows::SpinnerRole).toBool()) {
        // The mini spinner at 0.7 of its size, about the icon's centre.
        const qreal side = iconSize * 0.7;
        QRectF spinner(0, 0, side, side);
        spinner.moveCenter(QRectF(iconRect).center());
        paintSpinner(*painter, spinner, text, now);
    } else {
        const QPixmap icon =
            SymbolIcon::pixmap(index.data(SidebarRows::SymbolRole).toString(), QSize(iconSize, iconSize),
                               text, painter->device()->devicePixelRatioF());
        // A symbol without a picture leaves its place empty; the title does not move left.
        if (!icon.isNull())
            painter->drawPixmap(iconRect, icon);
    }

    int right = label.right() - 6;
    const qint64 badge = index.data(SidebarRows::BadgeRole).toLongLong();
    if (badge > 0) {
        const QFont font = captionFont(option.font);
        const QFontMetrics metrics(font);
        const QString number = QString::number(badge);
        // The lower bound keeps short numbers from making a narrow pill. At a text height of 14, a
        // digit 8 wide gives max(18, 18) = 18, and a number 24 wide gives 34.
        const int width = std::max(metrics.horizontalAdvance(number) + 10, metrics.height() + 4);
        const QRect pill(right - width, label.center().y() - metrics.height() / 2 - 1, width,
                         metrics.height() + 2);
        QColor fill = palette.color(QPalette::Text);
        fill.setAlphaF(0.08f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(pill), pill.height() / 2.0, pill.height() / 2.0);
        painter->setFont(font);
        painter->setPen(dimmed(palette));
        painter->drawText(pill, Qt::AlignCenter, number);
        // The title and subtitle now end 6 pixels before the pill.
        right = pill.left() - 6;
    }

    const int textLeft = iconRect.right() + 1 + iconGap;
    const QString subtitle = index.data(SidebarRows::SubtitleRole).toString();
    const QFontMetrics titleMetrics(option.font);
    QRect titleRect(textLeft, label.top() + verticalPadding, right - textLeft, titleMetrics.height());
    // Without a second line the title is centred on the label, in line with the icon.
    if (subtitle.isEmpty())
        titleRect.moveTop(label.center().y() - titleMetrics.height() / 2 + 1);
    painter->setFont(option.font);
    painter->setPen(text);
    painter->drawText(titleRect, Typography::lineFlags,
                      titleMetrics.elidedText(title, Qt::ElideRight, titleRect.width()));
    if (!subtitle.isEmpty()) {
        const QFont font = captionFont(option.font);
        const QFontMetrics metrics(font);
        const QRect subtitleRect(textLeft, titleRect.bottom() + 1 + lineSpacing, right - textLeft,
                                 metrics.height());
        painter->setFont(font);
        painter->setPen(dimmed(palette));
        painter->drawText(subtitleRect, Typography::lineFlags,
                          metrics.elidedText(subtitle, Qt::ElideRight, subtitleRect.width()));
    }
    painter->restore();
}

// Follows paint's layout: the same 4 + icon + gap on the left, the same 6 on the right, and the
// badge's width plus 6 when there is one. The floor of 20 leaves a field to type in when the badge
// takes nearly all the room.
QRect SidebarItemDelegate::titleArea(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect label = option.rect.marginsRemoved(bleed);
    const int left = label.left() + 4 + iconSize + iconGap;
    int right = label.right() - 6;
    if (index.data(SidebarRows::BadgeRole).toLongLong() > 0) {
        const QFontMetrics metrics(captionFont(option.font));
        right -= std::max(metrics.horizontalAdvance(index.data(SidebarRows::BadgeRole).toString()) + 10,
                          metrics.height() + 4) +
                 6;
    }
    return QRect(left, label.top(), std::max(right - left, 20), label.height());
}

QWidget* SidebarItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                           const QModelIndex& index) const {
    // With no editor returned, the view opens no field on other kinds of row.
    if (kindOf(index) != Kind::pinned)
        return nullptr;
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("sidebar.pinned.nameField"));
    field->setAccessibleName(QStringLiteral("Name"));
    field->setFrame(false);
    // Shown while the field is empty, so clearing the name shows the title the row falls back to.
    field->setPlaceholderText(index.data(SidebarRows::DefaultTitleRole).toString());
    return field;
}

void SidebarItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // Only when the field opens: a refetch while typing (a count changed)
    // must not put the stored title back over the typed text.
    auto* field = qobject_cast<QLineEdit*>(editor);
    if (!field || field->property("zorvanFilled").toBool())
        return;
    field->setProperty("zorvanFilled", true);
    // The custom title rather than the displayed one: a row without a custom name opens empty,
    // over its placeholder.
    field->setText(index.data(SidebarRows::CustomTitleRole).toString());
}

// Called by the view on commit. It hands the item's identifier and the text to whoever listens to
// renamed, empty text included, and leaves the model argument unused.
void SidebarItemDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    auto* field = qobject_cast<QLineEdit*>(editor);
    if (!field || kindOf(index) != Kind::pinned)
        return;
    Q_EMIT renamed(index.data(SidebarRows::PinnedRole).value<PersistentIdentifier>(), field->text());
}

void SidebarItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
    const QRect area = titleArea(option, index);
    const int height = editor->sizeHint().height();
    // The left edge moves out by 2 and the width grows by 2, so the right edge stays where the
    // title area ends. The height is the field's own, centred on the row.
    editor->setGeometry(area.left() - 2, area.center().y() - height / 2 + 1, area.width() + 2, height);
}
