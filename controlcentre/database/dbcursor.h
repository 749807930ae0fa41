#pragma once
#include <QAbstractTableModel>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>

// A table cursor: the rows of one table (optionally filtered and ordered) held in
// memory, a current row, and an edit buffer with the states browse / edit / insert.
// Rules hook into it (before insert, after insert, before post, after post, post
// error, before delete, field validation, field change, calculated fields), as the
// data modules' rules need. It is also a table model, so grids show it directly:
// editing a cell puts the row in edit and posts it at once, unless rowComplete says
// the row still waits for more cells.
//
// Rows are located by SQLite's rowid. Field names are matched without regard to case.
//
// Edits from several stations: a post or delete locks its row first, in its own
// transaction (on SQLite the transaction's write lock does it; on a server SELECT ... FOR
// UPDATE, waiting at most lockWait() for another station's transaction), before any rule
// runs. An edit whose fields another station changed since the cursor read the row (the
// locked row differs from the row as read in a field the edit writes), or whose row is
// gone, is refused with a message: the row is read again and the edit dropped. Fields the
// edit leaves alone may have changed meanwhile (the worker's own columns): they are not
// written, so nothing of the other station's is overwritten.
namespace vdb {

class WriteTransaction;

class DbCursor : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum State { Inactive, Browse, Edit, Insert };

    DbCursor(const QString &connectionName, const QString &table, QObject *parent = nullptr);

    QString tableName() const { return m_table; }
    QSqlDatabase database() const;

    // "where" text (without the word) with bound values, and "order by" text.
    void setFilter(const QString &where, const QVariantList &values = {});
    QString filter() const { return m_where; }
    void setOrderBy(const QString &orderBy) { m_orderBy = orderBy; }
    // Whether a post re-reads every row (the default: the posted row may move in the
    // order, rules may have changed others). Off, only the posted row is read again and
    // the grid over it keeps its rows, its current cell and its open editor.
    void setReadAllAfterPost(bool on) { m_readAllAfterPost = on; }

    // Columns shown by the model (default: every table field); calculated fields may
    // be named too.
    void setColumns(const QStringList &fields);
    QStringList columns() const { return m_columns; }
    void setTitle(const QString &field, const QString &title) { m_titles[field.toLower()] = title; }
    // A read-only cursor refuses insert, edit and delete silently.
    void setReadOnly(bool ro) { m_readOnly = ro; }
    bool isReadOnly() const { return m_readOnly; }

    bool open();   // reads the rows; false with lastError() on failure
    void close();
    bool isOpen() const { return m_state != Inactive; }
    // Re-reads the rows, keeping the current row by rowid when it still exists.
    // An unposted edit is cancelled.
    bool refresh();

    State state() const { return m_state; }
    int recordCount() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.isEmpty() && m_state != Insert; }
    int recNo() const { return m_cur; }   // -1 when empty
    bool setRecNo(int row);               // posts a pending edit first (as a grid does)
    bool first() { return setRecNo(0); }
    bool last() { return setRecNo(recordCount() - 1); }
    bool next();
    bool locate(const QString &field, const QVariant &value);

    // Value of a field of the current row (the edit buffer while editing); calculated
    // fields are computed on the fly. NULL (invalid QVariant) for an unknown field.
    QVariant value(const QString &field) const;
    QVariant value(int row, const QString &field) const;
    int intValue(const QString &field) const { return value(field).toInt(); }
    bool boolValue(const QString &field) const { return value(field).toBool(); }
    QString stringValue(const QString &field) const { return value(field).toString(); }
    qint64 rowId() const;

    // Declared size of a text field (varchar(n)), 0 when unlimited or not text.
    int fieldSize(const QString &field) const { return m_sizes.value(field.toLower()); }

    // Puts the current row in edit (when browsing) and sets the value. Validation sees
    // the value as given and may refuse it (false, message shown by the rule); text
    // longer than the field's size is then refused too (false, tooLongText() through
    // onValueRefused), never cut. The change handler runs afterwards and may also refuse
    // it, which restores the old value.
    bool setValue(const QString &field, const QVariant &v);
    static QString tooLongText(int size);

    bool edit();
    bool insert();   // appends a new row in insert state (the row is not in the table yet)
    // Writes the buffer. Runs before post, writes, runs after post, all in one
    // transaction; any failure rolls the transaction back, leaves the row in its
    // edit/insert state and calls the post error hook (or sets lastError()).
    bool post();
    void cancel();
    bool remove();   // before delete, then the row's delete, in one transaction

    QString lastError() const { return m_lastError; }
    // The last post or delete failed because the write lock could not be had in time
    // (another writer held it): nothing was checked, the edits or the row are still there.
    bool lastWriteFoundTheDatabaseBusy() const { return m_busy; }
    // The last post or delete was refused because another station (another connection)
    // had changed the fields it writes, or deleted the row, since the cursor read it;
    // the row was read again and the edit dropped.
    bool lastWriteConflicted() const { return m_conflict; }
    static QString changedElsewhereText();
    static QString deletedElsewhereText();
    static QString lockedElsewhereText();

    // Rules. A hook that returns false cancels the operation.
    // A cell committed through the model posts its row only when this says the row is
    // complete (unset: always); otherwise the value waits in the buffer for the next cell.
    std::function<bool()> rowComplete;
    std::function<bool()> beforeInsert;
    std::function<void()> afterInsert;
    std::function<bool()> beforeEdit;
    std::function<bool()> beforePost;      // may change the buffer
    std::function<bool()> afterPost;       // inside the post's transaction; false = fail
    std::function<void()> afterPostDone;   // after the commit (notifications)
    std::function<void(const QString &error)> onPostError;
    std::function<void(const QString &message)> onValueRefused;   // a value refused by the cursor itself
    std::function<bool()> beforeDelete;                           // inside the delete's transaction
    std::function<void()> afterDeleteDone;                        // after the commit (notifications)
    std::function<void(const QString &error)> onRemoveError;      // the delete failed (not refused by a rule)
    std::function<bool(const QString &field, const QVariant &value)> validate;
    // The form a valid value is kept in (runs after validate, before the size check).
    std::function<QVariant(const QString &field, const QVariant &value)> normalize;
    std::function<bool(const QString &field, const QVariant &oldValue)> fieldChanged;
    std::function<QVariant(const DbCursor &c, int row, const QString &field)> calcField;
    void setCalcFields(const QStringList &fields);
    bool isCalcField(const QString &field) const;

    // Writes a value into the buffer without validation or change handlers (for rules
    // that fill fields themselves).
    void setBufferValue(const QString &field, const QVariant &v);
    // A scope that detaches fieldChanged (rules that rewrite fields themselves).
    bool fieldChangeAttached() const { return m_changeAttached; }
    void setFieldChangeAttached(bool on) { m_changeAttached = on; }

    // QAbstractTableModel
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    int fieldColumn(const QString &field) const { return m_columns.indexOf(field, 0); }

    // The longest wait for a row another station holds locked (server only).
    void setLockWait(int ms) { m_lockWaitMs = ms; }
    int lockWait() const { return m_lockWaitMs; }

signals:
    void currentChanged();   // current row moved, rows re-read, or the buffer changed
    void stateChanged();

private:
    enum class RowLock { Held, Gone, Busy, Failed };
    // Locks the current row for the open transaction and reads it as it is now.
    RowLock lockCurrentRow(QSqlRecord *now, QString *error);
    // The same inside a post's or delete's transaction: true when the row is held;
    // otherwise the transaction is rolled back, the refusal reported, false returned.
    bool lockRow(vdb::WriteTransaction &sp, QSqlRecord *locked, const std::function<void(const QString &)> &report);
    // Whether `now` differs from the row as read in a field the buffer changes.
    bool changedUnderEdit(const QSqlRecord &now) const;
    // Refuses the write of a row another station changed or deleted: the transaction is
    // rolled back, the row (or every row) read again, the edit dropped. Returns false.
    bool refuseStale(vdb::WriteTransaction &sp, const QSqlRecord *now, const QString &text,
                     const std::function<void(const QString &)> &report);
    bool writeBuffer(QString *error);
    int fieldIndex(const QString &field) const;
    void setState(State s);
    void fail(const QString &error);

    QString m_conn;
    QString m_table;
    QString m_where;
    QVariantList m_whereValues;
    QString m_orderBy;
    QStringList m_fields;    // table fields in table order
    QStringList m_columns;   // shown by the model
    QStringList m_calc;      // calculated fields (lower case)
    QHash<QString, QString> m_titles;
    QHash<QString, int> m_sizes;
    QVector<QSqlRecord> m_rows;   // column 0 is the rowid, then the fields
    QSqlRecord m_buffer;
    State m_state = Inactive;
    int m_cur = -1;
    int m_insertRow = -1;
    bool m_readOnly = false;
    bool m_changeAttached = true;
    QString m_lastError;
    bool m_busy = false;
    bool m_conflict = false;
    int m_lockWaitMs = 10000;
    bool m_readAllAfterPost = true;
};

}   // namespace vdb
