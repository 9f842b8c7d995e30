#pragma once

// One key hint of the git panel's footer: the key to press and what it does.

#include <QString>

struct GitPanelHint {
    QString key;
    QString label;

    QString id() const { return key + label; }
    friend bool operator==(const GitPanelHint&, const GitPanelHint&) = default;
};
