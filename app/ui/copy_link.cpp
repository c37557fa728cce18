/*
 * Makes a button that copies a deep link and briefly confirms it, and a row that sets such a
 * button beside a headline. The link is turned into text at each press, and that text also becomes
 * the tooltip.
 */
#include "app/ui/copy_link.h"

#include "wendrel_ui/src/button.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>

namespace {
const QString kLabel = QStringLiteral("Copy Link");
}

WendrelButton *copyLinkButton(std::function<DeepLink()> link, const QString &objectName)
{
    auto *button = new WendrelButton(kLabel, WendrelButtonKind::secondary);
    button->setCompact(true);
    button->setObjectName(objectName);
    button->setAccessibleName(kLabel);
    QPointer<WendrelButton> self(button);
    button->setOnPressed([self, link = std::move(link)] {
        const QString text = deepLinkText(link());
        QGuiApplication::clipboard()->setText(text);
        if (!self)
            return;
        self->setToolTip(text);
        self->setLabel(QStringLiteral("Copied"));
        // The button is the timer's context, so destroying it within the 1500 ms cancels the
        // change back.
        QTimer::singleShot(kCopiedMs, self, [self] {
            if (self)
                self->setLabel(kLabel);
        });
    });
    return button;
}

QWidget *headlineWithCopyLink(QWidget *headline, WendrelButton *copyLink)
{
    auto *line = new QWidget;
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The stretch gives the headline the spare width, which pushes the button to the end of the
    // line.
    row->addWidget(headline, 1);
    row->addWidget(copyLink, 0, Qt::AlignVCenter);
    return line;
}
