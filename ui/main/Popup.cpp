#include "ui/main/Popup.h"

#include "core/Utils.h"
#include "ui/chat/EmojiImage.h"
#include "ui/main/EmojiTextObject.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace {
const int popupWidth = 327;
const int popupHeight = 87;
const int avatarSize = 60;
} // namespace

Popup::Popup(const QString &avatar, QWidget *parent)
    : QWidget(parent)
{
    QFont popupFont = font();
    popupFont.setPixelSize(12);
    setFont(popupFont);

    setFixedSize(popupWidth, popupHeight);
    setAttribute(Qt::WA_TranslucentBackground);

    panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("popup"));
    panel->setFixedSize(320, 80);

    popupTitleLabel = new QLabel(panel);
    popupTitleLabel->setObjectName(QStringLiteral("popupTitle"));
    popupTitleLabel->setTextFormat(Qt::PlainText);
    popupTitleLabel->setAlignment(Qt::AlignTop);

    auto *closeButton = new QPushButton(panel);
    closeButton->setIcon(Utils::getScaledIcon(QStringLiteral(":/icons/grey_close.png"), QSize(16, 16)));
    closeButton->setIconSize(QSize(16, 16));
    closeButton->setProperty("type", "white");
    closeButton->setCursor(Qt::PointingHandCursor);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(0);
    titleRow->addSpacing(4);
    titleRow->addWidget(popupTitleLabel, 0, Qt::AlignLeft | Qt::AlignTop);
    titleRow->addStretch(10);
    titleRow->addWidget(closeButton);

    bodyView = new QTextBrowser(panel);
    bodyView->setObjectName(QStringLiteral("popup"));
    bodyView->setFont(popupFont);
    bodyView->setAlignment(Qt::AlignLeft);
    bodyView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bodyView->setOpenLinks(false);
    bodyView->setOpenExternalLinks(false);
    // Its text is built anew at each change: nothing to undo.
    bodyView->document()->setUndoRedoEnabled(false);
    EmojiTextObject::install(bodyView->document());

    auto *textColumn = new QVBoxLayout;
    textColumn->setSpacing(0);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->addLayout(titleRow);
    textColumn->setAlignment(titleRow, Qt::AlignLeft | Qt::AlignTop);
    textColumn->addWidget(bodyView, 0, Qt::AlignLeft);

    auto *avatarLabel = new QLabel(panel);
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(avatar.isEmpty() ? QStringLiteral(":/icons/avatarIcon.png") : avatar);
    if (!picture.isNull()) {
        const int side = qRound(avatarSize * ratio);
        picture = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture.setDevicePixelRatio(ratio);
    }
    avatarLabel->setPixmap(picture);

    auto *panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(10, 10, 6, 6);
    panelLayout->setSpacing(10);
    panelLayout->addWidget(avatarLabel);
    panelLayout->addLayout(textColumn);
    panelLayout->setAlignment(textColumn, Qt::AlignTop);

    auto *popupLayout = new QVBoxLayout(this);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    popupLayout->setSpacing(0);
    popupLayout->addWidget(panel, 0, Qt::AlignLeft | Qt::AlignTop);

    panel->installEventFilter(this);
    bodyView->viewport()->installEventFilter(this);
    // The body's size is known from here on: shownPart() reads it. The text is laid out for
    // that width at once, not again when the pop-up is shown and its view gets its size.
    popupLayout->activate();
    panelLayout->activate();
    bodyView->setLineWrapMode(QTextEdit::FixedPixelWidth);
    bodyView->setLineWrapColumnOrWidth(bodyView->contentsRect().width());
}

void Popup::setData(const QVariant &data)
{
    popupData = data;
}

QVariant Popup::getData() const
{
    return popupData;
}

void Popup::setText(QString text)
{
    popupText = text;
    updateBody();
}

void Popup::setTitle(QString text)
{
    popupTitleLabel->setText(text);
    // The style sheet's negative top margin takes two pixels off the label's height but not off
    // its text's: what hangs below the baseline, an underscore in a login, was cut off.
    popupTitleLabel->ensurePolished();
    popupTitleLabel->setMinimumHeight(popupTitleLabel->fontMetrics().height());
}

void Popup::setUsername(QString text)
{
    popupUsername = text;
    updateBody();
}

int Popup::emojiPixels() const
{
    return qRound(bodyView->font().pixelSize() * devicePixelRatioF());
}

void Popup::updateBody()
{
    const QString shown = shownPart(popupUsername.isEmpty() ? popupText
                                                            : popupUsername + QStringLiteral(": ") + popupText);
    // Its emoji as the chat's history shows them.
    QTextDocument *body = bodyView->document();
    body->clear();
    QTextCursor cursor(body);
    for (int from = 0; from < shown.size();) {
        const EmojiSpan emoji = nextEmoji(shown, from);
        cursor.insertText(shown.mid(from, emoji.start - from));
        if (emoji.length > 0)
            EmojiTextObject::insert(cursor, shown.mid(emoji.start, emoji.length), emojiPixels(), devicePixelRatioF());
        from = emoji.start + emoji.length;
    }
}

QString Popup::shownPart(const QString &text) const
{
    // The body shows a few lines and no scroll bar. Laid out whole, a long text costs the GUI
    // thread for all of it, and dearly where a glyph is a colour bitmap (emoji): the font
    // decodes the bitmap again at every measure. What the lines can hold (the last one in part)
    // is counted from the clusters' widths; word wrapping only ever shows less.
    const QFontMetricsF metrics(bodyView->font());
    const QSizeF room = QSizeF(bodyView->contentsRect().size())
                        - 2 * QSizeF(bodyView->document()->documentMargin(), bodyView->document()->documentMargin());
    const qreal lineWidth = qMax(1.0, room.width());
    const int lines = int(std::ceil(qMax(0.0, room.height()) / qMax(1.0, metrics.lineSpacing())));
    QHash<QString, qreal> widths;  // a text repeats its emoji: each is measured once
    const auto widthOf = [&](const QString &cluster, bool emoji) {
        auto known = widths.constFind(cluster);
        if (known == widths.constEnd()) {
            const QImage image = emoji ? drawEmoji(cluster, emojiPixels()).image : QImage();
            known = widths.insert(cluster, image.isNull() ? metrics.horizontalAdvance(cluster)
                                                          : image.width() / devicePixelRatioF());
        }
        return *known;
    };
    EmojiSpan emoji = nextEmoji(text, 0);
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    int line = 0;
    qreal used = 0;
    for (int start = 0; start < text.size();) {
        // An emoji is one image, the rest clusters of text.
        const bool isEmoji = emoji.length > 0 && emoji.start == start;
        int end = start;
        if (isEmoji) {
            end = start + emoji.length;
            emoji = nextEmoji(text, end);
        } else {
            clusters.setPosition(start);
            end = qMin(clusters.toNextBoundary(), emoji.start);
        }
        if (end <= start)
            break;
        const QString cluster = text.mid(start, end - start);
        if (cluster == QLatin1String("\n")) {
            ++line;
            used = 0;
        } else {
            const qreal width = widthOf(cluster, isEmoji);
            used += width;
            if (used > lineWidth) {
                ++line;
                used = width;
            }
        }
        if (line >= lines)
            return text.left(start);
        start = end;
    }
    return text;
}

bool Popup::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && (watched == panel || watched == bodyView->viewport())) {
        emit clicked(popupData);
        close();
    }
    return false;
}

void Popup::closeEvent(QCloseEvent *)
{
}
