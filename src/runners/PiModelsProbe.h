#pragma once

// The models of a pi agent, from the table its "--list-models" prints.

#include "model/ProbedAgentModel.h"
#include "runners/ProbeProcess.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace PiModelsProbe {

// The columns found in a table header; positions count user-perceived
// characters from the start of the line.
struct ColumnLayout {
    struct Column {
        QString name;
        qsizetype start = 0;
        std::optional<qsizetype> end; // the next column's start; none for the last
    };
    std::vector<Column> starts; // ordered by start

    // The trimmed text of `column` in `line`, or an empty text.
    QString slice(const QString& line, const QString& column) const;
};

struct Row {
    QString slug; // provider + "/" + model
    QString name;
    bool thinking = false;
};

// Runs "<binaryPath> --list-models" and converts its table. Fails with the
// probe's error; output without a table is an empty list.
QCoro::Task<std::vector<ProbedAgentModel>>
run(QString binaryPath, std::chrono::milliseconds timeout = ProbeProcess::defaultTimeout);
QCoro::Task<ProbeProcess::Output>
runProcess(QString binaryPath, QStringList arguments,
           std::chrono::milliseconds timeout = ProbeProcess::defaultTimeout);

std::vector<Row> parseTable(const QString& text);
std::optional<ColumnLayout> columnLayout(const QString& header);
std::vector<ProbedAgentModel> records(const std::vector<Row>& rows);

} // namespace PiModelsProbe
