// The service as tarnwell runs it, with its journal entries on standard
// output ("JOURNAL info|warning <text>") for the test that starts it.
#include "service/ServiceJournal.h"
#include "service/ServiceMode.h"

#include <cstdio>

namespace {

class PrintingJournal : public ServiceJournal {
protected:
    void WriteEntry(Level level, const QString& text) override
    {
        const QByteArray line = QByteArray("JOURNAL ") + (level == Level::Warning ? "warning " : "info ") + text.toUtf8() + '\n';
        // One write a line: entries come from the worker's thread and the service's.
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    PrintingJournal journal;
    return RunServiceMode(argc, argv, journal);
}
