// What the notice says of a -wal the start kept aside: whether it was
// proved another copy's, where it is, and the room its store file takes.

#include "shell/StoreGuard.h"
#include "store/KeptAside.h"

#include <gtest/gtest.h>

// Checks the wording for a log that was kept aside, first when its origin is unproved and then
// when it is known to belong to another copy. One record goes through StoreGuard::keptAside twice,
// with two fields changed in between, so the differences in the text come from those fields.
TEST(StoreGuardTest, AKeptLogIsSaidWithTheRoomItsFileTakes) {
    const QString store = QStringLiteral("/data/zorvan/default.store");
    KeptAside record{KeptAside::Why::foreignLog,
                     store,
                     store + QStringLiteral(".corrupt-20260101T000000Z"),
                     {},
                     302'400'000};
    const QString unproved = StoreGuard::keptAside(record);
    EXPECT_TRUE(unproved.contains(QStringLiteral("default.store.corrupt-20260101T000000Z-wal")))
        << unproved.toStdString();
    // 302'400'000 bytes are 302.4 decimal megabytes and are shown as 303: the size is rounded up,
    // where the nearest whole number would be 302.
    EXPECT_TRUE(unproved.contains(QStringLiteral("(303 MB)"))) << unproved.toStdString();
    EXPECT_TRUE(unproved.contains(QStringLiteral("nothing shows"))) << unproved.toStdString();

    record.other = true;
    // The store file shares its data with this older one, so the text must say that it takes no
    // extra room.
    record.sameAs = store + QStringLiteral(".corrupt-20251231T000000Z");
    const QString other = StoreGuard::keptAside(record);
    EXPECT_TRUE(other.contains(QStringLiteral("another copy of the store"))) << other.toStdString();
    EXPECT_TRUE(other.contains(QStringLiteral("its rows are not this store's"))) << other.toStdString();
    EXPECT_TRUE(other.contains(QStringLiteral("one file with default.store.corrupt-20251231T000000Z")))
        << other.toStdString();
    EXPECT_TRUE(other.contains(QStringLiteral("takes no more room"))) << other.toStdString();
}
