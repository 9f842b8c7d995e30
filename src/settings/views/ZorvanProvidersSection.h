#pragma once

// The built-in agent's providers on its page: Mistral, then OpenRouter, each
// leading to its provider page.

#include "builtin_agent/ZorvanProvider.h"

#include <QWidget>

#include <functional>

class ZorvanProvidersSection : public QWidget {
    Q_OBJECT
public:
    using Open = std::function<void(ZorvanProvider)>;
    explicit ZorvanProvidersSection(Open open, QWidget* parent = nullptr);

private:
    Open m_open;
};
