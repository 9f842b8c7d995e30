/*
 * Passes each model query on to one source and returns its list unchanged; the pi and cursor
 * queries are coroutines, so their callers must await the list.
 */
#include "runners/RunnerModelSources.h"

#include "runners/ClaudeBuiltInModels.h"
#include "runners/CodexModelsSource.h"
#include "runners/CursorModelsSource.h"
#include "runners/PiModelsProbe.h"
#include "support/Log.h"

RunnerModelSources::RunnerModelSources(Catalogue zorvanCatalogue)
    : m_zorvanCatalogue(std::move(zorvanCatalogue)) {
    Z_TRACE();
}

std::vector<ProbedAgentModel> RunnerModelSources::zorvanModels() {
    Z_TRACE();
    // Calling an empty std::function throws std::bad_function_call, so without a catalogue the
    // answer is an empty list.
    return m_zorvanCatalogue ? m_zorvanCatalogue() : std::vector<ProbedAgentModel>{};
}

std::vector<ProbedAgentModel> RunnerModelSources::codexModels() {
    Z_TRACE();
    return CodexModelsSource::probedModels();
}

std::vector<ProbedAgentModel> RunnerModelSources::claudeModels() {
    Z_TRACE();
    return ClaudeBuiltInModels::probedModels();
}

// Taken by value, the path lives in the coroutine's frame, where a reference could dangle after a
// suspension.
QCoro::Task<std::vector<ProbedAgentModel>> RunnerModelSources::piModels(QString binaryPath) {
    Z_TRACE();
    co_return co_await PiModelsProbe::run(std::move(binaryPath));
}

QCoro::Task<std::vector<ProbedAgentModel>> RunnerModelSources::cursorModels(QString binaryPath) {
    Z_TRACE();
    co_return co_await CursorModelsSource::probedModels(std::move(binaryPath));
}
