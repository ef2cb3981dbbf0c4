#include "tests/testsupport/WidgetTestMain.h"
#include "tests/testsupport/gallery/Gallery.h"

#include <QTextStream>

// zelvo_gallery OUTDIR: renders every window and dialog built so far, with fixture
// data, into PNG files (light and dark sheet).
int main(int argc, char *argv[])
{
    // The fit checks measure text as a desktop draws it: under an X server its platform, not
    // the offscreen one the widget tests fall back to (its font metrics differ).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    WidgetTest::prepareEnvironment();
    QApplication app(argc, argv);
    WidgetTest::prepareApplication();

    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: zelvo_gallery OUTDIR" << Qt::endl;
        return 2;
    }

    Gallery gallery;
    addSharedWidgets(gallery);
    addMainShell(gallery);
    addChatWindows(gallery);
    addContactList(gallery);
    addChatHeaders(gallery);
    addLoginPages(gallery);
    addSettingsDialogs(gallery);
    addVerificationDialogs(gallery);
    addGroupChats(gallery);
    addStickers(gallery);
    addDevicesAndProxy(gallery);
    addContactActions(gallery);
    return gallery.render(args.at(1)) == 0 ? 0 : 1;
}
