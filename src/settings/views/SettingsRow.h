#pragma once

// The one row of every settings list: an icon, a title with an optional
// subtitle under it, a flexible gap and a trailing slot the caller fills (a
// badge, a glyph, a button, or nothing). The whole row takes clicks.
//
//   auto* row = new SettingsRow(SettingsRowIcon::asset(QStringLiteral("AgentCodex")),
//                               QStringLiteral("Codex"), path, SettingsRow::Size::regular,
//                               SettingsRowSubtitleStyle::middle, new SettingsRowBadge("Disabled"));

#include "settings/views/SettingsRowIcon.h"
#include "settings/views/SettingsRowSubtitle.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;

class SettingsRow : public QWidget {
    Q_OBJECT
public:
    enum class Size { regular, compact };

    SettingsRow(const SettingsRowIcon& icon, const QString& title, const std::optional<QString>& subtitle,
                Size size = Size::regular,
                SettingsRowSubtitleStyle subtitleStyle = SettingsRowSubtitleStyle::tail,
                QWidget* trailing = nullptr, QWidget* parent = nullptr);

    SettingsRowIcon icon() const { return m_icon; }
    QString title() const;
    void setTitle(const QString& title);
    // The whole subtitle, none when the row has none.
    std::optional<QString> subtitle() const;
    void setSubtitle(const std::optional<QString>& subtitle);
    // Replaces the trailing content (deleting the old one); null: none.
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return m_trailing; }
    // The icon's side in pixels: 20 regular, 14 compact.
    int iconSide() const { return m_size == Size::regular ? 20 : 14; }

    // The secondary text colour of a palette.
    static QColor secondaryColor(const QPalette& palette);
    // Gives a widget the secondary text colour.
    static void makeSecondary(QWidget* widget);
    // The pixmap of an icon drawn as a template in the secondary colour.
    static QPixmap iconPixmap(const SettingsRowIcon& icon, int side, const QWidget* on);
    // Something that can be added: the whole row, ending in the add glyph, is
    // one flat button, named after `title` for assistive tools.
    static QPushButton* addButton(const SettingsRowIcon& icon, const QString& title);

protected:
    void changeEvent(QEvent* event) override;

private:
    void drawIcon();

    SettingsRowIcon m_icon;
    Size m_size;
    SettingsRowSubtitleStyle m_style;
    QLabel* m_glyph = nullptr;
    QLabel* m_title = nullptr;
    SettingsRowSubtitle* m_subtitle = nullptr;
    QWidget* m_text = nullptr;
    QHBoxLayout* m_layout = nullptr;
    QWidget* m_trailing = nullptr;
};
