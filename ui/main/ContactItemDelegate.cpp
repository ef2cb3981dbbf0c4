/*
 * Edits the Qt::UserRole of an item in place: the editor is created with a validator, filled from
 * that role and written back to it. The display role is not used, because a row may show more than
 * the name there.
 */
#include "ui/main/ContactItemDelegate.h"

#include <QLineEdit>
#include <QRegExpValidator>

QRegExp ContactItemDelegate::namePattern()
{
    // The letters ё and Ё are listed apart because they lie outside the ranges А-Я and а-я. The
    // lower bound of 0 makes an empty name acceptable.
    return QRegExp(QStringLiteral("[\\sA-Za-zА-Яа-яёЁ0-9_\\.\\,\\-@\\+\\#\\[\\]\\(\\)]{0,70}"), Qt::CaseSensitive);
}

QWidget *ContactItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                           const QModelIndex &) const
{
    auto *edit = new QLineEdit(parent);
    edit->setFont(option.font);
    edit->setObjectName(QStringLiteral("contactEdit"));
    edit->setValidator(new QRegExpValidator(namePattern(), edit));
    return edit;
}

void ContactItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *edit = qobject_cast<QLineEdit *>(editor))
        edit->setText(index.data(Qt::UserRole).toString());
}

void ContactItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (auto *edit = qobject_cast<QLineEdit *>(editor))
        model->setData(index, edit->text(), Qt::UserRole);
}

void ContactItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                               const QModelIndex &index) const
{
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
}
