#pragma once

// Reordering a settings list by dragging one row onto another. A row carries
// its key as plain text; any row takes plain text from anywhere, and a drop
// that names no other row of the list changes nothing.
//
//   SettingsDragReorder::attach(row, key, [this, key](const QString& dropped) { move(dropped, key); });

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

class SettingsDragReorder : public QObject {
    Q_OBJECT
public:
    using Dropped = std::function<void(const QString& dropped)>;

    // Makes `row` draggable with `key` as its payload and a drop target that
    // hands the first dropped text (empty when none) to `dropped`.
    static void attach(QWidget* row, const QString& key, Dropped dropped);

    // `keys` with `dropped` taken out and put in at the index `target` had
    // before the move; none when nothing is to move.
    static std::optional<QStringList> moved(const QStringList& keys, const QString& dropped,
                                            const QString& target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsDragReorder(QWidget* row, QString key, Dropped dropped);

    QWidget* m_row;
    QString m_key;
    Dropped m_dropped;
    std::optional<QPoint> m_pressedAt;
};
