/*
 * Asks the X server directly, over a connection separate from the toolkit's, what windows exist
 * and how they stand. Windows travel through the public functions as decimal id strings, with an
 * empty string for none. The questions follow one path: a request returns a cookie, answer() waits
 * for its reply, and property contents are then read as text or as 32-bit numbers. The connection
 * and the atom cache are shared, unguarded state, so calls belong on one thread at a time.
 */
#include "tests/testsupport/XWindows.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {

// ICCCM: the win_gravity field of WM_NORMAL_HINTS counts when this flag is set.
const quint32 windowGravityFlag = 1u << 9;
const quint32 staticGravityValue = 10;
const quint32 iconicState = 3;

// A null connection means that no X server could be reached; the functions that send requests
// check for it first.
struct Display
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    QHash<QByteArray, xcb_atom_t> atoms;
};

// The program's own connection, kept open for its life.
Display &display()
{
    static Display opened = [] {
        Display made;
        int screen = 0;
        made.connection = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(made.connection)) {
            // xcb_connect() returns an object even when it fails, and that object still has to be
            // released. Null then stands for the failure, which is remembered: there is no second
            // attempt.
            xcb_disconnect(made.connection);
            made.connection = nullptr;
            return made;
        }
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(made.connection));
        // The display name selects a screen by number, but the setup data offers only an iterator,
        // so it is stepped that many times: screen 0 takes the first root as it is.
        for (int i = 0; i < screen && roots.rem > 0; ++i)
            xcb_screen_next(&roots);
        made.root = roots.data->root;
        return made;
    }();
    return opened;
}

// A reply, or null when the request failed (the error is dropped, not queued as an event).
template <typename Reply, typename Cookie>
Reply *answer(Reply *(*read)(xcb_connection_t *, Cookie, xcb_generic_error_t **), Cookie cookie)
{
    xcb_generic_error_t *error = nullptr;
    // Waits for this request's reply. Passing an error pointer makes the error come back here;
    // both reply and error are allocated with malloc, so the caller must free() the reply.
    Reply *reply = read(display().connection, cookie, &error);
    std::free(error);
    return reply;
}

// Looks the name up in the cache and asks the server only the first time, as each question costs a
// round trip. A failed lookup is stored as XCB_ATOM_NONE and is not tried again.
xcb_atom_t atom(const char *name)
{
    Display &d = display();
    const QByteArray key(name);
    const auto known = d.atoms.constFind(key);
    if (known != d.atoms.constEnd())
        return *known;
    xcb_intern_atom_reply_t *reply =
        answer(xcb_intern_atom_reply, xcb_intern_atom(d.connection, 0, uint16_t(key.size()), name));
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    d.atoms.insert(key, found);
    return found;
}

xcb_get_property_cookie_t askProperty(xcb_window_t window, const char *name)
{
    // The length is counted in 32-bit units, so at most 4096 * 4 = 16384 bytes come back. Any
    // property type is accepted; the readers decide how to interpret the bytes.
    return xcb_get_property(display().connection, 0, window, atom(name), XCB_ATOM_ANY, 0, 4096);
}

// The bytes of a property; empty when the window has none (or is gone).
QByteArray readProperty(xcb_get_property_cookie_t cookie)
{
    xcb_get_property_reply_t *reply = answer(xcb_get_property_reply, cookie);
    QByteArray value;
    // A missing property is still a successful reply, only with type None, so the reply pointer
    // alone does not tell whether there is a value.
    if (reply && reply->type != XCB_ATOM_NONE)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

QByteArray property(xcb_window_t window, const char *name)
{
    return display().connection ? readProperty(askProperty(window, name)) : QByteArray();
}

// The 32-bit values of a property.
QList<quint32> numbers(const QByteArray &value)
{
    QList<quint32> list;
    // Takes whole groups of four bytes in the machine's byte order, as XCB delivers them: 10 bytes
    // give two numbers and the last 2 are left out. memcpy() avoids reading through a pointer that
    // may be misaligned.
    for (int at = 0; at + 4 <= value.size(); at += 4) {
        quint32 number;
        std::memcpy(&number, value.constData() + at, 4);
        list << number;
    }
    return list;
}

xcb_window_t idOf(const QString &window)
{
    // Text that is not a number gives 0, which is no window's id; nameOf() maps 0 back to the
    // empty string.
    return xcb_window_t(window.toUInt());
}

QString nameOf(xcb_window_t window)
{
    return window ? QString::number(window) : QString();
}

} // namespace

bool XWindows::available()
{
    return display().connection;
}

bool XWindows::managed()
{
    // A window manager that follows EWMH puts this property on the root window, so its presence
    // there is taken as the sign of one.
    return available() && !numbers(property(display().root, "_NET_SUPPORTING_WM_CHECK")).isEmpty();
}

// Searches the whole tree below the root, not just its children, because a window manager usually
// places a program's window inside a frame window of its own.
QStringList XWindows::ofProcess(qint64 pid, bool shownOnly)
{
    Display &d = display();
    QStringList found;
    if (!d.connection)
        return found;
    // Level by level, each level's questions sent at once.
    QList<xcb_window_t> level{d.root};
    // Sending all requests of a level before reading the first reply lets them share the waiting
    // time: 50 windows cost about one round trip per kind of question instead of 50.
    while (!level.isEmpty()) {
        QList<xcb_query_tree_cookie_t> trees;
        for (const xcb_window_t window : level)
            trees << xcb_query_tree(d.connection, window);
        QList<xcb_window_t> children;
        for (const xcb_query_tree_cookie_t &tree : trees) {
            xcb_query_tree_reply_t *reply = answer(xcb_query_tree_reply, tree);
            // A window can vanish between being listed and being asked; it is then skipped with
            // its children.
            if (!reply)
                continue;
            const xcb_window_t *list = xcb_query_tree_children(reply);
            for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
                children << list[i];
            std::free(reply);
        }
        QList<xcb_get_property_cookie_t> pids;
        QList<xcb_get_window_attributes_cookie_t> states;
        for (const xcb_window_t child : children) {
            pids << askProperty(child, "_NET_WM_PID");
            states << xcb_get_window_attributes(d.connection, child);
        }
        for (int i = 0; i < children.size(); ++i) {
            const QList<quint32> owner = numbers(readProperty(pids.at(i)));
            xcb_get_window_attributes_reply_t *state = answer(xcb_get_window_attributes_reply, states.at(i));
            // Viewable means that the window and all its ancestors are mapped, so a mapped window
            // inside an unmapped frame does not count as shown.
            const bool shown = state && state->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(state);
            // A window without _NET_WM_PID, or one already gone, has an empty owner list and
            // cannot match.
            if (!owner.isEmpty() && owner.constFirst() == quint64(pid) && (shown || !shownOnly))
                found << nameOf(children.at(i));
        }
        // Goes on with every child, matching or not, since a matching window may lie below one
        // that does not match. The loop ends at a level without children.
        level = children;
    }
    return found;
}

QString XWindows::name(const QString &window)
{
    // _NET_WM_NAME holds UTF-8 and is preferred; the older WM_NAME is read as Latin-1 when the
    // first is missing or empty.
    const QByteArray utf8 = property(idOf(window), "_NET_WM_NAME");
    return !utf8.isEmpty() ? QString::fromUtf8(utf8) : QString::fromLatin1(property(idOf(window), "WM_NAME"));
}

QRect XWindows::geometry(const QString &window)
{
    Display &d = display();
    if (!d.connection)
        return {};
    const xcb_window_t id = idOf(window);
    // The position in a geometry reply is relative to the parent, which may be a frame. The size
    // is therefore taken from it, while the place comes from translating the window's own point
    // (0, 0) to root coordinates.
    const xcb_get_geometry_cookie_t size = xcb_get_geometry(d.connection, id);
    const xcb_translate_coordinates_cookie_t place = xcb_translate_coordinates(d.connection, id, d.root, 0, 0);
    xcb_get_geometry_reply_t *sized = answer(xcb_get_geometry_reply, size);
    xcb_translate_coordinates_reply_t *placed = answer(xcb_translate_coordinates_reply, place);
    QRect rect;
    // Both replies are needed; if the window disappears between the two requests, the result is a
    // null rectangle.
    if (sized && placed)
        rect = QRect(placed->dst_x, placed->dst_y, sized->width, sized->height);
    std::free(sized);
    std::free(placed);
    return rect;
}

QMargins XWindows::frameExtents(const QString &window)
{
    // left, right, top, bottom
    const QList<quint32> extents = numbers(property(idOf(window), "_NET_FRAME_EXTENTS"));
    if (extents.size() != 4)
        return {};
    // QMargins takes left, top, right, bottom, so the middle two change places: the property 1, 2,
    // 30, 4 becomes left 1, top 30, right 2, bottom 4.
    return QMargins(int(extents.at(0)), int(extents.at(2)), int(extents.at(1)), int(extents.at(3)));
}

bool XWindows::staticGravity(const QString &window)
{
    // flags, then 16 fields, then win_gravity.
    const QList<quint32> hints = numbers(property(idOf(window), "WM_NORMAL_HINTS"));
    // Index 0 holds the flags and 1 to 16 the other fields, which puts the gravity at index 17 and
    // requires at least 18 values. Without the flag the field has no meaning, whatever number it
    // holds.
    return hints.size() >= 18 && (hints.at(0) & windowGravityFlag) && hints.at(17) == staticGravityValue;
}

bool XWindows::minimized(const QString &window)
{
    const QList<quint32> state = numbers(property(idOf(window), "WM_STATE"));
    // The first value of WM_STATE is the state; the property is absent on windows the window
    // manager does not manage, which gives false.
    return !state.isEmpty() && state.constFirst() == iconicState;
}

QString XWindows::activeWindow()
{
    const QList<quint32> active = numbers(property(display().root, "_NET_ACTIVE_WINDOW"));
    // The property may exist with the value 0 when no window is active; nameOf() turns that into
    // an empty string as well.
    return active.isEmpty() ? QString() : nameOf(active.constFirst());
}

QString XWindows::focusWindow()
{
    if (!available())
        return {};
    xcb_get_input_focus_reply_t *reply = answer(xcb_get_input_focus_reply, xcb_get_input_focus(display().connection));
    // None and PointerRoot are no window.
    const xcb_window_t focus = reply && reply->focus > XCB_INPUT_FOCUS_POINTER_ROOT ? reply->focus : 0;
    std::free(reply);
    return nameOf(focus);
}

QPoint XWindows::pointer()
{
    if (!available())
        return {-1, -1};
    xcb_query_pointer_reply_t *reply = answer(xcb_query_pointer_reply, xcb_query_pointer(display().connection, display().root));
    // Coordinates are relative to the root window; (-1, -1) stands for no connection or no reply.
    const QPoint at = reply ? QPoint(reply->root_x, reply->root_y) : QPoint(-1, -1);
    std::free(reply);
    return at;
}
