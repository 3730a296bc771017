#include "jobs/JobFile.h"

#include "ftp/CertificateFingerprint.h"
#include "jobs/JobFileLocation.h"
#include "platform/DataProtection.h"
#include "platform/DecimalText.h"
#include "platform/ProfileFile.h"
#include "jobs/PathFilter.h"

#include <QFileInfo>

#include <limits>

namespace {

QString Key(const char* name)
{
    return QString::fromLatin1(name);
}

QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

struct KeyDefault {
    const char* Key;
    const char* Default;
};

// Every key of a job section, with what a load takes when it is missing.
constexpr KeyDefault SectionKeys[] = {
    {"Host", ""}, {"User", ""}, {"Pass", ""}, {"RemoteDir", ""}, {"LocalDir", ""}, {"Action", "down"},
    {"Port", "21"}, {"TmInterVal", "0"}, {"Enabled", "0"}, {"PASV", "0"}, {"IsFile", "0"},
    {"TLS", "off"}, {"TLSFingerprint", ""}, {"Exclude", ""}, {"Include", ""}, {"SpeedLimit", ""},
    {"Protocol", ""}, {"SSHHostKey", ""}, {"SSHKeyFile", ""}, {"SSHKeyPass", ""},
};

// A value other than the three names still asks for protection: a typo
// must not send the password in clear text.
TlsMode ReadTlsMode(const QString& text)
{
    if (text.isEmpty())
        return TlsMode::Off;
    return TlsModeFromName(text).value_or(TlsMode::Explicit);
}

// A fingerprint that is none stays as written: it then matches no
// certificate, and each run names the one the server showed.
QString ReadFingerprint(const QString& text)
{
    const QString normalized = CertificateFingerprint::Normalized(text);
    return normalized.isEmpty() ? text : normalized;
}

qint32 ReadInterval(const QString& text)
{
    // A hand-edited negative interval would make the job due at every tick.
    const qint64 value = ReadDecimal(text);
    if (value < 0)
        return 0;
    return qint32(qMin<qint64>(value, std::numeric_limits<qint32>::max()));
}

} // namespace

QString JobFile::JobFilePathFor(const QString& executablePath)
{
    if (executablePath.isEmpty())
        return {};
    const QFileInfo info(executablePath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.left(dot) : name;
    return info.path() + u'/' + base + QStringLiteral(".INI");
}

QString JobFile::JobFilePath()
{
    return JobFileLocation::Find().Path;
}

QString JobFile::SectionName(int number)
{
    return QStringLiteral("Job%1").arg(number, 2, 10, QLatin1Char('0'));
}

JobFile::JobFile(JobTable& table, QString path, QByteArray codePage)
    : Table(table)
    , Path(std::move(path))
    , CodePage(std::move(codePage))
{
}

QString JobFile::ErrorString() const
{
    return Error;
}

bool JobFile::ReadFile(ProfileFile& file)
{
    Error.clear();
    if (file.Load(Path, CodePage))
        return true;
    Error = file.ErrorString();
    return false;
}

bool JobFile::LoadJobFile()
{
    if (Path.isEmpty())
        return true;
    ProfileFile file;
    if (!ReadFile(file))
        return false;
    const DataProtection protection;
    for (int number = 0; number < JobTable::MaxJobs; ++number)
        LoadJobSection(number, file, protection);
    return true;
}

SyncJob JobFile::ReadSection(int number, const ProfileFile& file, const DataProtection& protection) const
{
    const QString section = SectionName(number);
    const auto read = [&](const char* key, const char* defaultValue) {
        return file.GetString(section, Key(key), QString::fromLatin1(defaultValue));
    };
    SyncJob job;
    // A secret that cannot be unprotected here keeps its stored form, so
    // the job survives and its runs say why they cannot log in.
    const auto readSecret = [&](const char* key, QString* secret, QString* unreadable) {
        const QString stored = read(key, "");
        if (protection.Unprotect(stored, secret) == DataProtection::Result::Unreadable)
            *unreadable = stored;
    };
    job.Host = read("Host", "");
    job.User = read("User", "");
    readSecret("Pass", &job.Pass, &job.UnreadablePass);
    job.RemoteDir = read("RemoteDir", "");
    job.LocalDir = read("LocalDir", "");
    const ProtocolChoice protocol = ReadProtocol(read("Protocol", ""), ReadTlsMode(read("TLS", "")));
    job.Protocol = protocol.Protocol;
    job.TLS = protocol.Tls;
    const char* defaultPort = job.Protocol == JobProtocol::Sftp ? "22" : "21";
    job.Port = quint16(ReadDecimal(read("Port", defaultPort)) & 0xFFFF);
    job.Action = read("Action", "down") == QLatin1String("up");
    job.TmInterVal = ReadInterval(read("TmInterVal", "0"));
    job.Enabled = read("Enabled", "0") == QLatin1String("1");
    job.PASV = read("PASV", "0") == QLatin1String("1");
    job.IsFile = read("IsFile", "0") == QLatin1String("1");
    job.TLSFingerprint = ReadFingerprint(read("TLSFingerprint", ""));
    job.Exclude = PathFilter::SplitList(read("Exclude", ""));
    job.Include = PathFilter::SplitList(read("Include", ""));
    job.SpeedLimit = read("SpeedLimit", "");
    job.SSHHostKey = read("SSHHostKey", "");
    job.SSHKeyFile = read("SSHKeyFile", "");
    readSecret("SSHKeyPass", &job.SSHKeyPass, &job.UnreadableSSHKeyPass);
    job.NextRun = Table.Now() + job.TmInterVal;
    return job;
}

bool JobFile::IsComplete(const SyncJob& job)
{
    // An SFTP login may need no password: a key file or the agent proves it.
    const bool hasPassword = !job.Pass.isEmpty() || !job.UnreadablePass.isEmpty() || job.Protocol == JobProtocol::Sftp;
    return !job.Host.isEmpty() && !job.User.isEmpty() && hasPassword && !job.LocalDir.isEmpty();
}

// A section the file lacks holds no job: reading its twenty keys for each
// of a one-job file's 98 empty slots cost every run 2.7 M instructions.
bool JobFile::HoldsUnusableJob(int number, const ProfileFile& file, const DataProtection& protection) const
{
    if (!file.HasSection(SectionName(number)))
        return false;
    const SyncJob job = ReadSection(number, file, protection);
    return IsComplete(job) && !job.IsInUse();
}

bool JobFile::LoadJobSection(int number, const ProfileFile& file, const DataProtection& protection)
{
    if (!file.HasSection(SectionName(number)))
        return false;
    const SyncJob job = ReadSection(number, file, protection);
    if (!IsComplete(job))
        return false;
    return Table.PlaceInFreeSlot(job) >= 0;
}

bool JobFile::SaveJobFile()
{
    if (Path.isEmpty())
        return true;
    ProfileFile file;
    if (!ReadFile(file))
        return false;
    const DataProtection protection;
    // Without the machine key a password could only be dropped or written in
    // the clear; the file is better left as it is.
    if (HasPasswordToProtect() && !protection.IsAvailable()) {
        Error = QStringLiteral("no machine id to protect the saved passwords with (/etc/machine-id)");
        return false;
    }
    if (!MoveUnusableJobsAside(file, protection))
        return false;
    for (int index = 0; index < JobTable::MaxJobs; ++index) {
        if (!SaveSlot(index, file, protection))
            return false;
    }
    if (!file.Save(Path)) {
        Error = file.ErrorString();
        return false;
    }
    return true;
}

// A section whose job the load skipped for an unusable port stays for the
// user to mend. Where a job's slot falls on it, it moves to the section of a
// free slot, reading the same there.
bool JobFile::MoveUnusableJobsAside(ProfileFile& file, const DataProtection& protection)
{
    for (int index = 0; index < JobTable::MaxJobs; ++index) {
        if (!Table.Slot(index).IsInUse() || !HoldsUnusableJob(index, file, protection))
            continue;
        // A free slot's section is blanked by this save unless it holds such a job itself.
        int target = 0;
        while (target < JobTable::MaxJobs
            && (Table.Slot(target).IsInUse() || HoldsUnusableJob(target, file, protection)))
            ++target;
        if (target == JobTable::MaxJobs)
            continue; // every slot holds a job: the one stored here replaces it
        for (const KeyDefault& key : SectionKeys) {
            const QString value = file.GetString(SectionName(index), Key(key.Key), QString::fromLatin1(key.Default));
            if (!file.SetString(SectionName(target), Key(key.Key), value)) {
                Error = QStringLiteral("cannot move the section %1 aside").arg(SectionName(index));
                return false;
            }
        }
    }
    return true;
}

bool JobFile::HasPasswordToProtect() const
{
    for (int index = 0; index < JobTable::MaxJobs; ++index) {
        const SyncJob job = Table.Slot(index);
        if (!job.IsInUse())
            continue;
        if ((!job.Pass.isEmpty() && job.UnreadablePass.isEmpty())
            || (!job.SSHKeyPass.isEmpty() && job.UnreadableSSHKeyPass.isEmpty()))
            return true;
    }
    return false;
}

bool JobFile::SaveSlot(int index, ProfileFile& file, const DataProtection& protection)
{
    const QString section = SectionName(index);
    if (!Table.Slot(index).IsInUse()) {
        Table.ResetSlot(index);
        if (file.GetString(section, Key("Host")).isEmpty() || HoldsUnusableJob(index, file, protection))
            return true;
    }
    const SyncJob job = Table.Slot(index);
    // A value the file cannot keep on one line fails the whole save, so that
    // no job is stored half.
    const char* refused = nullptr;
    const auto write = [&](const char* key, const QString& value) {
        if (!file.SetString(section, Key(key), value) && !refused)
            refused = key;
    };

    const auto writeSecret = [&](const char* key, const QString& secret, const QString& unreadable) {
        if (!unreadable.isEmpty()) {
            write(key, unreadable);
        } else if (secret.isEmpty()) {
            write(key, {});
        } else {
            // An unchanged secret keeps its stored form: each protection draws
            // a new nonce and would rewrite the file for nothing.
            QString current;
            const QString stored = file.GetString(section, Key(key));
            const bool unchanged = protection.Unprotect(stored, &current) == DataProtection::Result::Unprotected
                && current == secret;
            if (!unchanged)
                write(key, protection.Protect(secret));
        }
    };

    write("Host", job.Host);
    write("User", job.User);
    writeSecret("Pass", job.Pass, job.UnreadablePass);
    write("RemoteDir", job.RemoteDir);
    write("LocalDir", job.LocalDir);
    write("Action", job.Action ? QStringLiteral("up") : QStringLiteral("down"));
    write("Port", QString::number(job.Port));
    write("TmInterVal", QString::number(quint32(job.TmInterVal)));
    write("Enabled", Flag(job.Enabled));
    write("PASV", Flag(job.PASV));
    if (!file.GetString(section, Key("IsFile")).isEmpty() || job.IsFile)
        write("IsFile", Flag(job.IsFile));
    // Like IsFile, written where the file has them or the job needs them; a
    // deleted job's section is blanked to off.
    const TlsMode tls = job.IsInUse() ? job.TLS : TlsMode::Off;
    const QString fingerprint = job.IsInUse() ? job.TLSFingerprint : QString();
    if (!file.GetString(section, Key("TLS")).isEmpty() || tls != TlsMode::Off)
        write("TLS", TlsModeName(tls));
    if (!file.GetString(section, Key("TLSFingerprint")).isEmpty() || !fingerprint.isEmpty())
        write("TLSFingerprint", fingerprint);
    const auto writeIfNeeded = [&](const char* key, const QString& value) {
        if (!file.GetString(section, Key(key)).isEmpty() || (job.IsInUse() && !value.isEmpty()))
            write(key, job.IsInUse() ? value : QString());
    };
    writeIfNeeded("Exclude", PathFilter::JoinList(job.Exclude));
    writeIfNeeded("Include", PathFilter::JoinList(job.Include));
    writeIfNeeded("SpeedLimit", job.SpeedLimit);
    // The older program knows FTPS by its TLS key alone, so only SFTP needs this one.
    const bool sftp = job.IsInUse() && job.Protocol == JobProtocol::Sftp;
    if (!file.GetString(section, Key("Protocol")).isEmpty() || sftp)
        write("Protocol", job.IsInUse() ? ProtocolName(job.Protocol, job.TLS) : QString());
    writeIfNeeded("SSHHostKey", job.SSHHostKey);
    writeIfNeeded("SSHKeyFile", job.SSHKeyFile);
    if (!file.GetString(section, Key("SSHKeyPass")).isEmpty()
        || (job.IsInUse() && !(job.SSHKeyPass.isEmpty() && job.UnreadableSSHKeyPass.isEmpty())))
        writeSecret("SSHKeyPass", job.SSHKeyPass, job.UnreadableSSHKeyPass);
    if (refused) {
        Error = QStringLiteral("the job in slot %1 cannot be saved: its %2 holds a line break (CR or LF) or a NUL character")
                    .arg(QString::number(index), Key(refused));
        return false;
    }
    return true;
}
