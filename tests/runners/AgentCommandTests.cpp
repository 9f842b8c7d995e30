/*
 * Checks the shell command line built for an agent, first as text and then by running it. The text
 * tests fix the exact line for two agents and the quoting of executables. The last test hands the
 * line to bash and zsh with a script in the agent's place, which reports the arguments and
 * environment it received. Between them they cover the whole route of a prompt: encoded into the
 * line, decoded by the shell, and passed on as one argument, with a sentinel line closing the run.
 */
#include "TestSupport.h"
#include "runners/AgentCommand.h"
#include "support/ChildProcess.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A plain starting point whose fields the tests overwrite. The empty binary path makes the command
// fall back to the agent's bare name.
AgentCommand claudeCommand(const QString& prompt) {
    return AgentCommand{.agent = AgentType::claude,
                        .binaryPath = {},
                        .model = QStringLiteral("sonnet"),
                        .effort = std::nullopt,
                        .prompt = prompt,
                        .sentinel = QStringLiteral("__END__"),
                        .resumeSessionId = std::nullopt};
}

} // namespace

TEST(AgentCommand, ClaudeAndPiCommandLines) {
    // "aGk=" is Base64 for "hi". Encoding keeps the prompt's characters away from the shell's
    // parser, and the double quotes keep the decoded text one argument. "--" ends the options, so
    // a prompt that starts with a dash is not read as one. The printf starts with a line feed to
    // put the sentinel and exit status on a line of their own.
    EXPECT_EQ(claudeCommand(QStringLiteral("hi")).commandLine(),
              QStringLiteral("claude -p --output-format stream-json --verbose --dangerously-skip-permissions "
                             "--model 'sonnet' --include-partial-messages -- \"$(echo aGk= | base64 -d)\" < "
                             "/dev/null 2>&3 3>&-; printf '\\n%s %s\\n' __END__ \"$?\"\n"));

    // An empty prompt leaves nothing between echo and the pipe, hence the two spaces, but the
    // quotes still pass an empty argument. A single quote in a value closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    AgentCommand resumed = claudeCommand(QString());
    resumed.model = QStringLiteral("it's");
    resumed.resumeSessionId = QStringLiteral("s'1");
    EXPECT_EQ(resumed.commandLine(),
              QStringLiteral("claude -p --output-format stream-json --verbose --dangerously-skip-permissions "
                             "--model 'it'\\''s' --include-partial-messages --resume 's'\\''1' -- \"$(echo  "
                             "| base64 -d)\" < /dev/null 2>&3 3>&-; printf '\\n%s %s\\n' __END__ \"$?\"\n"));

    // The mark stands before the executable as an assignment, so it applies to that one command;
    // only its value is quoted, because a quoted name would not be read as an assignment.
    AgentCommand pi{.agent = AgentType::pi,
                    .binaryPath = QStringLiteral("/opt/pi"),
                    .model = QStringLiteral("prov/m"),
                    .effort = QStringLiteral("high"),
                    .prompt = QStringLiteral("hi"),
                    .sentinel = QStringLiteral("__E__"),
                    .resumeSessionId = QStringLiteral("abc"),
                    .mark = "ZORVAN_AGENT_RUN=m-1"};
    const QString piLine = QStringLiteral(
        "ZORVAN_AGENT_RUN='m-1' '/opt/pi' --mode json -p --model 'prov/m' --session 'abc' "
        "\"$(echo aGk= | base64 -d)\" < /dev/null 2>&3 3>&-; printf '\\n%s %s\\n' __E__ \"$?\"\n");
    EXPECT_EQ(pi.commandLine(), piLine);
    // Dropping the effort must leave the line unchanged: this agent's command line does not carry
    // it.
    pi.effort.reset();
    EXPECT_EQ(pi.commandLine(), piLine);
}

TEST(AgentCommand, Executables) {
    // A path that is blank after trimming yields the agent's own name, unquoted. Any other path is
    // trimmed and single-quoted, so inner spaces survive and the shell leaves a leading ~ as it
    // is.
    const std::tuple<QString, AgentType, QString> cases[] = {
        {QStringLiteral(" \n\t"), AgentType::claude, QStringLiteral("claude")},
        {QString(), AgentType::pi, QStringLiteral("pi")},
        {QString(), AgentType::codex, QStringLiteral("codex")},
        {QStringLiteral(" /opt/my agents/claude\n"), AgentType::claude,
         QStringLiteral("'/opt/my agents/claude'")},
        {QStringLiteral("~/bin/pi"), AgentType::pi, QStringLiteral("'~/bin/pi'")},
        {QStringLiteral("/x/it's"), AgentType::pi, QStringLiteral("'/x/it'\\''s'")},
    };
    for (const auto& [path, agent, expected] : cases)
        EXPECT_EQ(AgentCommand::executable(path, agent), expected) << path.toStdString();
}

// The command line run by real shells reaches a stand-in agent with exactly
// the arguments meant: quoted paths and values, and the prompt unchanged.
TEST(AgentCommand, ArgumentsSurviveRealShells) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The space in the directory and the quote in the script's name make the executable path
    // itself depend on correct quoting.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("my agents")));
    // Prints each argument as Base64 on its own line, so line feeds survive.
    const QString agent = TestSupport::writeScript(
        dir.filePath(QStringLiteral("my agents/claude's")),
        QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s' \"$a\" | base64 -w0; echo; done\n"
                       "echo \"mark $ZORVAN_AGENT_RUN\"; printf 'half a line'\n"));

    // Holds what a shell would act on if the text were not encoded: quotes, variables, both forms
    // of substitution, backslashes, a comment sign and a line feed. The accented and Chinese
    // letters check that the bytes pass as UTF-8.
    const QString hostile = QStringLiteral("He said \"hi\" & it's $HOME `id` $(id) \\ back\\\\slash\n"
                                           "line two\t\u00e9\u4e2d ; rm -rf / #");
    const std::pair<QString, QString> prompts[] = {
        {hostile + QStringLiteral("\n\n"), hostile}, // the command substitution drops trailing line feeds
        {QString(), QString()},
    };
    for (const QString& shell : {QStringLiteral("bash"), QStringLiteral("zsh")}) {
        const QString shellPath = QStandardPaths::findExecutable(shell);
        // A missing shell fails the test instead of skipping it, so a pass means that both shells
        // ran.
        ASSERT_FALSE(shellPath.isEmpty()) << "missing shell " << shell.toStdString();
        for (const auto& [prompt, expected] : prompts) {
            AgentCommand command = claudeCommand(prompt);
            command.binaryPath = agent;
            command.model = QStringLiteral("o'brien $x");
            command.resumeSessionId = QStringLiteral("ses\"s'ion`");
            // The mark should reach the agent's environment and go no further. The echo added
            // after the command line runs in the outer shell and would print the mark if it had
            // leaked.
            command.mark = "ZORVAN_AGENT_RUN=the-turn";
            // The runner's shell holds the agent's standard error as descriptor 3.
            auto result = TestSupport::await(
                ChildProcess::run({.program = shellPath,
                                   .arguments = {QStringLiteral("-c"),
                                                 QStringLiteral("exec 3>&2; ") + command.commandLine() +
                                                     QStringLiteral("echo \"shell $ZORVAN_AGENT_RUN\"")}}));
            // This status is that of the final echo. The agent's own status is read from the
            // sentinel line below.
            ASSERT_TRUE(result.succeeded()) << result.standardError.toStdString();
            // The output is taken apart from its end, because the number of argument lines before
            // the fixed ones varies. It ends in "half a line\n__END__ 0\nshell \n", so the split
            // leaves an empty last element, which goes first.
            QStringList lines = QString::fromLatin1(result.standardOutput).split(QLatin1Char('\n'));
            ASSERT_EQ(lines.takeLast(), QString());
            ASSERT_EQ(lines.takeLast(), QStringLiteral("shell ")); // the mark is the agent's alone
            // The sentinel and the agent's status, on a line of their own
            // after the agent's unfinished one.
            ASSERT_EQ(lines.takeLast(), QStringLiteral("__END__ 0"));
            ASSERT_EQ(lines.takeLast(), QStringLiteral("half a line"));
            ASSERT_EQ(lines.takeLast(), QStringLiteral("mark the-turn"));
            QStringList arguments;
            // What remains is one line per argument. An empty prompt shows up as an empty line and
            // decodes to an empty string, so it still counts as an argument.
            for (const QString& line : lines)
                arguments << QString::fromUtf8(QByteArray::fromBase64(line.toLatin1()));
            const QStringList wanted{QStringLiteral("-p"),
                                     QStringLiteral("--output-format"),
                                     QStringLiteral("stream-json"),
                                     QStringLiteral("--verbose"),
                                     QStringLiteral("--dangerously-skip-permissions"),
                                     QStringLiteral("--model"),
                                     QStringLiteral("o'brien $x"),
                                     QStringLiteral("--include-partial-messages"),
                                     QStringLiteral("--resume"),
                                     QStringLiteral("ses\"s'ion`"),
                                     QStringLiteral("--"),
                                     expected};
            EXPECT_EQ(arguments, wanted) << shell.toStdString();
        }
    }
}
