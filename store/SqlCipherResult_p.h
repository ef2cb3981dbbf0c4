#pragma once

#include <QSqlError>
#include <QSqlRecord>
#include <QSqlResult>
#include <QVector>

struct sqlite3_stmt;
class SqlCipherDriver;

// One statement of SqlCipherDriver. A SELECT is read completely when executed and
// its statement reset at once, so no statement stays open across a COMMIT or DROP.
class SqlCipherResult : public QSqlResult
{
public:
    explicit SqlCipherResult(const SqlCipherDriver *driver);
    ~SqlCipherResult() override;

    QVariant handle() const override;

    // Called by the driver when the connection closes under this result.
    void finalizeStatement();

protected:
    bool prepare(const QString &query) override;
    bool exec() override;
    bool reset(const QString &query) override;
    QVariant data(int field) override;
    bool isNull(int field) override;
    bool fetch(int row) override;
    bool fetchFirst() override;
    bool fetchLast() override;
    int size() override;
    int numRowsAffected() override;
    QSqlRecord record() const override;
    QVariant lastInsertId() const override;
    void detachFromResultSet() override;

private:
    bool bindAll();
    QVariant columnValue(int column) const;
    void clearRows();
    const SqlCipherDriver *cipherDriver() const;
    void fail(const QString &text, QSqlError::ErrorType type);
    // Done with the statement: the driver keeps it for the next query of its text.
    void releaseStatement();

    sqlite3_stmt *stmt = nullptr;
    QByteArray sqlText; // what stmt was compiled from
    QSqlRecord columns;
    // The rows of the last run, one after the other, columns.count() values each.
    QVector<QVariant> values;
    int rowCount = 0;
    int affectedRows = -1;
    qint64 insertId = 0;
};
