#pragma once

// The toolbar button that pins a view to the sidebar: each press stores a
// new pinned view from the spec it holds now, at the top of the pinned
// views. The pin runs on by itself (it outlives the button) and only logs a
// failure.

#include "model/PinnedItemSpec.h"

#include <QToolButton>

#include <memory>

class Persistence;

class PinViewButton : public QToolButton {
    Q_OBJECT
public:
    PinViewButton(std::shared_ptr<Persistence> container, PinnedItemSpec spec, QWidget* parent = nullptr);

    const PinnedItemSpec& spec() const { return m_spec; }
    void setSpec(PinnedItemSpec spec) { m_spec = std::move(spec); }

    void pin();

private:
    std::shared_ptr<Persistence> m_container;
    PinnedItemSpec m_spec;
};
