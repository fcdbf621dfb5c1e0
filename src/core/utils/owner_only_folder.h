#pragma once
#include <QFileDevice>
#include <QString>

// Permissions of a file only the signed-in computer user may read and write.
inline constexpr QFileDevice::Permissions kOwnerOnlyFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

// Creates `folder` (and its parents) readable by its owner only from the start, or makes an
// existing one so again. Parents that already exist keep their permissions. False when it cannot.
bool makeOwnerOnlyFolder(const QString &folder);
