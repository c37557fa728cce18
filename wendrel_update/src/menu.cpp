/*
 * Builds the updater's menu entries and ties them to the registered Updater. The version line is
 * fixed text, the check entry forwards to checkNow, and the reset entry follows the state of the
 * sequence record. The handlers hold the updater through a QPointer, because the actions belong to
 * the caller's parent and may outlive it.
 */
#include "wendrel_update/src/menu.h"

#include "wendrel_update/src/updater.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>

QList<QAction *> updateMenuItems(QObject *parent)
{
    Updater *updater = Updater::instance();
    // With no updater the menu gets no entries at all, so callers must accept an empty list.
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
    // Offered only while the record is damaged: then it is the one way out.
    auto *reset = new QAction(QStringLiteral("Reset Update Record…"), parent);
    reset->setObjectName(QStringLiteral("update-reset-record"));
    reset->setEnabled(updater->seqRecordDamaged());
    QPointer<QAction> resetAction = reset;
    // The reset action is the context object, so the connection ends with it.
    QObject::connect(updater, &Updater::changed, reset, [target, resetAction] {
        // Outside the idle phase the entry keeps its last state; the next change signalled while
        // idle brings it up to date.
        if (target && resetAction && target->phase() == UpdatePhase::idle)
            resetAction->setEnabled(target->seqRecordDamaged());
    });
    QObject::connect(reset, &QAction::triggered, parent, [target] {
        if (!target)
            return;
        // Cancel is the default button, so pressing Return does not reset the record.
        const auto answer = QMessageBox::question(
            QApplication::activeWindow(), QStringLiteral("Reset Update Record"),
            QStringLiteral("The record of accepted updates is damaged. Resetting it lets the next "
                           "signed update manifest start a new record, even one older than the "
                           "last accepted. Reset it only if you trust the network you are on."),
            QMessageBox::Reset | QMessageBox::Cancel, QMessageBox::Cancel);
        // The dialog runs its own event loop, in which the updater may be destroyed, so the
        // pointer is tested a second time.
        if (answer == QMessageBox::Reset && target) {
            // Reset comes before the check, so that the check starts without the damaged record.
            target->resetSeqRecord();
            target->checkNow();
        }
    });
    return {version, check, reset};
}
