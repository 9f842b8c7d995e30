#pragma once

// The second line of a settings row: caption size, secondary colour, one line
// cut at the tail or in the middle, or wrapped over as many lines as it needs.

#include <QLabel>

enum class SettingsRowSubtitleStyle { tail, middle, wrapping };

class SettingsRowSubtitle : public QLabel {
    Q_OBJECT
public:
    SettingsRowSubtitle(const QString& text, SettingsRowSubtitleStyle style, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    // The whole text (text() is what fits).
    QString fullText() const { return m_fullText; }
    SettingsRowSubtitleStyle style() const { return m_style; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    QString m_fullText;
    SettingsRowSubtitleStyle m_style;
};
