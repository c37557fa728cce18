#pragma once

#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/theme.h"

#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

// One row of the sidebar.
struct WendrelSidebarItem
{
    QString id;
    QString label;
    WendrelGlyph icon = WendrelGlyph::people;
    std::optional<QString> badge = std::nullopt;
};

// The window's sidebar: a header, a scrolling list of rows, a footer. A click on a
// row reports its id; the caller passes the new selectedId back.
class WendrelSidebar : public QWidget
{
    Q_OBJECT
public:
    WendrelSidebar(QList<WendrelSidebarItem> items, const QString &selectedId,
                   QWidget *header = nullptr, QWidget *footer = nullptr, QWidget *parent = nullptr);

    void setItems(QList<WendrelSidebarItem> items);
    const QList<WendrelSidebarItem> &items() const { return _items; }
    void setSelectedId(const QString &id);
    QString selectedId() const { return _selectedId; }
    void setOnSelect(std::function<void(const QString &)> onSelect);
    // The row of item `id` (lookup for tests and automation), or null.
    QWidget *row(const QString &id) const;

signals:
    void selected(const QString &id);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _rebuild();

    QList<WendrelSidebarItem> _items;
    QString _selectedId;
    std::function<void(const QString &)> _onSelect;
    QWidget *_rows;
    QVBoxLayout *_rowLayout;
    QList<QWidget *> _rowWidgets;
};
