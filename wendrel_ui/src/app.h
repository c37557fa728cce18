#pragma once

#include "wendrel_ui/src/theme.h"

#include <QStackedWidget>

#include <functional>

class QApplication;

// The page stack of the window (overlays reach it through the navigator): the home page first,
// pages pushed over it. Every page is passed through the application's page wrapper.
class WendrelNavigator : public QStackedWidget
{
    Q_OBJECT
public:
    using PageWrapper = std::function<QWidget *(QWidget *page)>;

    explicit WendrelNavigator(PageWrapper wrapper = {}, QWidget *parent = nullptr);

    // Wraps `page` and shows it over the current one; the stack owns it.
    void push(QWidget *page);
    // Removes and deletes the top page; the home page stays.
    void pop();
    // Replaces every page with `page` as the new home.
    void resetTo(QWidget *page);
    int depth() const { return count(); }
    QWidget *top() const { return currentWidget(); }

signals:
    void pagesChanged();

private:
    QWidget *_wrap(QWidget *page) const;

    PageWrapper _wrapper;
};

// The window's frame: a WendrelTheme scope holding the page stack whose first page
// is the home view. It sets the window title, tints the stock widgets with the accent colour
// and the page background (contentBackground), following the appearance, and keeps the
// application's locale English (United States).
class WendrelApp : public WendrelTheme
{
    Q_OBJECT
public:
    WendrelApp(QWidget *home, const QString &title, WendrelThemeData data = {},
               WendrelNavigator::PageWrapper wrapper = {}, QWidget *parent = nullptr);

    WendrelNavigator *navigator() const { return _navigator; }

    // Process-wide settings the kit expects; call once after creating the QApplication:
    // the locale en-US and the application font
    // (the platform's system font; "DejaVu Sans" from fonts-dejavu-core when the platform
    // names none that exists).
    static void configureApplication(QApplication &app);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WendrelNavigator *_navigator;
};
