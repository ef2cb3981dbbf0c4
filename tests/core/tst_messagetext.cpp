/*
 * Checks how the raw bytes of a message become what the user sees: a file's name, icon and voice
 * data, a plain text, or a sentence about a chat event. The tests are mostly table driven: Qt Test
 * runs a function once for each row its _data() partner adds. File texts are a marker followed by
 * JSON, while chat events are JSON whose ids are looked up in the chat and the own user. That user
 * is static, so cleanup() clears it after each row.
 */
#include "client/Chat.h"
#include "core/Message.h"
#include "core/User.h"
#include "core/Utils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestMessageText : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void fileText_data();
    void fileText();
    void plainTextKeepsFileFields();
    void iconTable_data();
    void iconTable();
    void chatEvents_data();
    void chatEvents();
    void plainDisplayText();
};

namespace {
// The marker starts with a NUL byte, so the text has to stay a QByteArray: read as a C string it
// would be empty. The indented default spreads the JSON over several lines, which the parser must
// accept too.
QByteArray fileMessageText(const QJsonObject &description, QJsonDocument::JsonFormat format = QJsonDocument::Indented)
{
    return Message::getFileSignature() + QJsonDocument(description).toJson(format);
}

QSharedPointer<User> makeUser(uint id, const QString &nickname)
{
    QSharedPointer<User> user(new User, Utils::deleteLaterDeleter);
    user->setId(id);
    user->setNickname(nickname);
    return user;
}
} // namespace

void TestMessageText::cleanup()
{
    User::clearMyUser();
}

void TestMessageText::fileText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("voice");
    QTest::addColumn<int>("peaks");
    QTest::addColumn<int>("duration");

    const QString pdf = QStringLiteral(":/icons/fileicons/file_pdf.png");
    const QString music = QStringLiteral(":/icons/fileicons/file_music.png");
    const QString fallback = QStringLiteral(":/icons/fileicons/file_format.png");
    // The line breaks sit inside the name itself, so "re\r\nport\n.pdf" must come out as
    // "report.pdf" and still get the pdf icon.
    const QJsonObject plain{{"id", "abc"}, {"name", "re\r\nport\n.pdf"}, {"size", "12"}};
    QTest::newRow("CR/LF stripped") << fileMessageText(plain) << "report.pdf" << pdf << false << 0 << 0;
    QTest::newRow("compact JSON") << fileMessageText(plain, QJsonDocument::Compact) << "report.pdf" << pdf << false << 0 << 0;

    const QJsonArray peaks{1, 5, 3};
    QTest::newRow("voice") << fileMessageText({{"name", "v.m4a"}, {"type", "voice"}, {"volume_peaks", peaks}, {"duration", 12}})
                           << "v.m4a" << music << true << 3 << 12;
    // The type is compared with case: "Voice" leaves an ordinary file, and the peaks and duration
    // are ignored although they are present.
    QTest::newRow("Voice is not voice")
        << fileMessageText({{"name", "v.m4a"}, {"type", "Voice"}, {"volume_peaks", peaks}, {"duration", 12}})
        << "v.m4a" << music << false << 0 << 0;
    // Missing peaks and duration read as an empty list and 0, and the message still counts as
    // voice.
    QTest::newRow("voice without duration") << fileMessageText({{"name", "v"}, {"type", "voice"}}) << "v" << fallback << true << 0 << 0;
    // The marker alone decides that a message is a file. An unreadable description only leaves the
    // name empty and the icon at its fallback.
    QTest::newRow("bad JSON") << Message::getFileSignature() + QByteArray("{\"name\": ") << "" << fallback << false << 0 << 0;
    QTest::newRow("marker only") << Message::getFileSignature() << "" << fallback << false << 0 << 0;
}

void TestMessageText::fileText()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, name);
    QFETCH(QString, icon);
    QFETCH(bool, voice);
    QFETCH(int, peaks);
    QFETCH(int, duration);

    // Only these two rows may warn. The expectation is registered before the message gets its
    // text, and a row whose warning stays away fails.
    if (QByteArray(QTest::currentDataTag()) == "bad JSON" || QByteArray(QTest::currentDataTag()) == "marker only")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unreadable file description"));
    Message message(1);
    message.setText(text);
    QVERIFY(message.isFile());
    QCOMPARE(message.getText(), text);
    QCOMPARE(message.getFilename(), name);
    QCOMPARE(message.getFileIcon(), icon);
    QCOMPARE(message.isVoice(), voice);
    QCOMPARE(message.getVoicePeaks().size(), peaks);
    QCOMPARE(message.getDuration(), duration);
}

void TestMessageText::plainTextKeepsFileFields()
{
    Message message(1);
    // The length of 8 is given because the array would otherwise end at the first NUL. The literal
    // is split because "f" is a hex digit and would be read as part of the \x00 escape.
    QCOMPARE(Message::getFileSignature(), QByteArray("\x00\x00" "file" "\x00\x00", 8));
    message.setText(fileMessageText({{"name", "a.zip"}}));
    // A plain text resets isFile() but leaves the name and icon of the earlier file in place.
    message.setText("hello");
    QVERIFY(!message.isFile());
    QCOMPARE(message.getFilename(), QStringLiteral("a.zip"));
    QCOMPARE(message.getFileIcon(), QStringLiteral(":/icons/fileicons/file_zip.png"));

    // The marker anywhere makes a file message.
    message.setText("xx" + Message::getFileSignature());
    QVERIFY(message.isFile());
}

// These rows fix the choices that are easy to upset: case does not matter, "GZIP" matches without
// a dot but "abc" is not a .c file, and .ogg and .oga get different icons.
void TestMessageText::iconTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");

    const QString base = QStringLiteral(":/icons/fileicons/");
    QTest::newRow("TAR.GZ") << "backup.TAR.GZ" << base + "file_zip.png";
    QTest::newRow("GZIP") << "GZIP" << base + "file_zip.png";
    QTest::newRow("rar") << "a.rar" << base + "file_rar.png";
    QTest::newRow("jpeg") << "a.JPEG" << base + "file_img.png";
    QTest::newRow("docx") << "a.docx" << base + "file_doc.png";
    QTest::newRow("pdf") << "a.pdf" << base + "file_pdf.png";
    QTest::newRow("pptx") << "a.pptx" << base + "file_ppt.png";
    QTest::newRow("xlsb") << "a.xlsb" << base + "file_xls.png";
    QTest::newRow("txt") << "a.txt" << base + "file_txt.png";
    QTest::newRow("ogg is video") << "a.ogg" << base + "file_video.png";
    QTest::newRow("oga is music") << "a.oga" << base + "file_music.png";
    QTest::newRow("mpc is music") << "a.mpc" << base + "file_music.png";
    QTest::newRow(".c is code") << "main.c" << base + "file_code.png";
    QTest::newRow("c without a dot") << "abc" << base + "file_format.png";
    QTest::newRow("no dot") << "README" << base + "file_format.png";
    QTest::newRow("empty") << "" << base + "file_format.png";
    // Depends on which entry is tried first, so reordering the icon lookup can change this result.
    QTest::newRow("h before html") << "page.html" << base + "file_code.png";
}

void TestMessageText::iconTable()
{
    QFETCH(QString, name);
    QFETCH(QString, icon);
    QCOMPARE(Message::getFileIconByFilename(name), icon);
}

void TestMessageText::chatEvents_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<uint>("sender");
    QTest::addColumn<QString>("text");

    // 1000 is the own user ("Me"), 1 Alice, 2 "Bob %1", 3 a former participant, 77 unknown.
    QTest::newRow("created") << QByteArray(R"({"type":"created","participant_ids":[1,2]})") << 1000u
                             << "Me has created the chat with Alice, Bob %1";
    QTest::newRow("created, none") << QByteArray(R"({"type":"created","participant_ids":[]})") << 1000u
                                   << "Me has created the chat with ";
    // The nickname contains a placeholder. Filled in by two chained arg() calls, the second would
    // replace the "%1" inside "Bob %1" and put Alice there, so the names must be inserted in one
    // step.
    QTest::newRow("created, %1 in sender") << QByteArray(R"({"type":"created","participant_ids":[1]})") << 2u
                                           << "Bob %1 has created the chat with Alice";
    // Id 1000 is not among the chat's participants and resolves to the own user; id 3 is found
    // among the removed ones. The trailing space belongs to the expected text.
    QTest::newRow("joined") << QByteArray("{\n    \"participant_ids\": [\n        1000,\n        3\n    ],\n"
                                          "    \"type\": \"participants_joined\"\n}\n")
                            << 2u << "Me, Carol has been added to the chat by Bob %1 ";
    // The sender is the one who left, so the sentence says "left". In the next row the sender is
    // someone else and the same event type reads as a removal.
    QTest::newRow("left") << QByteArray(R"({"type":"participants_left","participant_ids":[1]})") << 1u
                          << "Alice has left the chat";
    // An id that nobody has becomes "User77". Here each name is followed by a space instead of
    // being joined by commas, hence the two spaces before "has".
    QTest::newRow("removed") << QByteArray(R"({"type":"participants_left","participant_ids":[1,77]})") << 1000u
                             << "Alice User77  has been removed from the chat by Me";
    QTest::newRow("lifetime") << QByteArray(R"({"type":"messages_lifetime_updated","messages_lifetime":3600})") << 1u
                              << "Alice has set messages lifetime to " + Utils::seconds_to_DHMS(3600);
    // An explicit null switches the limit off, whereas a missing key, as in the next row, counts
    // as a lifetime of 0 seconds.
    QTest::newRow("lifetime off") << QByteArray(R"({"type":"messages_lifetime_updated","messages_lifetime":null})")
                                  << 1u << "Alice has disabled the message lifetime limit";
    QTest::newRow("lifetime missing") << QByteArray(R"({"type":"messages_lifetime_updated"})") << 1u
                                      << "Alice has set messages lifetime to " + Utils::seconds_to_DHMS(0);
    QTest::newRow("unknown") << QByteArray(R"({"type":"renamed"})") << 1u << "Unknown event";
    QTest::newRow("not JSON") << QByteArray("garbage") << 1u << "Unknown event";
}

void TestMessageText::chatEvents()
{
    QFETCH(QByteArray, json);
    QFETCH(uint, sender);
    QFETCH(QString, text);

    User::setMyId(1000);
    User::setMyNickname(QStringLiteral("Me"));
    // The own user is deliberately not added, so "Me" can come only from the static user set
    // above.
    QSharedPointer<Chat> chat(new Chat, Utils::deleteLaterDeleter);
    chat->addParticipant(makeUser(1, QStringLiteral("Alice")));
    chat->addParticipant(makeUser(2, QStringLiteral("Bob %1")));
    chat->addRemovedParticipant(makeUser(3, QStringLiteral("Carol")));

    QSharedPointer<Message> message(new Message(1), Utils::deleteLaterDeleter);
    // Marks the text as an event to be put into words; without it the same function returns the
    // text itself, as plainDisplayText() shows.
    message->setSystem(true);
    message->setFromId(sender);
    message->setText(json);
    QCOMPARE(Message::getTextFromChatEvent(message, chat), text);
}

void TestMessageText::plainDisplayText()
{
    QSharedPointer<Message> message(new Message(1), Utils::deleteLaterDeleter);
    message->setText(QByteArray("abc\0def", 7));
    // The displayed text ends at the first NUL, so 7 bytes give "abc". A message that is not a
    // system one needs no chat, so an empty pointer will do.
    QCOMPARE(Message::getTextFromChatEvent(message, {}), QStringLiteral("abc"));
    message->setText(QByteArray("привет"));
    QCOMPARE(Message::getTextFromChatEvent(message, {}), QStringLiteral("привет"));
    message->setText(fileMessageText({{"name", "a.pdf"}}));
    // A file message has no display text of its own.
    QCOMPARE(Message::getTextFromChatEvent(message, {}), QString());
}

// Icons are compared as resource paths and never loaded, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestMessageText)
#include "tst_messagetext.moc"
