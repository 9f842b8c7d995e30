#pragma once

// The content column of a pinned view: its stored list again, under a bar
// with the view's title and symbol. A GitHub view shows the account's
// pull-request list under the stored filter, a Linear view the account's
// issue list with the stored team and order; a view whose account is gone or of
// the other service shows an empty list. The definition is fixed here: no
// filter, sort or pin.

#include "support/PersistentIdentifier.h"

#include <QWidget>

#include <memory>

class Persistence;
class QLabel;
class WindowState;

class PinnedContentView : public QWidget {
    Q_OBJECT
public:
    PinnedContentView(std::shared_ptr<Persistence> container, WindowState& window,
                      const PersistentIdentifier& item, QWidget* parent = nullptr);

    // The list shown under the label.
    QWidget* content() const { return m_content; }

private:
    QWidget* m_content = nullptr;
};
