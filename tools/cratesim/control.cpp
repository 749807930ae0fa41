// Control lines: the program reads them from stdin (and a local socket), tests send them
// through Simulator::command. One line, one answer starting with "ok" or "error".
#include "tools/cratesim/model.h"

namespace cratesim {

namespace {

// The help command sends this text verbatim after "ok\n". It is kept in step by hand with the
// crateCommands list and the branches of crateCommand, so a new command needs all three changed.
const char *const helpText =
    "crate commands, <serial> may be * for every crate:\n"
    "  silent <serial> on|off            answer nothing at all\n"
    "  lose <serial> <percent>           lose replies\n"
    "  garble <serial> <percent>         spoil the checksum of replies\n"
    "  truncate <serial> <percent>       replies stop part-way\n"
    "  oversize <serial> <percent>       replies padded to 400 bytes\n"
    "  foreign <serial> <percent> [<src>] replies name another crate as source\n"
    "  delay <serial> <ms>               hold every reply\n"
    "  error <serial> <code> [<cmd>|any] [<count>|always]   error replies with the code (0: off)\n"
    "  resend <serial> <percent>         ask for a received block again\n"
    "  askblock <serial> <after> <want>  once: after block <after> ask for <want>\n"
    "  shortread <serial> <bytes>        read-back blocks carry only <bytes> data bytes (0: off)\n"
    "  syncloss <serial> <percent> [<polls>]  trunks lose synchronisation now and then\n"
    "  counter <serial> <trunk> <name> <value>|lost   set a counter (trunk 1..5 or *)\n"
    "  grow <serial> <trunk> <name> <step>            add step at every state poll\n"
    "  script <serial> <trunk> <name> <v1>,<v2>,...   values for the next polls (lost allowed)\n"
    "  time <serial> <trunk> <seconds>   running time of a trunk\n"
    "  used <serial> <trunk> on|off      trunk plugged in or not\n"
    "  syncsource <serial> <code>        synchronisation source 0..255\n"
    "  loop <serial> <position>          loopback position (65535 none)\n"
    "  reserve <serial> <trunk> on|off   report the trunk switched to its reserve\n"
    "  sensors <serial> <kit> <bits>     sensor inputs of a kit under test\n"
    "  board <serial> <kit> <status> [<errors per poll>]  line-board test answers, kit 1..4\n"
    "  logrecords <serial> <stamp>:<keys>:<sensors>:<rx>:<tx>[,...]  next channel-log poll answers\n"
    "                                    these records (stamp in 5 ms units); polls past the\n"
    "                                    script get no records\n"
    "  loglost <serial> <stamp>          next channel-log poll answers trunk lost\n"
    "  serial <serial> <new>             renumber a crate\n"
    "  clear <serial>                    all faults off, scripts dropped\n"
    "other commands:\n"
    "  list | status <serial> | files <serial> | forget <serial> | seed <n> | help";

// Accepts decimal, or hex with a "0x"/"0X" prefix (for example "0x1F" gives 31), and checks the
// inclusive range min..max. *out is written only on success, so on failure the caller's variable
// keeps its old value.
bool parseInt(const QString &s, qint64 min, qint64 max, qint64 *out)
{
    bool ok = false;
    qint64 v =
        s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? s.mid(2).toLongLong(&ok, 16) : s.toLongLong(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Matching ignores case, so "ON", "True" and "1" all switch on. Any other word is rejected rather
// than read as off.
bool parseSwitch(const QString &s, bool *out)
{
    const QString l = s.toLower();
    if (l == QLatin1String("on") || l == QLatin1String("1") || l == QLatin1String("true")) {
        *out = true;
        return true;
    }
    if (l == QLatin1String("off") || l == QLatin1String("0") || l == QLatin1String("false")) {
        *out = false;
        return true;
    }
    return false;
}

// "lost" in any case maps to the CounterLost sentinel. Anything else must be a number in 0..65535.
bool parseCounterValue(const QString &s, quint16 *out)
{
    if (s.compare(QLatin1String("lost"), Qt::CaseInsensitive) == 0) {
        *out = CounterLost;
        return true;
    }
    qint64 v;
    if (!parseInt(s, 0, 0xFFFF, &v))
        return false;
    *out = quint16(v);
    return true;
}

// Separates the bytes with spaces, for example "1f 00 08", for the settings preview in status.
QString hex(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex(' '));
}

}   // namespace

// Applies one crate command to one crate. Returns an empty string on success, or an error text
// without the "error: " prefix, which command() adds. The lambdas below share v, w, on and trunks
// by reference, so each parse leaves its result in those variables for the branch that called it.
QString Model::crateCommand(Crate &c, const QString &name, const QStringList &a)
{
    const QString cmd = name.toLower();
    qint64 v = 0, w = 0;
    bool on = false;
    auto need = [&a](int n) { return a.size() >= n; };
    // Reads only a[0]. Commands with extra arguments, such as foreign and syncloss, check those
    // arguments themselves, before or after calling this.
    auto percent = [&](int *field) -> QString {
        if (!need(1) || !parseInt(a[0], 0, 100, &v))
            return QStringLiteral("percent 0..100 expected");
        *field = int(v);
        return {};
    };
    // Trunk argument: 1..5 or "*"; fills the list of trunk indexes 0..4.
    auto trunkList = [&](const QString &s, QList<int> *out) {
        if (s == QLatin1String("*")) {
            *out = {0, 1, 2, 3, 4};
            return true;
        }
        // A single trunk "3" becomes the index list {2}. "*" gives all indexes 0..4.
        if (!parseInt(s, 1, TrunkCount, &v))
            return false;
        *out = {int(v) - 1};
        return true;
    };
    QList<int> trunks;
    // Requires three arguments even though only the first two are parsed here; the third, the
    // value list, is parsed by the caller. On success, trunks is filled as a side effect.
    auto trunkAndCounter = [&](int *counter) -> QString {
        if (!need(3) || !trunkList(a[0], &trunks))
            return QStringLiteral("trunk 1..5 or * expected");
        *counter = counterByName(a[1]);
        if (*counter < 0)
            return QStringLiteral("counter name expected: ") + counterNames().join(QLatin1Char(' '));
        return {};
    };

    Faults &f = c.faults;
    if (cmd == QLatin1String("silent")) {
        if (!need(1) || !parseSwitch(a[0], &on))
            return QStringLiteral("on or off expected");
        f.silent = on;
    } else if (cmd == QLatin1String("lose")) {
        return percent(&f.losePercent);
    } else if (cmd == QLatin1String("garble")) {
        return percent(&f.garblePercent);
    } else if (cmd == QLatin1String("truncate")) {
        return percent(&f.truncatePercent);
    } else if (cmd == QLatin1String("oversize")) {
        return percent(&f.oversizePercent);
    } else if (cmd == QLatin1String("resend")) {
        return percent(&f.resendPercent);
    } else if (cmd == QLatin1String("foreign")) {
        // The source serial is checked before the percent, so a bad serial rejects the whole
        // command and leaves foreignPercent untouched. Without a second argument, foreignSerial
        // keeps its previous value.
        if (need(2) && a[1].size() != 6)
            return QStringLiteral("six-character serial expected");
        if (QString e = percent(&f.foreignPercent); !e.isEmpty())
            return e;
        if (need(2))
            f.foreignSerial = a[1].toLatin1();
    } else if (cmd == QLatin1String("delay")) {
        if (!need(1) || !parseInt(a[0], 0, 60000, &v))
            return QStringLiteral("delay 0..60000 ms expected");
        f.delayMs = int(v);
    } else if (cmd == QLatin1String("error")) {
        // An omitted, "any" or "always" argument leaves -1 stored. For example "error ABC123 5
        // 0x81 3" stores code 5, command 0x81 and count 3, while "error ABC123 5" stores 5, -1 and
        // -1.
        qint64 command = -1, count = -1;
        if (!need(1) || !parseInt(a[0], 0, 255, &v))
            return QStringLiteral("error code 0..255 expected");
        if (need(2) && a[1].toLower() != QLatin1String("any") && !parseInt(a[1], 0x80, 0xFF, &command))
            return QStringLiteral("command 0x80..0xFF or any expected");
        if (need(3) && a[2].toLower() != QLatin1String("always") && !parseInt(a[2], 1, 1000000, &count))
            return QStringLiteral("count or always expected");
        f.errorCode = int(v);
        f.errorCommand = int(command);
        f.errorCount = int(count);
    } else if (cmd == QLatin1String("shortread")) {
        if (!need(1) || !parseInt(a[0], 0, 127, &v))
            return QStringLiteral("bytes 0..127 expected");
        f.shortReadBytes = int(v);
    } else if (cmd == QLatin1String("askblock")) {
        if (!need(2) || !parseInt(a[0], 0, 0xFFFF, &v) || !parseInt(a[1], 0, 0xFFFF, &w))
            return QStringLiteral("two block numbers expected");
        // Entries are appended, so several can wait at once. writeBlock removes each one the first
        // time its block arrives.
        f.askBlocks.append({int(v), int(w)});
    } else if (cmd == QLatin1String("syncloss")) {
        // The poll count is parsed first, so an error in it leaves the percent unchanged. If no
        // count is given, syncLossPolls keeps its old value; advanceTrunk raises anything below 1
        // to 1.
        if (need(2) && !parseInt(a[1], 1, 1000, &w))
            return QStringLiteral("polls 1..1000 expected");
        if (QString e = percent(&f.syncLossPercent); !e.isEmpty())
            return e;
        if (need(2))
            f.syncLossPolls = int(w);
    } else if (cmd == QLatin1String("counter") || cmd == QLatin1String("grow") || cmd == QLatin1String("script")) {
        // counter, grow and script share the parsing. The third argument is a comma list, for
        // example "5,lost,7"; counter and grow accept exactly one value.
        int counter = 0;
        if (QString e = trunkAndCounter(&counter); !e.isEmpty())
            return e;
        QList<quint16> values;
        for (const QString &s : a[2].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            quint16 x;
            if (!parseCounterValue(s.trimmed(), &x))
                return QStringLiteral("counter value 0..65535 or lost expected: ") + s;
            values << x;
        }
        if (values.isEmpty() || (cmd != QLatin1String("script") && values.size() != 1))
            return QStringLiteral("counter value expected");
        for (int t : trunks) {
            Trunk &tr = c.trunks[t];
            if (cmd == QLatin1String("counter")) {
                // Setting the Sync counter directly ends a running loss countdown. Otherwise the
                // next poll's countdown in advanceTrunk would overwrite the value just set.
                tr.counters[counter] = values[0];
                if (counter == Sync)
                    tr.lossPollsLeft = 0;
            } else if (cmd == QLatin1String("grow")) {
                // "lost" as a step is stored as 0, which turns growth off.
                tr.grow[counter] = values[0] == CounterLost ? 0 : values[0];
            } else {
                // Replaces any earlier script for this counter. advanceTrunk takes one value from
                // the front at each state poll.
                tr.script[counter] = values;
            }
        }
    } else if (cmd == QLatin1String("time")) {
        // Seconds are accepted up to 0xFFFFFFFF. setRunningTime moves the trunk's start tick back
        // so that runningTime reports this many seconds at the current time.
        if (!need(2) || !trunkList(a[0], &trunks) || !parseInt(a[1], 0, 0xFFFFFFFFLL, &w))
            return QStringLiteral("trunk and seconds expected");
        for (int t : trunks)
            c.setRunningTime(t, quint32(w), now());
    } else if (cmd == QLatin1String("used") || cmd == QLatin1String("reserve")) {
        if (!need(2) || !trunkList(a[0], &trunks) || !parseSwitch(a[1], &on))
            return QStringLiteral("trunk and on/off expected");
        for (int t : trunks) {
            if (cmd == QLatin1String("used"))
                c.trunks[t].used = on;
            else
                c.trunks[t].reserveForced = on;
        }
    } else if (cmd == QLatin1String("syncsource")) {
        if (!need(1) || !parseInt(a[0], 0, 255, &v))
            return QStringLiteral("source code 0..255 expected");
        c.syncSource = int(v);
    } else if (cmd == QLatin1String("loop")) {
        if (!need(1) || !parseInt(a[0], 0, 0xFFFF, &v))
            return QStringLiteral("position 0..65535 expected");
        c.loop = quint16(v);
    } else if (cmd == QLatin1String("sensors")) {
        if (!need(2) || !parseInt(a[0], 0, 127, &v) || !parseInt(a[1], 0, 7, &w))
            return QStringLiteral("kit 0..127 and bits 0..7 expected");
        // An override takes precedence over the stored kit keys in the Sensors reply until clear
        // or a restart; clear does not remove overrides.
        c.sensorsOverride[int(v)] = quint8(w);
    } else if (cmd == QLatin1String("board")) {
        if (!need(2) || !parseInt(a[0], 1, 4, &v) || !parseInt(a[1], 0, 255, &w))
            return QStringLiteral("kit 1..4 and status byte expected");
        qint64 grow = 0;
        if (need(3) && !parseInt(a[2], 0, 0xFFFFFF, &grow))
            return QStringLiteral("errors per poll expected");
        // Kits are numbered 1..4 on the command line and stored at index 0..3. Without a third
        // argument the error growth is set to 0.
        c.boardStatus[v - 1] = quint8(w);
        c.boardErrorGrow[v - 1] = quint32(grow);
    } else if (cmd == QLatin1String("logrecords")) {
        if (!need(1))
            return QStringLiteral("records <stamp>:<keys>:<sensors>:<rx>:<tx>,... expected");
        Crate::LogAnswer answer;
        // Each record is packed into 8 bytes: a 4-byte little-endian stamp followed by keys,
        // sensors, rx and tx. For example "200:1:2:3:4" gives c8 00 00 00 01 02 03 04.
        for (const QString &rec : a[0].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList fields = rec.split(QLatin1Char(':'));
            qint64 x[5];
            const qint64 limits[5] = {0xFFFFFFFFLL, 255, 255, 255, 255};
            if (fields.size() != 5)
                return QStringLiteral("record <stamp>:<keys>:<sensors>:<rx>:<tx> expected: ") + rec;
            for (int i = 0; i < 5; ++i)
                if (!parseInt(fields[i], 0, limits[i], &x[i]))
                    return QStringLiteral("record value out of range: ") + rec;
            for (int i = 0; i < 4; ++i)
                answer.data.append(char((x[0] >> (8 * i)) & 0xFF));
            for (int i = 1; i < 5; ++i)
                answer.data.append(char(x[i]));
        }
        // The limit is checked only after every record has parsed. An answer with 32 or more
        // records is rejected whole, and nothing is added to the script.
        if (answer.data.size() / 8 > 31)
            return QStringLiteral("at most 31 records per reply");
        // Once scripted, channelLogPoll replays logScript in order. When the script runs out, each
        // poll gets an answer with no records rather than random ones.
        c.logScripted = true;
        c.logScript.append(answer);
    } else if (cmd == QLatin1String("loglost")) {
        if (!need(1) || !parseInt(a[0], 0, 0xFFFFFFFFLL, &v))
            return QStringLiteral("stamp 0..4294967295 expected");
        Crate::LogAnswer answer;
        // A lost-trunk answer carries only the 4-byte little-endian stamp and no channel or
        // records.
        answer.command = crateproto::code(crateproto::Reply::TrunkLost);
        for (int i = 0; i < 4; ++i)
            answer.data.append(char((v >> (8 * i)) & 0xFF));
        c.logScripted = true;
        c.logScript.append(answer);
    } else if (cmd == QLatin1String("serial")) {
        if (!need(1) || a[0].size() != 6)
            return QStringLiteral("six-character serial expected");
        // Any serial that find() already resolves is refused, including the crate's own current
        // serial.
        if (find(a[0].toLatin1()))
            return QStringLiteral("serial already in use");
        c.serial = a[0].toLatin1();
    } else if (cmd == QLatin1String("clear")) {
        // Removes faults, counter scripts, growth, loss countdowns, forced reserves and the log
        // script. Counter values, used flags, running time, loop, sync source, sensor overrides,
        // board answers and settings stay as they are.
        f = Faults();
        for (Trunk &tr : c.trunks) {
            for (int k = 0; k < CounterCount; ++k) {
                tr.script[k].clear();
                tr.grow[k] = 0;
            }
            tr.lossPollsLeft = 0;
            tr.reserveForced = false;
        }
        c.logScripted = false;
        c.logScript.clear();
    } else {
        return QStringLiteral("unknown command \"%1\"; try help").arg(name);
    }
    return {};
}

// Handles one control line and always returns an answer beginning with "ok" or "error". An empty
// line answers a plain "ok".
QString Model::command(const QString &line)
{
    // simplified() collapses runs of whitespace, so tabs and repeated spaces separate words like a
    // single space.
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QStringLiteral("ok");
    const QString cmd = words[0].toLower();
    if (cmd == QLatin1String("help"))
        return QStringLiteral("ok\n") + QLatin1String(helpText);
    if (cmd == QLatin1String("list"))
        return QStringLiteral("ok\n") + list();
    if (cmd == QLatin1String("seed")) {
        qint64 v;
        if (words.size() < 2 || !parseInt(words[1], 0, 0xFFFFFFFFLL, &v))
            return QStringLiteral("error: seed number expected");
        // Reseeding the shared generator makes later fault draws and random log records repeat
        // from run to run.
        rng.seed(quint32(v));
        return QStringLiteral("ok");
    }
    // A name missing from this list is refused here and never reaches crateCommand, even if
    // crateCommand has a branch for it. status, files and forget are handled below rather than in
    // crateCommand.
    static const QStringList crateCommands =
        {QStringLiteral("silent"),   QStringLiteral("lose"),      QStringLiteral("garble"),
         QStringLiteral("foreign"),  QStringLiteral("truncate"),  QStringLiteral("oversize"),
         QStringLiteral("delay"),    QStringLiteral("error"),     QStringLiteral("resend"),
         QStringLiteral("askblock"), QStringLiteral("shortread"), QStringLiteral("syncloss"),
         QStringLiteral("counter"),  QStringLiteral("grow"),      QStringLiteral("script"),
         QStringLiteral("time"),     QStringLiteral("used"),      QStringLiteral("syncsource"),
         QStringLiteral("loop"),     QStringLiteral("reserve"),   QStringLiteral("sensors"),
         QStringLiteral("board"),    QStringLiteral("serial"),    QStringLiteral("logrecords"),
         QStringLiteral("loglost"),  QStringLiteral("clear"),     QStringLiteral("status"),
         QStringLiteral("files"),    QStringLiteral("forget")};
    if (!crateCommands.contains(cmd))
        return QStringLiteral("error: unknown command \"%1\"; try help").arg(words[0]);
    if (words.size() < 2)
        return QStringLiteral("error: serial number expected; try help");

    QList<Crate *> targets;
    // "*" targets every crate of every network, in network order.
    if (words[1] == QLatin1String("*")) {
        for (Network &n : networks)
            for (auto &c : n.crates)
                targets << c.get();
    } else if (Crate *c = find(words[1].toLatin1())) {
        targets << c;
    } else {
        return QStringLiteral("error: no crate ") + words[1];
    }

    if (cmd == QLatin1String("status") || cmd == QLatin1String("files") || cmd == QLatin1String("forget")) {
        QStringList out;
        for (Crate *c : targets) {
            if (cmd == QLatin1String("status")) {
                out << status(*c);
            } else if (cmd == QLatin1String("forget")) {
                // Replaces the whole log, which drops its stored files, request total and recorded
                // writes.
                c->log = CrateLog();
            } else {
                // Prints one line per stored file, including files whose checksum was rejected.
                for (const StoredFile &f : c->log.files)
                    out << QStringLiteral("%1 kind %2 address 0x%3 length %4 checksum %5 %6")
                               .arg(QString::fromLatin1(c->serial))
                               .arg(f.kind)
                               .arg(f.address, 0, 16)
                               .arg(f.data.size())
                               .arg(f.headerChecksum, 4, 16, QLatin1Char('0'))
                               .arg(f.checksumOk ? QStringLiteral("stored") : QStringLiteral("rejected"));
            }
        }
        // Commands that produce no lines, such as forget, answer a plain "ok".
        return out.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok\n") + out.join(QLatin1Char('\n'));
    }

    // Crates are changed one after another, and the loop stops at the first error. With "*", the
    // crates before the failing one keep the change.
    for (Crate *c : targets) {
        const QString e = crateCommand(*c, cmd, words.mid(2));
        if (!e.isEmpty())
            return QStringLiteral("error: ") + e;
    }
    return QStringLiteral("ok");
}

// Lists one line per network with its UDP address, optional pty and crate serials. Endpoints from
// the second one on get their own indented line; the first endpoint is not listed separately.
QString Model::list() const
{
    QStringList out;
    for (int n = 0; n < int(networks.size()); ++n) {
        const NetworkInfo i = info(n);
        QString line = QStringLiteral("network \"%1\" udp %2:%3").arg(i.name, i.address.toString()).arg(i.port);
        if (!i.ptyPath.isEmpty())
            line += QStringLiteral(" pty %1").arg(i.ptyPath);
        line += QStringLiteral(" crates %1").arg(i.serials.join(QLatin1Char(',')));
        out << line;
        for (int e = 1; e < i.endpoints.size(); ++e)
            out << QStringLiteral("  crate %1 udp %2:%3")
                       .arg(QString::fromLatin1(i.endpoints[e].serial), i.endpoints[e].address.toString())
                       .arg(i.endpoints[e].port);
    }
    return out.join(QLatin1Char('\n'));
}

// The first line shows the reported sync source, so a lost source trunk appears here as 8, as in
// the state reply.
QString Model::status(const Crate &c) const
{
    QStringList out;
    out << QStringLiteral("crate %1 \"%2\" source %3 loop %4 requests %5 files %6")
               .arg(QString::fromLatin1(c.serial), c.name)
               .arg(c.reportedSyncSource())
               .arg(c.loop)
               .arg(c.log.requestTotal)
               .arg(c.log.files.size());
    const qint64 t = now();
    for (int k = 0; k < TrunkCount; ++k) {
        const Trunk &tr = c.trunks[k];
        QStringList values;
        for (int i = 0; i < CounterCount; ++i)
            values << QStringLiteral("%1=%2").arg(counterNames()[i]).arg(tr.counters[i]);
        out << QStringLiteral("  trunk %1 %2 time %3 %4")
                   .arg(k + 1)
                   .arg(tr.used ? QStringLiteral("used") : QStringLiteral("unused"))
                   .arg(c.runningTime(k, t))
                   .arg(values.join(QLatin1Char(' ')));
    }
    const Faults &f = c.faults;
    // The faults line appears only when Faults::any() sees a fault set.
    if (f.any())
        out << QStringLiteral("  faults silent=%1 lose=%2 garble=%3 foreign=%4 delay=%5 error=%6 resend=%7 syncloss=%8"
                              " truncate=%9 oversize=%10 shortread=%11")
                   .arg(f.silent)
                   .arg(f.losePercent)
                   .arg(f.garblePercent)
                   .arg(f.foreignPercent)
                   .arg(f.delayMs)
                   .arg(f.errorCode)
                   .arg(f.resendPercent)
                   .arg(f.syncLossPercent)
                   .arg(f.truncatePercent)
                   .arg(f.oversizePercent)
                   .arg(f.shortReadBytes);
    // Only the first 16 bytes of the settings image are shown as a preview.
    if (!c.settingsImage.isEmpty())
        out << QStringLiteral("  settings %1...").arg(hex(c.settingsImage.left(16)));
    return out.join(QLatin1Char('\n'));
}

}   // namespace cratesim
