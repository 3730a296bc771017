#pragma once

#include <QString>

// An advisory lock on a job file, held from its load to its save, so that two
// programs changing one file never lose each other's changes. It lives on a
// side file ("<job file>.lock"): the job file itself is replaced on save.
class JobFileLock {
public:
    explicit JobFileLock(const QString& jobFilePath);
    ~JobFileLock();
    JobFileLock(const JobFileLock&) = delete;
    JobFileLock& operator=(const JobFileLock&) = delete;

    // Waits at most this long for another program to let go.
    bool Acquire(int timeoutMilliseconds);
    void Release();
    QString ErrorString() const;

private:
    QString Path;
    int Descriptor = -1;
    QString Error;
};
