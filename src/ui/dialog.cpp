#include "ui/dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOption>
#include <QThread>
#include <QWindow>
#include <QX11Info>

StationDialog::StationDialog()
{
    setupUi(this);
    widget->setAutoFillBackground(true);
    frame->setAutoFillBackground(true);
    hide();
}

StationDialog::~StationDialog()
{
    if (openCalls > 0)
        qApp->removeEventFilter(this);
}

void StationDialog::assignToWindow(QWidget* w)
{
    if (window)
        window->removeEventFilter(this);
    window = w;
    hide();
    setParent(w);
    if (w) {
        w->installEventFilter(this);
        resize();
    }
}

void StationDialog::setTitle(const QString& text)
{
    labelTitle->setText(text);
}

void StationDialog::setString(const QString& text)
{
    labelString->setText(text);
    stackedWidgetContent->setCurrentWidget(pageMessage);
}

void StationDialog::setStringList(const QStringList& strings)
{
    listWidget->clear();
    for (const QString& text : strings) {
        auto* item = new QListWidgetItem(text, listWidget);
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (listWidget->count() == 1)
            listWidget->setCurrentItem(item);
    }
    stackedWidgetContent->setCurrentWidget(pageList);
    listWidget->setFocus();
}

void StationDialog::setTextInput()
{
    stackedWidgetContent->setCurrentWidget(pageLineInput);
    textEdit->clear();
    textEdit->setFocus();
}

void StationDialog::setAcceptButtonText(const QString& text)
{
    buttonOk->setText(text);
}

int StationDialog::exec()
{
    takenOver = false;
    if (!window)
        return 0;
    result = -1;
    answered = false;
    const int endsBefore = execEnds;
    if (openCalls++ == 0) {
        rememberFocus();
        // Keys typed while the veil is up belong to the dialog, never to the
        // page under it; the filter on the application sees them first.
        qApp->installEventFilter(this);
    }
    show();
    raise();
    takenDown = false;
    if (QWidget* target = contentFocusWidget())
        target->setFocus(Qt::OtherFocusReason);
    noteWhenSeen();

    // Our own hidden flag, not isVisible(): the window may not be shown yet
    // (a message at start-up, a test), and the dialog is still open then.
    bool hiddenMeanwhile = false;
    while (result < 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (execEnds != endsBefore || (result < 0 && isHidden())) {
            // Hidden by someone else (a return to the start page, a nested
            // exec that ended): give up the wait.
            hiddenMeanwhile = true;
            break;
        }
        if (result < 0)
            QThread::msleep(5);
    }
    takeDown();
    takenOver = hiddenMeanwhile && execEnds != endsBefore;
    ++execEnds;

    if (--openCalls == 0) {
        qApp->removeEventFilter(this);
        focusBeforeOpen = nullptr;
        answered = false;
        sendKeysTypedAfterAnswer();
    }
    return hiddenMeanwhile ? 0 : result;
}

void StationDialog::done(int code)
{
    result = code;
    takeDown();
}

void StationDialog::rememberFocus()
{
    focusBeforeOpen = QApplication::focusWidget();
    fieldSelectionStart = -1;
    if (auto* field = qobject_cast<QLineEdit*>(focusBeforeOpen.data())) {
        // The field loses its selection when the dialog takes the focus.
        fieldText = field->text();
        fieldCursor = field->cursorPosition();
        fieldSelectionStart = field->selectionStart();
        fieldSelectionLength = field->selectionLength();
        if (fieldSelectionStart >= 0 && fieldCursor == fieldSelectionStart)
            fieldSelectionLength = -fieldSelectionLength;
    }
}

void StationDialog::noteWhenSeen()
{
    openedAt = 0;
    if (!QX11Info::isPlatformX11())
        return;
    // Keys carry the X server's time of typing, and may reach us after the
    // dialog opened although typed before it could be seen (a busy station,
    // a key held back by the scanner). The dialog is drawn now, laid out as
    // it will show; the server's time taken by a round trip behind that
    // drawing is later than the moment it reached the screen.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    repaint();
    openedAt = quint32(QX11Info::getTimestamp());
}

void StationDialog::takeDown()
{
    if (openCalls == 0 || takenDown)
        return;
    takenDown = true;
    // From the answer on, keys wait until the caller has acted on it: they
    // belong to the page the answer leads to.
    answered = true;
    QWidget* focus = QApplication::focusWidget();
    if (focusBeforeOpen && focusBeforeOpen->isVisible()) {
        // Given back before the dialog hides: a hidden dialog passes its
        // focus on as the Tab key does, and a text field that gets the focus
        // by Tab selects its whole text.
        focusBeforeOpen->setFocus(Qt::OtherFocusReason);
        auto* field = qobject_cast<QLineEdit*>(focusBeforeOpen.data());
        if (field && field->text() == fieldText) {
            if (fieldSelectionStart < 0)
                field->setCursorPosition(fieldCursor);
            else if (fieldSelectionLength < 0)
                field->setSelection(fieldSelectionStart - fieldSelectionLength, fieldSelectionLength);
            else
                field->setSelection(fieldSelectionStart, fieldSelectionLength);
        }
    } else if (focus && (focus == this || isAncestorOf(focus))) {
        // Nothing had the focus: nothing gets it.
        focus->clearFocus();
    }
    hide();
}

void StationDialog::sendKeysTypedAfterAnswer()
{
    // Posted: they arrive once the caller of exec() is done, as if typed
    // then, to whatever has the focus on the page it has shown.
    QWindow* target = window ? window->window()->windowHandle() : nullptr;
    for (std::unique_ptr<QKeyEvent>& key : keysAfterAnswer)
        if (target)
            QCoreApplication::postEvent(target, key.release());
    keysAfterAnswer.clear();
}

int StationDialog::selectedIndex() const
{
    return listWidget->currentRow();
}

QString StationDialog::selectedString() const
{
    const QListWidgetItem* item = listWidget->currentItem();
    return item ? item->text() : QString();
}

QString StationDialog::textInputString() const
{
    return textEdit->toPlainText();
}

void StationDialog::resize()
{
    if (window)
        setGeometry(window->rect());
}

void StationDialog::on_buttonOk_clicked()
{
    done(1);
}

void StationDialog::on_buttonCancel_clicked()
{
    cancel();
}

bool StationDialog::eventFilter(QObject* object, QEvent* event)
{
    if (object == window && event->type() == QEvent::Resize)
        resize();
    if (isKeyAfterAnswer(object, event)) {
        keysAfterAnswer.push_back(std::make_unique<QKeyEvent>(*static_cast<QKeyEvent*>(event)));
        return true;
    }
    // A key typed before the dialog could be seen was meant for what showed
    // then: it answers nothing here, and reaches nothing under the veil.
    if (isKeyTypedBeforeOpen(object, event))
        return true;
    if (openCalls > 0 && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        && (object == this || isAncestorOf(qobject_cast<QWidget*>(object)))) {
        // Remembered so that the same key, passed on to the window when the
        // dialog leaves it unhandled, is told from one aimed at the window.
        keyInDialog = event;
        keyInDialogTime = static_cast<QKeyEvent*>(event)->timestamp();
    }
    if (isKeyForWidgetUnderVeil(object, event)) {
        auto* target = static_cast<QWidget*>(object);
        const bool passedOnFromDialog = event == keyInDialog
                                        && static_cast<QKeyEvent*>(event)->timestamp() == keyInDialogTime
                                        && target->isAncestorOf(this);
        // A key sent on from here, or one the dialog left unhandled, stops:
        // the page under the veil must not act on it.
        if (redirectingKey || passedOnFromDialog)
            return true;
        QWidget* content = contentFocusWidget();
        if (!content)
            return true;
        content->setFocus(Qt::OtherFocusReason);
        const auto* key = static_cast<QKeyEvent*>(event);
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                       key->nativeVirtualKey(), key->nativeModifiers(), key->text(), key->isAutoRepeat(),
                       key->count());
        redirectingKey = true;
        QCoreApplication::sendEvent(content, &copy);
        redirectingKey = false;
        return true;
    }
    return QWidget::eventFilter(object, event);
}

void StationDialog::paintEvent(QPaintEvent*)
{
    // A QWidget subclass draws its style sheet's background (the veil) only
    // when asked to.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

bool StationDialog::isKeyForWidgetUnderVeil(QObject* object, QEvent* event) const
{
    if (openCalls == 0 || isHidden())
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    if (!object->isWidgetType())
        return false;
    auto* target = static_cast<QWidget*>(object);
    // Only widgets of the window the veil lies on; other top-level windows
    // (the on-screen keyboard in a window of its own) keep their keys.
    return target != this && !isAncestorOf(target) && target->window() == QWidget::window();
}

bool StationDialog::isKeyTypedBeforeOpen(QObject* object, QEvent* event) const
{
    if (openCalls == 0 || isHidden() || openedAt == 0)
        return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    if (!object->isWidgetType() || static_cast<QWidget*>(object)->window() != QWidget::window())
        return false;
    // Keys made up within the program carry no time.
    const quint32 typedAt = quint32(static_cast<QKeyEvent*>(event)->timestamp());
    return typedAt != 0 && qint32(typedAt - openedAt) <= 0;
}

bool StationDialog::isKeyAfterAnswer(QObject* object, QEvent* event) const
{
    if (openCalls == 0 || !answered || !window)
        return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    // Taken where the window system hands keys to the window, before
    // anything (a keyboard-wedge scanner) has looked at them.
    return object == window->window()->windowHandle();
}

QWidget* StationDialog::contentFocusWidget() const
{
    QWidget* page = stackedWidgetContent->currentWidget();
    if (page == pageList)
        return listWidget;
    if (page == pageLineInput)
        return textEdit;
    return buttonOk->isVisible() ? static_cast<QWidget*>(buttonOk) : buttonCancel;
}
