#pragma once

// The application's compiled-in resources: icons, sounds, the style sheets
// (":/qss/mainstyle.css" and, after it, ":/qss/mainstyle_light.css" or
// ":/qss/mainstyle_dark.css") and the translations
// (":/zelvo_<lang>.qm", ":/qt_<lang>.qm", ":/qtbase_<lang>.qm").
//
// They live in a static library, so nothing registers them until a program
// asks: the application object does, and so must any test or tool that reads
// ":/" paths without one.
class AppResources
{
public:
    // Registers every resource of the application once; any thread, repeatable.
    static void init();
};
