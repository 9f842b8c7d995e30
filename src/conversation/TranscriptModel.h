#pragma once

// The newest 50 items of one conversation, oldest of them first, as a list
// model that follows the main context's changes. An appended item is an
// inserted row (and the oldest shown one a removed row), a changed item, or a
// tool call or block of one, is a changed row: the list is reset only when
// the window of items moves in any other way. Main thread only.

#include "support/PersistentIdentifier.h"

#include <QAbstractListModel>
#include <QList>

class ConversationItem;
class ModelContext;
struct StoreChanges;

class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int fetchLimit = 50;
    enum Role { ItemRole = Qt::UserRole + 1 };

    TranscriptModel(ModelContext& context, PersistentIdentifier conversation, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The item of a row, or null once it is gone.
    ConversationItem* item(int row) const;
    const QList<PersistentIdentifier>& identifiers() const { return m_ids; }
    int rowOf(const PersistentIdentifier& item) const { return int(m_ids.indexOf(item)); }
    // Why the last read of the store failed; empty when it did not.
    const QString& failure() const { return m_failure; }

Q_SIGNALS:
    // A read of the store failed: the rows stay as they were.
    void storeFailed(const QString& text);

private:
    void storeChanged(const StoreChanges& changes);
    QList<PersistentIdentifier> fetchIdentifiers() const;
    void applyChanges(const StoreChanges& changes);

    ModelContext& m_context;
    PersistentIdentifier m_conversation;
    QList<PersistentIdentifier> m_ids;
    QString m_failure;
};
