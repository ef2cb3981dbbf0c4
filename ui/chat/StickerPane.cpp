/*
 * Swaps a chat window's input box for the sticker picker and back, keeping one splitter layout for
 * each. show() sets the typing layout aside and applies the picker's, and hide() does the reverse.
 * A non-empty typingState means that the picker's layout is in place.
 */
#include "ui/chat/StickerPane.h"

#include "ui/chat/CustomTextEdit.h"
#include "ui/chat/StickerWidget.h"

#include <QBoxLayout>
#include <QSplitter>
#include <QStyle>

namespace {

const int historyBottomMargin = 15;

void setHistoryBottomMargin(QSplitter *splitter, int margin)
{
    if (QLayout *layout = splitter->widget(0)->layout()) {
        QMargins margins = layout->contentsMargins();
        margins.setBottom(margin);
        layout->setContentsMargins(margins);
    }
}

void setSplitterColor(QSplitter *splitter, const QString &color)
{
    splitter->setProperty("color", color);
    splitter->style()->unpolish(splitter);
    splitter->style()->polish(splitter);
    splitter->update();
}

} // namespace

StickerPane::StickerPane(QSplitter *splitter, QWidget *lowerPanel, CustomTextEdit *inputBox, QWidget *window)
    : QObject(window)
    , splitter(splitter)
    , lowerPanel(lowerPanel)
    , inputBox(inputBox)
    , window(window)
{
}

void StickerPane::show()
{
    // Made once and then kept, while the current pack is loaded again at each show().
    if (!picker) {
        picker = new StickerWidget(window);
        // Between the search bar and the input box.
        if (auto *lower = qobject_cast<QBoxLayout *>(lowerPanel->layout()))
            lower->insertWidget(1, picker);
        connect(picker, &StickerWidget::smileClicked, this, &StickerPane::stickerChosen);
        connect(picker, &StickerWidget::showSettings, this, &StickerPane::settingsRequested);
    }
    picker->loadCurrentPack();
    picker->show();
    picker->setFocus();
    inputBox->hide();

    // Must run while the typing layout is still in place, since hide() restores what is saved
    // here.
    typingState = splitter->saveState();
    setHistoryBottomMargin(splitter, 0);
    // Without a remembered layout, or with one the splitter refuses, the heights are split 45 to
    // 55: 360 and 440 for a window 800 high.
    if (pickerState.isEmpty() || !splitter->restoreState(pickerState))
        splitter->setSizes({int(window->height() * 0.45), int(window->height() * 0.55)});
    setSplitterColor(splitter, QStringLiteral("white"));
}

void StickerPane::hide()
{
    if (!picker)
        return;
    picker->hide();
    inputBox->setFocus();
    inputBox->show();

    // Saved before the next line replaces the layout.
    pickerState = splitter->saveState();
    splitter->restoreState(typingState);
    // From here typingSplitterState() reads the splitter itself again.
    typingState.clear();
    setHistoryBottomMargin(splitter, historyBottomMargin);
    setSplitterColor(splitter, QString());
}

bool StickerPane::isShown() const
{
    // Also false while the chat window itself is hidden.
    return picker && picker->isVisible();
}

QByteArray StickerPane::typingSplitterState() const
{
    return typingState.isEmpty() ? splitter->saveState() : typingState;
}

QByteArray StickerPane::pickerSplitterState() const
{
    if (!pickerState.isEmpty())
        return pickerState;
    if (isShown())
        return splitter->saveState();
    return QByteArray();
}
