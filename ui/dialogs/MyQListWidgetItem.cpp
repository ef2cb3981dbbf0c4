/*
 * Compares check states in descending order, 2 (checked) before 0 (unchecked), then texts
 * case-sensitively.
 */
#include "ui/dialogs/MyQListWidgetItem.h"

bool MyQListWidgetItem::operator<(const QListWidgetItem &other) const
{
    const int mine = data(Qt::CheckStateRole).toInt();
    const int theirs = other.data(Qt::CheckStateRole).toInt();
    if (mine != theirs)
        return mine > theirs;
    return text() < other.text();
}
