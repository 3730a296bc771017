/*
 * Answers message boxes that would otherwise block a test, and records each one for later checks.
 * A timer polls every 20 ms. A modal box runs its own event loop, so the poll still fires while
 * the caller waits for an answer.
 */
#include "ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>

ModalAnswerer::ModalAnswerer(QMessageBox::StandardButton answer)
    : Answer(answer)
{
    Timer.setInterval(20);
    connect(&Timer, &QTimer::timeout, this, &ModalAnswerer::Poll);
    Timer.start();
}

void ModalAnswerer::SetAnswer(QMessageBox::StandardButton answer)
{
    Answer = answer;
}

QStringList ModalAnswerer::Texts() const
{
    QStringList texts;
    for (const Box& box : Seen)
        texts.append(box.Text);
    return texts;
}

QList<ModalAnswerer::Box> ModalAnswerer::Boxes() const
{
    return Seen;
}

void ModalAnswerer::Clear()
{
    Seen.clear();
}

void ModalAnswerer::Poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // Recorded before the click, since the box may be gone afterwards.
    Seen.append({box->text(), box->windowTitle(), box->icon(), box->parentWidget() != nullptr});
    QAbstractButton* button = box->button(Answer);
    // Falls back to the first button, or to null if there is none.
    if (!button)
        button = box->buttons().value(0);
    if (button)
        button->click();
}
