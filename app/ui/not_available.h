#pragma once

#include <QWidget>

// A section that is not built yet: its title in the navigation bar and why it is empty.
class NotAvailableScreen final : public QWidget
{
    Q_OBJECT
public:
    NotAvailableScreen(const QString &title, const QString &explanation, QWidget *parent = nullptr);

    static NotAvailableScreen *datasets();
    static NotAvailableScreen *certificates();
    static NotAvailableScreen *flows();
};
