/*
 * Drives two history windows the way a user would and checks what they show, emit and hand back.
 * The export and import dialog goes through a table of paths, passphrases and answers, then
 * through its browse button with a cancelled and a completed choice. The progress widget is
 * switched between its downloading and finished looks, with spies on its signals. A ModalDriver is
 * armed before the click that opens a box, because the checks right after the click expect that
 * box to be closed already.
 */
#include "tests/testsupport/ModalDriver.h"
#include "tests/testsupport/WidgetTestMain.h"

#include "ui/dialogs/ExportDialog.h"
#include "ui/dialogs/HistoryProgressWidget.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Matches the exact caption, nested children included. The first match wins, and null comes back
// when no button has that text.
QPushButton *button(QWidget *root, const QString &text)
{
    for (QPushButton *candidate : root->findChildren<QPushButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

} // namespace

// Windows are built anew in each test function or row, so no window state carries over; files in
// dir do.
class TestHistoryDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the _data slot of the same name and runs it once per row, so both
    // names must change together.
    void exportDialog_data();
    void exportDialog();
    void browseReplacesOnlyOnChoice();
    void progress_data();
    void progress();
    void progressAddsAndCancels();
    void finishedTextShowsWhole();

private:
    // Shared by the export and browse tests, so their file names must differ. It is deleted with
    // its contents along with the test object.
    QTemporaryDir dir;
};

void TestHistoryDialogs::exportDialog_data()
{
    QTest::addColumn<bool>("isImport");
    QTest::addColumn<QString>("file"); // "existing", "new" or empty
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("answer"); // to the replace question, when asked
    QTest::addColumn<QString>("shown"); // title and text of the box, when one opens
    QTest::addColumn<bool>("accepted");

    // %1 is filled in by exportDialog(), because the path depends on the temporary directory and
    // the row name.
    const QString replace = QStringLiteral("Replace file?|File \"%1\" already exist\nReplace it?");
    QTest::newRow("export, no path") << false << "" << "pw" << "" << "Error|File path cannot be empty" << false;
    QTest::newRow("export, no passphrase") << false << "new" << "" << "" << "Error|Passphrase cannot be empty"
                                           << false;
    QTest::newRow("export, new file") << false << "new" << "pw" << "" << "" << true;
    QTest::newRow("export, replace refused") << false << "existing" << "pw" << "No" << replace << false;
    QTest::newRow("export, replace") << false << "existing" << "pw" << "Yes" << replace << true;
    QTest::newRow("import, no path") << true << "" << "" << "" << "Error|File path cannot be empty" << false;
    // The store reads the file; an empty passphrase opens an unencrypted export.
    QTest::newRow("import, missing file, no passphrase") << true << "new" << "" << "" << "" << true;
    QTest::newRow("import, existing file") << true << "existing" << "pw" << "" << "" << true;
}

void TestHistoryDialogs::exportDialog()
{
    QFETCH(bool, isImport);
    QFETCH(QString, file);
    QFETCH(QString, passphrase);
    QFETCH(QString, answer);
    QFETCH(QString, shown);
    QFETCH(bool, accepted);
    QString path;
    // The row name keeps paths apart: row "export, replace" gives "export, replace.sqlite".
    // Without a file kind the path stays empty, which is the missing path case.
    if (!file.isEmpty())
        path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + (file == "existing" ? ".sqlite" : ".new"));
    // Opening for writing creates an empty file, and leaving the block closes it before the dialog
    // looks for it. For "new" nothing is created.
    if (file == "existing") {
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
    }

    ExportDialog dialog(isImport);
    QCOMPARE(dialog.windowTitle(), isImport ? QString("Import message history") : QString("Export message history"));
    dialog.show();
    // Typed by hand, without browsing.
    ModalDriver::type(dialog.findChild<QLineEdit *>("pathEdit"), path);
    ModalDriver::type(dialog.findChild<QLineEdit *>("passphraseEdit"), passphrase);

    ModalDriver driver;
    QString seen;
    // A box that opens in a row without an answer is an error box and gets OK. When no box opens,
    // seen stays empty.
    driver.answerNextDialog([&](QDialog *box) {
        seen = box->windowTitle() + "|" + ModalDriver::message(box);
        if (!answer.isEmpty())
            ModalDriver::press(box, answer == "Yes" ? QDialogButtonBox::Yes : QDialogButtonBox::No);
        else
            ModalDriver::press(box, QDialogButtonBox::Ok);
    });
    QVERIFY(ModalDriver::press(&dialog, QDialogButtonBox::Ok));
    QCOMPARE(driver.answered(), !shown.isEmpty());
    // Just the replace question has a %1 to take the path; the error texts come through unchanged.
    QCOMPARE(seen, shown.arg(path));
    // A refused attempt leaves the dialog open, and its result is still QDialog's initial 0, which
    // is Rejected.
    QCOMPARE(dialog.isVisible(), !accepted);
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    // What was typed stays for another try, and is what the caller reads.
    QCOMPARE(dialog.getPath(), path);
    QCOMPARE(dialog.getPassword(), passphrase);
}

void TestHistoryDialogs::browseReplacesOnlyOnChoice()
{
    for (const bool isImport : {false, true}) {
        ExportDialog dialog(isImport);
        dialog.show();
        auto *pathEdit = dialog.findChild<QLineEdit *>("pathEdit");
        ModalDriver::type(pathEdit, QStringLiteral("typed.sqlite"));
        const QString chosen = dir.filePath(isImport ? "chosen-import.sqlite" : "chosen-export.sqlite");
        if (isImport) {
            QFile existing(chosen);
            QVERIFY(existing.open(QIODevice::WriteOnly));
        }

        // Cancelling comes first, while the typed path is still there to show that it survives.
        ModalDriver cancel;
        QString title;
        cancel.answerNextDialog([&](QDialog *d) {
            title = d->windowTitle();
            d->reject();
        });
        button(&dialog, "...")->click();
        QVERIFY(cancel.answered());
        QCOMPARE(title, isImport ? QString("Load history file") : QString("Save history file"));
        QCOMPARE(pathEdit->text(), QStringLiteral("typed.sqlite"));

        ModalDriver choose;
        choose.answerNextDialog([&](QDialog *d) {
            auto *files = qobject_cast<QFileDialog *>(d);
            QVERIFY(files);
            QCOMPARE(files->nameFilters(), QStringList("Databases (*.sqlite)"));
            // selectFile() leaves the name field alone while it has the focus, so the name is
            // typed there, as a user would.
            files->setDirectory(QFileInfo(chosen).absolutePath());
            auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(QFileInfo(chosen).fileName());
            d->accept();
        });
        button(&dialog, "...")->click();
        QVERIFY(choose.answered());
        // The full path replaces the typed text, although just the file name was entered in the
        // file dialog.
        QCOMPARE(pathEdit->text(), chosen);
    }
}

void TestHistoryDialogs::progress_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("p");
    QTest::addColumn<bool>("downloading");

    // Reaching the total still counts as downloading: 100 of 100 keeps the bar, while 101 of 100
    // gives the finished look.
    QTest::newRow("all there") << 100 << 100 << true;
    QTest::newRow("half") << 100 << 50 << true;
    QTest::newRow("past the total") << 100 << 101 << false;
}

void TestHistoryDialogs::progress()
{
    QFETCH(int, maximum);
    QFETCH(int, p);
    QFETCH(bool, downloading);
    HistoryProgressWidget widget;
    QCOMPARE(widget.windowTitle(), QStringLiteral("Download all history"));
    widget.show();
    // A finished run before: the next one starts from the downloading look.
    widget.setFinished();
    // The spy starts after setFinished(), so it counts what setProgress() emits and nothing
    // earlier.
    QSignalSpy started(&widget, &HistoryProgressWidget::started);
    widget.setProgress(maximum, p);

    auto *bar = widget.findChild<QProgressBar *>();
    QCOMPARE(started.count(), downloading ? 1 : 0);
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(bar->isVisible(), downloading);
    QCOMPARE(button(&widget, "Cancle")->isVisible(), downloading);
    QCOMPARE(button(&widget, "OK")->isVisible(), !downloading);
    // The bar is hidden in the finished look, so its value is left open there.
    if (downloading)
        QCOMPARE(bar->value(), p);
    QCOMPARE(widget.findChild<QLabel *>()->text(),
             downloading ? QString("History is being synchronized, please wait")
                         : QString("Your local history has been successfully synchronized with the server"));
}

void TestHistoryDialogs::progressAddsAndCancels()
{
    HistoryProgressWidget widget;
    widget.show();
    QSignalSpy stopped(&widget, &HistoryProgressWidget::stopped);
    widget.setProgress(100, 40);
    // Adds to the current value instead of replacing it: 40 + 25 = 65.
    widget.addToProgress(25);
    QCOMPARE(widget.findChild<QProgressBar *>()->value(), 65);

    button(&widget, "Cancle")->click();
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!widget.isVisible());
    // Shown again for the next download; OK only closes.
    widget.show();
    widget.setFinished();
    button(&widget, "OK")->click();
    QVERIFY(!widget.isVisible());
    // Still the 1 from the cancel click, so OK did not ask for a stop.
    QCOMPARE(stopped.count(), 1);
}

// The window keeps the size it had while downloading when the longer finished text comes.
void TestHistoryDialogs::finishedTextShowsWhole()
{
    HistoryProgressWidget widget;
    // Set before show(), so the window takes its size from the downloading look.
    widget.setProgress(1200, 450);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    widget.setFinished();
    // Lets pending layout work run, so the label has its final size before it is measured.
    QCoreApplication::processEvents();

    const QLabel *label = widget.findChild<QLabel *>();
    const QRect room = label->contentsRect();
    // The text is laid out in the label's real width with 10000 pixels of height, so wrapped lines
    // can grow downwards and show the height they need. Without word wrap the flags are 0, and a
    // line that is too long shows up as excess width.
    const QRect needed = label->fontMetrics().boundingRect(QRect(QPoint(0, 0), QSize(room.width(), 10000)),
                                                           label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
    QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
             qPrintable(QStringLiteral("needs %1x%2, has %3x%4")
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(room.width())
                            .arg(room.height())));
}

// The moc output is included below because a Q_OBJECT class declared in a .cpp file needs its
// meta-object code in the same translation unit.
ZELVO_WIDGET_TEST_MAIN(TestHistoryDialogs)
#include "tst_historydialogs.moc"
