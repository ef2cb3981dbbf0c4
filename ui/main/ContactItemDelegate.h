#pragma once

#include <QRegExp>
#include <QStyledItemDelegate>

// The in-place editor of a contact-list row (the custom contact name): a line edit that
// takes what every user-typed name may hold, and edits the row's Qt::UserRole.
//
// GUI thread.
class ContactItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Every name the user types (contact names, group titles, the nickname): at most 70
    // characters of white space, Latin and Cyrillic letters, digits and _ . , - @ + # [ ] ( ).
    static QRegExp namePattern();

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
};
