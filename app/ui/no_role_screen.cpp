/*
 * Builds a fixed page that tells the user why there is nothing to read and offers signing out as
 * the way on. The screen doesn't replace itself afterwards: it just passes the press to the
 * session controller.
 */
#include "app/ui/no_role_screen.h"

#include "app/state/session.h"
#include "app/ui/centred_column.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/scaffold.h"

#include <QVBoxLayout>

NoRoleScreen::NoRoleScreen(SessionController &session, QWidget *parent)
    : QWidget(parent), _session(&session)
{
    auto *glyph = new WendrelIcon(WendrelGlyph::padlock, 40, &WendrelPalette::secondaryText);
    auto *title = new WendrelLabel(QStringLiteral("No Quarrow role"), WendrelTextRole::title());
    title->setObjectName(QStringLiteral("no-role"));
    title->setAlignment(Qt::AlignHCenter);
    auto *why = new WendrelLabel(
        QStringLiteral("Your account has no Quarrow role; ask an identity admin in Ostrel."),
        WendrelTextRole::secondary());
    why->setAlignment(Qt::AlignHCenter);
    why->setWrap(true);
    auto *signOut = new WendrelButton(QStringLiteral("Sign out"), WendrelButtonKind::secondary);
    signOut->setObjectName(QStringLiteral("no-role-signout"));
    // The controller isn't owned here and may be destroyed first; the press then does nothing.
    signOut->setOnPressed([this] {
        if (_session)
            _session->signOut();
    });

    auto *page = new WendrelScaffold(centredColumn(420, {glyph, title, why, signOut}), nullptr,
                                     &WendrelPalette::barBackground);
    auto *layout = new QVBoxLayout(this);
    // Without this the layout's default margins would leave a border around the page.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}
