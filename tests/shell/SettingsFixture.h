#pragma once

// Tests that touch the configuration store get a settings file of their own,
// empty at the start of each test.

#include "support/AppSettings.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

class SettingsFixture : public testing::Test {
protected:
    SettingsFixture() {
        QStandardPaths::setTestModeEnabled(true);
        QFile::remove(AppSettings::filePath());
    }
    ~SettingsFixture() override { QFile::remove(AppSettings::filePath()); }

    static QVariant stored(const char* key) { return AppSettings().value(QLatin1String(key)); }
    static bool hasKey(const char* key) { return AppSettings().contains(QLatin1String(key)); }
    static void storeRaw(const char* key, const QVariant& value) {
        AppSettings().setValue(QLatin1String(key), value);
    }
};
