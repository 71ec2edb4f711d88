#pragma once

// Settings kept between runs.

#include "platform/settings.h"

#include <QSettings>
#include <QString>

namespace platform::qt {

// Settings in an INI file, foldershow/foldershow.conf under the XDG config
// folder ($XDG_CONFIG_HOME, else ~/.config). Paths are stored
// percent-encoded: a file name need not be valid UTF-8, and QSettings keeps
// only text.
class QtSettings : public Settings {
public:
    // The file of the user's configuration folder.
    QtSettings();
    // Another file, for tests.
    explicit QtSettings(const QString& file);

    std::vector<std::string> paths(std::string_view key) const override;
    void setPaths(std::string_view key, const std::vector<std::string>& paths) override;
    std::string value(std::string_view key) const override;
    void setValue(std::string_view key, const std::string& value) override;

    static QString defaultFile();
    QString fileName() const { return m_settings.fileName(); }

private:
    mutable QSettings m_settings;
};

} // namespace platform::qt
