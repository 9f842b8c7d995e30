#pragma once

// An alert for a failure whose message comes from outside (a command's
// output, a server's answer), of any length: its title, then the message as
// the display budget lays it out (its start, a line saying how much is left
// out, its end), from its first line; "Copy" puts the whole message on the
// clipboard, "OK" closes. A message that fits shows whole, every line of it
// laid out at the width the view gives it. It never grows past the screen:
// a long message scrolls, the buttons stay in reach.
//
//   auto* alert = new BoundedAlert(this);
//   alert->setObjectName(QStringLiteral("fetchFailedAlert"));
//   alert->setAlert(QStringLiteral("Fetch failed"), output);
//   alert->open();

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class BoundedAlert : public QDialog {
    Q_OBJECT
public:
    explicit BoundedAlert(QWidget* parent = nullptr);

    void setAlert(const QString& title, const QString& message);
    QString title() const;
    // The whole message, as Copy takes it.
    const QString& message() const { return m_message; }
    // Whether the message is shown cut (its start and its end).
    bool isCut() const { return m_cut; }

    // What the text view shows of `message`: itself within the budget, else
    // its start, the line saying how much is left out, and its end.
    static QString shownText(const QString& message);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToScreen();
    // How tall the shown text lays out at `width`.
    int textHeight(int width) const;

    QLabel* m_title;
    QLabel* m_notShown;
    QPlainTextEdit* m_text;
    QPushButton* m_copy;
    QPushButton* m_ok;
    QString m_message;
    // The shown text where it is measured (null where it is too long to be).
    QString m_shown;
    int m_textWidth = 0; // what its longest line needs, within bounds
    int m_laidWidth = 0; // the width its height was measured at
    bool m_fits = false; // shown whole, with no scroll bar
    bool m_cut = false;
};
