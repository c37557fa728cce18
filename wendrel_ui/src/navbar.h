#pragma once

#include "wendrel_ui/src/theme.h"

#include <QWidget>

class QHBoxLayout;
class WendrelLabel;

// The bar across the top of a page: leading views, a title block that takes the
// width left over (title and optional subtitle), then trailing views.
class WendrelNavBar : public QWidget
{
    Q_OBJECT
public:
    explicit WendrelNavBar(const QString &title, const QString &subtitle = {},
                           QList<QWidget *> leading = {}, QList<QWidget *> trailing = {},
                           QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    void addLeading(QWidget *view);
    void addTrailing(QWidget *view);
    WendrelLabel *titleLabel() const { return _title; }
    WendrelLabel *subtitleLabel() const { return _subtitle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *_leading;
    QHBoxLayout *_trailing;
    WendrelLabel *_title;
    WendrelLabel *_subtitle;
};
