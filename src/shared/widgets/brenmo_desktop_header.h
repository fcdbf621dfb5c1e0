#pragma once
#include "features/catalog/domain/location.h"

#include <QAbstractButton>
#include <QFrame>
#include <QIcon>
#include <QPointer>

#include <functional>
#include <optional>

class AuthBloc;
class CurrentLocationCubit;
class ElidedLabel;
class QLabel;
class Router;

// The bar across the top of every main page on wide windows: the store chip, the page's icon and
// title, the page's own actions, the last-sync badge and the signed-in user.
class BrenmoDesktopHeader : public QFrame {
    Q_OBJECT
public:
    struct Options {
        QIcon icon;  // drawn at 22 px; give it in the primary colour
        QString title;
        bool showStoreSelector = false;
        bool allowAllStores = false;
        QList<QWidget *> actions;
        // Told after the user picked a store through the chip; none means all stores.
        std::function<void(const std::optional<Location> &)> onStoreChanged;
    };

    explicit BrenmoDesktopHeader(Options options, QWidget *parent = nullptr);

    // The state holders the chips follow. Without a call, they are taken from the root view the
    // first time the header is shown.
    void bind(AuthBloc *auth, CurrentLocationCubit *locations, Router *router);

    // Two letters of the name (first letters of its first two words), else the first letter of
    // the e-mail's part before "@", upper-cased; "·" when both are empty.
    static QString userInitials(const QString &name, const QString &email);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class StoreSelectorChip;
    class UserChip;

    StoreSelectorChip *storeChip_ = nullptr;
    UserChip *userChip_ = nullptr;
    bool bound_ = false;
};
