#include "wendrel_update/src/menu.h"

#include "wendrel_update/src/updater.h"

#include <QAction>
#include <QPointer>

QList<QAction *> updateMenuItems(QObject *parent)
{
    Updater *updater = Updater::instance();
    if (!updater)
        return {};
    auto *version = new QAction(updater->identity().label(), parent);
    version->setEnabled(false);
    version->setObjectName(QStringLiteral("update-version"));
    auto *check = new QAction(QStringLiteral("Check for Updates…"), parent);
    check->setObjectName(QStringLiteral("update-check"));
    QPointer<Updater> target = updater;
    QObject::connect(check, &QAction::triggered, parent, [target] {
        if (target)
            target->checkNow();
    });
    return {version, check};
}
