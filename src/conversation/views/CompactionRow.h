#pragma once

// Where the agent compacted its context: a caption between two hairlines.

#include "conversation/views/TranscriptRow.h"

class QLabel;

class CompactionRow : public TranscriptRow {
    Q_OBJECT
public:
    CompactionRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    void refresh() override;

private:
    QLabel* m_text = nullptr;
};
