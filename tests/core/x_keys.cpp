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
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    for (const QChar c : text) {
        // Latin-1 characters are their own key symbols.
        const KeySym symbol = c == QLatin1Char('\r') ? KeySym(XK_Return) : KeySym(c.unicode());
        const KeyCode code = XKeysymToKeycode(d, symbol);
        if (code == 0)
            return false;
        const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != symbol;
        if (shifted)
            XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent(d, shift, False, CurrentTime);
    }
    XSync(d, False);
    return true;
}

bool XKeys::tap(const char* keyName, bool shifted)
{
    auto* d = static_cast<Display*>(display);
    const KeySym symbol = XStringToKeysym(keyName);
    const KeyCode code = d && symbol != NoSymbol ? XKeysymToKeycode(d, symbol) : 0;
    if (code == 0)
        return false;
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    return true;
}

quint32 XKeys::pixel(int x, int y)
{
    auto* d = static_cast<Display*>(display);
    if (!d)
        return 0xFFFFFFFF;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xFFFFFFFF;
    // A 24-bit screen: the pixel value is the colour.
    const quint32 colour = quint32(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return colour;
}
