#pragma once

// One model of the built-in agent's catalogue.

#include "builtin_agent/ZorvanProvider.h"

#include <QString>

struct ZorvanModel {
    QString slug;
    QString displayName;
    ZorvanProvider provider = ZorvanProvider::Mistral;
    qint64 contextWindow = 0;
    bool reasoning = false;

    friend bool operator==(const ZorvanModel&, const ZorvanModel&) = default;
};
