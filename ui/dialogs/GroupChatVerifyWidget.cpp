/*
 * Builds a list of buttons, one per participant who has a signing key, and turns a click into a
 * signal carrying that user. The constructor copies and sorts the participants, lays out the
 * window and then hands the list to init, which fills the scroll area.
 */
#include "ui/dialogs/GroupChatVerifyWidget.h"

#include "client/Chat.h"
#include "core/User.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>

GroupChatVerifyWidget::GroupChatVerifyWidget(const QSharedPointer<Chat> &chat, QWidget *parent)
    : QWidget(parent)
{
    QList<QSharedPointer<User>> users = chat->getParticipants().values();
    setWindowFlags(windowFlags()
                   & ~(Qt::WindowContextHelpButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    setWindowTitle(tr("Select a user"));
    // Users not trusted sort before trusted ones, and the stable sort keeps the order inside both
    // groups: trusted A, untrusted B, trusted C, untrusted D becomes B, D, A, C.
    std::stable_sort(users.begin(), users.end(), [](const QSharedPointer<User> &a, const QSharedPointer<User> &b) {
        return !a->getTrusted() && b->getTrusted();
    });

    // All four strings go in with a single arg() call, so a "%2" inside a chat title stays text
    // and is not replaced.
    chatDetailsBox = new QTextBrowser(this);
    chatDetailsBox->setReadOnly(true);
    // Titles are chosen by peers: never read as markup.
    chatDetailsBox->setPlainText(QStringLiteral("%1%2\n\n%3%4")
                                     .arg(tr("Chat title: "), chat->getChatName(), tr("Custom name: "),
                                          chat->getCustomName()));
    chatDetailsBox->setFixedHeight(70);

    auto *scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    // With no horizontal scroll bar a wide button would be cut off, which is why init sets a
    // minimum width.
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setFrameShape(QFrame::NoFrame);
    auto *buttonsWidget = new QWidget(scrollArea);
    userButtonsLayout = new QVBoxLayout(buttonsWidget);
    scrollArea->setWidget(buttonsWidget);

    auto *prompt = new QLabel(tr("Select a user to compare keys with"), this);
    prompt->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(chatDetailsBox);
    layout->addWidget(prompt);
    layout->addWidget(scrollArea);

    // Comes last because init adds to userButtonsLayout and finds the buttons' parent through it.
    init(users);
}

void GroupChatVerifyWidget::init(const QList<QSharedPointer<User>> &users)
{
    QWidget *buttonsWidget = userButtonsLayout->parentWidget();
    int neededWidth = 0;
    for (const QSharedPointer<User> &user : users) {
        if (!user || user->getSigningKey().isEmpty())
            continue;
        const bool trusted = user->getTrusted();
        QString name = user->getName();
        // A peer's "&" is a character, not a shortcut.
        name.replace(QLatin1Char('&'), QLatin1String("&&"));
        auto *button = new QPushButton(trusted ? name + tr(" (Verified)") : name, buttonsWidget);
        button->setStyleSheet(QStringLiteral("color: %0;").arg(trusted ? QStringLiteral("green") : QStringLiteral("black")));
        button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        userButtonsLayout->addWidget(button);
        // The lambda holds its own shared pointer, so the user lives as long as the connection.
        // pos() is read at the click, after any move of the window.
        connect(button, &QPushButton::clicked, this, [this, user] { emit showVerifyWindow(user, pos()); });
        // The widest button decides: hints of 120 and 180 give a window at least 230 wide.
        neededWidth = std::max(neededWidth, button->minimumSizeHint().width() + 50);
    }
    userButtonsLayout->addStretch();
    setMinimumWidth(neededWidth);
}
