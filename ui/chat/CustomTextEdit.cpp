#include "ui/chat/CustomTextEdit.h"

#include "core/Message.h"

#include <QStyle>
#include <QVariant>

CustomTextEdit::CustomTextEdit(QWidget *parent)
    : QTextEdit(parent)
{
}

void CustomTextEdit::lock()
{
    setLocked(true);
}

void CustomTextEdit::unlock()
{
    setLocked(false);
}

bool CustomTextEdit::isLocked() const
{
    return property("locked").toBool();
}

void CustomTextEdit::setLocked(bool locked)
{
    // The re-polish for the property selector would otherwise reset a font set in code.
    const QFont kept = font();
    setProperty("locked", locked);
    style()->unpolish(this);
    style()->polish(this);
    setFont(kept);
}

void CustomTextEdit::setEditMode(bool editing)
{
    if (editing)
        return;
    editingMessage.reset();
    const bool blocked = blockSignals(true);
    clear();
    blockSignals(blocked);
}

void CustomTextEdit::setInsertFilterMap(const QMap<QString, uint> &map)
{
    insertFilterMap.clear();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        insertFilterMap.insert(it.key().toUpper(), it.value());
}
