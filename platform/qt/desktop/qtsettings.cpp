// Settings kept between runs in an INI file.

#include "platform/qt/desktop/qtsettings.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QStringList>

namespace platform::qt {

namespace {

QString keyText(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

} // namespace

QtSettings::QtSettings() : QtSettings(defaultFile()) {}

QtSettings::QtSettings(const QString& file) : m_settings(file, QSettings::IniFormat) {}

QString QtSettings::defaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/foldershow/foldershow.conf");
}

std::vector<std::string> QtSettings::paths(std::string_view key) const {
    // Another instance may have written since this one read the file.
    m_settings.sync();
    const QStringList stored = m_settings.value(keyText(key)).toStringList();
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(stored.size()));
    for (const QString& item : stored) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(item.toLatin1());
        if (!bytes.isEmpty()) {
            out.push_back(bytes.toStdString());
        }
    }
    return out;
}

void QtSettings::setPaths(std::string_view key, const std::vector<std::string>& paths) {
    if (paths.empty()) {
        m_settings.remove(keyText(key));
    } else {
        QStringList encoded;
        for (const std::string& path : paths) {
            // Slashes stay readable; every other byte outside the unreserved
            // set, commas and spaces among them, is escaped.
            encoded.append(QString::fromLatin1(
                QByteArray::fromStdString(path).toPercentEncoding(QByteArrayLiteral("/"))));
        }
        m_settings.setValue(keyText(key), encoded);
    }
    // Written at once: a run that ends by a signal or a crash keeps the choice.
    m_settings.sync();
}

std::optional<std::string> QtSettings::value(std::string_view key) const {
    m_settings.sync();
    const QVariant stored = m_settings.value(keyText(key));
    if (!stored.isValid()) {
        return std::nullopt;
    }
    return stored.toString().toStdString();
}

void QtSettings::setValue(std::string_view key, std::string_view value) {
    if (value.empty()) {
        m_settings.remove(keyText(key));
    } else {
        m_settings.setValue(keyText(key), QString::fromUtf8(value.data(), qsizetype(value.size())));
    }
    m_settings.sync();
}

} // namespace platform::qt
