#pragma once

#include "jobs/JobTable.h"

#include <QByteArray>
#include <QString>

class DataProtection;
class ProfileFile;

// Keeps the job table between runs in an INI file beside the executable:
// one section "JobNN" per slot, read into the lowest free slots, written
// back slot by slot with deleted jobs' sections blanked.
class JobFile {
public:
    // The executable's path with its extension replaced by ".INI", or ".INI"
    // appended when the name has none. Empty when there is no path.
    static QString JobFilePathFor(const QString& executablePath);
    // The job file of the running program (JobFileLocation::Find).
    static QString JobFilePath();

    // codePage: for files that are neither UTF-16 nor UTF-8.
    JobFile(JobTable& table, QString path, QByteArray codePage);

    // False when the file exists but cannot be read; a missing file loads nothing.
    bool LoadJobFile();
    bool LoadJobSection(int number, const ProfileFile& file, const DataProtection& protection);
    // False when the file could not be read or written, or a value cannot be
    // stored (a line break or NUL in it); the file is then left as it was.
    bool SaveJobFile();

    QString ErrorString() const;

    static QString SectionName(int number);

private:
    bool ReadFile(ProfileFile& file);
    SyncJob ReadSection(int number, const ProfileFile& file, const DataProtection& protection) const;
    static bool IsComplete(const SyncJob& job);
    // A section with every text a job needs but a port that reads as 0.
    bool HoldsUnusableJob(int number, const ProfileFile& file, const DataProtection& protection) const;
    bool MoveUnusableJobsAside(ProfileFile& file, const DataProtection& protection);
    bool HasPasswordToProtect() const;
    bool SaveSlot(int index, ProfileFile& file, const DataProtection& protection);

    JobTable& Table;
    QString Path;
    QByteArray CodePage;
    QString Error;
};
