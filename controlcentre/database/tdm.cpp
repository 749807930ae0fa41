/*
 * Keeps the configuration database behind one named connection and gives the program a set of
 * linked cursors over networks, crates (Kraits), their kits (Complects), sync rows and lookup
 * tables. open() opens the connection, builds every cursor through the setup functions, loads the
 * in-memory lookup maps and opens masters before details. From then on, a change of current net
 * refilters the crates, and a change of current crate refilters the kits and sync rows. The cursor
 * callbacks hold the editing rules: confirmations, field checks, cascading deletes of dependent
 * rows, and the board-slot bookkeeping that clears matrix links when a slot or trunk changes. Two
 * read-only view cursors follow each other in the same way for the display windows.
 */
#include "database/tdm.h"
#include "database/netlocks.h"

#include "common/ipv4address.h"
#include "common/messages.h"
#include "database/database.h"
#include "database/journalmodel.h"

#include <QApplication>
#include <QSqlError>

namespace msg = common::msg;

namespace {

// Confirmation, title and error texts that the cursor callbacks below pass to msg::ask,
// msg::askNo, msg::error or msg::show.
const QString kAskAddNet = QStringLiteral("Добавить сеть?");
const QString kAskDeleteNet = QStringLiteral("Удалить сеть и все ее устройства?");
const QString kAskAddKrait = QStringLiteral("Добавить устройство?");
const QString kAskDeleteKrait = QStringLiteral("Удалить устройство?");
const QString kAskAddRecord = QStringLiteral("Добавить запись?");
const QString kAskDeleteRecord = QStringLiteral("Удалить запись?");
const QString kAdding = QStringLiteral("Добавление");
const QString kDeleting = QStringLiteral("Удаление");
const QString kKraitPostError = QStringLiteral("Не должно быть одинаковых значений!");
const QString kKraitNameMissing = QStringLiteral("Введите название устройства!");
const QString kSynchPostError =
    QStringLiteral("Не может быть одинаковых значений\r\nприоритетов или источников синхронизации!");
const QString kNoSource = QStringLiteral("Необходимо задать источник синхронизации!");
const QString kBadFormat = QStringLiteral("Неверный формат!");
const QString kNoNetName = QStringLiteral("Необходимо задать название сети!");
const QString kBadPort = QStringLiteral("Значение должно быть от 0 до 65535!");
const QString kBadAD = QStringLiteral("Значение должно быть в пределах -7..0");
const QString kBadDA = QStringLiteral("Значение должно быть в пределах 0..7");
// Asked in slotChange before a trunk that is in the matrix has its links released.
const QString kTrunkInMatrix =
    QStringLiteral("Этот тракт задействован в матрице каналов.\r\nЕго отключение повлечет освобождение\r\n"
                   "связанных с ним каналов связи.\r\n\r\nПродолжить?");
// Asked in slotChange before a board slot that is in the matrix changes type and has its links
// released.
const QString kBoardInMatrix =
    QStringLiteral("Эта плата задействована в матрице каналов.\r\nИзменение ее типа повлечет освобождение\r\n"
                   "связанных с ней каналов связи.\r\n\r\nПродолжить?");
// Shown by checkSignalling when it refuses to post a kit.
const QString kSignalling =
    QStringLiteral("Этот комплект скоммутирован на тракт,\r\nв котором отключена линейная сигнализация,\r\n"
                   "а выбранный интерфейс ее требует.\r\nДля выбора этого интерфейса требуется\r\n"
                   "коммутировать комплект на тракт с\r\nвключенной линейной сигнализацией.");

// "Sheet3" -> 3 with prefix "Sheet"; 0 when the field is not of that family.
int fieldNumber(const QString &field, const QString &prefix, int max)
{
    // The prefix match ignores letter case, so "sheet3" counts as well as "Sheet3".
    if (!field.startsWith(prefix, Qt::CaseInsensitive))
        return 0;
    bool ok = false;
    // The text after the prefix must be a whole number. "SheetName3" with prefix "Sheet" leaves
    // "Name3", which fails toInt and gives 0, so the Sheet, SheetName and ShortName families never
    // mix. Numbers above max, such as "Sheet17" with max 16, also give 0.
    const int n = field.mid(prefix.size()).toInt(&ok);
    return ok && n >= 1 && n <= max ? n : 0;
}

// Restores an attached state when leaving a scope, also on early return.
struct Detach
{
    // While a Detach lives, the cursor's field-change callback is off, so values written by the
    // callbacks themselves do not re-enter fieldChanged and, through it, slotChange. The field was
    // keeps the flag as it was found, so an inner Detach restores false and the outer one restores
    // the original.
    vdb::DbCursor *c;
    bool was;
    explicit Detach(vdb::DbCursor *cur) : c(cur), was(cur->fieldChangeAttached()) { c->setFieldChangeAttached(false); }
    ~Detach() { c->setFieldChangeAttached(was); }
};

}   // namespace

Tdm::Tdm(QObject *parent) : QObject(parent)
{
    // The name is "tdm-" followed by the object's address in hex, so two live Tdm objects never
    // share a QSqlDatabase connection.
    m_conn = QStringLiteral("tdm-%1").arg(quintptr(this), 0, 16);
}

Tdm::~Tdm()
{
    // The cursors are deleted before the connection is checkpointed and closed, so none of them
    // still uses it.
    const QList<vdb::DbCursor *> cursors = findChildren<vdb::DbCursor *>();
    qDeleteAll(cursors);
    // The program ends: the WAL journal goes into the database file, so the file alone
    // holds every row (copies, the sqlite3 shell, a restore see them). A connection
    // still open elsewhere keeps the journal; that is no error.
    if (database().isOpen())
        vdb::checkpoint(m_conn);
    vdb::closeDatabase(m_conn);
}

QSqlDatabase Tdm::database() const
{
    // false looks the named connection up without opening it; a name that was never added gives an
    // invalid QSqlDatabase.
    return QSqlDatabase::database(m_conn, false);
}

// Returns an empty string on success, otherwise the error text of the first step that failed; the
// sequence stops at that step.
QString Tdm::open(const QString &databaseFile)
{
    QString err = vdb::openDatabase(m_conn, databaseFile);
    if (!err.isEmpty())
        return err;
    // Every crate's BadIP flag is cleared on each open; an error here aborts open, unlike the
    // reindex errors below, which are ignored.
    err = exec(QStringLiteral("update monitordata set BadIP=0"));
    if (!err.isEmpty())
        return err;
    // Rows written by a tool without our letter-case rule (the sqlite3 shell) would leave
    // the name indexes out of order; both tables are small, so rebuild them each start.
    // A server has the rule in its own collation.
    if (vdb::engineOf(database()) == vdb::Engine::SQLite) {
        exec(QStringLiteral("reindex onName"));
        exec(QStringLiteral("reindex byName"));
    }
    setupCursors();
    loadLookups();
    // Order matters: masters before their details.
    for (vdb::DbCursor *c : {dbBoardTypes, dbValidTypes, dbSyncSource, dbNets, dbNetsView}) {
        if (!c->open())
            return c->lastError();
    }
    // The isOpen check keeps a detail that is already open from being opened a second time.
    for (vdb::DbCursor *c : {dbKraits, dbComplects, dbSynch, dbKraitsView}) {
        if (!c->isOpen() && !c->open())
            return c->lastError();
    }
    // Only now are all cursors open; any earlier call of followNet returned at once because
    // dbKraits was not open yet.
    followNet();
    followNetsView();
    m_baudRates.clear();
    // Id -1 is the "off" entry, and ids 0..8 follow the speeds in order, so id 4 reads "9600
    // бит/с"; baudRateName and the kits' BaudRate field look them up here.
    m_baudRates.append({-1, QStringLiteral("Выключен")});
    const int speeds[] = {1200, 2400, 4800, 8000, 9600, 16000, 32000, 48000, 64000};
    // The count 9 matches the size of speeds.
    for (int i = 0; i < 9; ++i)
        m_baudRates.append({i, QStringLiteral("%1 бит/с").arg(speeds[i])});
    return QString();
}

// ---------------------------------------------------------------- cursors

void Tdm::setupCursors()
{
    // Every cursor is a child of this object, and the destructor, the handler loop below and
    // postAll all find the cursors through findChildren.
    auto make = [this](const QString &table) { return new vdb::DbCursor(m_conn, table, this); };
    dbNets = make(QStringLiteral("Nets"));
    dbKraits = make(QStringLiteral("Kraits"));
    dbComplects = make(QStringLiteral("Complects"));
    dbSynch = make(QStringLiteral("Synch"));
    dbBoardTypes = make(QStringLiteral("BoardTypes"));
    dbValidTypes = make(QStringLiteral("ValidTypes"));
    dbSyncSource = make(QStringLiteral("SyncSource"));
    // A second cursor on each of Nets and Kraits, with its own current row and filter; setupViews
    // makes both read-only.
    dbNetsView = make(QStringLiteral("Nets"));
    dbKraitsView = make(QStringLiteral("Kraits"));

    dbBoardTypes->setOrderBy(QStringLiteral("Type"));
    dbValidTypes->setOrderBy(QStringLiteral("BoardType, ComplType"));
    dbSyncSource->setOrderBy(QStringLiteral("Source"));

    // Both fields are computed per row from ComplType through the lookup maps; any field name
    // other than ShortTypeName gets the full name.
    dbValidTypes->setCalcFields({QStringLiteral("ShortTypeName"), QStringLiteral("FullTypeName")});
    dbValidTypes->calcField = [this](const vdb::DbCursor &c, int row, const QString &f) -> QVariant {
        const int t = c.value(row, QStringLiteral("ComplType")).toInt();
        return f.compare(QLatin1String("ShortTypeName"), Qt::CaseInsensitive) == 0 ? complShortName(t) : complName(t);
    };

    setupNets();
    setupKraits();
    setupComplects();
    setupSynch();
    setupViews();
    // Tables without a message of their own report the engine's error text.
    for (vdb::DbCursor *c : findChildren<vdb::DbCursor *>()) {
        if (!c->onPostError)
            c->onPostError = [](const QString &err) { msg::error(err); };
        c->onRemoveError = [](const QString &err) { msg::error(err); };
        c->onValueRefused = [](const QString &text) { msg::error(text); };
    }
}

void Tdm::setupNets()
{
    // collate nocase sorts the names without regard to letter case, and Net orders rows that have
    // equal names.
    dbNets->setOrderBy(QStringLiteral("Name collate nocase, Net"));
    dbNets->beforeInsert = [] { return msg::ask(kAskAddNet, kAdding); };
    // A network is known by its name: a row without one is not written.
    dbNets->beforePost = [this] {
        if (!dbNets->stringValue(QStringLiteral("Name")).trimmed().isEmpty())
            return true;
        msg::error(kNoNetName);
        return false;
    };
    // After the operator confirms, the dependent rows of every crate in the net go statement by
    // statement before the cursor deletes the Nets row. The Kraits rows go last because the other
    // statements find their crates through them. The first statement that fails shows its error
    // and refuses the delete.
    dbNets->beforeDelete = [this] {
        if (!msg::askNo(kAskDeleteNet, kDeleting))
            return false;
        // One bound value, the net's key, serves every statement, since each has a single
        // placeholder.
        const QVariantList n{dbNets->value(QStringLiteral("Net"))};
        const QString inNet = QStringLiteral(" where Krait in (select krait from kraits where net=?)");
        const QStringList steps{
            QStringLiteral("delete from Complects") + inNet,
            QStringLiteral("delete from Commutator") + inNet,
            QStringLiteral("delete from Briges") + inNet,
            QStringLiteral("delete from Synch") + inNet,
            QStringLiteral("delete from MonitorData where krait in \n(select krait from kraits where Net=?)"),
            // The journal rows of the crates stay for the statistics, but leave the
            // alerts window with their crates.
            QStringLiteral(
                "update Journal set Visible=0 where Visible<>0 and Krait in (select krait from kraits where Net=?)"),
            QStringLiteral("delete from Kraits where Net=?"),
        };
        for (const QString &sql : steps) {
            const QString err = exec(sql, n);
            if (!err.isEmpty()) {
                msg::error(err);
                return false;
            }
        }
        return true;
    };
    // The alerts window's crate names and rows follow a deletion at once.
    dbNets->afterDeleteDone = [this] {
        if (m_journal)
            m_journal->refreshAll();
    };
    // Each move to another net refilters the crates, and netsChanged tells listeners after that.
    connect(dbNets, &vdb::DbCursor::currentChanged, this, [this] {
        followNet();
        emit netsChanged();
    });
}

void Tdm::followNet()
{
    if (!dbKraits || !dbKraits->isOpen())
        return;
    // A net that is being inserted has no key yet, so its crates are filtered by 0; a null key,
    // when there is no current row, becomes 0 as well.
    const QVariant net = dbNets->state() == vdb::DbCursor::Insert ? QVariant(0) : dbNets->value(QStringLiteral("Net"));
    const QVariantList v{net.isNull() ? QVariant(0) : net};
    // A pending crate edit is written before the filter changes; if that post fails, the edit is
    // dropped rather than carried into another net.
    if (dbKraits->state() != vdb::DbCursor::Browse && !dbKraits->post())
        dbKraits->cancel();
    dbKraits->setFilter(QStringLiteral("Net=?"), v);
    dbKraits->refresh();
}

void Tdm::followKrait()
{
    // Same pattern as followNet, here for the crate key, which drives the kits and sync rows.
    const QVariant k =
        dbKraits->state() == vdb::DbCursor::Insert ? QVariant(0) : dbKraits->value(QStringLiteral("Krait"));
    const QVariantList v{k.isNull() ? QVariant(0) : k};
    // A closed cursor is skipped, as happens while open() has not reached it yet.
    for (vdb::DbCursor *c : {dbComplects, dbSynch}) {
        if (!c->isOpen())
            continue;
        if (c->state() != vdb::DbCursor::Browse && !c->post())
            c->cancel();
        c->setFilter(QStringLiteral("Krait=?"), v);
        c->refresh();
    }
}

void Tdm::setupKraits()
{
    dbKraits->setOrderBy(QStringLiteral("Krait"));
    // The crates are filtered by net 0 until followNet sets the real net.
    dbKraits->setFilter(QStringLiteral("Net=?"), {0});
    // Fld1, Fld2 and 16 triples of SheetNameN, ShortNameN and CapacityN are computed by kraitCalc;
    // Fld1 and Fld2 get a null value there.
    QStringList calc{QStringLiteral("Fld1"), QStringLiteral("Fld2")};
    for (int b = 1; b <= 16; ++b)
        calc << QStringLiteral("SheetName%1").arg(b) << QStringLiteral("ShortName%1").arg(b)
             << QStringLiteral("Capacity%1").arg(b);
    dbKraits->setCalcFields(calc);
    dbKraits->calcField = [this](const vdb::DbCursor &, int row, const QString &f) { return kraitCalc(row, f); };

    dbKraits->beforeInsert = [] { return msg::ask(kAskAddKrait, kAdding); };
    dbKraits->afterInsert = [this] {
        // The defaults are written with the field callbacks off, so setting SheetN to 0 does not
        // run slotChange.
        Detach d(dbKraits);
        dbKraits->setBufferValue(QStringLiteral("Net"), dbNets->value(QStringLiteral("Net")));
        // For N from 1 to 5, ModeN is on and ErrN, SErrN, CErrN and UsedN are off; then all 16
        // Sheet slots are set to 0 (empty).
        for (int n = 1; n <= 5; ++n) {
            dbKraits->setBufferValue(QStringLiteral("Mode%1").arg(n), true);
            for (const char *p : {"Err", "SErr", "CErr", "Used"})
                dbKraits->setBufferValue(QStringLiteral("%1%2").arg(QLatin1String(p)).arg(n), false);
        }
        for (int b = 1; b <= 16; ++b)
            dbKraits->setBufferValue(QStringLiteral("Sheet%1").arg(b), 0);
    };
    // The crates are ordered by key: a post moves no row, and the grid keeps its rows
    // (and the cell being typed into) while a crate is written.
    dbKraits->setReadAllAfterPost(false);
    // A new crate is typed cell by cell: it is written once it has its name and serial
    // number, or when the operator leaves the row.
    dbKraits->rowComplete = [this] {
        // An existing crate counts as complete at any time; only a new one waits for both fields.
        if (dbKraits->state() != vdb::DbCursor::Insert)
            return true;
        return !dbKraits->stringValue(QStringLiteral("Name")).trimmed().isEmpty()
               && !dbKraits->stringValue(QStringLiteral("SerNo")).trimmed().isEmpty();
    };
    dbKraits->beforePost = [this] {
        // Whether this post inserts is remembered for afterPost, which adds the kit and monitor
        // rows only for a new crate.
        m_insertFlag = dbKraits->state() == vdb::DbCursor::Insert;
        if (!m_insertFlag)
            return recomputeMarkers();
        // A new crate without a name cannot be told from the others in the list: it
        // stays unwritten until it is named (or the operator cancels it).
        if (dbKraits->stringValue(QStringLiteral("Name")).trimmed().isEmpty()) {
            msg::show(kKraitNameMissing, QStringLiteral("Ошибка!"), msg::Icon::Error, msg::Buttons::Ok);
            return false;
        }
        return true;
    };
    dbKraits->afterPost = [this] {
        // The wait cursor is used only in a GUI application; under a plain QCoreApplication both
        // calls are skipped.
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QApplication::setOverrideCursor(Qt::WaitCursor);
        bool ok = true;
        if (m_insertFlag) {
            // A new crate gets 17 boards × 8 kits of kit rows and then one monitordata row; a
            // failure in either makes afterPost return false to the cursor.
            const int k = dbKraits->intValue(QStringLiteral("Krait"));
            ok = appendKits(k);
            if (ok) {
                const QString err = exec(QStringLiteral("insert into monitordata (krait) values (?)"), {k});
                ok = err.isEmpty();
            }
        }
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QApplication::restoreOverrideCursor();
        return ok;
    };
    dbKraits->afterPostDone = [this] {
        if (m_journal)
            m_journal->refreshAll();
    };
    dbKraits->onPostError = [this](const QString &err) {
        // A busy database or a write conflict shows the engine's own text; any other failure shows
        // the message about duplicate values.
        msg::show(dbKraits->lastWriteFoundTheDatabaseBusy() || dbKraits->lastWriteConflicted() ? err : kKraitPostError,
                  QStringLiteral("Ошибка!"), msg::Icon::Error, msg::Buttons::Ok);
        if (m_journal)
            m_journal->refreshAll();
    };
    dbKraits->beforeDelete = [this] {
        // When the crate-list callback is set and reports the list hidden, deletion is refused
        // without asking; an unset callback does not block it.
        if (crateListVisible && !crateListVisible())
            return false;
        if (!msg::askNo(kAskDeleteKrait, kDeleting))
            return false;
        const QVariantList k{dbKraits->value(QStringLiteral("Krait"))};
        // Unlike net deletion, which only hides journal rows, deleting a crate removes its journal
        // rows outright.
        for (const char *sql : {"delete from Complects where Krait=?", "delete from Commutator where Krait=?",
                                "delete from Briges where Krait=?", "delete from Synch where Krait=?",
                                "delete from monitordata where krait=?", "delete from journal where krait=?"}) {
            const QString err = exec(QLatin1String(sql), k);
            if (!err.isEmpty()) {
                msg::error(err);
                return false;
            }
        }
        return true;
    };
    dbKraits->afterDeleteDone = dbNets->afterDeleteDone;
    dbKraits->validate = [this](const QString &f, const QVariant &v) { return validateKrait(f, v); };
    // An address is kept as "10.0.0.1" however it was typed ("010.000.000.001").
    dbKraits->normalize = [](const QString &f, const QVariant &v) {
        // Other fields, null values and blank text pass through unchanged.
        if (f.compare(QLatin1String("IP"), Qt::CaseInsensitive) != 0 || v.isNull())
            return v;
        const QString text = v.toString().trimmed();
        return text.isEmpty() ? v : QVariant(common::canonicalIpv4(text));
    };
    dbKraits->fieldChanged = [this](const QString &f, const QVariant &) {
        // Any change to Sheet1..Sheet16 goes through slotChange, which can refuse it by returning
        // false.
        if (fieldNumber(f, QStringLiteral("Sheet"), 16) > 0)
            return slotChange(f);
        return true;
    };
    connect(dbKraits, &vdb::DbCursor::currentChanged, this, [this] {
        followKrait();
        emit kraitsChanged();
    });
}

QVariant Tdm::kraitCalc(int row, const QString &f) const
{
    // For "SheetName5", the board type in Sheet5 of that row is looked up in m_boardTypes.
    if (int b = fieldNumber(f, QStringLiteral("SheetName"), 16))
        return boardFullName(dbKraits->value(row, QStringLiteral("Sheet%1").arg(b)).toInt());
    if (int b = fieldNumber(f, QStringLiteral("ShortName"), 16))
        return boardShortName(dbKraits->value(row, QStringLiteral("Sheet%1").arg(b)).toInt());
    if (int b = fieldNumber(f, QStringLiteral("Capacity"), 16)) {
        const int t = dbKraits->value(row, QStringLiteral("Sheet%1").arg(b)).toInt();
        // An empty slot (0 or less) reports capacity 0 without a lookup.
        return t <= 0 ? 0 : boardCapacity(t);
    }
    return QVariant();
}

bool Tdm::validateKrait(const QString &f, const QVariant &v)
{
    // A blank IP is allowed; otherwise the text must parse as IPv4. A blank Port is allowed;
    // otherwise it must be a whole number from 0 to 65535, so "70000" is refused. Every other
    // field passes.
    if (f.compare(QLatin1String("IP"), Qt::CaseInsensitive) == 0) {
        const QString text = v.toString().trimmed();
        if (text.isEmpty())
            return true;
        const bool good = common::parseIpv4(text).has_value();
        if (!good)
            msg::error(kBadFormat);
        return good;
    }
    if (f.compare(QLatin1String("Port"), Qt::CaseInsensitive) == 0) {
        if (v.isNull() || v.toString().trimmed().isEmpty())
            return true;
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        if (!ok || n < 0 || n > 65535) {
            msg::error(kBadPort);
            return false;
        }
    }
    return true;
}

// Sheet values of 1000 and above are markers written here, not boards the operator chose. First
// every marker slot is emptied and every ParentN reset to 0. Then each slot holding type 6 or 11
// marks up to three neighbours in its group of four, by how many channels its kits use, and stores
// its own number in their ParentN.
bool Tdm::recomputeMarkers()
{
    Detach d(dbKraits);
    const int k = dbKraits->intValue(QStringLiteral("Krait"));
    for (int n = 1; n <= 16; ++n) {
        if (dbKraits->intValue(QStringLiteral("Sheet%1").arg(n)) >= 1000)
            dbKraits->setBufferValue(QStringLiteral("Sheet%1").arg(n), 0);
        dbKraits->setBufferValue(QStringLiteral("Parent%1").arg(n), 0);
    }
    for (int n = 1; n <= 16; ++n) {
        const int type = dbKraits->intValue(QStringLiteral("Sheet%1").arg(n));
        if (type != 6 && type != 11)
            continue;
        // Slots form groups of four (1-4, 5-8, ...), and f, dd and c are the three slots after n,
        // wrapping inside the group. For n=7: group=4, f=4+3%4+1=8, dd=4+4%4+1=5, c=4+5%4+1=6.
        const int group = (n - 1) / 4 * 4;
        const int f = group + (n - group) % 4 + 1;
        const int dd = group + (n - group + 1) % 4 + 1;
        const int c = group + (n - group + 2) % 4 + 1;
        // For type 6 the count is kit 1's ChannelCount; for type 11 it is the sum over kits 1 and
        // 2 of that board.
        const qint64 h =
            type == 6
                ? scalar(QStringLiteral(
                             "select ChannelCount from complects\n where krait=?\n   and board=? and complect=1"),
                         {k, n})
                : scalar(QStringLiteral(
                             "select sum(channelcount) from Complects\n where krait=?\n   and board=? and complect<3"),
                         {k, n});
        // Type 6 marks its neighbours 1000, 1001 and 1002 in order; type 11 marks them 1003, 1004
        // and 1005.
        const int base = type == 6 ? 1000 : 1003;
        const int targets[3] = {f, dd, c};
        for (int i = 0; i < 3; ++i) {
            // The i-th neighbour is marked once h exceeds 8, 16 or 24: h=20 marks f and dd, while
            // h=8 marks none.
            if (h > 8 * (i + 1)) {
                dbKraits->setBufferValue(QStringLiteral("Sheet%1").arg(targets[i]), base + i);
                dbKraits->setBufferValue(QStringLiteral("Parent%1").arg(targets[i]), n);
            }
        }
    }
    // The boards window is redrawn only when both callbacks are set and it is visible; the
    // function returns true on every path, so it never blocks a post.
    if (boardsWindowVisible && boardsWindowShow && boardsWindowVisible())
        boardsWindowShow();
    return true;
}

// One prepared insert runs 136 times (boards 1..17, kits 1..8), with both strengths 0; the first
// failed exec stops the loop and returns false.
bool Tdm::appendKits(int krait)
{
    QSqlQuery q(database());
    if (!q.prepare(QStringLiteral(
            "insert into Complects (Krait, Board, Complect, ADStrength, DAStrength) values (?,?,?,0,0)")))
        return false;
    for (int b = 1; b <= 17; ++b)
        for (int c = 1; c <= 8; ++c) {
            q.bindValue(0, krait);
            q.bindValue(1, b);
            q.bindValue(2, c);
            if (!q.exec())
                return false;
        }
    return true;
}

bool Tdm::slotChange(const QString &field)
{
    // Only an edited existing crate is handled; a crate being inserted passes unchanged.
    if (dbKraits->state() != vdb::DbCursor::Edit)
        return true;
    const int sheet = fieldNumber(field, QStringLiteral("Sheet"), 16);
    const int used = fieldNumber(field, QStringLiteral("Used"), 5);
    if (!sheet && !used)
        return true;
    // Sheet1..16 map to devices 0..15 and Used1..5 to devices 16..20, so Sheet3 is device 2 and
    // Used2 is device 17.
    const int d = sheet ? sheet - 1 : 15 + used;
    const int k = dbKraits->intValue(QStringLiteral("Krait"));
    if (deviceInMatrix(k, d)) {
        // A trunk is asked about only when its Used field now reads true, a board slot whenever it
        // changes; declining refuses the change.
        if (used && dbKraits->boolValue(field)) {
            if (!msg::askNo(kTrunkInMatrix, QStringLiteral("Внимание!")))
                return false;
        } else if (sheet) {
            if (!msg::askNo(kBoardInMatrix, QStringLiteral("Внимение!")))
                return false;
        }
    }
    // The device's links are released whether or not it was found in the matrix.
    QString err = releaseDevice(k, d);
    if (!err.isEmpty()) {
        msg::error(err);
        return false;
    }
    if (used)
        return true;
    // For a board slot, every kit of that board is reset to the new board type's default kit type,
    // with one channel and zero strengths; the kit grid is then re-read and the markers
    // recomputed, because the slot's type has changed.
    err = exec(QStringLiteral("update complects set adstrength=0, dastrength=0, type=\n"
                              "(select defcompltype from boardtypes where type=?),\n"
                              " ChannelCount=1\n where krait=? and board=?"),
               {dbKraits->intValue(field), k, sheet});
    if (!err.isEmpty()) {
        msg::error(err);
        return false;
    }
    dbComplects->refresh();
    return recomputeMarkers();
}

// ---------------------------------------------------------------- kits

void Tdm::setupComplects()
{
    dbComplects->setOrderBy(QStringLiteral("Board, Complect"));
    dbComplects->setFilter(QStringLiteral("Krait=?"), {0});
    dbComplects->setCalcFields({QStringLiteral("BoardType"), QStringLiteral("TwinName"), QStringLiteral("TypeName"),
                                QStringLiteral("FullTypeName"), QStringLiteral("Signalling"),
                                QStringLiteral("Capacity"), QStringLiteral("BaudRate")});
    dbComplects->calcField = [this](const vdb::DbCursor &, int row, const QString &f) { return complectCalc(row, f); };
    // Kits are never added or removed through the grid: appendKits creates them, and deleting a
    // crate removes them.
    dbComplects->beforeInsert = [] { return false; };
    dbComplects->beforeDelete = [] { return false; };
    dbComplects->beforePost = [this] { return checkSignalling(); };
    dbComplects->validate = [this](const QString &f, const QVariant &v) { return validateComplect(f, v); };
    dbComplects->fieldChanged = [this](const QString &f, const QVariant &) {
        // A speed picked on a type-10 board sets the kit's channel count.
        if (f.compare(QLatin1String("Type"), Qt::CaseInsensitive) != 0
            || complectCalc(dbComplects->recNo(), QStringLiteral("BoardType")).toInt() != 10)
            return true;
        Detach d(dbComplects);
        const int t = dbComplects->intValue(QStringLiteral("Type"));
        dbComplects->setBufferValue(QStringLiteral("ChannelCount"), t > 7 ? 2 : t >= 0 ? 1 : 0);
        return true;
    };
}

QVariant Tdm::complectCalc(int row, const QString &f) const
{
    auto is = [&f](const char *name) { return f.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    const int board = dbComplects->value(row, QStringLiteral("Board")).toInt();
    const int type = dbComplects->value(row, QStringLiteral("Type")).toInt();
    const bool typeNull = dbComplects->value(row, QStringLiteral("Type")).isNull();
    // Board 17 and above has no slot and reports 65535, board 0 or less reports -1, and otherwise
    // the type is read from SheetN of the current crate row, the crate whose kits the filter
    // shows.
    if (is("BoardType")) {
        if (board > 16)
            return 65535;
        if (board <= 0)
            return -1;
        return dbKraits->intValue(QStringLiteral("Sheet%1").arg(board));
    }
    if (is("TwinName")) {
        static const char *names[] = {"1", "1.2", "2", "2.2", "3", "3.2", "4", "4.2"};
        const int c = dbComplects->value(row, QStringLiteral("Complect")).toInt();
        return c >= 1 && c <= 8 ? QString::fromLatin1(names[c - 1]) : QString();
    }
    // The fields below depend on Type, so a null Type yields null rather than the lookup for type
    // 0.
    if (typeNull)
        return QVariant();
    if (is("TypeName"))
        return complShortName(type);
    if (is("FullTypeName"))
        return complName(type);
    if (is("Signalling"))
        return complSignalling(type);
    if (is("Capacity"))
        return complCapacity(type);
    if (is("BaudRate"))
        return baudRateName(type);
    return QVariant();
}

bool Tdm::validateComplect(const QString &f, const QVariant &v)
{
    const int n = v.toInt();
    // When not null, ADStrength must lie in -7..0 and DAStrength in 0..7; an AD value of 1, for
    // example, is refused.
    if (f.compare(QLatin1String("ADStrength"), Qt::CaseInsensitive) == 0 && !v.isNull() && (n < -7 || n > 0)) {
        msg::error(kBadAD);
        return false;
    }
    if (f.compare(QLatin1String("DAStrength"), Qt::CaseInsensitive) == 0 && !v.isNull() && (n < 0 || n > 7)) {
        msg::error(kBadDA);
        return false;
    }
    return true;
}

bool Tdm::checkSignalling()
{
    const int k = dbComplects->intValue(QStringLiteral("Krait"));
    const int board = dbComplects->intValue(QStringLiteral("Board"));
    const int kit = dbComplects->intValue(QStringLiteral("Complect"));
    // The device the kit's channels are connected to: the first connected channel of
    // the kit in the matrix (no connection = device 0, a board).
    const qint64 dev =
        scalar(QStringLiteral("select devicelink from commutator\n where krait=?\n"
                              "   and device=? and complect=? and devicelink>=0\n order by channel limit 1"),
               {k, board, kit});
    // Values below 16 are boards, which carry no such rule.
    if (dev < 16)
        return true;
    // Devices 16..20 are trunks 1..5, as in slotChange, so dev 17 gives t=2; a kit type that has
    // the signalling flag is refused while that trunk's Data16chN is set.
    const int t = int(dev) - 15;
    const bool data16 = dbKraits->boolValue(QStringLiteral("Data16ch%1").arg(t));
    if (data16 && complSignalling(dbComplects->intValue(QStringLiteral("Type")))) {
        msg::error(kSignalling);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- sync sources

void Tdm::setupSynch()
{
    dbSynch->setOrderBy(QStringLiteral("OrderLaw"));
    dbSynch->setFilter(QStringLiteral("Krait=?"), {0});
    dbSynch->setCalcFields({QStringLiteral("SynchSource")});
    dbSynch->calcField = [this](const vdb::DbCursor &c, int row, const QString &) -> QVariant {
        return syncSourceName(c.value(row, QStringLiteral("Source")).toInt());
    };
    dbSynch->beforeInsert = [] { return msg::ask(kAskAddRecord, kAdding); };
    dbSynch->afterInsert = [this] {
        // A new sync row belongs to the current crate.
        dbSynch->setBufferValue(QStringLiteral("Krait"), dbKraits->value(QStringLiteral("Krait")));
    };
    dbSynch->beforeDelete = [] { return msg::askNo(kAskDeleteRecord, kDeleting); };
    dbSynch->beforePost = [this] {
        // Source 0 means no source was picked, and such a row is not written.
        if (dbSynch->intValue(QStringLiteral("Source")) == 0) {
            msg::error(kNoSource, QStringLiteral("Ошибка"));
            return false;
        }
        return true;
    };
    dbSynch->onPostError = [this](const QString &err) {
        // Same rule as for crates: a busy database or a conflict shows the engine's text, and any
        // other failure shows the message about duplicate priorities or sources.
        msg::show(dbSynch->lastWriteFoundTheDatabaseBusy() || dbSynch->lastWriteConflicted() ? err : kSynchPostError,
                  QStringLiteral("Ошибка!"), msg::Icon::Error, msg::Buttons::Ok);
    };
}

// ---------------------------------------------------------------- views

void Tdm::setupViews()
{
    dbNetsView->setReadOnly(true);
    dbKraitsView->setReadOnly(true);
    dbNetsView->setOrderBy(QStringLiteral("Name collate nocase, Net"));
    dbKraitsView->setOrderBy(QStringLiteral("Krait"));
    dbKraitsView->setFilter(QStringLiteral("Net=?"), {0});
    connect(dbNetsView, &vdb::DbCursor::currentChanged, this, &Tdm::followNetsView);
    connect(dbKraitsView, &vdb::DbCursor::currentChanged, this, [this] {
        // The current-states window is shown only when both callbacks are set, it is visible and
        // the view has rows.
        if (currentStatesVisible && currentStatesShow && currentStatesVisible() && dbKraitsView->recordCount() > 0)
            currentStatesShow();
    });
}

void Tdm::followNetsView()
{
    if (!dbKraitsView->isOpen())
        return;
    // Unlike followNet there is no Insert case here, since the view is read-only.
    const QVariant net = dbNetsView->value(QStringLiteral("Net"));
    dbKraitsView->setFilter(QStringLiteral("Net=?"), {net.isNull() ? QVariant(0) : net});
    dbKraitsView->refresh();
}

void Tdm::setBoardTypeSelection(bool on)
{
    // With on, only types below 1000 are listed; with off, the filter is cleared and all types are
    // listed.
    dbBoardTypes->setFilter(on ? QStringLiteral("type<1000") : QString());
    dbBoardTypes->refresh();
}

// ---------------------------------------------------------------- operations

void Tdm::loadLookups()
{
    // Each map is cleared first, so a query that fails leaves its map empty, and the lookups below
    // then return the fields of a default-constructed entry.
    m_boardTypes.clear();
    m_complTypes.clear();
    m_syncSources.clear();
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (q.exec(QStringLiteral("select Type, FullName, ShortName, Capacity, DefComplType from BoardTypes")))
        while (q.next())
            m_boardTypes.insert(q.value(0).toInt(),
                                {q.value(1).toString(), q.value(2).toString(), q.value(3).toInt(), q.value(4).toInt()});
    if (q.exec(QStringLiteral("select Type, Name, ShortName, Capacity, Signalling from ComplTypes")))
        while (q.next())
            m_complTypes.insert(q.value(0).toInt(), {q.value(1).toString(), q.value(2).toString(), q.value(3).toInt(),
                                                     q.value(4).toBool()});
    if (q.exec(QStringLiteral("select Source, Name from SyncSource")))
        while (q.next())
            m_syncSources.insert(q.value(0).toInt(), q.value(1).toString());
}

void Tdm::refreshAll()
{
    // The lookups are reloaded first, so the calc fields that the refreshes re-read use the new
    // names.
    loadLookups();
    for (vdb::DbCursor *c : {dbBoardTypes, dbValidTypes, dbSyncSource, dbNets, dbNetsView})
        if (c->isOpen())
            c->refresh();
    followNet();   // re-reads the crates and, through them, their rows
    followNetsView();
}

bool Tdm::postAll(QString *error)
{
    // Details first: posting a master re-reads its details.
    QList<vdb::DbCursor *> order{dbComplects, dbSynch, dbKraits, dbNets};
    // Any other cursor follows in findChildren order.
    for (vdb::DbCursor *c : findChildren<vdb::DbCursor *>())
        if (!order.contains(c))
            order << c;
    for (vdb::DbCursor *c : order) {
        if (c->state() == vdb::DbCursor::Edit || c->state() == vdb::DbCursor::Insert) {
            // The first failing post stops the loop, and its error goes to *error when a pointer
            // is given.
            if (!c->post()) {
                if (error)
                    *error = c->lastError();
                return false;
            }
        }
    }
    return true;
}

bool Tdm::trunkIsReserve(int t) const
{
    // True when another trunk's ResN names t; trunk t's own field is not counted. For t=2, Res4
    // holding 2 gives true.
    for (int n = 1; n <= 5; ++n)
        if (n != t && dbKraits->intValue(QStringLiteral("Res%1").arg(n)) == t)
            return true;
    return false;
}

bool Tdm::deviceInMatrix(int krait, int device)
{
    // Only bridges with ChannelCount above 0 count, and releaseDevice sets that count to 0.
    return scalar(QStringLiteral("select count(*) from briges\n where krait=? and devicefrom=? and ChannelCount>0"),
                  {krait, device})
           > 0;
}

QString Tdm::releaseDevice(int krait, int device)
{
    // Both updates run in one write transaction named tdm_release; any error, including a failed
    // commit, leads to rollback and returns the error text.
    vdb::WriteTransaction sp(database(), QStringLiteral("tdm_release"));
    if (!sp.begin())
        return sp.error();
    QString err =
        exec(QStringLiteral("update briges set channelcount=0\n where krait=? and (devicefrom=? or deviceto=?)"),
             {krait, device, device});
    if (err.isEmpty()) {
        // A board device d is the row with Device=d+1 in commutator (Sheet3 is device 2, Device
        // 3). A trunk d is Device 17 with complect d-15 (d=17 gives complect 2). In both cases,
        // rows whose DeviceLink is d are cleared too.
        if (device < 16)
            err = exec(QStringLiteral("update commutator set devicelink=-1, ComplLink=-1, channellink=-1\n"
                                      " where krait=? and (Device=? or DeviceLink=?)"),
                       {krait, device + 1, device});
        else
            err = exec(QStringLiteral("update commutator set devicelink=-1, ComplLink=-1, channellink=-1\n"
                                      " where krait=? and (Device=17 and complect=? or DeviceLink=?)"),
                       {krait, device - 15, device});
    }
    if (err.isEmpty() && !sp.commit())
        err = sp.error();
    if (!err.isEmpty()) {
        sp.rollback();
        return err;
    }
    return QString();
}

int Tdm::addNet(const QString &name)
{
    // Returns the new key, or 0 when the insert is declined or the post fails; a failed post is
    // cancelled. With an empty name, beforePost refuses the row, so 0 comes back.
    if (!dbNets->insert())
        return 0;
    if (!name.isEmpty())
        dbNets->setValue(QStringLiteral("Name"), name);
    if (!dbNets->post()) {
        dbNets->cancel();
        return 0;
    }
    return dbNets->intValue(QStringLiteral("Net"));
}

bool Tdm::renameNet(const QString &name)
{
    // Returns false when there are no nets or when the cursor refuses the new value.
    if (dbNets->recordCount() == 0 || !dbNets->setValue(QStringLiteral("Name"), name))
        return false;
    return dbNets->post();
}

bool Tdm::deleteNet()
{
    if (dbNets->recordCount() == 0)
        return false;
    return dbNets->remove();
}

int Tdm::addKrait(const QString &name)
{
    // A crate needs a current net; unlike addNet, a failed post is not cancelled, so the new row
    // stays in Insert state.
    if (dbNets->recordCount() == 0 || !dbKraits->insert())
        return 0;
    if (!name.isEmpty())
        dbKraits->setValue(QStringLiteral("Name"), name);
    if (!dbKraits->post())
        return 0;
    return dbKraits->intValue(QStringLiteral("Krait"));
}

bool Tdm::deleteKrait()
{
    if (dbKraits->recordCount() == 0)
        return false;
    return dbKraits->remove();
}

QString Tdm::exec(const QString &sql, const QVariantList &values)
{
    QSqlDatabase db = database();
    return vdb::exec(db, sql, values);
}

qint64 Tdm::scalar(const QString &sql, const QVariantList &values)
{
    QSqlDatabase db = database();
    return vdb::scalar(db, sql, values);
}

Tdm::KraitCounts Tdm::kraitCounts()
{
    KraitCounts c;
    QSqlQuery q =
        query(QStringLiteral("select count(*), coalesce(sum(case when monitor<>0 then 1 else 0 end), 0) from kraits"));
    if (q.next()) {
        c.all = q.value(0).toInt();
        c.monitored = q.value(1).toInt();
    }
    return c;
}

// Binds positional values; when prepare or exec fails, the returned query has no rows to read, and
// kraitCounts checks next() for that reason.
QSqlQuery Tdm::query(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(database());
    if (q.prepare(sql)) {
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        q.exec();
    }
    return q;
}

QString Tdm::resetMonitorStates()
{
    // On PostgreSQL nothing is changed, and an empty string is returned.
    if (vdb::engineOf(database()) == vdb::Engine::PostgreSQL)
        return QString();
    return exec(QStringLiteral("update monitordata set state=0"));
}

std::optional<QHash<int, QString>> Tdm::netMonitors()
{
    QSqlDatabase db = database();
    // nullopt is returned both on other engines and when the lock query reports an error.
    if (vdb::engineOf(db) != vdb::Engine::PostgreSQL)
        return std::nullopt;
    QString err;
    QHash<int, QString> out = vdb::netlocks::holders(db, &err);
    if (!err.isEmpty())
        return std::nullopt;
    return out;
}

QString Tdm::baudRateName(int id) const
{
    // A linear search over the ten entries built in open(); an unknown id gives an empty string.
    for (const auto &p : m_baudRates)
        if (p.first == id)
            return p.second;
    return QString();
}

QString Tdm::boardFullName(int type) const
{
    // These lookups read the maps that loadLookups fills; an unknown type gives the field of a
    // default-constructed entry.
    return m_boardTypes.value(type).fullName;
}
QString Tdm::boardShortName(int type) const
{
    return m_boardTypes.value(type).shortName;
}
int Tdm::boardCapacity(int type) const
{
    return m_boardTypes.value(type).capacity;
}
int Tdm::boardDefComplType(int type) const
{
    return m_boardTypes.value(type).defComplType;
}
QString Tdm::complShortName(int type) const
{
    return m_complTypes.value(type).shortName;
}
QString Tdm::complName(int type) const
{
    return m_complTypes.value(type).name;
}
bool Tdm::complSignalling(int type) const
{
    return m_complTypes.value(type).signalling;
}
int Tdm::complCapacity(int type) const
{
    return m_complTypes.value(type).capacity;
}
QString Tdm::syncSourceName(int source) const
{
    return m_syncSources.value(source);
}
