/*
 * Drives the file tools against a real folder tree on disk and compares their exact result, a text
 * and an error flag, or its opening words where a reason follows that the test leaves open. The
 * fixture builds a fresh project folder and a sibling outside it for each test. Tests either call
 * a tool's method directly or go through its name and JSON arguments, then look at the disk
 * themselves to see what was changed or left alone. The last part checks key redaction, first
 * inside the tools' output and then on its own, on whole texts, cut texts and streams fed in
 * pieces.
 */
#include "TestSupport.h"
#include "builtin_agent/ZorvanTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using nlohmann::json;

namespace {

// A project folder inside a scratch folder, with a sibling outside it.
class ToolsTest : public ::testing::Test {
protected:
    // Leaves the project with exactly a.txt and sub/, which the listing tests spell out in full,
    // so an entry added here changes their expected output. The folders are made before the files
    // because write() creates no parent folders.
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        project = scratch.path() + QStringLiteral("/proj");
        outside = scratch.path() + QStringLiteral("/outside");
        QDir().mkpath(project + QStringLiteral("/sub"));
        QDir().mkpath(outside);
        write(QStringLiteral("a.txt"), "alpha\n");
        write(outside + QStringLiteral("/secret.txt"), "secret\n");
    }

    // A path starting with "/" is taken as it is, any other is placed under the project. The
    // parent folder must already exist. A failed ASSERT returns from this helper alone, so the
    // calling test goes on with the failure recorded. The bytes reach the disk when the QFile is
    // destroyed at the end.
    void write(const QString& relativeOrAbsolute, const QByteArray& bytes) {
        const QString path = relativeOrAbsolute.startsWith(QLatin1Char('/'))
                                 ? relativeOrAbsolute
                                 : project + QLatin1Char('/') + relativeOrAbsolute;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A file that cannot be opened gives "<missing>", so that it is not mistaken for an empty one:
    // the test that writes 0 bytes to a.txt relies on the difference.
    QByteArray read(const QString& relative) {
        QFile file(project + QLatin1Char('/') + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Takes the path of a model's call: a tool name and JSON arguments. The temporary from tools()
    // lives until the end of the full expression, so it outlasts the wait for the result.
    ZorvanToolResult run(const QString& name, const json& arguments) {
        return TestSupport::await(tools().execute(name, arguments));
    }
    // Builds a new object at each call, so nothing set on one carries over to the next; a test
    // that needs a redactor keeps its own instance.
    ZorvanTools tools() const { return ZorvanTools(project); }

    // Owns the whole tree: its destructor deletes the project and the sibling with it, which needs
    // folders that can still be written to.
    QTemporaryDir scratch;
    QString project;
    QString outside;
};

} // namespace

// The checks by index further down (3 for edit_file, 4 for list_directory) hold only while the
// order of names stays the same. The size is asserted first so that those indexes exist.
TEST(ZorvanToolsDefinitions, FiveToolsInOrder) {
    const json definitions = ZorvanTools::definitions();
    ASSERT_EQ(definitions.size(), 5u);
    std::vector<std::string> names;
    for (const json& definition : definitions) {
        EXPECT_EQ(definition.size(), 2u);
        EXPECT_EQ(definition["type"], "function");
        EXPECT_EQ(definition["function"]["parameters"]["type"], "object");
        // Parameters are declared as strings throughout, which matches the dispatch test below,
        // where a value of another type counts as absent.
        for (const auto& [name, parameter] : definition["function"]["parameters"]["properties"].items())
            EXPECT_EQ(parameter["type"], "string") << name;
        names.push_back(definition["function"]["name"]);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"bash", "read_file", "write_file", "edit_file", "list_directory"}));
    EXPECT_EQ(definitions[3]["function"]["parameters"]["required"],
              json::array({"path", "old_string", "new_string"}));
    // An empty list, not a missing one: list_directory can be called without a path and then lists
    // the project folder.
    EXPECT_EQ(definitions[4]["function"]["parameters"]["required"], json::array());
    const std::string editDescription = definitions[3]["function"]["description"];
    // The same text measured twice, in UTF-8 bytes and in UTF-16 units. The difference of 2 comes
    // from text beyond ASCII: one three-byte character, for instance, counts 3 here and 1 on the
    // next line. Rewording the description means updating both numbers.
    EXPECT_EQ(editDescription.size(), 171u);
    EXPECT_EQ(QString::fromStdString(editDescription).size(), 169);
}

// Separates two refusals: a path that leaves the project as text, and a path that stays inside as
// text but meets a symbolic link on disk.
TEST_F(ToolsTest, ConfinementByTable) {
    // Links inside the project: out of it, and staying inside.
    ASSERT_TRUE(QFile::link(outside, project + QStringLiteral("/escape")));
    ASSERT_TRUE(
        QFile::link(outside + QStringLiteral("/secret.txt"), project + QStringLiteral("/secret-link")));
    ASSERT_TRUE(QFile::link(project + QStringLiteral("/a.txt"), project + QStringLiteral("/sub/inner-link")));
    // A relative target is resolved from the folder that holds the link, so this one leads to the
    // project's own sub.
    ASSERT_TRUE(QFile::link(QStringLiteral("sub"), project + QStringLiteral("/sub-link")));
    // A sibling whose name starts with the project folder's.
    QDir().mkpath(project + QStringLiteral("c"));
    // The path is ".../projc/x", which begins with the characters of ".../proj". A comparison of
    // prefixes without the separator would take it for a file of the project.
    write(project + QStringLiteral("c/x"), "x");

    // Links are not followed, wherever they lead: a command could turn a
    // folder into one between a check and the use.
    enum Outcome { reads, outsideProject, throughLink };
    // The path is passed on as written, since the error text must repeat it in that form and not
    // cleaned or made absolute.
    struct Case {
        QString path;
        Outcome outcome;
    };
    // Each case marked as read must arrive at a.txt, because "alpha" is the one content expected.
    // Dots are worked out on the text: "sub/../../outside/secret.txt" becomes
    // "../outside/secret.txt" and so leaves the project, while "sub/../a.txt" becomes "a.txt".
    const std::vector<Case> cases{
        {QStringLiteral("a.txt"), reads},
        {QStringLiteral("sub/../a.txt"), reads},
        {QStringLiteral("./sub//../a.txt"), reads},
        {project + QStringLiteral("/a.txt"), reads},
        {QStringLiteral("../outside/secret.txt"), outsideProject},
        {QStringLiteral("sub/../../outside/secret.txt"), outsideProject},
        {outside + QStringLiteral("/secret.txt"), outsideProject},
        {project + QStringLiteral("c/x"), outsideProject},
        {QStringLiteral("/etc/passwd"), outsideProject},
        {QStringLiteral("escape/secret.txt"), throughLink},
        {QStringLiteral("secret-link"), throughLink},
        {QStringLiteral("escape/new-file.txt"), throughLink},
        {QStringLiteral("sub/inner-link"), throughLink},
        {QStringLiteral("sub-link/../a.txt"), reads}, // cleaned as text first: no link is taken
    };
    const QString linkReason =
        QStringLiteral(": it is or passes through a symbolic link, which the file tools "
                       "do not follow: give the path the link points to, or use `bash`.");
    for (const Case& c : cases) {
        const ZorvanToolResult result = tools().readFile(c.path);
        const ZorvanToolResult expected =
            c.outcome == reads ? ZorvanToolResult{QStringLiteral("alpha\n"), false}
            : c.outcome == outsideProject
                ? ZorvanToolResult{ZorvanTools::confinementText(), true}
                : ZorvanToolResult{QStringLiteral("Could not read ") + c.path + linkReason, true};
        EXPECT_EQ(result, expected) << c.path.toStdString();
        // Confinement alone does not refuse a link: resolveConfined still gives a value for
        // "secret-link", and the refusal comes from the read. Only paths that leave the project as
        // text give no value.
        EXPECT_EQ(tools().resolveConfined(c.path).has_value(), c.outcome != outsideProject)
            << c.path.toStdString();
    }

    // No file tool goes through a link: nothing is written, made or listed
    // there, and a link in the project is left as it is.
    const std::vector<std::pair<QString, ZorvanToolResult>> refusals{
        {QStringLiteral("write escape/planted.txt"),
         tools().writeFile(QStringLiteral("escape/planted.txt"), QStringLiteral("x"))},
        {QStringLiteral("write escape/new/deeper.txt"),
         tools().writeFile(QStringLiteral("escape/new/deeper.txt"), QStringLiteral("x"))},
        {QStringLiteral("write secret-link"),
         tools().writeFile(QStringLiteral("secret-link"), QStringLiteral("x"))},
        {QStringLiteral("edit secret-link"),
         tools().editFile(QStringLiteral("secret-link"), QStringLiteral("secret"), QStringLiteral("x"))},
        {QStringLiteral("list escape"), tools().listDirectory(QStringLiteral("escape"))},
        {QStringLiteral("write sub/inner-link"),
         tools().writeFile(QStringLiteral("sub/inner-link"), QStringLiteral("x"))},
    };
    for (const auto& [call, result] : refusals) {
        // Only the end of the text is compared, because its beginning differs with the verb and
        // the path of each call.
        EXPECT_TRUE(result.isError) << call.toStdString();
        EXPECT_TRUE(result.output.endsWith(linkReason))
            << call.toStdString() << ": " << result.output.toStdString();
    }
    // Hidden entries are included, so a temporary file or a new folder left behind the link would
    // show up here as well.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("secret.txt")});
    QFile secret(outside + QStringLiteral("/secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), QByteArray("secret\n"));
    // Shows that the link is still a link with its old target: a write that replaced it by a
    // regular file would leave a.txt intact and pass the check of a.txt alone.
    EXPECT_EQ(QFileInfo(project + QStringLiteral("/sub/inner-link")).symLinkTarget(),
              project + QStringLiteral("/a.txt"));
    EXPECT_EQ(read(QStringLiteral("a.txt")), QByteArray("alpha\n"));

    // The project folder itself is inside: a folder, not a file.
    const ZorvanToolResult folder = tools().readFile(project);
    // The folder passes confinement, so the error must be that of a failed read, with a reason
    // after the path, and not the confinement text.
    EXPECT_TRUE(folder.isError);
    EXPECT_TRUE(folder.output.startsWith(QStringLiteral("Could not read ") + project + QStringLiteral(": ")));
}

TEST_F(ToolsTest, ReadFileTruncatesByCharacters) {
    // 50000 characters but 50001 bytes in UTF-8, as the last one takes two. Counting bytes would
    // cut this file, which must come back whole.
    const QString exact = QString(49999, QLatin1Char('a')) + QStringLiteral("\u00e9");
    write(QStringLiteral("exact.txt"), exact.toUtf8());
    write(QStringLiteral("long.txt"), QByteArray(50001, 'b'));
    // Clusters of several code units count once: 50000 faces (four bytes
    // each, within the read's bound) fit exactly.
    QString flags;
    // Each face is two UTF-16 units, so the QString holds 100000 of them. A limit applied to its
    // size() would drop half of the text.
    for (int i = 0; i < 50000; ++i)
        flags += QStringLiteral("\U0001F600");
    write(QStringLiteral("flags.txt"), flags.toUtf8());
    // A lone 0xE9 byte is Latin-1 and not valid UTF-8, so this file must give a read error rather
    // than replaced characters.
    write(QStringLiteral("latin1.txt"), QByteArray("caf\xe9"));

    EXPECT_EQ(tools().readFile(QStringLiteral("exact.txt")), (ZorvanToolResult{exact, false}));
    EXPECT_EQ(tools().readFile(QStringLiteral("long.txt")),
              (ZorvanToolResult{QString(50000, QLatin1Char('b')) + QStringLiteral("\n[truncated]"), false}));
    EXPECT_EQ(tools().readFile(QStringLiteral("flags.txt")), (ZorvanToolResult{flags, false}));
    EXPECT_EQ(tools().readFile(QString()), (ZorvanToolResult{QStringLiteral("Missing path"), true}));
    // Three failures with one form: no such file, bytes that are not UTF-8, and a folder. The
    // reason after the colon is left open.
    for (const char* bad : {"missing.txt", "latin1.txt", "sub"}) {
        const ZorvanToolResult result = tools().readFile(QString::fromLatin1(bad));
        EXPECT_TRUE(result.isError) << bad;
        EXPECT_TRUE(result.output.startsWith(QStringLiteral("Could not read ") + QString::fromLatin1(bad) +
                                             QStringLiteral(": ")))
            << result.output.toStdString();
    }
}

TEST_F(ToolsTest, WriteFileCountsBytesAndCreatesFolders) {
    struct Case {
        QString path;
        QString content;
        QString output;
    };
    const std::vector<Case> cases{
        {QStringLiteral("new/deeper/five.txt"), QStringLiteral("abcde"),
         QStringLiteral("Wrote 5 bytes to new/deeper/five.txt")},
        {QStringLiteral("e.txt"), QStringLiteral("\u00e9"), QStringLiteral("Wrote 2 bytes to e.txt")},
        {QStringLiteral("a.txt"), QString(), QStringLiteral("Wrote 0 bytes to a.txt")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools().writeFile(c.path, c.content), (ZorvanToolResult{c.output, false}));
        EXPECT_EQ(read(c.path), c.content.toUtf8());
    }
    EXPECT_EQ(tools().writeFile(QString(), QStringLiteral("x")),
              (ZorvanToolResult{QStringLiteral("Missing path"), true}));
    // A file where a folder must go.
    const ZorvanToolResult blocked =
        tools().writeFile(QStringLiteral("a.txt/inner.txt"), QStringLiteral("x"));
    // a.txt is a regular file, so no folder of that name can be made for inner.txt. Parents are
    // created when absent, never in place of a file.
    EXPECT_TRUE(blocked.isError);
    EXPECT_TRUE(blocked.output.startsWith(QStringLiteral("Could not write a.txt/inner.txt: ")));
    const ZorvanToolResult onFolder = tools().writeFile(QStringLiteral("sub"), QStringLiteral("x"));
    EXPECT_TRUE(onFolder.output.startsWith(QStringLiteral("Could not write sub: ")));
}

// Goes through write, edit, creation and a failed write in one folder, so that the listings
// between them can prove that nothing else was left there.
TEST_F(ToolsTest, ReplacingAFileKeepsItsModeAndLeavesNoTemporary) {
    const QString script = project + QStringLiteral("/sub/run.sh");
    write(script, "echo one\n");
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0750), 0);
    // A failed stat gives 0, which matches none of the modes expected below. The mask 07777 drops
    // the file type and keeps the permission and special bits.
    const auto modeOf = [](const QString& path) {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0u;
    };

    EXPECT_FALSE(tools().writeFile(QStringLiteral("sub/run.sh"), QStringLiteral("echo two\n")).isError);
    EXPECT_EQ(modeOf(script), 0750u);
    // The mode is checked again after the edit, which replaces the file a second time. The text
    // "echo three" then proves that the edit worked on what the write had stored.
    EXPECT_FALSE(tools()
                     .editFile(QStringLiteral("sub/run.sh"), QStringLiteral("two"), QStringLiteral("three"))
                     .isError);
    EXPECT_EQ(modeOf(script), 0750u);
    EXPECT_EQ(read(QStringLiteral("sub/run.sh")), QByteArray("echo three\n"));

    // A new file gets the process's default mode, as any program's would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_FALSE(tools().writeFile(QStringLiteral("sub/new.txt"), QStringLiteral("x")).isError);
    // umask can be read only by setting it, hence the pair of calls above. With a mask of 022 the
    // expected mode is 0666 & ~022 = 0644.
    EXPECT_EQ(modeOf(project + QStringLiteral("/sub/new.txt")), 0666u & ~mask);
    EXPECT_EQ(QDir(project + QStringLiteral("/sub"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("new.txt"), QStringLiteral("run.sh")}));

    // A write that cannot replace the file leaves it whole, and nothing else.
    ASSERT_EQ(::chmod(QFile::encodeName(project + QStringLiteral("/sub")).constData(), 0500), 0);
    // Gives the folder its write permission back on any way out of the test, since without it the
    // scratch folder could not be deleted with its contents.
    const auto restore =
        qScopeGuard([&] { ::chmod(QFile::encodeName(project + QStringLiteral("/sub")).constData(), 0700); });
    // Permission bits do not stop root, so the check is left out there. The script itself is still
    // writable by its owner; what fails is making or renaming an entry in its folder, so an error
    // here shows that the file is not overwritten in place.
    if (::geteuid() != 0) {
        EXPECT_TRUE(tools().writeFile(QStringLiteral("sub/run.sh"), QStringLiteral("gone")).isError);
        EXPECT_EQ(read(QStringLiteral("sub/run.sh")), QByteArray("echo three\n"));
        EXPECT_EQ(QDir(project + QStringLiteral("/sub"))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                      .size(),
                  2);
    }
}

// The error cases come first and must leave e.txt untouched; the edit that succeeds then starts
// from its original text.
TEST_F(ToolsTest, EditFileNeedsExactlyOneOccurrence) {
    write(QStringLiteral("e.txt"), "one two one\n");
    write(QStringLiteral("overlap.txt"), "aaaa");
    struct Case {
        QString path;
        QString oldString;
        ZorvanToolResult result;
    };
    // The order of the checks is part of what is tested. A path outside the project with an empty
    // old_string reports the empty string, and the same path with a real one reports confinement,
    // so the arguments are checked before the path.
    const std::vector<Case> cases{
        {QString(), QStringLiteral("x"), {QStringLiteral("Missing path"), true}},
        {QStringLiteral("../outside/secret.txt"),
         QString(),
         {QStringLiteral("old_string must not be empty"), true}},
        {QStringLiteral("../outside/secret.txt"),
         QStringLiteral("secret"),
         {ZorvanTools::confinementText(), true}},
        {QStringLiteral("e.txt"),
         QStringLiteral("three"),
         {QStringLiteral("old_string not found in e.txt."), true}},
        {QStringLiteral("e.txt"),
         QStringLiteral("one"),
         {QStringLiteral(
              "old_string occurs 2 times in e.txt; include more surrounding context to make it unique."),
          true}},
        // Occurrences do not overlap: "aaaa" holds "aa" twice, not three times.
        {QStringLiteral("overlap.txt"),
         QStringLiteral("aa"),
         {QStringLiteral("old_string occurs 2 times in overlap.txt; include more surrounding context to make "
                         "it unique."),
          true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tools().editFile(c.path, c.oldString, QStringLiteral("X")), c.result)
            << c.oldString.toStdString();
    EXPECT_EQ(read(QStringLiteral("e.txt")), QByteArray("one two one\n"));

    // An empty new string is a deletion: "one two one" without "two " becomes "one one".
    EXPECT_EQ(tools().editFile(QStringLiteral("e.txt"), QStringLiteral("two "), QString()),
              (ZorvanToolResult{QStringLiteral("Edited e.txt."), false}));
    EXPECT_EQ(read(QStringLiteral("e.txt")), QByteArray("one one\n"));
    EXPECT_TRUE(tools()
                    .editFile(QStringLiteral("nope.txt"), QStringLiteral("a"), QString())
                    .output.startsWith(QStringLiteral("Could not edit nope.txt: ")));
}

TEST_F(ToolsTest, ListDirectorySortsByCodePoints) {
    QDir().mkpath(project + QStringLiteral("/src"));
    write(QStringLiteral("README"), "r");
    write(QStringLiteral(".hidden"), "h");
    write(QStringLiteral("b"), "b");
    // An empty path means the project folder. Capitals sort before small letters (R is 0x52, a is
    // 0x61), folders end in a slash, hidden entries are left out, and no line break follows the
    // last name.
    EXPECT_EQ(tools().listDirectory(QString()),
              (ZorvanToolResult{QStringLiteral("README\na.txt\nb\nsrc/\nsub/"), false}));
    EXPECT_EQ(tools().listDirectory(QStringLiteral(".")), tools().listDirectory(QString()));

    // By code point, not by UTF-16 unit: U+FF21 before U+1F600.
    QDir().mkpath(project + QStringLiteral("/uni"));
    // In UTF-16 this name starts with the unit 0xD83D, which is below 0xFF21, so comparing units
    // would put it first. Its code point is the higher one and must come last.
    write(QStringLiteral("uni/\U0001F600"), "x");
    write(QStringLiteral("uni/\uFF21"), "x");
    EXPECT_EQ(tools().listDirectory(QStringLiteral("uni")).output, QStringLiteral("\uFF21\n\U0001F600"));

    QDir().mkpath(project + QStringLiteral("/only-hidden"));
    // The folder is not empty on disk, but its single entry is hidden, so the listing has nothing
    // to show and says "(empty)".
    write(QStringLiteral("only-hidden/.git"), "x");
    EXPECT_EQ(tools().listDirectory(QStringLiteral("only-hidden")),
              (ZorvanToolResult{QStringLiteral("(empty)"), false}));
    EXPECT_TRUE(tools()
                    .listDirectory(QStringLiteral("a.txt"))
                    .output.startsWith(QStringLiteral("Could not list a.txt: ")));

    // Has to stay at the end of the test, as it removes the project folder. The error then repeats
    // the path as given, here empty, which explains the space before the colon.
    ASSERT_TRUE(QDir(project).removeRecursively());
    const ZorvanToolResult gone = tools().listDirectory(QString());
    EXPECT_TRUE(gone.isError);
    EXPECT_TRUE(gone.output.startsWith(QStringLiteral("Could not list : "))) << gone.output.toStdString();
}

// A wrong type is handled like an absent argument and not as an error of its own, so each tool
// answers with the text it gives when that argument is missing.
TEST_F(ToolsTest, DispatchReadsOnlyStringArguments) {
    struct Case {
        const char* name;
        json arguments;
        ZorvanToolResult result;
    };
    // Names match by exact case. The numeric, null and array paths count as no path: that is an
    // error for read_file and write_file, but for list_directory it means the project folder.
    // Unknown arguments such as "extra" are ignored.
    const std::vector<Case> cases{
        {"Read_File", {{"path", "a.txt"}}, {QStringLiteral("Unknown tool: Read_File"), true}},
        {"read_file", json::object(), {QStringLiteral("Missing path"), true}},
        {"read_file", {{"path", 7}}, {QStringLiteral("Missing path"), true}},
        {"write_file", {{"path", nullptr}, {"content", "x"}}, {QStringLiteral("Missing path"), true}},
        {"edit_file",
         {{"path", "a.txt"}, {"old_string", true}},
         {QStringLiteral("old_string must not be empty"), true}},
        {"read_file", {{"path", "a.txt"}, {"extra", 1}}, {QStringLiteral("alpha\n"), false}},
        {"list_directory", {{"path", json::array()}}, {QStringLiteral("a.txt\nsub/"), false}},
        {"bash", json::object(), {QStringLiteral("Empty command"), true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(QString::fromLatin1(c.name), c.arguments), c.result)
            << c.name << " " << c.arguments.dump();
}

TEST_F(ToolsTest, NulPathsAndAMissingProjectFolderAreRefused) {
    // Seven characters long, but "a.txt" to a system call that stops at the NUL. Passed on
    // unchecked, it would reach a file that exists under another name than the one given.
    const QString nul = QStringLiteral("a.txt") + QChar(u'\0') + QStringLiteral("b");
    const ZorvanToolResult invalid{QStringLiteral("Invalid path: it contains a NUL character."), true};
    EXPECT_EQ(run(QStringLiteral("read_file"), {{"path", nul.toStdString()}}), invalid);
    EXPECT_EQ(run(QStringLiteral("write_file"), {{"path", nul.toStdString()}, {"content", "x"}}), invalid);
    EXPECT_EQ(run(QStringLiteral("edit_file"),
                  {{"path", nul.toStdString()}, {"old_string", "a"}, {"new_string", "b"}}),
              invalid);
    EXPECT_EQ(run(QStringLiteral("list_directory"), {{"path", nul.toStdString()}}), invalid);
    // The write and the edit above would have changed this file if the path had been shortened at
    // the NUL.
    EXPECT_EQ(read(QStringLiteral("a.txt")), QByteArray("alpha\n"));

    // Without a project folder nothing is confined, so nothing is done.
    const ZorvanTools unconfined{QString()};
    const ZorvanToolResult refused{
        QStringLiteral("No working directory: file tools work only inside a project folder."), true};
    // An absolute path to a file that exists and can be read, so the refusal can come only from
    // the missing project folder.
    const QString absolute = project + QStringLiteral("/a.txt");
    EXPECT_EQ(unconfined.readFile(absolute), refused);
    EXPECT_EQ(unconfined.writeFile(project + QStringLiteral("/new.txt"), QStringLiteral("x")), refused);
    EXPECT_EQ(unconfined.editFile(absolute, QStringLiteral("alpha"), QStringLiteral("beta")), refused);
    EXPECT_EQ(unconfined.listDirectory(project), refused);
    EXPECT_FALSE(QFile::exists(project + QStringLiteral("/new.txt")));
}

TEST_F(ToolsTest, OnlyRegularFilesAreReadWrittenOrEdited) {
    // Opening a pipe in the ordinary way waits until its other end is opened, and nothing here
    // does that. A tool that opened the file before looking at its type could hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(project + QStringLiteral("/pipe")).constData(), 0600), 0);
    EXPECT_EQ(run(QStringLiteral("read_file"), {{"path", "pipe"}}),
              (ZorvanToolResult{QStringLiteral("Could not read pipe: not a regular file"), true}));
    EXPECT_EQ(run(QStringLiteral("edit_file"), {{"path", "pipe"}, {"old_string", "a"}, {"new_string", "b"}}),
              (ZorvanToolResult{QStringLiteral("Could not edit pipe: not a regular file"), true}));
    EXPECT_EQ(run(QStringLiteral("write_file"), {{"path", "pipe"}, {"content", "x"}}),
              (ZorvanToolResult{QStringLiteral("Could not write pipe: not a regular file"), true}));
    struct stat status {};
    // lstat looks at the entry itself. The write in particular must not have put a regular file in
    // place of the pipe.
    ASSERT_EQ(::lstat(QFile::encodeName(project + QStringLiteral("/pipe")).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)); // left as it was
    // 21 is the length of "Could not list pipe: "; the reason after it is not compared.
    EXPECT_EQ(run(QStringLiteral("list_directory"), {{"path", "pipe"}}).output.left(21),
              QStringLiteral("Could not list pipe: "));
}

TEST_F(ToolsTest, LongFilesAreReadInPartAndKeysAreRedacted) {
    // Its first ten characters are what fits before the read's bound in the file built below.
    const QString key = QStringLiteral("sk-test-0123456789abcdef");
    ZorvanTools redacting(project);
    // The second entry is too short to be treated as a key, so the word must still come through in
    // keys.txt further down.
    redacting.setRedactor(KeyRedactor({key, QStringLiteral("short")}));

    // A key cut in two by the read's bound leaves no piece of itself.
    QByteArray bytes(ZorvanTools::readByteLimit - 10, 'x');
    // The filler stops 10 bytes before the bound, so the read takes in ten characters of the key
    // and misses the rest. A search for the whole key would not find that piece.
    bytes += key.toUtf8() + QByteArray(100, 'y');
    write(QStringLiteral("long.txt"), bytes);
    const ZorvanToolResult result = redacting.readFile(QStringLiteral("long.txt"));
    EXPECT_FALSE(result.isError);
    EXPECT_FALSE(result.output.contains(QStringLiteral("sk-test-01")));
    // The total is the size on disk, 262134 + 24 + 100 = 262258 bytes, and not the size of the
    // part that was read.
    EXPECT_TRUE(result.output.endsWith(QStringLiteral("\n[truncated: the file has ") +
                                       QString::number(bytes.size()) +
                                       QStringLiteral(" bytes; only the first 262144 were read]")));

    // A character cut by the bound is left out, not an encoding error.
    QByteArray accents(ZorvanTools::readByteLimit - 1, 'a');
    // With limit - 1 letters before it, the first two-byte character has one byte inside the bound
    // and one beyond it.
    accents += "\xc3\xa9\xc3\xa9";
    write(QStringLiteral("accents.txt"), accents);
    EXPECT_FALSE(redacting.readFile(QStringLiteral("accents.txt")).isError);

    write(QStringLiteral("keys.txt"), "key=" + key.toUtf8() + " short\n");
    EXPECT_EQ(redacting.readFile(QStringLiteral("keys.txt")).output,
              QStringLiteral("key=[redacted] short\n"));
    // Here the key is in a file's name, so redaction has to cover listings as well as contents.
    write(key + QStringLiteral(".txt"), "x");
    EXPECT_TRUE(
        redacting.listDirectory(QStringLiteral(".")).output.contains(QStringLiteral("[redacted].txt")));
}

// One key is the beginning of the other, so the longer match must win: replacing the shorter one
// first would leave "[redacted]-longer".
TEST(KeyRedactor, StreamsHoldBackWhatMayStartAKey) {
    const KeyRedactor redactor({QStringLiteral("sk-abcdefgh1234"), QStringLiteral("sk-abcdefgh1234-longer")});
    EXPECT_EQ(redactor.redact(QStringLiteral("a sk-abcdefgh1234-longer b sk-abcdefgh1234")),
              QStringLiteral("a [redacted] b [redacted]"));
    // For text known to be cut off, a long enough start of a key at the end is replaced too. Seven
    // characters are enough, while the three of "sk-" are too common to count and stay.
    EXPECT_EQ(redactor.redactCut(QStringLiteral("tail sk-abcd")), QStringLiteral("tail [redacted]"));
    EXPECT_EQ(redactor.redactCut(QStringLiteral("tail sk-")), QStringLiteral("tail sk-"));

    // Fed one byte at a time, the keys never come through.
    const QByteArray text = "x sk-abcdefgh1234 y sk-abcdefgh1234-longer z sk-abcdefgh123";
    // When the shorter key is complete, the stream cannot yet tell whether "-longer" follows. It
    // has to wait for the next bytes, here a space, before it settles which key it saw.
    KeyRedactor::Stream stream(redactor);
    QByteArray out;
    for (char c : text)
        out += stream.feed(QByteArray(1, c));
    // Must follow the last feed, since it releases what is still held back. The text ends with 14
    // of the shorter key's 15 characters, which is no key, so they come out unchanged.
    out += stream.finish();
    EXPECT_EQ(out, QByteArray("x [redacted] y [redacted] z sk-abcdefgh123"));
    // A redactor whose keys are all too short has nothing to look for and reports itself as empty.
    EXPECT_TRUE(KeyRedactor({QStringLiteral("short")}).isEmpty());
}
