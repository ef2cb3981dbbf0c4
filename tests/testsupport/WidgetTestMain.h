#pragma once

#include <QApplication>
#include <QtTest>

namespace WidgetTest {

// Before the application object: offscreen unless a platform is chosen (the gallery
// runs under a real X server), UTC, test-mode standard paths.
void prepareEnvironment();
// After it: the application's names, the cross-thread secret types and, when they
// are built in, the application's resources.
void prepareApplication();

} // namespace WidgetTest

// The main of a widget test program: QTEST_MAIN with the environment every widget
// test expects.
#define ZELVO_WIDGET_TEST_MAIN(TestObject)                                                         \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        WidgetTest::prepareEnvironment();                                                          \
        QApplication app(argc, argv);                                                              \
        WidgetTest::prepareApplication();                                                          \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
