"""Prints bench/sync.sh's figures as one table against the aim.

Run it as: /usr/bin/python3 sync_summary.py RESULTS [SERVER]

RESULTS holds one line per server, case, round trip and client: the server,
the case, the round trip in ms (0 for loopback), the client, "ok" or
"failed", its median time in microseconds and its peak memory in KiB, split
by tabs. SERVER keeps that server's lines only. Tarnwell stands for
tarnwell@4 (its default of four connections) in the tree cases; its ratio is
to the best peer that passed: at most 0.8 through a delayed link, below 1.0
on loopback (the first-download lead kept), at most 1.0 of lftp@4 on a
no-change run over loopback. For the big file the ratios are rates: at least
1.0 of curl's and 0.9 of rclone@1's.
"""

import sys

TREE_PEERS = ("lftp1", "lftp4", "rclone")
BIG_PEERS = ("curl", "rclone1", "lftp")
LABELS = {"tarnwell1": "tarnwell@1", "tarnwell4": "tarnwell@4", "lftp1": "lftp@1", "lftp4": "lftp@4",
          "rclone": "rclone", "tarnwell": "tarnwell", "curl": "curl", "rclone1": "rclone@1", "lftp": "lftp@1"}
CASE_ORDER = ("download", "mixed", "again", "upload", "big", "tlsdownload", "tlsbig")


def read(path, only):
    figures = {}
    for line in open(path, encoding="utf-8"):
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 7 or (only and fields[0] != only):
            continue
        server, case, latency, client, status, median, peak = fields
        figures[(server, case, int(latency), client)] = (status, int(median), int(peak))
    return figures


def passed(figures, key):
    found = figures.get(key)
    return found[1] if found and found[0] == "ok" and found[1] > 0 else None


def ms(us):
    return "%.0f" % (us / 1000) if us >= 10000 else "%.1f" % (us / 1000)


def tree_row(figures, server, case, latency):
    ours = passed(figures, (server, case, latency, "tarnwell4"))
    peers = [(passed(figures, (server, case, latency, peer)), peer) for peer in TREE_PEERS]
    peers = [(time, peer) for time, peer in peers if time]
    failed = [LABELS[peer] for peer in TREE_PEERS + ("tarnwell4",)
              if figures.get((server, case, latency, peer), ("ok",))[0] == "failed"]
    where = "loopback" if latency == 0 else "%d ms" % latency
    if not ours or not peers:
        return [server, case, where, "-", "-", "-", "-", "no figures" + (" (failed: %s)" % ", ".join(failed) if failed else "")]
    best, peer = min(peers)
    ratio = ours / best
    if latency > 0:
        aim, met = "<= 0.80", ratio <= 0.8
    elif case == "again":
        lftp4 = passed(figures, (server, case, latency, "lftp4"))
        ratio_lftp4 = ours / lftp4 if lftp4 else None
        aim = "lftp@4 <= 1.00"
        met = ratio_lftp4 is not None and ratio_lftp4 <= 1.0
        note = "vs lftp@4 %.2f" % ratio_lftp4 if ratio_lftp4 else "lftp@4 missing"
        return [server, case, where, ms(ours), "%s %s" % (LABELS[peer], ms(best)), "%.2f" % ratio, aim,
                ("met" if met else "MISSED") + ", " + note + serial_note(figures, server, case, latency) + failed_note(failed)]
    else:
        aim, met = "< 1.00", ratio < 1.0
    return [server, case, where, ms(ours), "%s %s" % (LABELS[peer], ms(best)), "%.2f" % ratio, aim,
            ("met" if met else "MISSED") + serial_note(figures, server, case, latency) + failed_note(failed)]


def serial_note(figures, server, case, latency):
    ours = passed(figures, (server, case, latency, "tarnwell1"))
    theirs = passed(figures, (server, case, latency, "lftp1"))
    return "; @1/lftp@1 %.2f" % (ours / theirs) if ours and theirs else ""


def failed_note(failed):
    return "; failed: " + ", ".join(failed) if failed else ""


def big_row(figures, server, case):
    ours = passed(figures, (server, case, 0, "tarnwell"))
    if not ours:
        return [server, case, "loopback", "-", "-", "-", "-", "no figures for tarnwell"]
    notes = []
    met = True
    for peer, aim in (("curl", 1.0), ("rclone1", 0.9), ("lftp", None)):
        theirs = passed(figures, (server, case, 0, peer))
        if theirs is None:
            if (server, case, 0, peer) in figures:
                notes.append("%s failed" % LABELS[peer])
            continue
        # A rate ratio: the peer's time over ours.
        ratio = theirs / ours
        notes.append("rate vs %s %.2f" % (LABELS[peer], ratio))
        if aim is not None and ratio < aim:
            met = False
    peers = [(passed(figures, (server, case, 0, peer)), peer) for peer in BIG_PEERS]
    peers = [(time, peer) for time, peer in peers if time]
    best = "%s %s" % (LABELS[min(peers)[1]], ms(min(peers)[0])) if peers else "-"
    ratio = "%.2f" % (ours / min(peers)[0]) if peers else "-"
    aim = "curl >= 1.0, rclone@1 >= 0.9" if case == "big" else "(none)"
    verdict = ("met" if met else "MISSED") if case == "big" else "-"
    return [server, case, "loopback", ms(ours), best, ratio, aim, verdict + "; " + ", ".join(notes)]


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: sync_summary.py RESULTS [SERVER]", file=sys.stderr)
        return 64
    figures = read(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None)
    servers = sorted({key[0] for key in figures}, key=lambda name: ("vsftpd", "pyftpdlib", "pure-ftpd").index(name)
                     if name in ("vsftpd", "pyftpdlib", "pure-ftpd") else 9)
    rows = [["server", "case", "link", "tarnwell ms", "best peer ms", "ratio", "aim", "result"]]
    for server in servers:
        cases = sorted({key[1] for key in figures if key[0] == server}, key=CASE_ORDER.index)
        for case in cases:
            if case in ("big", "tlsbig"):
                rows.append(big_row(figures, server, case))
            elif case == "tlsdownload":
                ours = passed(figures, (server, case, 0, "tarnwell"))
                theirs = passed(figures, (server, case, 0, "lftp"))
                rows.append([server, case, "loopback", ms(ours) if ours else "-", "lftp@1 %s" % ms(theirs) if theirs else "-",
                             "%.2f" % (ours / theirs) if ours and theirs else "-", "(none)", "-"])
            else:
                for latency in sorted({key[2] for key in figures if key[:2] == (server, case)}):
                    rows.append(tree_row(figures, server, case, latency))
    print("Tarnwell (tarnwell@4 in the tree cases) against the best peer that passed; ratios are times (rates for big):")
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]) - 1)]
    for row in rows:
        print("  " + "  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[-1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
