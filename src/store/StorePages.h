#pragma once

// A damaged store's pages read raw, for the repair, which keeps what SQLite's
// own reading cannot reach: each page as the last commit of the -wal beside
// the store left it, else as the store file holds it, read through SQLite's
// own descriptor of the file (no other may be opened and closed while SQLite
// holds its locks). A page the disk will not give, or past the file's end,
// is missing. A table's b-tree is walked from its root cell by cell in the
// tree's order, stepping over pages that are missing or not what the tree
// says, each page once (a damaged pointer cannot loop); a cell's record is
// decoded with its overflow pages as SQLite's own recovery decodes it
// (what runs past the record's end, or lies on overflow pages that do not
// read, is NULL or zeroes).
//
//   StorePages pages(source);                 // the repair's connection to the store
//   const StorePages::Tree tree = pages.tableTree(root);
//   for (const StorePages::Cell& cell : tree.cells)
//       if (const auto values = pages.record(cell)) ...

#include <QByteArray>

#include <optional>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_file;

class StorePages {
public:
    // One value of a record as SQLite stores it.
    struct Value {
        int type = 5; // SQLITE_INTEGER, _FLOAT, _TEXT, _BLOB or _NULL (5)
        qint64 integer = 0;
        double real = 0;
        QByteArray bytes; // text and blob
    };
    using Record = std::vector<Value>;
    // A cell of a table's leaf: its key (the rowid) and where it lies.
    struct Cell {
        qint64 key = 0;
        quint32 page = 0;
        int index = 0;
    };
    struct Tree {
        std::vector<Cell> cells; // in the tree's order
        bool whole = true;       // every page of it read, every cell's key with it
    };

    // The pages of the database `db` reads as "main".
    explicit StorePages(sqlite3* db);
    StorePages(const StorePages&) = delete;
    StorePages& operator=(const StorePages&) = delete;

    bool readable() const { return m_file && m_usable > 0; }
    Tree tableTree(quint32 root);
    // The schema's own root (the first page, after the header) is no page of
    // a table b-tree: lost, zeroed, or the disk will not give it.
    bool schemaRootLost();
    // The pages of table b-trees that no page of a table b-tree names as its
    // child, in page order: the roots of the store's tables, where the
    // schema that names them is lost (and, past the first page, the schema's
    // own pages that hung from it). Every page is read once.
    std::vector<quint32> unnamedTableRoots();
    // Whether `number` holds a table b-tree page (leaf or interior), as its
    // type byte says.
    bool isTablePage(quint32 number);
    // The pages the freelist names (trunks and leaves), as far as it reads.
    std::unordered_set<quint32> freePages();
    // The record of a cell; nothing when its header does not decode.
    std::optional<Record> record(const Cell& cell);
    // The table b-tree's cells whose keys stand in order: those of the
    // longest run of ascending keys the tree's order gives (a damaged key
    // stands out of it).
    static std::vector<bool> inOrder(const std::vector<Cell>& cells);

private:
    // Where a leaf cell's record lies: its size, and the part of it on the
    // page (from `at`, `local` bytes; the rest on overflow pages). Not sound
    // where the cell or that part runs past the page.
    struct Extent {
        quint64 size = 0;
        qint64 at = 0;
        qint64 local = 0;
        bool sound = false;
    };
    Extent extent(const unsigned char* page, qint64 cell) const;
    // Whether the record of the leaf cell at `cell` decodes to exactly its size.
    bool recordFits(const unsigned char* page, qint64 cell) const;
    std::optional<QByteArray> page(quint32 number);

    sqlite3_file* m_file = nullptr;
    int m_pageSize = 0;
    int m_usable = 0;
    quint32 m_pageCount = 0;
    std::vector<std::pair<quint32, QByteArray>> m_logged; // pages the -wal holds, sorted
    // Pages read ahead of a walk that goes on in order (the leaves of a
    // table written in order lie side by side): one read for many.
    QByteArray m_ahead;
    quint32 m_aheadFirst = 0;
    quint32 m_aheadCount = 0;
    quint32 m_last = 0; // the page read last
};
