#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Answers the message boxes a window opens while a test drives it: each box
// that comes up has its text noted and the given button pressed.
class ModalAnswerer : public QObject {
    Q_OBJECT

public:
    struct Box {
        QString Text;
        QString Title;
        QMessageBox::Icon Icon;
        bool Owned; // shown over a window of the program
    };

    explicit ModalAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);

    void SetAnswer(QMessageBox::StandardButton answer);
    QStringList Texts() const;
    QList<Box> Boxes() const;
    void Clear();

private:
    void Poll();

    QMessageBox::StandardButton Answer;
    QList<Box> Seen;
    QTimer Timer;
};
