#pragma once

// The notice of a failed run: its text in red on a faint red panel.

#include "conversation/views/TranscriptRow.h"

class QLabel;

class FailureRow : public TranscriptRow {
    Q_OBJECT
public:
    FailureRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    void refresh() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text = nullptr;
    QWidget* m_panel = nullptr;
};
