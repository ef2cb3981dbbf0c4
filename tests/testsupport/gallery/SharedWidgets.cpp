/*
 * Builds pictures of small reusable widgets and simple dialogs, each in a state that shows its
 * particular behaviour: wrapped chips, shortened captions, a ticked box, half-filled password
 * fields. Bare widgets are placed in a plain host that owns them, while dialogs are returned as
 * they are. The builders share no state, so their order does not matter to one another.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/gallery/Gallery.h"

#include "core/Utils.h"
#include "ui/dialogs/ChangePassowordWidget.h"
#include "ui/dialogs/SecureInputDialog.h"
#include "ui/dialogs/SecureLineEdit.h"
#include "ui/widgets/CheckBoxDialog.h"
#include "ui/main/ClearLineEdit.h"
#include "ui/widgets/ElidedButton.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/main/MyDialog.h"
#include "ui/main/ReportDialog.h"
#include "ui/main/WaitingDialog.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegExpValidator>
#include <QVBoxLayout>

void addSharedWidgets(Gallery &gallery)
{
    gallery.add(QStringLiteral("flowlayout"), [] {
        auto *widget = new QWidget;
        auto *flow = new FlowLayout(-1, -1, -1);
        flow->setContentsMargins(10, 0, 10, 10);
        widget->setLayout(flow);
        const QStringList names = {QStringLiteral("alice"), QStringLiteral("Bob Marley"),
                                   QStringLiteral("carol_1987"), QStringLiteral("Дмитрий"),
                                   QStringLiteral("eve"), QStringLiteral("frank.w"),
                                   QStringLiteral("Grace Hopper")};
        for (const QString &name : names) {
            auto *chip = new QPushButton(name, widget);
            chip->setProperty("type", "basic");
            flow->addWidget(chip);
        }
        // A flow layout's height depends on its width, so the width is fixed first and the layout
        // is asked how tall its rows become at 300 pixels. With a smaller height the last rows of
        // chips would not fit.
        widget->resize(300, flow->heightForWidth(300));
        return widget;
    });

    // Two of the three buttons are too narrow for their captions by design, and the last argument
    // to add declares that for this entry.
    gallery.add(QStringLiteral("elidedbutton"), [] {
        auto *widget = new QWidget;
        auto *layout = new QVBoxLayout(widget);
        auto *fits = new ElidedButton(QStringLiteral("alice"), widget);
        auto *cut = new ElidedButton(QStringLiteral("A rather long account name that does not fit"), widget);
        // The fixed width forces this caption to be shortened, while the button above it has no
        // such limit and can show its text whole.
        cut->setFixedWidth(160);
        auto *withIcon = new ElidedButton(QStringLiteral("Search in Zelvo for more people"), widget);
        withIcon->setIcon(Utils::getScaledIcon(QStringLiteral(":/icons/user-offline.png"), QSize(16, 16)));
        withIcon->setIconSize(QSize(16, 16));
        // Same width as the button above, but here the 16-pixel icon also takes its share, leaving
        // less for the text.
        withIcon->setFixedWidth(160);
        layout->addWidget(fits);
        layout->addWidget(cut);
        layout->addWidget(withIcon);
        return widget;
    }, Gallery::Texts::ElidedOnPurpose);

    gallery.add(QStringLiteral("checkboxdialog"), [] {
        auto *dialog = new CheckBoxDialog;
        dialog->setWindowTitle(QStringLiteral("Delete"));
        dialog->setText(QStringLiteral("Delete the selected messages?"));
        dialog->setCheckBoxText(QStringLiteral("Delete for everyone"));
        dialog->setChecked(true);
        return dialog;
    });

    gallery.add(QStringLiteral("waitingdialog"), [] {
        return new WaitingDialog(QStringLiteral("Please wait..."));
    });
    // The longest wait the program shows: while the signing key is derived.
    gallery.add(QStringLiteral("waitingdialog_keys"), [] {
        // The lookup uses the MainWindow context, so this text must equal the source string there
        // to the letter. If no translation is found, translate returns the English text as given.
        return new WaitingDialog(QCoreApplication::translate(
            "MainWindow", "Generating keys. Please wait and do not close Zelvo.\nIt may take a few minutes"));
    });

    gallery.add(QStringLiteral("reportdialog"), [] {
        auto *dialog = new ReportDialog;
        // Found by type alone, so this takes the first plain text edit in the dialog; a second one
        // added ahead of it would receive the text instead.
        dialog->findChild<QPlainTextEdit *>()->setPlainText(
            QStringLiteral("The chat window stays empty after the laptop wakes up."));
        return dialog;
    });

    gallery.add(QStringLiteral("clearlineedit"), [] {
        auto *widget = new QWidget;
        auto *layout = new QVBoxLayout(widget);
        // Two lines are stacked in one picture: the empty one shows its placeholder, the other
        // shows typed text.
        for (const QString &text : {QString(), QStringLiteral("ali")}) {
            auto *line = new ClearLineEdit(Utils::getScaledIcon(QStringLiteral(":/icons/close_widget.png"), QSize(16, 16)), widget);
            line->setObjectName(QStringLiteral("searchLine"));
            line->setCustomPlaceHolderText(QStringLiteral("Search"));
            line->setText(text);
            line->setMinimumWidth(240);
            layout->addWidget(line);
        }
        return widget;
    });

    gallery.add(QStringLiteral("mydialog"), [] {
        auto *dialog = new MyDialog;
        dialog->setTexts(QStringLiteral("Create chat"), QStringLiteral("Chat title:"));
        // Set before the typing below, so that the text passes through it. The pattern must match
        // the whole input: up to 70 Latin or Cyrillic letters, digits, spaces and the listed
        // signs. The letter ё is named separately because it lies outside the range А-я. "Weekend
        // plans", at 13 characters, is accepted.
        dialog->setValidator(new QRegExpValidator(
            QRegExp(QStringLiteral("[\\sA-Za-zА-Яа-яёЁ0-9_\\.\\,\\-@\\+\\#\\[\\]\\(\\)]{0,70}"))));
        ModalDriver::type(dialog->findChild<QLineEdit *>(), QStringLiteral("Weekend plans"));
        return dialog;
    });

    gallery.add(QStringLiteral("secureinputdialog"), [] {
        auto *dialog = new SecureInputDialog;
        dialog->setTexts(QStringLiteral("Confirm"), QStringLiteral("Enter your password:"));
        ModalDriver::type(dialog->findChild<SecureLineEdit *>(), QStringLiteral("hunter2"));
        return dialog;
    });

    gallery.add(QStringLiteral("changepassword"), [] {
        auto *dialog = new ChangePassowordWidget;
        // The fields are told apart by their position among the dialog's children, so reordering
        // them there changes which one gets which text. Reading with value() gives a null pointer
        // for a missing index instead of running past the end of the list.
        const auto fields = dialog->findChildren<SecureLineEdit *>();
        // Old password typed, new one typed, confirmation still empty (its placeholder shows).
        ModalDriver::type(fields.value(0), QStringLiteral("old secret"));
        ModalDriver::type(fields.value(1), QStringLiteral("new secret"));
        return dialog;
    });
}
