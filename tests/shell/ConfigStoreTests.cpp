// The configuration store: keys, stored forms and defaults, read back by a
// fresh store as after a restart; keybinding overrides.

#include "SettingsFixture.h"
#include "shell/ConfigStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {

using M = Keybinding::Modifier;

// Derives from the fixture only to give these tests a suite name of their own.
class ConfigStoreTest : public SettingsFixture {};

} // namespace

// The getters all run before the final key check, so a getter that saved its default while reading
// would leave a key behind and fail the test.
TEST_F(ConfigStoreTest, FreshStoreReadsDefaultsAndWritesNothing) {
    ConfigStore store;
    EXPECT_EQ(store.lastSelection(), std::nullopt);
    EXPECT_EQ(store.lastOpenConversationID(), std::nullopt);
    EXPECT_EQ(store.commandPaletteRecentItemIDs(), std::nullopt);
    EXPECT_EQ(store.customKeybindings(), std::nullopt);
    EXPECT_TRUE(store.useTranslucentWindow());
    EXPECT_EQ(store.translucentWindowBackground(), SettingsAppearanceWindowTranslucentBackground::ultraThin);
    EXPECT_FALSE(store.disableTranslucencyInLowPowerMode());
    EXPECT_EQ(store.sidebarActiveStyle(), SettingsAppearanceSidebarActiveStyle::angularShimmer);
    // Passing the store makes binding() look for an override first. None is stored, so each action
    // must fall back to its default.
    for (KeybindingAction action : KeybindingActions::all)
        EXPECT_EQ(KeybindingActions::binding(action, &store), KeybindingActions::defaultKeybinding(action));
    EXPECT_TRUE(AppSettings().allKeys().isEmpty());
}

// Covers both directions of the stored form: values written by one store are read by another, and
// the raw settings are then compared with the exact text expected. Changing a key or a format
// breaks files that users already have, even if a round trip still works.
TEST_F(ConfigStoreTest, ValuesSurviveARestartUnderTheirKeys) {
    const WindowSelectionSnapshot selection{
        ContentViewType::project({QStringLiteral("Project"), 3}),
        DetailViewType::conversation({QStringLiteral("Conversation"), 9})};
    const PersistentIdentifier conversation{QStringLiteral("Conversation"), 42};
    {
        // The inner scope destroys the first store before the second is built, so the values
        // checked below have to come from the settings and not from the first object's members.
        ConfigStore store;
        store.setLastSelection(selection);
        store.setLastOpenConversationID(conversation);
        // An empty list must be told apart from no list: it is stored as the JSON text [] and
        // reads back as an empty QStringList, whereas an absent key reads as nullopt.
        store.setCommandPaletteRecentItemIDs(QStringList{});
        store.setUseTranslucentWindow(false);
        store.setTranslucentWindowBackground(SettingsAppearanceWindowTranslucentBackground::thick);
        store.setDisableTranslucencyInLowPowerMode(true);
        store.setSidebarActiveStyle(SettingsAppearanceSidebarActiveStyle::linearSweep);
    }
    ConfigStore restarted;
    EXPECT_EQ(restarted.lastSelection(), selection);
    EXPECT_EQ(restarted.lastOpenConversationID(), conversation);
    EXPECT_EQ(restarted.commandPaletteRecentItemIDs(), QStringList{}) << "an empty list is not absent";
    EXPECT_FALSE(restarted.useTranslucentWindow());
    EXPECT_EQ(restarted.translucentWindowBackground(), SettingsAppearanceWindowTranslucentBackground::thick);
    EXPECT_TRUE(restarted.disableTranslucencyInLowPowerMode());
    EXPECT_EQ(restarted.sidebarActiveStyle(), SettingsAppearanceSidebarActiveStyle::linearSweep);

    // Stored forms: JSON data, Booleans, raw-value strings.
    EXPECT_EQ(stored("lastOpenConversationID").toByteArray(),
              QByteArray(R"({"entity":"Conversation","id":42})"));
    EXPECT_EQ(stored("commandPaletteRecentItemIDs").toByteArray(), QByteArray("[]"));
    // Comparing through toString() works whether the settings hand back a real Boolean or the text
    // read from the file, since both give "false".
    EXPECT_EQ(stored("settingsAppearanceUseTranslucentWindow").toString(), QStringLiteral("false"));
    EXPECT_EQ(stored("settingsAppearanceTranslucentWindowBackground").toString(), QStringLiteral("thick"));
    EXPECT_EQ(stored("settingsAppearanceSidebarActiveStyle").toString(), QStringLiteral("linearSweep"));

    // Writing an absent value removes the key.
    restarted.setLastSelection(std::nullopt);
    // Passing nullopt deletes the key, unlike the empty list above, which keeps it with [] as its
    // value.
    restarted.setCommandPaletteRecentItemIDs(std::nullopt);
    EXPECT_FALSE(hasKey("lastSelection"));
    EXPECT_FALSE(hasKey("commandPaletteRecentItemIDs"));
    EXPECT_EQ(ConfigStore().lastSelection(), std::nullopt);
}

// Writes the file by hand instead of through a store, so a matching change to both the reading and
// the writing code cannot hide a break with files already on disk.
TEST_F(ConfigStoreTest, ReadsTheFileAnEarlierRunLeft) {
    // QFile::open does not create missing parent directories, so the folder has to exist first.
    QDir().mkpath(QFileInfo(AppSettings::filePath()).path());
    QFile file(AppSettings::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // This is the INI form QSettings uses: byte arrays are wrapped in @ByteArray(...), and values
    // with special characters are quoted with their inner quotes escaped. Booleans and raw-value
    // strings stand as plain text.
    file.write(R"ini([General]
settingsAppearanceUseTranslucentWindow=false
settingsAppearanceDisableTranslucencyInLowPowerMode=true
settingsAppearanceSidebarActiveStyle=pulseBorder
lastOpenConversationID="@ByteArray({\"entity\":\"Conversation\",\"id\":42})"
customKeybindings="@ByteArray({\"goBack\":{\"key\":\"h\",\"modifiers\":[\"command\",\"option\"]}})"
commandPaletteRecentItemIDs=@ByteArray([])
)ini");
    // Closing flushes the buffered text to disk. It has to happen before the store is built, or
    // the store could read an empty file.
    file.close();
    ConfigStore store;
    EXPECT_FALSE(store.useTranslucentWindow());
    EXPECT_TRUE(store.disableTranslucencyInLowPowerMode());
    EXPECT_EQ(store.sidebarActiveStyle(), SettingsAppearanceSidebarActiveStyle::pulseBorder);
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument,
    // because the preprocessor does not treat braces as grouping.
    EXPECT_EQ(store.lastOpenConversationID(), (PersistentIdentifier{QStringLiteral("Conversation"), 42}));
    EXPECT_EQ(store.keybinding(KeybindingAction::goBack),
              Keybinding(QStringLiteral("h"), M::command | M::option));
    EXPECT_EQ(store.commandPaletteRecentItemIDs(), QStringList{});
}

// Each setting gets a value that is wrong in its own way, and each must fall back separately
// without an error reaching the caller.
TEST_F(ConfigStoreTest, UnusableStoredValuesReadAsDefaults) {
    storeRaw("settingsAppearanceTranslucentWindowBackground", QStringLiteral("frosted"));
    // Raw values are case-sensitive: the stored form is "angularShimmer", so the capital A makes
    // this one unknown.
    storeRaw("settingsAppearanceSidebarActiveStyle", QStringLiteral("AngularShimmer"));
    storeRaw("settingsAppearanceUseTranslucentWindow", QStringLiteral("definitely"));
    // A number is not accepted as a Boolean. If 1 were converted, the getter would return true
    // instead of the default false.
    storeRaw("settingsAppearanceDisableTranslucencyInLowPowerMode", 1);
    storeRaw("lastSelection", QByteArray(R"({"content":{}})"));
    storeRaw("lastOpenConversationID",
             QStringLiteral(R"({"entity":"Conversation","id":42})")); // text, not data
    // Valid JSON, but the elements are numbers. The whole list is then rejected and reads as
    // nullopt, not as an empty list.
    storeRaw("commandPaletteRecentItemIDs", QByteArray("[1,2]"));
    ConfigStore store;
    EXPECT_EQ(store.translucentWindowBackground(), SettingsAppearanceWindowTranslucentBackground::ultraThin);
    EXPECT_EQ(store.sidebarActiveStyle(), SettingsAppearanceSidebarActiveStyle::angularShimmer);
    EXPECT_TRUE(store.useTranslucentWindow());
    EXPECT_FALSE(store.disableTranslucencyInLowPowerMode());
    EXPECT_EQ(store.lastSelection(), std::nullopt);
    EXPECT_EQ(store.lastOpenConversationID(), std::nullopt);
    EXPECT_EQ(store.commandPaletteRecentItemIDs(), std::nullopt);
    // The unusable value stays until the setting is next written.
    EXPECT_TRUE(hasKey("lastSelection"));
}

TEST_F(ConfigStoreTest, OnlyOverridesThatDifferFromTheDefaultAreStored) {
    ConfigStore store;
    // Setting an action to its own default counts as having no override, so the key is not even
    // created.
    store.setKeybinding(KeybindingActions::defaultKeybinding(KeybindingAction::goBack),
                        KeybindingAction::goBack);
    EXPECT_FALSE(hasKey("customKeybindings"));

    // "P" is not the default "p": an override, though both match the same press.
    const Keybinding upper(QStringLiteral("P"), M::shift | M::command);
    store.setKeybinding(upper, KeybindingAction::commandPalette);
    const Keybinding left(QStringLiteral("h"), M::command);
    store.setKeybinding(left, KeybindingAction::goBack);
    EXPECT_EQ(ConfigStore().keybinding(KeybindingAction::commandPalette), upper);
    // QJsonObject returns its keys sorted, so the expected order is alphabetical and does not
    // depend on the order of the two writes.
    EXPECT_EQ(QJsonDocument::fromJson(stored("customKeybindings").toByteArray()).object().keys(),
              QStringList({"commandPalette", "goBack"}));

    // Passing nullopt drops only this action's override and leaves the others in place, so goBack
    // must still be there.
    store.setKeybinding(std::nullopt, KeybindingAction::commandPalette);
    EXPECT_EQ(store.customKeybindings(), (KeybindingOverrides{{QStringLiteral("goBack"), left}}));
    // Returning the last override to its default empties the map, and the key itself is then
    // removed instead of being kept with an empty object.
    store.setKeybinding(KeybindingActions::defaultKeybinding(KeybindingAction::goBack),
                        KeybindingAction::goBack);
    EXPECT_FALSE(hasKey("customKeybindings"));
    EXPECT_EQ(store.keybinding(KeybindingAction::goBack),
              KeybindingActions::defaultKeybinding(KeybindingAction::goBack));
}

TEST_F(ConfigStoreTest, UndecodableOverridesCountAsNone) {
    // "hyper" is not a known modifier, and that one bad entry makes the stored overrides
    // undecodable.
    storeRaw("customKeybindings", QByteArray(R"({"goBack":{"key":"h","modifiers":["hyper"]}})"));
    ConfigStore store;
    EXPECT_EQ(store.keybinding(KeybindingAction::goBack),
              KeybindingActions::defaultKeybinding(KeybindingAction::goBack));
    const Keybinding focus(QStringLiteral("i"), M::command);
    // A write starts from the overrides that could be decoded, here none, so the result holds
    // focusInput alone and the unreadable goBack entry is not carried over.
    store.setKeybinding(focus, KeybindingAction::focusInput);
    EXPECT_EQ(store.customKeybindings(), (KeybindingOverrides{{QStringLiteral("focusInput"), focus}}));
}

TEST_F(ConfigStoreTest, EveryWriteSignalsAlsoWithoutChange) {
    ConfigStore store;
    QSignalSpy translucency(&store, &ConfigStore::useTranslucentWindowChanged);
    QSignalSpy overrides(&store, &ConfigStore::customKeybindingsChanged);
    // True is already the default, yet both writes signal and the key is stored. A listener must
    // not take the signal as proof that the value differs.
    store.setUseTranslucentWindow(true);
    store.setUseTranslucentWindow(true);
    // There is no override to remove here, but the change signal is still emitted once.
    store.setKeybinding(std::nullopt, KeybindingAction::goBack);
    EXPECT_EQ(translucency.count(), 2);
    EXPECT_EQ(overrides.count(), 1);
    EXPECT_TRUE(hasKey("settingsAppearanceUseTranslucentWindow"));
}
