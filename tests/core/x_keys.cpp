/*
 * Drives an X server through its test extension: the constructor opens a display connection, which
 * may be absent, and each public method then returns its failure value. type and tap turn key
 * symbols into key codes and pass them to pressAndRelease, which only queues fake events. They
 * then sync, so the server has handled the keys before they return. pixel and windowSize read the
 * screen back to check what the keys did.
 */
#include "x_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

XKeys::XKeys(const QString& name)
    : display(XOpenDisplay(name.toLocal8Bit().constData()))
{}

XKeys::~XKeys()
{
    if (display)
        XCloseDisplay(static_cast<Display*>(display));
}

bool XKeys::type(const QString& text)
{
    auto* d = static_cast<Display*>(display);
    if (!d)
        return false;
    for (const QChar c : text) {
        // Latin-1 characters are their own key symbols.
        const KeySym symbol = c == QLatin1Char('\r') ? KeySym(XK_Return) : KeySym(c.unicode());
        const KeyCode code = XKeysymToKeycode(d, symbol);
        if (code == 0)
            return false;
        // Shift is held when the key's unshifted symbol differs from the one wanted: 'A' sits on
        // the key whose first symbol is 'a'.
        pressAndRelease(code, XkbKeycodeToKeysym(d, code, 0, 0) != symbol);
    }
    // Blocks until the server has processed every queued event.
    XSync(d, False);
    return true;
}

bool XKeys::tap(const char* keyName, bool shifted)
{
    auto* d = static_cast<Display*>(display);
    const KeySym symbol = XStringToKeysym(keyName);
    // Both a missing display and an unknown name give code 0.
    const KeyCode code = d && symbol != NoSymbol ? XKeysymToKeycode(d, symbol) : 0;
    if (code == 0)
        return false;
    pressAndRelease(code, shifted);
    XSync(d, False);
    return true;
}

void XKeys::pressAndRelease(unsigned char keyCode, bool shifted)
{
    auto* d = static_cast<Display*>(display);
    // This method never checks the display itself; callers do so before calling it.
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, keyCode, True, CurrentTime);
    XTestFakeKeyEvent(d, keyCode, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
}

quint32 XKeys::pixel(int x, int y)
{
    auto* d = static_cast<Display*>(display);
    if (!d)
        return 0xFFFFFFFF;
    // Reads a one-pixel image of the root window at that point.
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xFFFFFFFF;
    // A 24-bit screen: the pixel value is the colour.
    const quint32 colour = quint32(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return colour;
}

QSize XKeys::windowSize(const QString& title)
{
    auto* d = static_cast<Display*>(display);
    if (!d)
        return QSize();
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return QSize();
    QSize found;
    // Only direct children of the root are searched, and the first match ends the loop.
    for (unsigned i = 0; i < count && found.isEmpty(); ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(d, children[i], &name) && name && QString::fromLocal8Bit(name) == title
            && XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
            found = QSize(attributes.width, attributes.height);
        // XFetchName allocates the name, so it is freed on every pass, whether or not it matched.
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}
