/*
 * Sets process-wide state in two steps, one on each side of creating the application object.
 */
#include "tests/testsupport/WidgetTestMain.h"

#include "core/Secret.h"

#include <QStandardPaths>

#ifdef ZELVO_HAVE_APP_RESOURCES
#include "resources/AppResources.h"
#endif

#include <ctime>

namespace WidgetTest {

void prepareEnvironment()
{
    // Qt reads this variable while the application object is constructed, so a later change would
    // have no effect.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    // Makes the C library take up the new TZ value now.
    tzset();
    QStandardPaths::setTestModeEnabled(true);
}

void prepareApplication()
{
    QApplication::setApplicationName(QStringLiteral("Zelvo"));
    QApplication::setOrganizationName(QStringLiteral("Zelvo"));
    registerSecretMetaTypes();
#ifdef ZELVO_HAVE_APP_RESOURCES
    AppResources::init();
#endif
}

} // namespace WidgetTest
