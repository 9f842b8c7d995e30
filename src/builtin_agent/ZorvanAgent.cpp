/*
 * Holds the fixed list of models the built-in agent offers and derives from it what the rest of
 * the app asks for. Lookup by slug and the records for the model list both read the same
 * catalogue, so a model is added or removed in one place. The system prompt is separate from it
 * and depends only on the working directory.
 */
#include "builtin_agent/ZorvanAgent.h"

#include "support/Log.h"

#include <QDir>

namespace ZorvanAgent {

const std::vector<ZorvanModel>& models() {
    using P = ZorvanProvider;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The slug is also what the runner sends as the model's name in its requests, so it has
    // to be spelled as the provider expects. The last two values are the context window and
    // whether the model reasons.
    static const std::vector<ZorvanModel> catalogue{
        {QStringLiteral("mistral-large-latest"), QStringLiteral("Mistral Large"), P::Mistral, 131072, false},
        {QStringLiteral("mistral-medium-latest"), QStringLiteral("Mistral Medium"), P::Mistral, 131072,
         false},
        {QStringLiteral("mistral-small-latest"), QStringLiteral("Mistral Small"), P::Mistral, 131072, false},
        {QStringLiteral("magistral-medium-latest"), QStringLiteral("Magistral Medium"), P::Mistral, 131072,
         true},
        {QStringLiteral("codestral-latest"), QStringLiteral("Codestral"), P::Mistral, 262144, false},
        {QStringLiteral("anthropic/claude-sonnet-5"), QStringLiteral("Claude Sonnet 5"), P::OpenRouter,
         1000000, true},
        {QStringLiteral("anthropic/claude-opus-4.8"), QStringLiteral("Claude Opus 4.8"), P::OpenRouter,
         1000000, true},
        {QStringLiteral("openai/gpt-5.5"), QStringLiteral("GPT-5.5"), P::OpenRouter, 1050000, true},
        {QStringLiteral("openai/gpt-5.4-mini"), QStringLiteral("GPT-5.4 Mini"), P::OpenRouter, 400000, true},
        {QStringLiteral("google/gemini-3.5-flash"), QStringLiteral("Gemini 3.5 Flash"), P::OpenRouter,
         1048576, true},
        {QStringLiteral("x-ai/grok-4.3"), QStringLiteral("Grok 4.3"), P::OpenRouter, 1000000, true},
        {QStringLiteral("moonshotai/kimi-k2.7-code"), QStringLiteral("Kimi K2.7 Code"), P::OpenRouter, 262144,
         false},
        {QStringLiteral("deepseek/deepseek-v4-pro"), QStringLiteral("DeepSeek V4 Pro"), P::OpenRouter,
         1048576, true},
        {QStringLiteral("z-ai/glm-5.2"), QStringLiteral("GLM 5.2"), P::OpenRouter, 1048576, false},
    };
    return catalogue;
}

// Compares case-sensitively and returns a copy. The runner ends a send with a failure message when
// nothing is found, as with a stored slug that has left the catalogue.
std::optional<ZorvanModel> model(const QString& slug) {
    Z_TRACE();
    for (const ZorvanModel& entry : models())
        if (entry.slug == slug)
            return entry;
    return std::nullopt;
}

std::vector<ProbedAgentModel> probedModels() {
    Z_TRACE();
    std::vector<ProbedAgentModel> records;
    records.reserve(models().size());
    for (const ZorvanModel& entry : models()) {
        // The window serves as the only option and as the default, so the two cannot disagree:
        // 131072 gives the option "131072" and the same default.
        const QString window = QString::number(entry.contextWindow);
        records.push_back({
            .slug = entry.slug,
            .enabledByDefault = true,
            .displayName = entry.displayName,
            .efforts = {},
            .defaultEffort = std::nullopt,
            .supportsThinking = entry.reasoning,
            .supportsFastMode = false,
            .contextWindowOptions = {window},
            .defaultContextWindow = window,
            .promptInjectedEfforts = {},
        });
    }
    return records;
}

QString systemPrompt(const QString& workingDirectory) {
    Z_TRACE();
    // Tidies the path for the prompt: "/home//p/" becomes "/home/p", while the root stays "/".
    QString path = QDir::cleanPath(workingDirectory);
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The runner builds this once for each send and passes it along with every turn. It mentions
    // the `bash` tool by name, so renaming that tool means changing this text too.
    return QStringLiteral(
               "You are Zorvan, a concise and capable software engineering agent running inside a Linux "
               "app.\n\nWorking directory: ") +
           path +
           QStringLiteral(
               "\n\nYou can inspect and modify the project using the provided tools. Prefer the dedicated\n"
               "file tools for reading and writing files, and use the `bash` tool for everything else\n"
               "(building, running tests, git, search). Keep responses short; let tool results speak.\n\n"
               "When the task is complete, stop calling tools and give a brief summary of what you did.");
}

} // namespace ZorvanAgent
