/*
 * Makes a folder private to its owner, creating it if needed. Missing parents are made first with
 * default permissions, and the last step corrects the folder's own permissions if they differ.
 */
#include "core/utils/owner_only_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool makeOwnerOnlyFolder(const QString &folder) {
    constexpr QFileDevice::Permissions kOwnerOnlyFolder =
        kOwnerOnlyFilePermissions | QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (folder.isEmpty()) return false;
    const QFileInfo info(folder);
    // The second isDir() accepts a folder that something else created between the first check and
    // mkdir.
    if (!info.isDir() &&
        !(QDir().mkpath(info.absolutePath()) && (QDir().mkdir(folder, kOwnerOnlyFolder) || QFileInfo(folder).isDir())))
        return false;
    return QFile::permissions(folder) == kOwnerOnlyFolder || QFile::setPermissions(folder, kOwnerOnlyFolder);
}
