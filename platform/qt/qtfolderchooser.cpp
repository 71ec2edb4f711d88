#include "platform/qt/qtfolderchooser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace platform::qt {

namespace {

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
        m_urls.clear();
        if (dialog.exec() != QDialog::Accepted) {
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
