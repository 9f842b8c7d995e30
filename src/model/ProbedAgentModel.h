#pragma once

// One model as a model source reports it; a source answers with a list of
// them in catalogue order.

#include <QString>
#include <QStringList>

#include <optional>

struct ProbedAgentModel {
    QString slug;
    bool enabledByDefault = false;
    QString displayName;
    QStringList efforts;
    std::optional<QString> defaultEffort;
    bool supportsThinking = false;
    bool supportsFastMode = false;
    QStringList contextWindowOptions;
    std::optional<QString> defaultContextWindow;
    QStringList promptInjectedEfforts;

    friend bool operator==(const ProbedAgentModel&, const ProbedAgentModel&) = default;
};
