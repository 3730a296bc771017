#pragma once

#include <QString>

// A system error (an errno value) in the program's language, the system's
// own text following in brackets: "连接被拒绝（Connection refused）".
QString SystemErrorText(int error);
