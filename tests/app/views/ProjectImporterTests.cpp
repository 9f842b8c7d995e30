// Adding a project folder from the picker.

#include "StoreFixture.h"
#include "TestSupport.h"
#include "shell/WindowState.h"
#include "shell/views/ProjectImporter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

// Drives ProjectImporter against the fixture's store, which already holds projectA and projectB.
// Two tests hand completed() the picker's outcome directly, wait for it with await, then read the
// store back through projects(); the third opens and cancels the real dialog through the window's
// flag. The callback given to the importer records which folders it reports as picked.
class ProjectImporterTest : public StoreFixture {
protected:
    QList<Project*> projects() {
        // Creation time only breaks ties between equal sidebar_order values, newest first.
        auto list = persistence->mainContext().fetch<Project>(
            {{}, {}, QStringLiteral("sidebar_order, created_at DESC")});
        return QList<Project*>(list.begin(), list.end());
    }
    WindowState window;
    QWidget parent;
};

TEST_F(ProjectImporterTest, APickedFolderIsAddedFirst) {
    QList<QUrl> picked;
    ProjectImporter importer(window, persistence, &parent, [&](const QUrl& url) { picked << url; });
    QUrl folder = QUrl::fromLocalFile(dir.filePath(QStringLiteral("new")));
    TestSupport::await(importer.completed(folder));
    auto list = projects();
    // Two projects from the fixture plus the new one; the size is asserted because at() below
    // needs valid indexes.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0)->path(), folder);
    EXPECT_EQ(list.at(1)->id(), projectA);
    EXPECT_EQ(list.at(2)->id(), projectB);
    EXPECT_EQ(picked, QList<QUrl>{folder});
}

TEST_F(ProjectImporterTest, CancelAndFailedAddChangeNothing) {
    TestSupport::LogCapture log;
    // Shared by both attempts, so zero at the end means that neither the cancel nor the refused
    // folder reached the callback.
    int picked = 0;
    ProjectImporter importer(window, persistence, &parent, [&](const QUrl&) { ++picked; });
    TestSupport::await(importer.completed(std::nullopt));
    // The same folder twice: the store refuses the second project.
    TestSupport::await(importer.completed(QUrl::fromLocalFile(dir.filePath(QStringLiteral("a")))));
    EXPECT_EQ(projects().size(), 2);
    EXPECT_EQ(picked, 0);
    bool logged = false;
    for (const auto& record : log.records())
        logged = logged || (record.category == QLatin1String("ProjectImporter") &&
                            record.text.contains(QLatin1String("add failed: ")));
    EXPECT_TRUE(logged);
    // The window says why.
    EXPECT_EQ(importer.failure(), QStringLiteral("This folder is already a project."));
    ASSERT_NE(importer.failureAlert(), nullptr);
    EXPECT_EQ(importer.failureAlert()->text(), QStringLiteral("This folder is already a project."));
    EXPECT_EQ(importer.failureAlert()->parentWidget(), &parent);
}

TEST_F(ProjectImporterTest, ThePickerFollowsTheWindowFlag) {
    ProjectImporter importer(window, persistence, &parent);
    window.setShowingProjectPicker(true);
    // No wait here: the dialog has to exist as soon as the flag is set.
    ASSERT_TRUE(importer.dialog());
    EXPECT_EQ(importer.dialog()->fileMode(), QFileDialog::Directory);
    importer.dialog()->reject(); // cancelled: the flag goes back
    EXPECT_FALSE(window.showingProjectPicker());
}

} // namespace
