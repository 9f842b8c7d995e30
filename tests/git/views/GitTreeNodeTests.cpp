/*
 * Checks from a table how GitTreeNode::build turns a flat list of paths into a forest of folders
 * and files. Each case gives its paths and the expected forest as one string; describe writes the
 * built forest in the same form, so ids, names, entries, nesting and order are compared together.
 */
#include "git/views/GitTreeNode.h"

#include <gtest/gtest.h>

namespace {

// Neither side of the change is set, so the cases rest on the path alone.
GitFileEntry entry(const QString& path) {
    return GitFileEntry{path, std::nullopt, std::nullopt};
}

// A compact form of a forest: "id(name)[entry]{children}".
QString describe(const QList<GitTreeNode>& nodes) {
    QStringList parts;
    for (const GitTreeNode& node : nodes) {
        QString text = node.id;
        // Top-level nodes have the same name and id, such as "src/app", so the name appears only
        // for nested nodes, where it is relative to the parent.
        if (node.name != node.id)
            text += QStringLiteral("(") + node.name + QStringLiteral(")");
        if (node.entry)
            text += QStringLiteral("[") + node.entry->path + QStringLiteral("]");
        if (node.children) {
            // A node without children has no list at all, so an empty list is an error at any
            // depth.
            EXPECT_FALSE(node.children->isEmpty());
            text += QStringLiteral("{") + describe(*node.children) + QStringLiteral("}");
        }
        parts << text;
    }
    return parts.join(QLatin1Char(' '));
}

struct TreeCase {
    const char* name;
    QStringList paths;
    const char* expected;
};

class GitTreeNodeBuild : public testing::TestWithParam<TreeCase> {};

TEST_P(GitTreeNodeBuild, BuildsTheForest) {
    QList<GitFileEntry> entries;
    for (const QString& path : GetParam().paths)
        entries << entry(path);
    EXPECT_EQ(describe(GitTreeNode::build(entries)).toStdString(), GetParam().expected);
}

// Folders with a single child folder are joined: in "joinedInside" a has two children and stands
// alone, while b holds only c and becomes "b/c". Empty pieces drop out of ids, but the entry keeps
// its raw path, so "a//b/" has the id "a/b". Order decides clashes: a file keeps its entry when a
// folder of that name follows, but adds none to a folder already there. The first spelling of an
// equivalent name wins.
INSTANTIATE_TEST_SUITE_P(
    Paths, GitTreeNodeBuild,
    testing::Values(
        TreeCase{"empty", {}, ""}, TreeCase{"oneFile", {"README.md"}, "README.md[README.md]"},
        TreeCase{"chainBeforeFile", {"src/app/main.c"}, "src/app{src/app/main.c(main.c)[src/app/main.c]}"},
        TreeCase{"twoFolders",
                 {"a/b/x.c", "a/c/y.c"},
                 "a{a/b(b){a/b/x.c(x.c)[a/b/x.c]} a/c(c){a/c/y.c(y.c)[a/c/y.c]}}"},
        TreeCase{"joinedInside", {"a/b/c/x", "a/d"}, "a{a/b/c(b/c){a/b/c/x(x)[a/b/c/x]} a/d(d)[a/d]}"},
        TreeCase{"insertionOrder", {"b/z", "a/y", "b/x"}, "b{b/z(z)[b/z] b/x(x)[b/x]} a{a/y(y)[a/y]}"},
        TreeCase{"duplicateKeepsFirst", {"x", "x"}, "x[x]"},
        TreeCase{"fileThenFolder", {"a", "a/x"}, "a[a]{a/x(x)[a/x]}"},
        TreeCase{"folderThenFile", {"a/x", "a"}, "a{a/x(x)[a/x]}"},
        TreeCase{"emptyAndSlashes", {"", "///"}, ""},
        TreeCase{"oddSlashes", {"a//b/", "/c"}, "a{a/b(b)[a//b/]} c[/c]"},
        TreeCase{"untrackedFolder", {"new/"}, "new[new/]"},
        TreeCase{"caseSensitive", {"Src/a", "src/b"}, "Src{Src/a(a)[Src/a]} src{src/b(b)[src/b]}"},
        TreeCase{"canonicalEquivalence",
                 {"caf\u00e9/a", "cafe\u0301/b"},
                 "caf\u00e9{caf\u00e9/a(a)[caf\u00e9/a] caf\u00e9/b(b)[cafe\u0301/b]}"}),
    [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

} // namespace
