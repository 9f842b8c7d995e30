/*
 * Compares the index reader with libgit2 on repositories that the git command itself has written.
 * One test puts a repository into each index form, reads the file both ways and reduces every
 * entry to a tuple, so that one comparison covers order, count and content. The other starts from
 * the bytes of a good index, damages or extends them in memory, and checks which results parse.
 * The checksum matters throughout: an altered copy keeps its old sum where the sum should give it
 * away, and gets a new one where something else must decide.
 */
#include "GitTestRepo.h"
#include "git/GitHandles.h"
#include "git/GitIndexFile.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <functional>

namespace {

std::string indexPath(const GitTestRepo& repo) {
    return QFile::encodeName(repo.path()).toStdString() + "/.git/index";
}

// The whole file, trailing checksum included. A failed open is reported with EXPECT_TRUE because
// ASSERT_TRUE cannot be used in a function that returns a value.
QByteArray indexBytes(const GitTestRepo& repo) {
    QFile file(repo.path() + QStringLiteral("/.git/index"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// One entry as far as a read relies on it.
using Fields = std::tuple<std::string, int, uint32_t, std::string, uint32_t, int32_t, uint32_t, int32_t,
                          uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, bool, uint16_t>;

// Both readers hand out git_index_entry, so one conversion serves both sides. The path and the id
// are copied into strings, which lets the tuples outlive the index they came from. The flags are
// masked: the name length kept in the low bits of flags and the in-memory bits of flags_extended
// would otherwise take part in the comparison.
Fields fields(const git_index_entry& e) {
    char id[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(id, sizeof id, &e.id);
    return {e.path,
            GIT_INDEX_ENTRY_STAGE(&e),
            e.mode,
            id,
            e.file_size,
            e.mtime.seconds,
            e.mtime.nanoseconds,
            e.ctime.seconds,
            e.ctime.nanoseconds,
            e.ino,
            e.dev,
            e.uid,
            e.gid,
            (e.flags & GIT_INDEX_ENTRY_VALID) != 0,
            uint16_t(e.flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS)};
}

// The entries of `repo`'s index as libgit2 reads them.
std::vector<Fields> libgit2Entries(const GitTestRepo& repo) {
    git_libgit2_init();
    git_index* raw = nullptr;
    EXPECT_EQ(git_index_open(&raw, indexPath(repo).c_str()), 0);
    const GitHandles::Index index(raw);
    std::vector<Fields> out;
    for (size_t i = 0, count = git_index_entrycount(index.get()); i < count; ++i)
        out.push_back(fields(*git_index_get_byindex(index.get(), i)));
    git_libgit2_shutdown();
    return out;
}

// `bytes` with one more extension before the checksum, and the checksum made again.
std::string withExtension(QByteArray bytes, const char* signature) {
    // An index ends in a 20-byte SHA-1 of all that precedes it, so the old sum must go before
    // anything is appended.
    bytes.chop(20);
    // Four bytes of signature, a big-endian length of 3, then the three bytes abc: 11 bytes in
    // all. The size 7 is passed because the literal starts with a NUL, where a plain C string
    // would end.
    bytes += QByteArray(signature, 4) + QByteArray("\0\0\0\3abc", 7);
    bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    return bytes.toStdString();
}

} // namespace

// Every form of index git writes is read entry for entry as libgit2 reads it.
TEST(GitIndexFile, ReadsEveryFormAsLibgit2Does) {
    struct Case {
        const char* name;
        std::function<void(const GitTestRepo&)> change;
    };
    const std::vector<Case> cases{
        {"version 2", [](const GitTestRepo&) {}},
        {"version 3: intent to add, skip-worktree, assume-unchanged",
         [](const GitTestRepo& repo) {
             repo.write("planned.txt", "later\n");
             // Intent-to-add and skip-worktree live in the extended flags, which need version 3.
             // Assume-unchanged is a bit of the ordinary flags.
             repo.git({"add", "-N", "planned.txt"});
             repo.git({"update-index", "--skip-worktree", "a/b.txt"});
             repo.git({"update-index", "--assume-unchanged", "same.txt"});
         }},
        {"version 4: paths compressed against the one before",
         [](const GitTestRepo& repo) {
             repo.git({"update-index", "--index-version", "4"});
         }},
        {"the stages of a conflict",
         [](const GitTestRepo& repo) { mergeWithConflict(repo, "same.txt", "ours\n", "theirs\n"); }},
        {"an optional extension skipped (the untracked cache)",
         [](const GitTestRepo& repo) {
             repo.git({"update-index", "--untracked-cache"});
             // The status run gives git the occasion to fill the cache that the line before only
             // switched on.
             repo.git({"status", "--porcelain"});
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        GitTestRepo repo;
        commitMixedTree(repo);
        change(repo);
        const auto file = GitIndexFile::read(indexPath(repo));
        // A failed read ends the whole test here, since the lines below dereference the result.
        ASSERT_TRUE(file);
        std::vector<Fields> ours;
        for (size_t i = 0; i < file->size(); ++i)
            ours.push_back(fields(file->entry(i)));
        EXPECT_EQ(ours, libgit2Entries(repo));
        EXPECT_FALSE(file->cacheTree().empty()) << "the cached trees are kept";
        // "a/" is a prefix of "a/b.txt" and sorts before it, so both searches must land on the
        // same entry: the first one inside the folder.
        EXPECT_EQ(file->lowerBound("a/"), file->lowerBound("a/b.txt"));
    }
}

// What the reader cannot be sure of gives no answer, and the caller reads the
// index through libgit2.
TEST(GitIndexFile, RefusesWhatItDoesNotUnderstand) {
    GitTestRepo repo;
    commitMixedTree(repo);
    const QByteArray bytes = indexBytes(repo);
    // The untouched bytes must parse first; otherwise the refusals below could have a cause other
    // than the change each row makes.
    ASSERT_TRUE(GitIndexFile::parse(bytes.toStdString(), {}));

    QByteArray wrongSum = bytes;
    wrongSum[wrongSum.size() - 1] = char(wrongSum.back() ^ 1);
    QByteArray changedEntry = bytes;
    // The header takes 12 bytes and the entry's stat fields 40, so this flips one bit of byte 52.
    // The structure stays valid and only the checksum can tell.
    changedEntry[12 + 40] = char(changedEntry[12 + 40] ^ 1); // the first entry's object id
    const std::pair<const char*, std::string> refused[] = {
        {"a wrong checksum", wrongSum.toStdString()},
        {"an entry changed under its checksum", changedEntry.toStdString()},
        {"cut short", bytes.left(bytes.size() / 2).toStdString()},
        {"empty", std::string()},
        {"a required extension (a split index)", withExtension(bytes, "link")},
    };
    for (const auto& [name, content] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(GitIndexFile::parse(content, {}));
    }
    // Git treats an extension as optional if its signature starts with a capital letter. This
    // content differs from the refused "link" one only in signature and sum, so that refusal is
    // not due to the way the extension was added.
    EXPECT_TRUE(GitIndexFile::parse(withExtension(bytes, "ZZZZ"), {})) << "an optional one is skipped";
    EXPECT_FALSE(GitIndexFile::read(indexPath(repo) + ".missing"));

    // Checked later, the entries are read and the sum tells.
    for (const auto& [content, matches] :
         {std::pair{bytes, true}, {wrongSum, false}, {changedEntry, false}}) {
        // With the check put off, parsing accepts even the two damaged copies, as their layout is
        // intact; checksumMatches then has to tell them from the good one.
        const auto file = GitIndexFile::parse(content.toStdString(), {}, GitIndexFile::Checksum::later);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->checksumMatches(), matches);
        EXPECT_EQ(file->bytes(), size_t(content.size()));
    }
}
