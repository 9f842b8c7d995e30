// GIT_CONFIG_PARAMETERS read as git reads it: the settings the sandbox then
// judges as git's configuration.

#include "sandbox/GitConfigText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Settings = std::vector<std::pair<std::string, std::optional<std::string>>>;

Settings parameters(const QByteArray& text) {
    Settings settings;
    GitConfigText::forEachParameter(
        text, [&settings](const QByteArray& key, const std::optional<QByteArray>& value) {
            settings.emplace_back(key.toStdString(),
                                  value ? std::optional<std::string>(value->toStdString()) : std::nullopt);
        });
    return settings;
}

} // namespace

TEST(GitConfigText, ParametersAreReadAsGitQuotesThem) {
    struct Row {
        const char* name;
        QByteArray text;
        Settings settings;
    };
    const std::vector<Row> rows{
        {"as git writes them",
         "'core.sshCommand'='/p/ssh -v' 'include.path'='/p/inc'",
         {{"core.sshCommand", "/p/ssh -v"}, {"include.path", "/p/inc"}}},
        {"as older git wrote them",
         "'core.sshcommand=/p/ssh' 'user.name=a=b'",
         {{"core.sshcommand", "/p/ssh"}, {"user.name", "a=b"}}},
        {"a quote and a ! inside",
         "'core.sshCommand'='touch '\\''/p/x y'\\'' '\\!' z'",
         {{"core.sshCommand", "touch '/p/x y' ! z"}}},
        {"bare keys",
         "'core.bare'= 'core.fsmonitor' 'x.y'='v'",
         {{"core.bare", std::nullopt}, {"core.fsmonitor", std::nullopt}, {"x.y", "v"}}},
        {"blanks around and between", "  'a.b'='1'\t\n 'c.d'='2'  ", {{"a.b", "1"}, {"c.d", "2"}}},
        {"an empty value", "'a.b'=''", {{"a.b", ""}}},
        {"malformed: what came before", "'a.b'='1' 'c.d'=x 'e.f'='3'", {{"a.b", "1"}}},
        {"malformed: no closing quote", "'a.b'='1' 'c.d'='2", {{"a.b", "1"}}},
        {"malformed: no quote", "a.b=1", {}},
        {"malformed: a value running on", "'a.b'='1'x", {}},
        {"empty", "", {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parameters(row.text), row.settings) << row.name;
}
