/*
 * Builds a placeholder page from a section title and an explanation, with the same headline each
 * time. The static functions are ready-made calls of the constructor that differ in their two
 * texts.
 */
#include "app/ui/not_available.h"

#include "app/ui/centred_column.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"

#include <QVBoxLayout>

NotAvailableScreen::NotAvailableScreen(const QString &title, const QString &explanation,
                                       QWidget *parent)
    : QWidget(parent)
{
    auto *headline =
        new WendrelLabel(QStringLiteral("Not available yet"), WendrelTextRole::headline());
    // The object names are the same for all sections, so a search by name has to start from the
    // screen that is meant.
    headline->setObjectName(QStringLiteral("not-available"));
    headline->setAlignment(Qt::AlignHCenter);
    auto *why = new WendrelLabel(explanation, WendrelTextRole::secondary());
    why->setObjectName(QStringLiteral("not-available-why"));
    why->setAlignment(Qt::AlignHCenter);
    why->setWrap(true);

    auto *page = new WendrelScaffold(centredColumn(440, {headline, why}), new WendrelNavBar(title));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}

// Returned without a parent, as are the two below: the caller owns the screen until a layout or a
// parent widget takes it.
NotAvailableScreen *NotAvailableScreen::datasets()
{
    return new NotAvailableScreen(
        QStringLiteral("Data sets"),
        QStringLiteral("Data sets need the data sync service (harlix, F152), which is not built "
                       "yet, so there is nothing to show here."));
}

NotAvailableScreen *NotAvailableScreen::certificates()
{
    return new NotAvailableScreen(
        QStringLiteral("Certificates"),
        QStringLiteral("Certificates come with Quarrow phases QW3 to QW5, when the tenant "
                       "certificate authority and the credential steps are built."));
}

NotAvailableScreen *NotAvailableScreen::flows()
{
    return new NotAvailableScreen(
        QStringLiteral("Flows"),
        QStringLiteral("Onboarding and offboarding flows come with Quarrow phases QW3 to QW5."));
}
