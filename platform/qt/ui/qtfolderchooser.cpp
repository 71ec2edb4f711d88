// The folder panels: Qt's file dialog, several folders at once, opening
// where it was left.

#include "platform/qt/ui/qtfolderchooser.h"

#include "platform/services.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace platform::qt {

namespace {

// Each panel, told apart by its title, opens where it was last left.
std::string startFolderKey(const QString& title) {
    return "lastOpenedIn/" + QString::fromLatin1(title.toUtf8().toPercentEncoding()).toStdString();
}

QString rememberedStartFolder(const QString& title) {
    const std::vector<std::string> stored = services().settings->paths(startFolderKey(title));
    if (stored.empty()) {
        return {};
    }
    const QString folder = QFile::decodeName(QByteArray::fromStdString(stored.front()));
    // A folder that has gone, or whose name Qt cannot show, leaves the
    // dialog at its own start.
    return QFileInfo(folder).isDir() && QFile::encodeName(folder).toStdString() == stored.front()
               ? folder
               : QString();
}

void rememberStartFolder(const QString& title, const QFileDialog& dialog) {
    services().settings->setPaths(
        startFolderKey(title),
        {QFile::encodeName(dialog.directory().absolutePath()).toStdString()});
}

class QtFolderChooser : public FolderChooser {
public:
    void setTitle(const std::string& title) override { m_title = QString::fromStdString(title); }
    void setCanChooseDirectories(bool can) override { m_directories = can; }
    void setAllowsMultipleSelection(bool allows) override { m_multiple = allows; }

    int runModal() override {
        QWidget* over = QApplication::activeModalWidget();
        if (!over) {
            over = QApplication::activeWindow();
        }
        QFileDialog dialog(over);
        if (!m_title.isEmpty()) {
            dialog.setWindowTitle(m_title);
        }
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(
            m_directories ? QFileDialog::Directory
                          : (m_multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile));
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
        dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Cancel"));
        if (m_multiple) {
            // In directory mode Qt's views take one row at a time; the dialog
            // itself passes on every row they select.
            for (const char* name : {"listView", "treeView"}) {
                if (auto* view = dialog.findChild<QAbstractItemView*>(QLatin1String(name))) {
                    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
                }
            }
        }
        if (const QString start = rememberedStartFolder(m_title); !start.isEmpty()) {
            dialog.setDirectory(start);
        }
        m_urls.clear();
        const int result = dialog.exec();
        rememberStartFolder(m_title, dialog);
        if (result != QDialog::Accepted) {
            return kCancel;
        }
        // The dialog lists only names that are valid UTF-8 (Qt 6.4 drops the
        // others from its views), so each path it gives maps back to the
        // bytes on disk.
        const QStringList chosen = dialog.selectedFiles();
        for (const QString& path : chosen) {
            m_urls.push_back(QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString());
        }
        return kOK;
    }

    std::vector<std::string> urls() const override { return m_urls; }

private:
    QString m_title;
    bool m_directories = false;
    bool m_multiple = false;
    std::vector<std::string> m_urls;
};

} // namespace

std::unique_ptr<FolderChooser> QtFolderChooserFactory::openPanel() {
    return std::make_unique<QtFolderChooser>();
}

} // namespace platform::qt
