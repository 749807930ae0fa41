/*
 * Builds a real program database in a temporary folder and writes crates, their kits and trunks
 * into it directly with SQL, plus a responder that records message boxes. Folder's constructor
 * chains three steps: the program folder, the database opened under the connection "fixture", and
 * net 1, skipping the rest once error is set. addCrate must run before board and trunk, which only
 * update the rows it made. Boxes installs its responder and puts the previous one back when it
 * goes, so it can be nested inside another responder.
 */
#pragma once
#include <optional>
#include "common/messages.h"
#include "common/programfolder.h"
#include "database/database.h"
#include "tests/testkit/datafolder.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QDir>

// A fresh program folder with a real database, and crates written into it row by row.
namespace dbfixture {

class Folder
{
public:
    Folder()
    {
        error = testkit::freshProgramFolder(dir.path());
        if (error.isEmpty())   // the program's database, made as the program makes it
            error = vdb::openDatabase(connection);
        if (error.isEmpty())
            exec(QStringLiteral("insert into Nets (Net, Name, IP) values (1, 'Сеть', '')"));
    }
    // Runs before the members go, so the connection is closed while the temporary folder still
    // exists.
    ~Folder() { vdb::closeDatabase(connection); }

    QSqlDatabase db() const { return QSqlDatabase::database(connection); }

    // Values bind by position to the "?" marks. A failure overwrites error with the driver's text
    // and the statement, and a later success never clears it, so a test checks error once after a
    // series of calls.
    bool exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(db());
        q.prepare(sql);
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        if (!q.exec()) {
            error = q.lastError().text() + QStringLiteral(" in ") + sql;
            return false;
        }
        return true;
    }
    // Gives the first column of the first row. On a failed statement or an empty result it is an
    // invalid QVariant, which toInt turns into 0.
    QVariant value(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(db());
        q.prepare(sql);
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        if (!q.exec() || !q.next())
            return QVariant();
        return q.value(0);
    }

    // A crate with every slot empty and no trunk in use; returns its key.
    int addCrate(const QString &serial, const QString &name)
    {
        // 0 is returned when the insert fails, so 0 is never a crate's key.
        if (!exec(QStringLiteral("insert into Kraits (Net, SerNo, Name, MatrixState) values (1, ?, ?, 0)"),
                  {serial, name}))
            return 0;
        // The new crate's key is read back as the largest Krait in the table.
        const int k = value(QStringLiteral("select max(Krait) from Kraits")).toInt();
        // Each of the 16 slots gets Sheet and Parent 0 and eight kit rows with Type 0 and one
        // channel, so a crate has 128 Complects rows. Failures in these loops only land in error;
        // k is returned anyway.
        for (int b = 1; b <= 16; ++b) {
            exec(QStringLiteral("update Kraits set Sheet%1=0, Parent%1=0 where Krait=?").arg(b), {k});
            for (int c = 1; c <= 8; ++c)
                exec(QStringLiteral(
                         "insert into Complects (Krait, Board, Complect, Type, ChannelCount) values (?, ?, ?, 0, 1)"),
                     {k, b, c});
        }
        for (int n = 1; n <= 5; ++n)
            exec(QStringLiteral("update Kraits set Used%1=0, Res%1=0 where Krait=?").arg(n), {k});
        return k;
    }
    // Board of a type in slot b; every kit gets kitType and the channel counts given
    // (missing ones 1).
    void board(int k, int b, int type, int kitType, QVector<int> channels = {})
    {
        // With channels {30, 2}, kits 1 and 2 get 30 and 2 channels and kits 3 to 8 get 1.
        exec(QStringLiteral("update Kraits set Sheet%1=? where Krait=?").arg(b), {type, k});
        for (int c = 1; c <= 8; ++c)
            exec(QStringLiteral("update Complects set Type=?, ChannelCount=? where Krait=? and Board=? and Complect=?"),
                 {kitType, c - 1 < channels.size() ? channels[c - 1] : 1, k, b, c});
    }
    // A ctrlSlot above 0 stores CtrlUsed true and CtrlChannel ctrlSlot; 0 stores CtrlUsed false
    // and CtrlChannel 1. For example, trunk(k, 2, false, 3) sets Used2=1, CtrlUsed2 true and
    // CtrlChannel2=3.
    void trunk(int k, int n, bool data16 = false, int ctrlSlot = 0, int reserve = 0)
    {
        exec(QStringLiteral("update Kraits set Used%1=1, Data16ch%1=?, CtrlUsed%1=?, CtrlChannel%1=?, Res%1=? "
                            "where Krait=?")
                 .arg(n),
             {data16, ctrlSlot > 0, ctrlSlot > 0 ? ctrlSlot : 1, reserve, k});
    }

    // Declared first, so its path exists before the constructor body uses it; the folder is
    // removed with the object.
    QTemporaryDir dir;
    QString connection = QStringLiteral("fixture");
    // Empty while every step has worked; otherwise the text of the last failure.
    QString error;
};

// Answers every box and keeps them; pressEnter() answers questions with their default button.
class Boxes
{
public:
    explicit Boxes(common::msg::Answer answer = common::msg::Answer::Yes) : m_answer(answer)
    {
        // The responder in place before is kept and given back in the destructor.
        m_prev = common::msg::setResponder([this](const common::msg::Box &b) {
            boxes << b;
            // Only YesNo boxes get m_answer, or their Enter answer when it is empty; YesNoCancel
            // and every other kind get Ok.
            return b.buttons == common::msg::Buttons::YesNo ? m_answer.value_or(common::msg::enterAnswer(b))
                                                            : common::msg::Answer::Ok;
        });
    }
    ~Boxes() { common::msg::setResponder(m_prev); }
    void answer(common::msg::Answer a) { m_answer = a; }
    // Later questions take their default button until answer() sets a fixed reply again.
    void pressEnter() { m_answer.reset(); }
    QStringList texts() const
    {
        QStringList t;
        for (const auto &b : boxes)
            t << b.text;
        return t;
    }
    // Both give an empty string when no box has come yet.
    QString last() const { return boxes.isEmpty() ? QString() : boxes.last().text; }
    QString lastCaption() const { return boxes.isEmpty() ? QString() : boxes.last().caption; }
    void clear() { boxes.clear(); }
    QVector<common::msg::Box> boxes;

private:
    // Empty means Enter is pressed.
    std::optional<common::msg::Answer> m_answer;
    common::msg::Responder m_prev;
};

}   // namespace dbfixture
