/*
 * A table model over one database table, with a current row and the states Inactive, Browse, Edit
 * and Insert. open reads the field names and refresh fetches the rows. Each held row keeps the
 * rowid in column 0 under "_rid", so field i sits in column i + 1. Edits go into m_buffer and are
 * read from it while the row is being edited. post writes the buffer inside a WriteTransaction: it
 * locks the row, runs the rule hooks, refuses a row that another station changed, writes, re-reads
 * and commits. remove takes the same path, and views edit through setData, which moves to the row,
 * sets the value and posts.
 */
#include "database/dbcursor.h"

#include "database/database.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

namespace vdb {

// Alias of the rowid in every select: column 0 of each held row.
static const QString ridName = QStringLiteral("_rid");

DbCursor::DbCursor(const QString &connectionName, const QString &table, QObject *parent)
    : QAbstractTableModel(parent), m_conn(connectionName), m_table(table)
{}

QSqlDatabase DbCursor::database() const
{
    return QSqlDatabase::database(m_conn, false);
}

// Nothing is re-read here; the filter applies from the next refresh, its values bound in order to
// the ? marks of the where text.
void DbCursor::setFilter(const QString &where, const QVariantList &values)
{
    m_where = where;
    m_whereValues = values;
}

void DbCursor::setColumns(const QStringList &fields)
{
    // A model reset, so views read the column count and headers again.
    beginResetModel();
    m_columns = fields;
    endResetModel();
}

void DbCursor::setCalcFields(const QStringList &fields)
{
    // Kept in lower case so that isCalcField matches a name in any case.
    m_calc.clear();
    for (const QString &f : fields)
        m_calc << f.toLower();
}

bool DbCursor::isCalcField(const QString &field) const
{
    return m_calc.contains(field.toLower());
}

int DbCursor::fieldIndex(const QString &field) const
{
    // Case-insensitive; the result indexes m_fields and m_buffer, while a held row needs one more.
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields.at(i).compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void DbCursor::setState(State s)
{
    // stateChanged is emitted only on a real change.
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged();
}

void DbCursor::fail(const QString &error)
{
    // Only records the text; each caller decides whom to tell.
    m_lastError = error;
}

bool DbCursor::open()
{
    QSqlDatabase db = database();
    const QSqlRecord rec = vdb::tableRecord(db, m_table);
    // An empty record stands for a table that was not found.
    if (rec.isEmpty()) {
        fail(QStringLiteral("Таблица %1 не найдена").arg(m_table));
        return false;
    }
    m_fields.clear();
    for (int i = 0; i < rec.count(); ++i)
        m_fields << rec.fieldName(i);
    // A server's row locator is a column of its own (the last): column 0 of the rows,
    // not a field.
    if (vdb::engineOf(db) != vdb::Engine::SQLite)
        m_fields.removeAll(QStringLiteral("rowid"));
    m_sizes = vdb::textColumnSizes(db, m_table);
    // Without an earlier setColumns, the view shows every field.
    if (m_columns.isEmpty())
        m_columns = m_fields;
    // Browse comes first because refresh refuses an Inactive cursor; a failed read takes it back.
    m_state = Browse;
    if (!refresh()) {
        m_state = Inactive;
        return false;
    }
    emit stateChanged();
    return true;
}

void DbCursor::close()
{
    beginResetModel();
    m_rows.clear();
    m_cur = -1;
    m_state = Inactive;
    endResetModel();
    emit stateChanged();
}

bool DbCursor::refresh()
{
    if (m_state == Inactive)
        return false;
    // A pending edit or insert is dropped, not written.
    if (m_state != Browse)
        cancel();
    // The current row is followed by its rowid: if rowid 42 sat at index 5 and now reads at index
    // 3, the cursor goes to 3; if it is gone, to the first row, or -1 when there are none.
    const qint64 keep = rowId();
    QString sql = QStringLiteral("select rowid as %1, * from %2").arg(ridName, m_table);
    if (!m_where.isEmpty())
        sql += QStringLiteral(" where ") + m_where;
    if (!m_orderBy.isEmpty())
        sql += QStringLiteral(" order by ") + m_orderBy;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        fail(q.lastError().text());
        return false;
    }
    for (int i = 0; i < m_whereValues.size(); ++i)
        q.bindValue(i, vdb::storedValue(m_whereValues.at(i)));
    if (!q.exec()) {
        fail(q.lastError().text());
        return false;
    }
    // The held rows are replaced only once the query has run; a failed read leaves the old ones.
    beginResetModel();
    m_rows.clear();
    while (q.next())
        m_rows.append(q.record());
    m_cur = m_rows.isEmpty() ? -1 : 0;
    if (keep > 0) {
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows.at(i).value(0).toLongLong() == keep) {
                m_cur = i;
                break;
            }
    }
    endResetModel();
    emit currentChanged();
    return true;
}

bool DbCursor::setRecNo(int row)
{
    if (row < 0 || row >= m_rows.size())
        return false;
    if (row == m_cur)
        return true;
    // Leaving a row under edit posts it first; a failed post keeps the cursor where it is.
    if (m_state == Edit || m_state == Insert) {
        if (!post())
            return false;
        // The post can re-read every row and leave fewer of them, so the target is clamped to the
        // last one.
        if (row >= m_rows.size())
            row = int(m_rows.size()) - 1;
    }
    m_cur = row;
    emit currentChanged();
    return true;
}

bool DbCursor::next()
{
    if (m_cur + 1 >= m_rows.size())
        return false;
    return setRecNo(m_cur + 1);
}

// The first row whose value equals the given one by QVariant comparison; the result is also true
// when the cursor ends on that row although the move reported failure.
bool DbCursor::locate(const QString &field, const QVariant &value)
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (this->value(i, field) == value)
            return setRecNo(i) || i == m_cur;
    return false;
}

qint64 DbCursor::rowId() const
{
    // -1 with no current row; an unsaved inserted row gives 0, as its rowid is null.
    if (m_cur < 0 || m_cur >= m_rows.size())
        return -1;
    return m_rows.at(m_cur).value(0).toLongLong();
}

QVariant DbCursor::value(const QString &field) const
{
    return value(m_cur, field);
}

QVariant DbCursor::value(int row, const QString &field) const
{
    if (row < 0 || row >= m_rows.size())
        return QVariant();
    // Calculated fields come from the calcField hook, or null without one; the current row under
    // edit reads from the buffer, so views show typed values before the post.
    if (isCalcField(field))
        return calcField ? calcField(*this, row, field) : QVariant();
    const int i = fieldIndex(field);
    if (i < 0)
        return QVariant();
    if (row == m_cur && m_state != Browse)
        return m_buffer.value(i);
    return m_rows.at(row).value(i + 1);
}

bool DbCursor::edit()
{
    if (m_state == Edit || m_state == Insert)
        return true;
    if (m_state != Browse || m_readOnly || m_cur < 0)
        return false;
    if (beforeEdit && !beforeEdit())
        return false;
    // The buffer holds only the fields, without the rowid, so its index i matches m_fields.
    m_buffer = QSqlRecord();
    const QSqlRecord &r = m_rows.at(m_cur);
    for (int i = 0; i < m_fields.size(); ++i) {
        QSqlField f(m_fields.at(i));
        f.setValue(r.value(i + 1));
        m_buffer.append(f);
    }
    setState(Edit);
    return true;
}

bool DbCursor::insert()
{
    if (m_state == Inactive || m_readOnly)
        return false;
    // A pending edit is posted first; if that post fails, no row is added.
    if (m_state != Browse && !post())
        return false;
    if (beforeInsert && !beforeInsert())
        return false;
    m_buffer = QSqlRecord();
    // A placeholder row with a null rowid and null fields goes at the end; m_insertRow remembers
    // it so that cancel can take it out.
    QSqlRecord row;
    QSqlField rid(ridName);
    rid.setValue(QVariant());
    row.append(rid);
    for (const QString &name : m_fields) {
        QSqlField f(name);
        f.setValue(QVariant());
        m_buffer.append(f);
        row.append(f);
    }
    const int at = int(m_rows.size());
    beginInsertRows(QModelIndex(), at, at);
    m_rows.append(row);
    m_insertRow = at;
    m_cur = at;
    endInsertRows();
    setState(Insert);
    emit currentChanged();
    if (afterInsert)
        afterInsert();
    return true;
}

void DbCursor::setBufferValue(const QString &field, const QVariant &v)
{
    const int i = fieldIndex(field);
    // Only a row under edit or insert takes values; a field not shown among the columns changes
    // without a dataChanged.
    if (i < 0 || m_state == Browse || m_state == Inactive)
        return;
    m_buffer.setValue(i, v);
    const int col = m_columns.indexOf(m_fields.at(i));
    if (col >= 0 && m_cur >= 0)
        emit dataChanged(index(m_cur, col), index(m_cur, col));
}

bool DbCursor::setValue(const QString &field, const QVariant &v)
{
    if (m_readOnly)
        return false;
    const int i = fieldIndex(field);
    if (i < 0)
        return false;
    // A value set while browsing starts an edit by itself.
    if (m_state == Browse && !edit())
        return false;
    if (m_state != Edit && m_state != Insert)
        return false;
    // The text is checked as typed: cutting it to the field's size first could turn a
    // wrong value into a valid but different one ("192.168.100.1000" -> "...100").
    if (validate && !validate(m_fields.at(i), v))
        return false;
    // The order is validate on the raw value, then normalize, then the length check: with size 10,
    // a normalized text of 11 characters is refused with tooLongText(10) and onValueRefused hears
    // it.
    const QVariant value = normalize ? normalize(m_fields.at(i), v) : v;
    const int size = fieldSize(m_fields.at(i));
    if (size > 0 && value.typeId() == QMetaType::QString && value.toString().size() > size) {
        fail(tooLongText(size));
        if (onValueRefused)
            onValueRefused(m_lastError);
        return false;
    }
    const QVariant old = m_buffer.value(i);
    setBufferValue(m_fields.at(i), value);
    // The fieldChanged hook may veto the value; the old one is then put back into the buffer.
    if (m_changeAttached && fieldChanged && !fieldChanged(m_fields.at(i), old)) {
        setBufferValue(m_fields.at(i), old);
        return false;
    }
    return true;
}

QString DbCursor::tooLongText(int size)
{
    return QStringLiteral("Слишком длинное значение: не более %1 знаков!").arg(size);
}

QString DbCursor::changedElsewhereText()
{
    return QStringLiteral("Запись изменена на другой станции; данные перечитаны.");
}

QString DbCursor::deletedElsewhereText()
{
    return QStringLiteral("Запись удалена на другой станции; данные перечитаны.");
}

QString DbCursor::lockedElsewhereText()
{
    return QStringLiteral("Запись сейчас изменяется на другой станции, изменения не записаны. Повторите попытку.");
}

DbCursor::RowLock DbCursor::lockCurrentRow(QSqlRecord *now, QString *error)
{
    QSqlDatabase db = database();
    QSqlQuery q(db);
    // On SQLite a plain read of the row is enough to compare against it.
    QString sql = QStringLiteral("select rowid as %1, * from %2 where rowid=?").arg(ridName, m_table);
    if (vdb::engineOf(db) == vdb::Engine::PostgreSQL) {
        // SQLite's transaction holds the whole database already; a server locks the row,
        // and a station that holds it longer than the wait is reported, not waited for.
        if (!q.exec(QStringLiteral("set local lock_timeout = %1").arg(m_lockWaitMs))) {
            *error = q.lastError().text();
            return RowLock::Failed;
        }
        sql += QStringLiteral(" for update");
    }
    if (!q.prepare(sql)) {
        *error = q.lastError().text();
        return RowLock::Failed;
    }
    // The rowid held for the current row finds it.
    q.bindValue(0, m_rows.at(m_cur).value(0));
    if (!q.exec()) {
        *error = q.lastError().text();
        // 55P03: lock_not_available.
        return q.lastError().nativeErrorCode() == QLatin1String("55P03") ? RowLock::Busy : RowLock::Failed;
    }
    // No row under that rowid: another station deleted it.
    if (!q.next())
        return RowLock::Gone;
    *now = q.record();
    // The result is released before the hooks run their own statements.
    q.finish();
    return RowLock::Held;
}

bool DbCursor::lockRow(vdb::WriteTransaction &sp, QSqlRecord *locked,
                       const std::function<void(const QString &)> &report)
{
    QString error;
    switch (lockCurrentRow(locked, &error)) {
    case RowLock::Held:
        return true;
    case RowLock::Gone:
        // A deleted row ends the edit and re-reads all rows; see refuseStale.
        return refuseStale(sp, nullptr, deletedElsewhereText(), report);
    case RowLock::Busy:
        // m_busy lets the caller tell a row locked elsewhere from other failures.
        m_busy = true;
        error = lockedElsewhereText();
        break;
    case RowLock::Failed:
        break;
    }
    // Nothing was written: the edits (or the row) stay, the operator is told.
    sp.rollback();
    fail(error);
    if (report)
        report(m_lastError);
    return false;
}

bool DbCursor::changedUnderEdit(const QSqlRecord &now) const
{
    // A field conflicts only if this edit changed it and the row now differs from what was read:
    // read A=1, buffer A=2, now A=3 is refused; now A=1 passes; an untouched A with now A=3
    // passes, as writeBuffer will not write it.
    const QSqlRecord &read = m_rows.at(m_cur);
    auto differ = [](const QVariant &a, const QVariant &b) { return a.isNull() != b.isNull() || a != b; };
    for (int i = 0; i < m_fields.size(); ++i)
        if (differ(m_buffer.value(i), read.value(i + 1)) && differ(now.value(i + 1), read.value(i + 1)))
            return true;
    return false;
}

bool DbCursor::refuseStale(vdb::WriteTransaction &sp, const QSqlRecord *now, const QString &text,
                           const std::function<void(const QString &)> &report)
{
    // Rolls back first, and m_conflict marks why the post failed.
    sp.rollback();
    m_conflict = true;
    if (now) {
        // The row as it is now, the edit dropped.
        m_state = Browse;
        m_rows[m_cur] = *now;
        emit dataChanged(index(m_cur, 0), index(m_cur, columnCount() - 1));
        emit stateChanged();
        emit currentChanged();
    } else {
        m_state = Browse;
        refresh();
        emit stateChanged();
    }
    fail(text);
    if (report)
        report(text);
    return false;
}

bool DbCursor::writeBuffer(QString *error)
{
    QSqlQuery q(database());
    QStringList names;
    QVariantList values;
    // An insert writes only the fields that are not null, so every other column gets its database
    // default; with none, "default values" is used.
    if (m_state == Insert) {
        for (int i = 0; i < m_fields.size(); ++i)
            if (!m_buffer.value(i).isNull()) {
                names << m_fields.at(i);
                values << m_buffer.value(i);
            }
        QString sql;
        if (names.isEmpty()) {
            sql = QStringLiteral("insert into %1 default values").arg(m_table);
        } else {
            QStringList marks;
            for (int i = 0; i < names.size(); ++i)
                marks << QStringLiteral("?");
            sql = QStringLiteral("insert into %1 (%2) values (%3)")
                      .arg(m_table, names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
        }
        sql += vdb::returningRowId(database());
        if (!q.prepare(sql)) {
            *error = q.lastError().text();
            return false;
        }
    } else {
        const QSqlRecord &r = m_rows.at(m_cur);
        // An update writes only the fields that differ from the held row, a null against a value
        // included; with none, nothing runs and the write succeeds.
        for (int i = 0; i < m_fields.size(); ++i) {
            const QVariant nv = m_buffer.value(i), ov = r.value(i + 1);
            if (nv.isNull() != ov.isNull() || nv != ov) {
                names << m_fields.at(i) + QStringLiteral("=?");
                values << nv;
            }
        }
        if (names.isEmpty())
            return true;
        // The rowid is bound last, for the where.
        values << r.value(0);
        if (!q.prepare(QStringLiteral("update %1 set %2 where rowid=?").arg(m_table, names.join(QLatin1Char(','))))) {
            *error = q.lastError().text();
            return false;
        }
    }
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, vdb::storedValue(values.at(i)));
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    if (m_state == Insert) {
        // The new rowid goes into column 0, so that post can re-read the row.
        const qint64 rid = vdb::insertedRowId(q);
        m_rows[m_cur].setValue(0, rid);
    }
    return true;
}

bool DbCursor::post()
{
    // Outside Edit and Insert there is nothing to write, which counts as success.
    if (m_state != Edit && m_state != Insert)
        return true;
    m_lastError.clear();
    m_busy = false;
    m_conflict = false;
    QSqlDatabase db = database();
    // The rules read before they write: the write lock is taken up front.
    vdb::WriteTransaction sp(db, QStringLiteral("dbcursor_post"));
    if (!sp.begin()) {
        // The write lock was not had in time: the edits stay in the buffer, and the
        // operator is told like for any other failed write.
        m_busy = true;
        fail(QStringLiteral("База данных занята, изменения не записаны. Повторите попытку.\r\n") + sp.error());
        if (onPostError)
            onPostError(m_lastError);
        return false;
    }
    // The row edited, locked before the rules read anything: it stays as it is now until
    // the commit.
    QSqlRecord locked;
    // Only an edited row exists to lock; an inserted one does not exist yet.
    if (m_state == Edit && !lockRow(sp, &locked, onPostError))
        return false;
    // For an insert, the rowid that writeBuffer set is cleared, so the placeholder is unsaved
    // again.
    auto undo = [&] {
        sp.rollback();
        if (m_state == Insert)
            m_rows[m_cur].setValue(0, QVariant());
    };
    if (beforePost && !beforePost()) {
        undo();
        // A hook that refuses without its own text is reported as "Запись отменена".
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("Запись отменена");
        return false;
    }
    // Compared once the rules have filled the buffer: the fields it writes.
    if (m_state == Edit && changedUnderEdit(locked))
        return refuseStale(sp, &locked, changedElsewhereText(), onPostError);
    QString err;
    bool ok = writeBuffer(&err);
    const State was = m_state;
    if (ok) {
        // Re-read the written row (keys and defaults); the after-post rules see it as posted.
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select rowid as %1, * from %2 where rowid=?").arg(ridName, m_table));
        q.bindValue(0, m_rows.at(m_cur).value(0));
        if (q.exec() && q.next())
            m_rows[m_cur] = q.record();
    }
    // afterPost runs in Browse, so value() reads the re-read row and not the buffer; the state is
    // put back after, because undo and the failure path depend on it.
    if (ok && afterPost) {
        m_state = Browse;
        m_lastError.clear();
        ok = afterPost();
        if (!ok)
            err = m_lastError.isEmpty() ? QStringLiteral("Запись отменена") : m_lastError;
        m_state = was;
    }
    if (ok && !sp.commit()) {
        err = sp.error();
        ok = false;
    }
    // On failure the state stays Edit or Insert, so the operator can correct the row and post
    // again.
    if (!ok) {
        undo();
        // Restore the row as it was read (the buffer keeps the edits).
        if (was == Edit) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("select rowid as %1, * from %2 where rowid=?").arg(ridName, m_table));
            q.bindValue(0, m_rows.at(m_cur).value(0));
            if (q.exec() && q.next())
                m_rows[m_cur] = q.record();
        }
        fail(err);
        if (onPostError)
            onPostError(err);
        return false;
    }
    // The rowid finds the row again after a full re-read.
    const qint64 rid = m_rows.at(m_cur).value(0).toLongLong();
    m_insertRow = -1;
    setState(Browse);
    // With the state back in Browse, refresh follows the rowid itself; the loop moves the cursor
    // only if refresh left it elsewhere.
    if (m_readAllAfterPost) {
        refresh();
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows.at(i).value(0).toLongLong() == rid && i != m_cur) {
                m_cur = i;
                emit currentChanged();
                break;
            }
    } else {
        emit dataChanged(index(m_cur, 0), index(m_cur, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, m_cur, m_cur);
        emit currentChanged();
    }
    if (afterPostDone)
        afterPostDone();
    return true;
}

void DbCursor::cancel()
{
    // The placeholder comes out and the cursor goes to the row now in its place, or to the last
    // row: three rows plus the placeholder at 3 leave the cursor at min(3, 2) = 2.
    if (m_state == Insert) {
        const int at = m_insertRow >= 0 ? m_insertRow : m_cur;
        m_state = Browse;
        beginRemoveRows(QModelIndex(), at, at);
        m_rows.removeAt(at);
        endRemoveRows();
        m_insertRow = -1;
        m_cur = m_rows.isEmpty() ? -1 : qMin(at, int(m_rows.size()) - 1);
        emit stateChanged();
        emit currentChanged();
        return;
    }
    // The buffer is simply left; views repaint because value() now reads the held row. Browse and
    // Inactive do nothing.
    if (m_state == Edit) {
        m_state = Browse;
        if (m_cur >= 0)
            emit dataChanged(index(m_cur, 0), index(m_cur, columnCount() - 1));
        emit stateChanged();
    }
}

bool DbCursor::remove()
{
    if (m_readOnly || m_state == Inactive)
        return false;
    // An unsaved inserted row is only discarded; nothing reaches the database.
    if (m_state == Insert) {
        cancel();
        return true;
    }
    if (m_state == Edit)
        cancel();
    if (m_cur < 0)
        return false;
    m_lastError.clear();
    m_busy = false;
    m_conflict = false;
    QSqlDatabase db = database();
    vdb::WriteTransaction sp(db, QStringLiteral("dbcursor_delete"));
    // A delete that did not happen is said, like a post that did not: the row stays.
    auto failed = [this](const QString &error) {
        fail(error);
        if (onRemoveError)
            onRemoveError(m_lastError);
        return false;
    };
    if (!sp.begin()) {
        m_busy = true;
        return failed(QStringLiteral("База данных занята, запись не удалена. Повторите попытку.\r\n") + sp.error());
    }
    // The row first, then the rules that delete what belongs to it.
    QSqlRecord locked;
    // The row is locked before beforeDelete, so the rules delete what belongs to a row that cannot
    // change under them.
    if (!lockRow(sp, &locked, onRemoveError))
        return false;
    // A refusal by beforeDelete is neither recorded nor reported here.
    if (beforeDelete && !beforeDelete()) {
        sp.rollback();
        return false;
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral("delete from %1 where rowid=?").arg(m_table));
    q.bindValue(0, m_rows.at(m_cur).value(0));
    if (!q.exec()) {
        const QString err = q.lastError().text();
        q.finish();
        sp.rollback();
        return failed(err);
    }
    q.finish();
    if (!sp.commit()) {
        const QString err = sp.error();
        sp.rollback();
        return failed(err);
    }
    // The model loses the row only after the commit; deleting the last of four rows (index 3)
    // moves the cursor to index 2.
    const int at = m_cur;
    beginRemoveRows(QModelIndex(), at, at);
    m_rows.removeAt(at);
    m_cur = m_rows.isEmpty() ? -1 : qMin(at, int(m_rows.size()) - 1);
    endRemoveRows();
    emit currentChanged();
    if (afterDeleteDone)
        afterDeleteDone();
    return true;
}

int DbCursor::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DbCursor::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DbCursor::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= m_columns.size())
        return QVariant();
    // Only the display and edit roles have data; the column is mapped to its field by name through
    // value().
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    return value(index.row(), m_columns.at(index.column()));
}

bool DbCursor::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || m_readOnly)
        return false;
    const QString field = m_columns.value(index.column());
    if (isCalcField(field) || fieldIndex(field) < 0)
        return false;
    // Moving to another row posts any edit of the current one first.
    if (index.row() != m_cur && !setRecNo(index.row()))
        return false;
    if (!setValue(field, value))
        return false;
    // The row is posted at once unless rowComplete says it is not yet complete; a failed post is
    // reported through onPostError, and true still means the value went into the buffer.
    if (!rowComplete || rowComplete())
        post();
    return true;
}

Qt::ItemFlags DbCursor::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid() || m_readOnly)
        return f;
    const QString field = m_columns.value(index.column());
    // Only real fields are editable, never calculated ones, and nothing is editable on a read-only
    // cursor.
    if (!isCalcField(field) && fieldIndex(field) >= 0)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant DbCursor::headerData(int section, Qt::Orientation o, int role) const
{
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_columns.size())
        return QAbstractTableModel::headerData(section, o, role);
    const QString f = m_columns.at(section);
    // Titles are looked up by lower-case name; a column without one shows its field name.
    return m_titles.value(f.toLower(), f);
}

}   // namespace vdb
