#pragma once

#include <QSize>
#include <QString>
#include <QtGlobal>

// A keyboard on an X server through XTest: keys typed at once, as a
// keyboard-wedge scanner types them.
class XKeys
{
public:
    explicit XKeys(const QString& display);
    ~XKeys();
    XKeys(const XKeys&) = delete;
    XKeys& operator=(const XKeys&) = delete;

    bool isOpen() const { return display != nullptr; }
    // Presses and releases the key of each character (with Shift where the
    // character needs it; '\r' is Return) and returns once the server has
    // taken them all; false for a character the keyboard has no key for.
    bool type(const QString& text);
    // Presses and releases the key of an X key symbol's name ("BackSpace",
    // "Left"), with Shift held when shifted; false for an unknown name.
    bool tap(const char* keyName, bool shifted = false);
    // The colour the screen shows at a point (0xRRGGBB), to see what the keys
    // did; 0xFFFFFFFF when it cannot be read.
    quint32 pixel(int x, int y);
    // The size of the mapped top-level window of that title, empty when
    // there is none.
    QSize windowSize(const QString& title);

private:
    // Queues a press and a release of the key (an X key code), with Shift
    // held around them when shifted.
    void pressAndRelease(unsigned char keyCode, bool shifted);

    void* display = nullptr;
};
