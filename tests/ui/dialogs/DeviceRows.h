#pragma once

#include <QHeaderView>
#include <QTreeWidget>
#include <QtTest>

// Finding a device's row in the devices window's table, and editing a cell.

// The first row whose column-0 user-role id is id; null when none.
inline QTreeWidgetItem *deviceRow(QTreeWidget *tree, quint32 id)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->data(0, Qt::UserRole).toUInt() == id)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

// Double-clicks the middle of one cell. QTest's widget double click sends no press
// first, and a view takes a double click only on the index it saw pressed.
inline void doubleClickCell(QTreeWidget *tree, QTreeWidgetItem *item, int column)
{
    const QHeaderView *header = tree->header();
    const QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        tree->visualItemRect(item).center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
}
