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
    explicit ModalAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);

    void SetAnswer(QMessageBox::StandardButton answer);
    QStringList Texts() const;
    void Clear();

private:
    void Poll();

    QMessageBox::StandardButton Answer;
    QStringList Seen;
    QTimer Timer;
};
