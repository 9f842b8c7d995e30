#pragma once

// The transcript list: the rows of a TranscriptModel in a list view that
// builds a row's widgets only when the row comes near the visible area, and
// that stays at the end while it is at the end (new items, growing rows).

#include <QListView>

class ModelContext;
class QKeyEvent;
class TranscriptModel;
class TranscriptRow;

class TranscriptView : public QListView {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 800;
    static constexpr int horizontalPadding = 15;
    static constexpr int estimatedRowHeight = 48;

    TranscriptView(ModelContext& context, TranscriptModel* model, QWidget* parent = nullptr);

    TranscriptModel* transcript() const { return m_model; }
    // The built row of a model row, or null while it is not built.
    TranscriptRow* rowWidget(int row) const;
    int builtRowCount() const;
    bool isAtEnd() const { return m_pinned; }
    void scrollToEnd();
    // The keys that move through the transcript wherever the focus is in its
    // page (PageUp, PageDown, Ctrl+Home, Ctrl+End, or what the platform
    // binds to them): a text view in it leaves them to the list, whose
    // scrolling they are.
    static bool movesThroughTranscript(const QKeyEvent* event);
    // Scrolls as such a key does; whether it was one.
    bool scrollByKey(const QKeyEvent* event);

Q_SIGNALS:
    void linkActivated(const QString& href);
    // A store read for the list failed; the text is for the page to show.
    void storeFailed(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Delegate;
    void scheduleBuild();
    void buildVisibleRows();
    void rowsChanged(const QModelIndex& from, const QModelIndex& to);

    ModelContext& m_context;
    TranscriptModel* m_model;
    Delegate* m_delegate;
    bool m_pinned = true;
    bool m_buildScheduled = false;
};
