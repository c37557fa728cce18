#pragma once

#include "wendrel_ui/src/table.h"

#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

// The keys of the rows a table shows, top to bottom.
inline QStringList shownKeys(WendrelTable *table)
{
    QStringList keys;
    for (int i = 0; i < table->rowCount(); ++i)
        keys << table->keyAt(i);
    return keys;
}

// Clicks the middle of the row with `key`, scrolled into view first.
inline void clickRow(WendrelTable *table, const QString &key)
{
    const int row = table->rowOfKey(key);
    ASSERT_GE(row, 0) << key.toStdString();
    table->reveal(row);
    QWidget *viewport = table->body()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      viewport->mapFrom(table, table->rowRect(row).center()));
}
