#pragma once

#include "ftp/TlsMode.h"

#include <QComboBox>

// The "TLS" choice of the connect bar and the job dialog: no encryption,
// explicit TLS (AUTH TLS) or implicit TLS.
class TlsModeBox : public QComboBox {
    Q_OBJECT

public:
    explicit TlsModeBox(QWidget* parent = nullptr);

    TlsMode Mode() const;
    void SetMode(TlsMode mode);
};
