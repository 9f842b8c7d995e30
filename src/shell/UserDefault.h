#pragma once

// One stored setting: a key in the application's settings file with a
// default. Nothing is cached: every read opens the settings afresh and every
// write goes straight to them. An unset key or an unusable stored value reads
// as the default, silently.
//
// Stored forms: Booleans as Booleans, enumerations as their raw-value
// strings, everything else as JSON data. Writing an absent optional removes
// the key.

#include "shell/DecodingError.h"
#include "support/AppSettings.h"
#include "support/Log.h"

#include <QJsonDocument>
#include <QVariant>

#include <functional>
#include <optional>

template <typename T> class UserDefault {
public:
    // The usable value of what is stored under the key (an invalid variant
    // when unset), or none.
    using Read = std::function<std::optional<T>(const QVariant& stored)>;
    // Stores the value under the key, or removes the key.
    using Write = std::function<void(QSettings& settings, const QString& key, const T& value)>;

    UserDefault(QString key, T defaultValue, Read read, Write write)
        : m_key(std::move(key)), m_defaultValue(std::move(defaultValue)), m_read(std::move(read)),
          m_write(std::move(write)) {
        Z_TRACE_D(m_key);
    }

    const QString& key() const { return m_key; }
    const T& defaultValue() const { return m_defaultValue; }

    T get() const {
        const std::optional<T> value = m_read(AppSettings().value(m_key));
        return value ? *value : m_defaultValue;
    }

    void set(const T& value) const {
        AppSettings settings;
        m_write(settings, m_key, value);
    }

private:
    QString m_key;
    T m_defaultValue;
    Read m_read;
    Write m_write;
};

namespace UserDefaults {

// A Boolean. The INI file keeps it as the text "true" or "false"; any other
// stored value is unusable.
inline UserDefault<bool> boolean(const QString& key, bool defaultValue) {
    return UserDefault<bool>(
        key, defaultValue,
        [](const QVariant& stored) -> std::optional<bool> {
            if (stored.typeId() == QMetaType::Bool)
                return stored.toBool();
            if (stored.typeId() == QMetaType::QString) {
                const QString text = stored.toString();
                if (text == QLatin1String("true") || text == QLatin1String("false"))
                    return text == QLatin1String("true");
            }
            return std::nullopt;
        },
        [](QSettings& settings, const QString& k, const bool& value) { settings.setValue(k, value); });
}

// An enumeration stored as its raw value; `fromRaw` gives none for a text
// that is not exactly one.
template <typename E>
UserDefault<E> rawValue(const QString& key, E defaultValue, QString (*toRaw)(E),
                        std::optional<E> (*fromRaw)(const QString&)) {
    return UserDefault<E>(
        key, defaultValue,
        [fromRaw](const QVariant& stored) -> std::optional<E> {
            if (stored.typeId() != QMetaType::QString)
                return std::nullopt;
            return fromRaw(stored.toString());
        },
        [toRaw](QSettings& settings, const QString& k, const E& value) {
            settings.setValue(k, toRaw(value));
        });
}

// An optional value stored as JSON data. `decode` throws DecodingError for a
// document that does not read as the type.
template <typename W>
UserDefault<std::optional<W>> json(const QString& key, std::function<QJsonDocument(const W&)> encode,
                                   std::function<W(const QJsonDocument&)> decode) {
    return UserDefault<std::optional<W>>(
        key, std::nullopt,
        [decode](const QVariant& stored) -> std::optional<std::optional<W>> {
            if (stored.typeId() != QMetaType::QByteArray)
                return std::nullopt;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray(), &error);
            if (error.error != QJsonParseError::NoError)
                return std::nullopt;
            try {
                return std::optional<W>(decode(document));
            } catch (const DecodingError&) {
                return std::nullopt;
            }
        },
        [encode](QSettings& settings, const QString& k, const std::optional<W>& value) {
            if (value)
                settings.setValue(k, encode(*value).toJson(QJsonDocument::Compact));
            else
                settings.remove(k);
        });
}

} // namespace UserDefaults
