#pragma once
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QWidget;

// Hands a finished file to the user. Completes when the user is done with it. Screens and
// services reach the platform's share step only through this seam so tests can answer it.
class ShareService {
public:
    virtual ~ShareService() = default;
    virtual QCoro::Task<> shareFile(QString path) = 0;
};

// The desktop share step: a small dialog offering "Guardar como…" (copies the file where the
// user chooses) and "Abrir carpeta" (shows the folder that holds it).
class DesktopShareService : public ShareService {
public:
    // Asks the user for a destination; an empty answer means cancelled.
    using SavePathPicker = std::function<QCoro::Task<QString>(QWidget *parent, QString suggestedPath)>;
    // Opens a folder in the system's file manager; false when that failed.
    using FolderOpener = std::function<bool(const QString &folder)>;

    explicit DesktopShareService(SavePathPicker pickSavePath = {}, FolderOpener openFolder = {});

    QCoro::Task<> shareFile(QString path) override;

private:
    QCoro::Task<> saveAs(QWidget *dialog, QString source);

    SavePathPicker m_pickSavePath;
    FolderOpener m_openFolder;
};
