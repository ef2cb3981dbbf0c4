#pragma once

#include <QStyledItemDelegate>

// The in-place editor of a contact-list row (the custom contact name).
//
// GUI thread.
class ContactItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
};
