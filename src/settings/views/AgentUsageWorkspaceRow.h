#pragma once

// One workspace in the sign-in's workspace picker: the whole row is one
// toggle, a ticked or empty circle before the title and the optional e-mail.

#include <QAbstractButton>

class QLabel;

class AgentUsageWorkspaceRow : public QAbstractButton {
    Q_OBJECT
public:
    // An empty subtitle shows none.
    AgentUsageWorkspaceRow(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QString title() const;
    // None when the row shows no subtitle.
    std::optional<QString> subtitle() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void drawMark();

    QLabel* m_mark = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
};
