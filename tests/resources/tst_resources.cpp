/*
 * Checks the program's compiled-in resources and the way its style sheets and translations behave
 * in use. One part opens each listed resource and tests its content by kind; another looks at the
 * languages and at a Russian catalogue refreshed by running lupdate. The rest applies the light or
 * dark sheet to the whole application, then reads back painted pixels, palette colours or the
 * sheet text itself. That application-wide sheet is state the tests share, so those that apply one
 * set it to an empty string again. The widget tests need a platform on which a window can be shown
 * and take the focus.
 */
#include "core/GlobalSettings.h"
#include "ui/platform/MacApplication.h"
#include "resources/AppResources.h"

#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMovie>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTranslator>
#include <QWidget>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtTest>

#include <cmath>

// Qt Test runs the private slots in the order they are declared. A slot named like another plus
// _data is no test of its own: it fills the table from which the other is run once per row.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void namedResourceExists_data();
    void namedResourceExists();
    void translationsTranslate();
    void onlyShippedLanguagesAreOffered();
    void russianSourcesAreComplete();
    void sheetPaintsPageColour_data();
    void sheetPaintsPageColour();
    void stateRulesFollowRepolish_data();
    void stateRulesFollowRepolish();
    void darkSheetTextStandsOut();
};

void TestResources::initTestCase()
{
    // Qt Test calls this slot once before the tests, so whatever init sets up is in place when the
    // first ":/" path is opened.
    AppResources::init();
}

void TestResources::namedResourceExists_data()
{
    QTest::addColumn<QString>("path");
    // The kind picks the branch of namedResourceExists that checks the row. A path listed here
    // with the wrong kind is read by the wrong decoder and fails.
    QTest::addColumn<QString>("kind");
    // Resource paths are case sensitive, so each entry must match the spelling in the resource
    // collection, including the upper-case ending of smile_button.PNG.
    const QStringList images = {
        "icons/Connecting_status.png", "icons/add-user.png", "icons/add_sticker.png", "icons/arrow-down.png",
        "icons/arrow-right.png", "icons/avatarIcon.png", "icons/calendar.png", "icons/chat-gray.png",
        "icons/chat.png", "icons/clock.png", "icons/close_widget.png", "icons/delete_sticker.png",
        "icons/down_arrow.png", "icons/grey_close.png", "icons/main_icon.icns", "icons/main_icon.png",
        "icons/move_sticker.png", "icons/mute.png", "icons/not-in-list.png", "icons/panel-gray.png",
        "icons/panel-group-gray.png", "icons/panel-group.png", "icons/panel-offline-empty.png",
        "icons/panel-offline.png", "icons/panel-online-empty.png", "icons/panel-online.png", "icons/search.png",
        "icons/search_back.png", "icons/search_close.png", "icons/search_forward.png", "icons/setting_blue.png",
        "icons/smile_button.PNG", "icons/tray-new-message.png", "icons/tray-offline.png", "icons/tray-online.png",
        "icons/user-gray.png", "icons/user-offline-empty.png", "icons/user-offline.png",
        "icons/user-online-empty.png", "icons/user-online.png", "icons/zelvoIcon.png",
        "icons/fileicons/file_code.png", "icons/fileicons/file_doc.png", "icons/fileicons/file_format.png",
        "icons/fileicons/file_img.png", "icons/fileicons/file_music.png", "icons/fileicons/file_pdf.png",
        "icons/fileicons/file_ppt.png", "icons/fileicons/file_rar.png", "icons/fileicons/file_txt.png",
        "icons/fileicons/file_video.png", "icons/fileicons/file_xls.png", "icons/fileicons/file_zip.png",
    };
    for (const QString &p : images)
        QTest::newRow(qPrintable(p)) << ":/" + p << "image";
    QTest::newRow("icons/loading.gif") << ":/icons/loading.gif" << "movie";
    for (const char *s : {"message_received", "message_sent", "file_incoming", "file_complete", "user_added", "welcome"})
        QTest::newRow(s) << QStringLiteral(":/sounds/%1.wav").arg(QLatin1String(s)) << "sound";
    QTest::newRow("shared sheet") << ":/qss/mainstyle.css" << "sheet";
    QTest::newRow("light sheet") << ":/qss/mainstyle_light.css" << "sheet";
    QTest::newRow("dark sheet") << ":/qss/mainstyle_dark.css" << "sheet";
    for (const char *t : {"zelvo_en", "zelvo_ru", "qt_en", "qt_ru", "qtbase_en", "qtbase_ru"})
        QTest::newRow(t) << QStringLiteral(":/%1.qm").arg(QLatin1String(t)) << "translation";
}

void TestResources::namedResourceExists()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    // Checked first, so that a missing file is reported by its path and not as a decoding failure
    // further down.
    QVERIFY2(QFile::exists(path), qPrintable(path));
    if (kind == "image") {
        QVERIFY(!QImage(path).isNull());
    } else if (kind == "movie") {
        QMovie movie(path);
        QVERIFY(movie.isValid());
        QVERIFY(movie.frameCount() > 1);
        // Frames count from 0, so a movie of 12 frames is asked for frame 11. Reaching the last
        // one shows that the file can be decoded to its end, not only that its header is readable.
        QVERIFY(movie.jumpToFrame(movie.frameCount() - 1));
    } else if (kind == "sound") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray wav = file.readAll();
        // A plain WAV header takes 44 bytes. This check must stay ahead of the reads below, which
        // go up to byte 43 through a raw pointer.
        QVERIFY(wav.size() > 44);
        QVERIFY(wav.startsWith("RIFF") && wav.mid(8, 8) == "WAVEfmt ");
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 20), quint16(1)); // PCM
        // The length field of the data chunk has to cover exactly what follows the header. A file
        // of 10044 bytes must say 10000 here, so extra chunks before or after the samples make the
        // test fail.
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(wav.size() - 44));
        // The header's byte rate turns the one-second limit into a size: at 44100 bytes per second
        // the samples may take up 44099 bytes at most.
        const quint32 bytesPerSecond = qFromLittleEndian<quint32>(wav.constData() + 28);
        QVERIFY(wav.size() - 44 < int(bytesPerSecond)); // a notification, not a tune
    } else if (kind == "sheet") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QCOMPARE(text.count('{'), text.count('}'));
        // Every picture a sheet names is a resource too.
        const QRegularExpression url(QStringLiteral("url\\((:/[^)]+)\\)"));
        for (auto it = url.globalMatch(QString::fromUtf8(text)); it.hasNext();) {
            const QString image = it.next().captured(1);
            QVERIFY2(!QImage(image).isNull(), qPrintable(image));
        }
    } else {
        // Any kind not named above ends up here and is loaded as a translation, so a new kind
        // needs a branch of its own.
        QTranslator translator;
        QVERIFY(translator.load(path));
    }
}

void TestResources::translationsTranslate()
{
    QTranslator zelvo;
    // The name has no ending here: QTranslator also tries it with ".qm" added, which finds the
    // file listed in the resource table.
    QVERIFY(zelvo.load(QStringLiteral(":/zelvo_ru")));
    QCOMPARE(zelvo.translate("User", "User %0"), QStringLiteral("Пользователь %0"));
    // qt_ru only names the module catalogues; it loads them from beside itself.
    QTranslator qt;
    QVERIFY(qt.load(QStringLiteral(":/qt_ru")));
    // This text belongs to the qtbase catalogue, so a Russian answer shows that the dependency was
    // loaded along with qt_ru.
    QCOMPARE(qt.translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
}

void TestResources::onlyShippedLanguagesAreOffered()
{
    QStringList codes = GlobalSettings::supportedLanguages();
    // Duplicates and order are evened out before the comparison; only the set of codes is tested.
    // A third language fails here until the expected list is extended.
    codes.removeDuplicates();
    codes.sort();
    QCOMPARE(codes, QStringList({"en", "ru"}));
}

// The Russian catalogue refreshed from the sources, as zelvo_lupdate does, in a copy: a text
// the sources have and the committed file lacks comes out unfinished. Every text needs its
// translation, with the same "%N" placeholders and the same leading blank.
void TestResources::russianSourcesAreComplete()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ts = dir.filePath(QStringLiteral("zelvo_ru.ts"));
    // lupdate rewrites the file it is given, so it works on a copy in a directory that is removed
    // with dir, and the source tree stays unchanged.
    QVERIFY(QFile::copy(QStringLiteral(ZELVO_TS_DIR "/zelvo_ru.ts"), ts));
    // QFile::copy takes over the permissions of the original. From a read-only source tree the
    // copy would be read-only too, and lupdate could not write it.
    QVERIFY(QFile::setPermissions(ts, QFile::ReadOwner | QFile::WriteOwner));
    QProcess lupdate;
    // Relative entries in the list of translated directories are resolved from here. The catalogue
    // is passed by its full path and does not depend on it.
    lupdate.setWorkingDirectory(QStringLiteral(ZELVO_SOURCE_DIR));
    // Puts error output into the same stream, so that readAll below shows it when the run fails.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // With -no-obsolete, texts that are gone from the sources are dropped from the copy, so an old
    // entry is not counted as a fault.
    const QStringList arguments = QStringList({"-locations", "none", "-no-obsolete"})
                                  + QStringLiteral(ZELVO_TRANSLATED_DIRS).split(QLatin1Char(','))
                                  + QStringList({"-ts", ts});
    lupdate.start(QStringLiteral(ZELVO_LUPDATE_PROGRAM), arguments);
    // Returns false both when the program cannot be started and when it takes longer than a
    // minute.
    QVERIFY(lupdate.waitForFinished(60000));
    // The exit code means something only after a normal exit, so the status is tested first.
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
             lupdate.readAll().constData());

    QFile file(ts);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    const QRegularExpression placeholder(QStringLiteral("%\\d{1,2}"));
    // Sorted, because a translation may change the word order: "%1 of %2" and "%2 from %1" both
    // give "%1", "%2". Repeats are kept, so using "%1" twice for a single "%1" counts as a
    // difference.
    auto placeholders = [&placeholder](const QString &text) {
        QStringList found;
        for (auto it = placeholder.globalMatch(text); it.hasNext();)
            found << it.next().captured();
        found.sort();
        return found;
    };
    // Tells only whether there is a blank in front, not which or how many. The test for empty
    // comes first because at(0) needs a character.
    auto leadingBlank = [](const QString &text) { return !text.isEmpty() && text.at(0).isSpace(); };
    // Context and source are carried from one element to the next: in a .ts file the context's
    // name comes before its messages, and each source before its translation.
    QString context;
    QString source;
    QStringList faults;
    int messages = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            ++messages;
            // lupdate can fill in a guess from a similar text and still mark it unfinished, so
            // text alone does not make an entry translated.
            const bool unfinished = xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
            // Plural translations sit in child elements, which readElementText treats as an error
            // unless told to include them.
            const QString translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            const QString where = context + QStringLiteral(": \"") + source + QLatin1Char('"');
            if (unfinished || translation.isEmpty()) {
                // Faults are gathered instead of failing at once, so one run lists every text that
                // needs work.
                faults << QStringLiteral("untranslated ") + where;
                continue;
            }
            if (placeholders(translation) != placeholders(source))
                faults << QStringLiteral("placeholders differ ") + where;
            if (leadingBlank(translation) != leadingBlank(source))
                faults << QStringLiteral("leading blank differs ") + where;
        }
    }
    // The loop also ends on malformed XML, which would leave the remaining messages unchecked
    // without this test.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // A catalogue without messages has no faults either and would otherwise pass.
    QVERIFY(messages > 0);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestResources::sheetPaintsPageColour_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QColor>("colour"); // invalid: the unstyled window colour
    QTest::newRow("light blue page") << false << "" << "blue" << QColor("#eff4f8");
    QTest::newRow("light chat widget") << false << "chatWidget" << "" << QColor(Qt::white);
    QTest::newRow("dark chat widget") << true << "chatWidget" << "" << QColor("#323232");
    QTest::newRow("dark has no blue page") << true << "" << "blue" << QColor();
    QTest::newRow("light white page") << false << "" << "white" << QColor(Qt::white);
    QTest::newRow("dark has no white page") << true << "" << "white" << QColor();
    // The type that leaves a nameless dark page unstyled is combined with an object name here, and
    // the page is then expected to be painted.
    QTest::newRow("dark sticker row") << true << "StickerConfigItemWidget" << "white" << QColor("#323232");
}

void TestResources::sheetPaintsPageColour()
{
    QFETCH(bool, dark);
    QFETCH(QString, objectName);
    QFETCH(QString, type);
    QFETCH(QColor, colour);
    MacApplication::applyStyleSheet(dark);
    QVERIFY(!qApp->styleSheet().isEmpty());

    QWidget page;
    page.setObjectName(objectName);
    // For an empty type the property is not set at all, so the page is like a widget that never
    // had one.
    if (!type.isEmpty())
        page.setProperty("type", type);
    page.resize(60, 40);
    QWidget plain;
    plain.resize(60, 40);
    // Grabbing renders the widget without showing it and polishes it first, so the name and type
    // set above already count. The pixel lies well inside the 60 by 40 page, away from its edges.
    const QColor painted = page.grab().toImage().pixelColor(30, 20);
    // An invalid colour stands for "same as a plain widget". It is taken from a second widget
    // under the same sheet, so the test does not depend on the platform's own window colour.
    const QColor expected = colour.isValid() ? colour : plain.grab().toImage().pixelColor(30, 20);
    QCOMPARE(painted.name(), expected.name());
    qApp->setStyleSheet(QString());
}

void TestResources::stateRulesFollowRepolish_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("lockedText");
    QTest::newRow("light") << false << QColor(50, 50, 50);
    QTest::newRow("dark") << true << QColor(190, 190, 190);
}

// The state properties are styled only once the widget is polished again, as the
// widgets that switch them do.
void TestResources::stateRulesFollowRepolish()
{
    QFETCH(bool, dark);
    QFETCH(QColor, lockedText);
    MacApplication::applyStyleSheet(dark);
    // Unpolish comes first so that the style lets go of what it worked out for the old property
    // value before polish works it out again.
    auto repolish = [](QWidget *w) {
        w->style()->unpolish(w);
        w->style()->polish(w);
    };

    QTextEdit input;
    input.setObjectName(QStringLiteral("chatTextEdit"));
    input.ensurePolished();
    // Shows that the locked colour is not the normal one; without this the comparison after
    // locking could pass with no state rule at work.
    QVERIFY(input.palette().color(QPalette::Text) != lockedText);
    input.setProperty("locked", true);
    repolish(&input);
    QCOMPARE(input.palette().color(QPalette::Text), lockedText);
    input.setProperty("locked", false);
    repolish(&input);
    QVERIFY(input.palette().color(QPalette::Text) != lockedText);

    // The search field's error border shows only while it has the focus.
    QWidget window;
    auto *search = new QLineEdit(&window);
    search->setObjectName(QStringLiteral("searchEdit"));
    search->setGeometry(5, 5, 100, 24);
    auto *other = new QLineEdit(&window);
    other->setGeometry(5, 40, 100, 24);
    window.resize(120, 80);
    // Focus is given only to widgets in an active window, so unlike the page test this one has to
    // show its window.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    search->setProperty("error", true);
    repolish(search);
    // Reads the leftmost column halfway down the 24 pixel high field, where the left border is
    // drawn. It grabs anew on each call and so sees the current focus state.
    auto border = [search] { return search->grab().toImage().pixelColor(0, 12); };
    // Moves the focus away from the search field, which might have received it when the window was
    // shown. The focus can arrive late, so QTRY_VERIFY keeps asking for a while.
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QVERIFY(border() != QColor(Qt::red));
    search->setFocus();
    QTRY_VERIFY(search->hasFocus());
    QCOMPARE(border(), QColor(Qt::red));
    qApp->setStyleSheet(QString());
}

// Every text colour of the dark look stands out from its #323232 surfaces (a contrast ratio of
// at least 3), so that nothing is black on dark. The dark sheet goes on top of the shared one,
// so a selector's colour is the last one given for it.
void TestResources::darkSheetTextStandsOut()
{
    MacApplication::applyStyleSheet(true);
    const QString sheet = qApp->styleSheet();
    // The text is copied and the sheet reset before the first check, because a failing QVERIFY
    // returns at once and would skip a reset placed after it.
    qApp->setStyleSheet(QString());
    QVERIFY(!sheet.isEmpty());
    // Relative luminance as WCAG defines it: each channel is made linear, then weighted by how
    // bright the eye sees it. It runs from 0 for black to 1 for white; #323232 comes to about
    // 0.032.
    auto luminance = [](const QColor &c) {
        auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal surface = luminance(QColor(0x32, 0x32, 0x32));
    const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    // The lookbehind keeps out properties that merely end in "color", such as background-color, so
    // only text colours are collected.
    const QRegularExpression declaration(QStringLiteral("(?<![-\\w])color\\s*:\\s*([^;]+);"));
    const QRegularExpression rgb(QStringLiteral("rgba?\\((\\d+),\\s*(\\d+),\\s*(\\d+)"));
    QMap<QString, QString> colourOf;
    for (auto rules = rule.globalMatch(QString(sheet).remove(comment)); rules.hasNext();) {
        const QRegularExpressionMatch match = rules.next();
        for (auto it = declaration.globalMatch(match.captured(2)); it.hasNext();) {
            const QString value = it.next().captured(1).trimmed();
            // A rule for several selectors is stored under each one, with white space evened out
            // so that the same selector written differently shares a key. Rules are visited in
            // sheet order, so a later colour replaces an earlier one.
            for (const QString &selector : match.captured(1).split(QLatin1Char(',')))
                colourOf[selector.simplified()] = value;
        }
    }
    for (auto it = colourOf.cbegin(); it != colourOf.cend(); ++it) {
        const QString where = it.key() + QStringLiteral(": ") + it.value();
        const QRegularExpressionMatch parts = rgb.match(it.value());
        // QColor does not read the rgb() form from a string, so its three numbers are picked out
        // here; an alpha value is left out. Names and #rrggbb values go to QColor directly.
        const QColor colour = parts.hasMatch() ? QColor(parts.captured(1).toInt(), parts.captured(2).toInt(),
                                                        parts.captured(3).toInt())
                                               : QColor(it.value());
        QVERIFY2(colour.isValid(), qPrintable(where));
        // The text is put on top of the fraction, so it has to be the lighter one: white gives
        // about 12.8, black about 0.6, and a grey passes from roughly #7b7b7b upwards.
        const qreal contrast = (luminance(colour) + 0.05) / (surface + 0.05);
        QVERIFY2(contrast >= 3, qPrintable(where));
    }
    // If the expressions stopped matching the sheet, the loop above would have nothing to check
    // and pass; this makes that case fail.
    QVERIFY(colourOf.size() > 5);
}

// Supplies main with a QApplication, which the widgets and the style sheet need. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestResources)
#include "tst_resources.moc"
