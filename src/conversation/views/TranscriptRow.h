#pragma once

// A row of a transcript, one kind per item kind: the user's prompt as a
// bubble, an agent's reply as prose and code blocks, a tool group with its
// calls, a failure notice and a compaction divider. A row holds its item's
// identifier and reads the item again on refresh(), keeping its own
// expanded states.

#include "support/PersistentIdentifier.h"

#include <QWidget>

#include <functional>

class ConversationItem;
class ModelContext;

class TranscriptRow : public QWidget {
    Q_OBJECT
public:
    TranscriptRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    const PersistentIdentifier& itemId() const { return m_item; }
    // Reads the item again (it changed in the store).
    virtual void refresh() = 0;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The row for an item, by its kind; any kind not known here is drawn as an agent message.
    static TranscriptRow* make(ModelContext& context, const ConversationItem& item,
                               QWidget* parent = nullptr);
    // The same by the item's identifier, which names its exact kind: the
    // item is read by the row, and only what the row shows of it.
    static TranscriptRow* make(ModelContext& context, const PersistentIdentifier& item,
                               QWidget* parent = nullptr);

Q_SIGNALS:
    void linkActivated(const QString& href);
    // A store read for the row failed; the text is for the page to show.
    void storeFailed(const QString& text);

protected:
    ConversationItem* item() const;
    // Runs a store read for the row (a click's refresh); a failure is reported, not thrown.
    void guarded(const char* what, const std::function<void()>& body);
    ModelContext& m_context;
    PersistentIdentifier m_item;
};
