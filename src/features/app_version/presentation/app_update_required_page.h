#pragma once
#include <QWidget>

#include <optional>

// The blocking page shown when the server no longer supports this build: which versions are
// involved and, when the server published one, the download link to copy. It refuses the back
// action and offers no way on.
class AppUpdateRequiredPage : public QWidget {
    Q_OBJECT
public:
    explicit AppUpdateRequiredPage(QWidget *parent = nullptr);

    // The desktop link when it is not blank, else the phone link when it is not blank, trimmed.
    static std::optional<QString> resolveDownloadUrl(const std::optional<QString> &windowsUrl,
                                                     const std::optional<QString> &androidUrl);
};
