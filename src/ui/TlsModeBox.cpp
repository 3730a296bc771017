/*
 * Keeps each mode as the data of its entry, so that the order and wording of entries can change
 * without touching the lookups.
 */
#include "ui/TlsModeBox.h"

TlsModeBox::TlsModeBox(QWidget* parent)
    : QComboBox(parent)
{
    setAccessibleName(QStringLiteral("TLS"));
    addItem(QStringLiteral("不加密"), int(TlsMode::Off));
    addItem(QStringLiteral("显式 TLS"), int(TlsMode::Explicit));
    addItem(QStringLiteral("隐式 TLS"), int(TlsMode::Implicit));
    setToolTip(QStringLiteral("显式 TLS 在问候后发送 AUTH TLS；隐式 TLS 从第一个字节起加密（通常是端口 990）"));
}

TlsMode TlsModeBox::Mode() const
{
    return TlsMode(currentData().toInt());
}

void TlsModeBox::SetMode(TlsMode mode)
{
    // A mode without an entry gives -1, which clears the selection.
    setCurrentIndex(findData(int(mode)));
}
