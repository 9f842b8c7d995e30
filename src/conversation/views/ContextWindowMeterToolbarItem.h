#pragma once

// The conversation page's toolbar meter of the context window: a gauge with
// the percentage in use, or the bare token count when the window's size is
// not known; red above 90 %.

#include <QWidget>

#include <optional>

class QLabel;

class ContextWindowMeterToolbarItem : public QWidget {
    Q_OBJECT
public:
    explicit ContextWindowMeterToolbarItem(QWidget* parent = nullptr);

    void setUsage(std::optional<qint64> contextTokens, std::optional<qint64> maxTokens);

    QString title() const;
    QString symbol() const { return m_symbol; }
    bool isCritical() const { return m_critical; }

private:
    class Gauge;
    Gauge* m_gauge = nullptr;
    QLabel* m_title = nullptr;
    QString m_symbol;
    bool m_critical = false;
};
