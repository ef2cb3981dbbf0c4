#pragma once

#include <QListWidgetItem>

// A row of the image-autoload user list: checked rows first, then by display
// text.
class MyQListWidgetItem : public QListWidgetItem
{
public:
    using QListWidgetItem::QListWidgetItem;

    bool operator<(const QListWidgetItem &other) const override;
};
