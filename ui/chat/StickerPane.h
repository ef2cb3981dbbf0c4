#pragma once

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QString>

class CustomTextEdit;
class QSplitter;
class StickerWidget;
class QWidget;

// The sticker picker of a chat window: it takes the input box's place in the lower pane, and
// the history splitter gets a layout of its own while it shows, remembered apart from the
// typing one. The picker is made on first use.
//
// GUI thread.
class StickerPane : public QObject
{
    Q_OBJECT
public:
    // splitter: the history above the lower panel, whose layout holds the search bar, then
    // the input box. window: the chat window, whose height sizes a first picker layout.
    StickerPane(QSplitter *splitter, QWidget *lowerPanel, CustomTextEdit *inputBox, QWidget *window);

    void show();
    // Back to the input box and the typing layout.
    void hide();
    bool isShown() const;

    // The typing layout: the one set aside while the picker shows, else the current one.
    QByteArray typingSplitterState() const;
    // The picker's layout: the remembered one, else the current one while the picker shows;
    // empty when there is none.
    QByteArray pickerSplitterState() const;
    void setPickerSplitterState(const QByteArray &state) { pickerState = state; }

signals:
    // A sticker was chosen, with its code; empty when the picker was closed without a choice.
    // The window closes the pane (hide()).
    void stickerChosen(const QString &text);
    // The picker's settings button, at a point in global coordinates.
    void settingsRequested(QPoint position);

private:
    QSplitter *splitter;
    QWidget *lowerPanel;
    CustomTextEdit *inputBox;
    QWidget *window;
    StickerWidget *picker = nullptr;
    QByteArray typingState;
    QByteArray pickerState;
};
