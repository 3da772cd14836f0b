/*
 * Stores and reads typed settings through QSettings under a fixed organization and application
 * name, falling back on defaults registered in memory for the process. Each reader calls read,
 * which tries the stored value first and the registered one second; an as* converter decides
 * whether a QVariant fits the type, so a stored value of the wrong shape falls through to the
 * default. Writers go through write, which skips storing a value already held and otherwise stores
 * and syncs. The defaults map is guarded by a mutex, while each call opens its own QSettings.
 */
#include "common/UserDefaults.h"

#include <QJsonDocument>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>

#include <cmath>
#include <limits>

namespace {

QSettings settings()
{
    // A fresh QSettings is built on each call, so no settings object is shared between threads.
    return QSettings(QStringLiteral("tessalab"), QStringLiteral("dodedarov"));
}

// The registered defaults are the process's, as the stored settings they stand in for are the
// application's; any thread may read them.
QMutex &defaultsLock()
{
    static QMutex lock;
    return lock;
}

QVariantMap &defaults()
{
    static QVariantMap map;
    return map;
}

// Reads a stored value as T, else the registered default as T.
template <typename T>
std::optional<T> read(const QString &key, std::optional<T> (*as)(const QVariant &),
                      QVariant (*stored)(const QString &), QVariant (*registered)(const QString &))
{
    // A stored value that fails conversion counts as absent. The result is nullopt only when
    // neither value converts.
    if (std::optional<T> value = as(stored(key)))
        return value;
    return as(registered(key));
}

} // namespace

QVariant UserDefaults::stored(const QString &key)
{
    return settings().value(key);
}

QVariant UserDefaults::registered(const QString &key)
{
    const QMutexLocker locker(&defaultsLock());
    return defaults().value(key);
}

void UserDefaults::write(const QString &key, const QVariant &value)
{
    QSettings s = settings();
    // Only the user's own file counts as stored: a system-wide value is no reason to skip.
    s.setFallbacksEnabled(false);
    // Every start stores a few settings that are usually there already; writing the same
    // value again would cost a synced rewrite of the file on the way to the tray.
    if (s.contains(key) && holds(s.value(key), value))
        return;
    s.setValue(key, value);
    s.sync();
}

bool UserDefaults::holds(const QVariant &stored, const QVariant &value)
{
    if (stored.typeId() == value.typeId())
        return stored == value;
    // The settings file keeps flags and numbers as text, and gives them back as text.
    if (stored.typeId() != QMetaType::QString)
        return false;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        // The text must match exactly: a stored "1" holds the int 1, but "1.50" does not hold the
        // double 1.5.
        return stored.toString() == value.toString();
    default:
        return false;
    }
}

std::optional<bool> UserDefaults::asFlag(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        // Only the exact lowercase words count as flags; "1" and "True" are rejected.
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<qint64> UserDefaults::asInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        // Unsigned values above the qint64 maximum are rejected rather than wrapped.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Only finite, whole numbers under 9e15 in magnitude are accepted, so the conversion to
        // qint64 is exact. 3.0 gives 3 and 3.5 gives nullopt.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9.0e15)
            return qint64(d);
        return std::nullopt;
    }
    case QMetaType::QString: {
        // Only an optional sign followed by ASCII digits passes. toLongLong then rejects values
        // out of range, such as twenty digits.
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = value.toString();
        if (!digits.match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 parsed = text.toLongLong(&ok);
        if (ok)
            return parsed;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> UserDefaults::asReal(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        const double d = value.toDouble();
        if (std::isfinite(d))
            return d;
        return std::nullopt;
    }
    case QMetaType::QString: {
        bool ok = false;
        // The C locale reads "0.5" the same whatever the user's locale. Text such as "inf" is
        // rejected by the finiteness test.
        const double d = QLocale::c().toDouble(value.toString(), &ok);
        if (ok && std::isfinite(d))
            return d;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> UserDefaults::asText(const QVariant &value)
{
    // Only strings count as text; a stored number is not turned into a string.
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

std::optional<QList<bool>> UserDefaults::asFlags(const QVariant &value)
{
    QVariantList items;
    if (value.typeId() == QMetaType::QVariantList) {
        items = value.toList();
    } else if (value.typeId() == QMetaType::QStringList) {
        for (const QString &item : value.toStringList())
            items.append(item);
    } else {
        return std::nullopt;
    }
    QList<bool> out;
    out.reserve(items.size());
    for (const QVariant &item : items) {
        const std::optional<bool> flag = asFlag(item);
        // A single item that is not a flag rejects the whole list.
        if (!flag)
            return std::nullopt;
        out.append(*flag);
    }
    return out;
}

std::optional<QJsonObject> UserDefaults::asJson(const QVariant &value)
{
    QByteArray bytes;
    if (value.typeId() == QMetaType::QString)
        bytes = value.toString().toUtf8();
    else if (value.typeId() == QMetaType::QByteArray)
        bytes = value.toByteArray();
    else
        return std::nullopt;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Syntax errors and top-level arrays are rejected alike.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<bool> UserDefaults::flag(const QString &key)
{
    return read<bool>(key, &asFlag, &stored, &registered);
}

std::optional<qint64> UserDefaults::integer(const QString &key)
{
    return read<qint64>(key, &asInteger, &stored, &registered);
}

std::optional<double> UserDefaults::real(const QString &key)
{
    return read<double>(key, &asReal, &stored, &registered);
}

std::optional<QString> UserDefaults::text(const QString &key)
{
    return read<QString>(key, &asText, &stored, &registered);
}

std::optional<QList<bool>> UserDefaults::flags(const QString &key)
{
    return read<QList<bool>>(key, &asFlags, &stored, &registered);
}

std::optional<QJsonObject> UserDefaults::json(const QString &key)
{
    return read<QJsonObject>(key, &asJson, &stored, &registered);
}

void UserDefaults::setFlag(const QString &key, bool value)
{
    write(key, value);
}

void UserDefaults::setInteger(const QString &key, qint64 value)
{
    write(key, value);
}

void UserDefaults::setReal(const QString &key, double value)
{
    write(key, value);
}

void UserDefaults::setText(const QString &key, const QString &value)
{
    write(key, value);
}

void UserDefaults::setFlags(const QString &key, const QList<bool> &value)
{
    QVariantList list;
    for (bool flag : value)
        list.append(flag);
    write(key, list);
}

void UserDefaults::setJson(const QString &key, const QJsonObject &value)
{
    // The object is stored as compact JSON text, which asJson reads back from the resulting
    // QString.
    write(key, QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)));
}

void UserDefaults::remove(const QString &key)
{
    QSettings s = settings();
    // After removal, the registered default for the key shows through again.
    s.remove(key);
    s.sync();
}

void UserDefaults::registerDefaults(const QVariantMap &values)
{
    const QMutexLocker locker(&defaultsLock());
    // Keys already registered are overwritten, and keys missing from `values` keep their earlier
    // defaults.
    for (auto it = values.begin(); it != values.end(); ++it)
        defaults().insert(it.key(), it.value());
}
