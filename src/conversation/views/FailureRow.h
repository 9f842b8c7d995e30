#pragma once

// The notice of a failed run: its text in red on a faint red panel. A text
// past the display budget (a provider's or an agent's error can be of any
// size) shows its start and its end with a line between them saying how
// much is left out; a Copy of the whole stands beside any of them.

#include "conversation/views/NotShownLabel.h"
#include "conversation/views/TranscriptRow.h"

class ProseView;
class QLabel;
class QPushButton;

class FailureRow : public TranscriptRow {
    Q_OBJECT
public:
    FailureRow(ModelContext& context, PersistentIdentifier item, QWidget* parent = nullptr);
    void refresh() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProseView* m_text = nullptr;
    QLabel* m_notShown = nullptr;
    ProseView* m_textEnd = nullptr;
    QPushButton* m_copy = nullptr;
    NotShownLabel::Shown m_shown; // what m_text and m_textEnd lay out
    QWidget* m_panel = nullptr;
};
