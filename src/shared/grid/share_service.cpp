/*
 * Shows a dialog for a finished file and waits until it closes, while its buttons copy the file
 * elsewhere or open its folder. Both of those actions go through functions given to the
 * constructor, with a Qt file dialog and the desktop's URL handler as fallbacks. The save button
 * starts a second coroutine that runs beside the waiting one, so it has to check that the dialog
 * still exists once a destination has been picked. Outcomes are reported in a status label found
 * by its object name.
 */
#include "shared/grid/share_service.h"

#include "core/utils/log.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QCoro::Task<QString> pickWithFileDialog(QWidget *parent, QString suggestedPath) {
    // The dialog must outlive the await: its `finished` reaches this coroutine queued, after the
    // dialog has closed, and the chosen path is read from it then.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, QStringLiteral("Guardar como…"), suggestedPath);
    dialog->setObjectName(QStringLiteral("share_save_as_dialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedPath);
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The file dialog is a child of the widget passed in and dies with it, so the pointer can be
    // null after the wait; that counts as cancelled.
    if (!dialog) co_return QString();
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty()) co_return QString();
    co_return chosen.constFirst();
}

// Copies `source` to `target` through a temporary file in the target's folder and a rename, so a
// copy that fails half-way leaves the file that was there before untouched.
bool copyReplacing(const QString &source, const QString &target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    // QSaveFile writes to a temporary file, and the target is replaced only by a successful
    // commit.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return false;
    while (!in.atEnd()) {
        // Reads at most 65536 bytes a time, so a large file is never held in memory whole. A short
        // write counts as a failure, like a read error.
        const QByteArray chunk = in.read(1 << 16);
        if (in.error() != QFileDevice::NoError || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            break;
        }
    }
    if (in.error() != QFileDevice::NoError) out.cancelWriting();
    // After cancelWriting, commit discards the temporary file and returns false, so this one
    // result covers read, write and rename failures.
    return out.commit();
}

bool openWithDesktop(const QString &folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

// An empty function selects the built-in step, so neither member is left without a target by
// default.
DesktopShareService::DesktopShareService(SavePathPicker pickSavePath, FolderOpener openFolder)
    : m_pickSavePath(pickSavePath ? std::move(pickSavePath) : SavePathPicker(pickWithFileDialog)),
      m_openFolder(openFolder ? std::move(openFolder) : FolderOpener(openWithDesktop)) {}

QCoro::Task<> DesktopShareService::shareFile(QString path) {
    const QFileInfo info(path);
    // No parent: the dialog must outlive whatever window happened to be active when it opened,
    // otherwise this task would never complete.
    auto *dialog = new QDialog();
    dialog->setObjectName(QStringLiteral("share_dialog"));
    dialog->setWindowTitle(QStringLiteral("Compartir archivo"));
    dialog->setWindowModality(Qt::ApplicationModal);

    auto *layout = new QVBoxLayout(dialog);
    auto *fileLabel = new QLabel(QStringLiteral("Archivo listo: %1").arg(info.fileName()), dialog);
    fileLabel->setObjectName(QStringLiteral("share_file_name"));
    auto *status = new QLabel(dialog);
    status->setObjectName(QStringLiteral("share_status"));
    status->setWordWrap(true);
    status->hide();

    auto *buttons = new QHBoxLayout();
    auto *saveAsButton = new QPushButton(QStringLiteral("Guardar como…"), dialog);
    saveAsButton->setObjectName(QStringLiteral("share_save_as"));
    auto *openFolderButton = new QPushButton(QStringLiteral("Abrir carpeta"), dialog);
    openFolderButton->setObjectName(QStringLiteral("share_open_folder"));
    auto *closeButton = new QPushButton(QStringLiteral("Cerrar"), dialog);
    closeButton->setObjectName(QStringLiteral("share_close"));
    saveAsButton->setDefault(true);
    buttons->addWidget(saveAsButton);
    buttons->addWidget(openFolderButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    layout->addWidget(fileLabel);
    layout->addWidget(status);
    layout->addLayout(buttons);

    QObject::connect(closeButton, &QPushButton::clicked, dialog, &QDialog::accept);
    // The click does not wait for the returned task; the coroutine carries on by itself after its
    // first suspension. The path is captured by value, but the service is captured by pointer, so
    // it must outlive the dialog.
    QObject::connect(saveAsButton, &QPushButton::clicked, dialog, [this, dialog, path] {
        saveAs(dialog, path);
    });
    QObject::connect(openFolderButton, &QPushButton::clicked, dialog, [this, status, info] {
        if (m_openFolder(info.absolutePath())) return;
        status->setText(QStringLiteral("No se pudo abrir la carpeta %1.").arg(QDir::toNativeSeparators(info.absolutePath())));
        status->show();
    });

    dialog->open();
    // open() returns at once, so the wait happens here. Accepting and rejecting both emit
    // finished, which means that Escape ends the share just as the close button does.
    co_await qCoro(dialog, &QDialog::finished);
    dialog->deleteLater();
}

QCoro::Task<> DesktopShareService::saveAs(QWidget *dialog, QString source) {
    // The share dialog may be destroyed while the picker is awaited. The guard then reads null,
    // and neither the dialog nor its label is touched.
    QPointer<QWidget> guard(dialog);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QDir(documents).filePath(QFileInfo(source).fileName());
    const QString target = co_await m_pickSavePath(dialog, suggested);
    if (!guard || target.isEmpty()) co_return;

    auto *status = guard->findChild<QLabel *>(QStringLiteral("share_status"));
    // Choosing the exported file itself counts as saved without copying, because source and target
    // are already the same file.
    bool ok = QFileInfo(target).absoluteFilePath() == QFileInfo(source).absoluteFilePath();
    if (!ok) {
        // The picker has already asked before replacing an existing file.
        ok = copyReplacing(source, target);
    }
    LOG_DEBUG("DesktopShareService.saveAs") << "copia " << (ok ? "hecha" : "fallida");
    if (status) {
        status->setText(ok ? QStringLiteral("Guardado en %1").arg(QDir::toNativeSeparators(target))
                           : QStringLiteral("No se pudo guardar el archivo en %1.").arg(QDir::toNativeSeparators(target)));
        status->show();
    }
}
