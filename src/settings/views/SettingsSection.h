#pragma once

// One group of a settings form: a header line (its text, then whatever the
// caller adds, such as a menu or a refresh button), the rows in a framed box,
// and an optional footer in the secondary colour.

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QScrollArea;
class QVBoxLayout;

class SettingsSection : public QWidget {
    Q_OBJECT
public:
    // An empty header text gives no header line.
    explicit SettingsSection(const QString& header, QWidget* parent = nullptr);

    // The header line, for controls after the text (a stretch comes first).
    QHBoxLayout* header() const { return m_header; }
    QLabel* headerLabel() const { return m_headerLabel; }
    // Where the rows go.
    QVBoxLayout* body() const { return m_body; }
    void setFooter(const QString& text);

    // A small busy indicator (an indeterminate bar `width` pixels wide).
    static QProgressBar* busyIndicator(const QString& name, int width = 28);
    // A borderless header button showing only the symbol; the text is its tooltip.
    static QToolButton* headerButton(const QString& text, const QString& symbol, const QString& name);
    // A flat red button with the trash symbol, for removing or erasing.
    static QPushButton* destructiveButton(const QString& text, const QString& name);
    // `form` in a frameless scroll area that keeps it at the area's width.
    static QScrollArea* scrolling(QWidget* form, const QString& name = {});
    // `content` filling `page` edge to edge.
    static void fill(QWidget* page, QWidget* content);

private:
    QHBoxLayout* m_header = nullptr;
    QLabel* m_headerLabel = nullptr;
    QVBoxLayout* m_body = nullptr;
    QLabel* m_footer = nullptr;
};
