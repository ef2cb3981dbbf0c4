/*
 * Runs one SQLite statement for a QSqlQuery and holds all its rows in memory. Preparing takes a
 * compiled statement from the driver or compiles one; executing binds the values, steps to the
 * end, copies the rows and resets the statement. Fetching and reading then work on the copy alone.
 * The statement goes back to the driver on the next prepare or on destruction, and is finalized if
 * the connection closes first.
 */
#include "store/SqlCipherResult_p.h"

#include "store/SqlCipherDriver.h"

#include <QDateTime>
#include <QSqlField>
#include <QTextCodec>

#include <sqlcipher/sqlite3.h>

#include <limits>

Q_DECLARE_OPAQUE_POINTER(sqlite3_stmt *)
Q_DECLARE_METATYPE(sqlite3_stmt *)

namespace {
// Guesses the field type from the declared column type, for the record only; the values carry
// their own. The order decides: "BIGINT" is caught by "int" before the other tests. An expression
// has no declared type, and the null pointer then ends as String.
QVariant::Type fieldType(const char *declaredType)
{
    const QByteArray type = QByteArray(declaredType).toLower();
    if (type.contains("int"))
        return QVariant::LongLong;
    if (type.contains("real") || type.contains("floa") || type.contains("doub"))
        return QVariant::Double;
    if (type.contains("blob"))
        return QVariant::ByteArray;
    return QVariant::String;
}

// QString::fromUtf8 drops a leading U+FEFF as a byte-order mark; stored text keeps it.
QString decodeText(const char *text, int size)
{
    // The codec is looked up once. The state is new for each text, so nothing carries over from
    // one value to the next.
    static QTextCodec *const utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return utf8->toUnicode(text, size, &state);
}
} // namespace

SqlCipherResult::SqlCipherResult(const SqlCipherDriver *driver)
    : QSqlResult(driver)
{
}

SqlCipherResult::~SqlCipherResult()
{
    releaseStatement();
    // Otherwise the driver's close() would call into a destroyed result.
    if (const SqlCipherDriver *owner = cipherDriver())
        owner->results.removeOne(this);
}

const SqlCipherDriver *SqlCipherResult::cipherDriver() const
{
    // Null once the driver is gone, as a query may outlive its connection; callers have to check.
    return static_cast<const SqlCipherDriver *>(driver());
}

QVariant SqlCipherResult::handle() const
{
    return QVariant::fromValue(stmt);
}

void SqlCipherResult::finalizeStatement()
{
    // Finalizing null does nothing, so this may be called at any time. The text is cleared along
    // with the statement, as the two are only valid together.
    sqlite3_finalize(stmt);
    stmt = nullptr;
    sqlText.clear();
}

void SqlCipherResult::releaseStatement()
{
    const SqlCipherDriver *owner = cipherDriver();
    // Without a driver there is no pool to return to.
    if (owner && stmt)
        owner->returnStatement(sqlText, stmt);
    else
        sqlite3_finalize(stmt);
    stmt = nullptr;
    sqlText.clear();
}

void SqlCipherResult::fail(const QString &text, QSqlError::ErrorType type)
{
    const SqlCipherDriver *owner = cipherDriver();
    setLastError(owner ? owner->makeError(text, type) : QSqlError(text, QString(), type));
}

void SqlCipherResult::clearRows()
{
    values.clear();
    rowCount = 0;
}

bool SqlCipherResult::prepare(const QString &query)
{
    // Released before the lookup below, so preparing the same text again gets this very statement
    // back instead of compiling another.
    releaseStatement();
    clearRows();
    columns.clear();
    setSelect(false);
    setActive(false);
    const SqlCipherDriver *owner = cipherDriver();
    if (!owner || !owner->connection()) {
        setLastError(QSqlError(QObject::tr("Database not open"), QString(),
                               QSqlError::ConnectionError));
        return false;
    }
    const QByteArray sql = query.toUtf8();
    stmt = owner->takeStatement(sql);
    // It comes reset and without bound values, as returnStatement left it.
    if (stmt) {
        sqlText = sql;
        return true;
    }
    // The size counts the closing zero byte, which spares SQLite a copy of the text.
    if (sqlite3_prepare_v2(owner->connection(), sql.constData(), sql.size() + 1, &stmt, nullptr)
        != SQLITE_OK) {
        // The message is taken first, before another SQLite call can replace it.
        fail(QObject::tr("Unable to prepare statement"), QSqlError::StatementError);
        finalizeStatement();
        return false;
    }
    sqlText = sql;
    return true;
}

bool SqlCipherResult::bindAll()
{
    // This local list hides the member of the same name, which holds the result rows.
    const QVector<QVariant> values = boundValues();
    // Too few values would leave parameters at NULL without an error from SQLite, so the counts
    // must agree exactly.
    if (sqlite3_bind_parameter_count(stmt) != values.size()) {
        setLastError(QSqlError(QObject::tr("Parameter count mismatch"), QString(),
                               QSqlError::StatementError));
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        // SQLite numbers parameters from 1.
        const int index = i + 1;
        int rc = SQLITE_OK;
        // A null QString or QByteArray counts as null too and is stored as NULL, while an empty
        // one that is not null stays an empty value.
        if (value.isNull()) {
            rc = sqlite3_bind_null(stmt, index);
        } else {
            switch (value.userType()) {
            case QMetaType::QByteArray: {
                const QByteArray bytes = value.toByteArray();
                // SQLite has to make its own copy, since the bytes are gone at the end of this
                // block, before the statement is stepped.
                rc = sqlite3_bind_blob(stmt, index, bytes.constData(), bytes.size(),
                                       SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::ULongLong:
                // SQLite has no unsigned integers: a value above INT64_MAX would wrap to a
                // negative one, so it is refused.
                if (value.toULongLong() > quint64(std::numeric_limits<sqlite3_int64>::max()))
                    rc = SQLITE_RANGE;
                else
                    rc = sqlite3_bind_int64(stmt, index, sqlite3_int64(value.toULongLong()));
                break;
            case QMetaType::Bool:
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::UChar:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::ULong:
            case QMetaType::LongLong:
                rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(stmt, index, value.toDouble());
                break;
            case QMetaType::QDateTime: {
                // Stored as ISO text with milliseconds, so it is read back as a string.
                const QByteArray text = value.toDateTime().toString(Qt::ISODateWithMs).toUtf8();
                rc = sqlite3_bind_text(stmt, index, text.constData(), text.size(),
                                       SQLITE_TRANSIENT);
                break;
            }
            // Strings come here, and other types by their text form.
            default: {
                const QByteArray text = value.toString().toUtf8();
                rc = sqlite3_bind_text(stmt, index, text.constData(), text.size(),
                                       SQLITE_TRANSIENT);
                break;
            }
            }
        }
        if (rc != SQLITE_OK) {
            fail(QObject::tr("Unable to bind parameters"), QSqlError::StatementError);
            return false;
        }
    }
    return true;
}

QVariant SqlCipherResult::columnValue(int column) const
{
    // SQLite types each value, not the column, so the same column may give different types from
    // row to row.
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, column));
    case SQLITE_BLOB: {
        const void *blob = sqlite3_column_blob(stmt, column);
        return QByteArray(static_cast<const char *>(blob), sqlite3_column_bytes(stmt, column));
    }
    case SQLITE_TEXT: {
        // The pointer is fetched before the size: sqlite3_column_text may convert the value, and
        // the size has to be that of the converted text.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
        return decodeText(text, sqlite3_column_bytes(stmt, column));
    }
    default:
        return QVariant();
    }
}

bool SqlCipherResult::exec()
{
    // Everything from the last run is dropped first, so a run that fails cannot show old rows,
    // counts or ids.
    clearRows();
    affectedRows = -1;
    insertId = 0;
    setActive(false);
    setAt(QSql::BeforeFirstRow);
    // Also reached after preparing an empty text or a mere comment, which SQLite compiles without
    // error to no statement.
    if (!stmt) {
        setLastError(QSqlError(QObject::tr("No prepared statement"), QString(),
                               QSqlError::StatementError));
        return false;
    }
    // SQLite refuses to bind to a statement that is in the middle of a run.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!bindAll())
        return false;

    int rc = sqlite3_step(stmt);
    // Read after the first step: a kept statement recompiled there for a changed schema
    // may have other columns than before.
    const int columnCount = sqlite3_column_count(stmt);
    columns.clear();
    for (int i = 0; i < columnCount; ++i)
        columns.append(QSqlField(QString::fromUtf8(sqlite3_column_name(stmt, i)),
                                 fieldType(sqlite3_column_decltype(stmt, i))));
    setSelect(columnCount > 0);

    // The first pass handles the step already taken above; later passes take their own.
    for (;; rc = sqlite3_step(stmt)) {
        if (rc == SQLITE_ROW) {
            for (int i = 0; i < columnCount; ++i)
                values.append(columnValue(i));
            ++rowCount;
        } else if (rc == SQLITE_DONE) {
            break;
        } else {
            // Rows read before the error are dropped, so a result is either complete or empty.
            fail(QObject::tr("Unable to execute statement"), QSqlError::StatementError);
            sqlite3_reset(stmt);
            clearRows();
            return false;
        }
    }
    sqlite3 *db = sqlite3_db_handle(stmt);
    // For a select the count stays -1, as SQLite would give that of an earlier change.
    if (!isSelect())
        affectedRows = sqlite3_changes(db);
    // The id belongs to the connection: an UPDATE leaves the one of an earlier INSERT in place, so
    // it means something only after an INSERT.
    insertId = sqlite3_last_insert_rowid(db);
    // Done with the statement: nothing stays open for a later COMMIT or DROP.
    sqlite3_reset(stmt);
    // Set last: the callers in SqlStatement take an active query as proof of success.
    setActive(true);
    return true;
}

bool SqlCipherResult::reset(const QString &query)
{
    return prepare(query) && exec();
}

QVariant SqlCipherResult::data(int field)
{
    const int row = at();
    const int columnCount = columns.count();
    if (row < 0 || row >= rowCount || field < 0 || field >= columnCount)
        return QVariant();
    // Rows lie one after the other: with 3 columns, field 1 of row 2 is at 2 * 3 + 1 = 7.
    return values.at(row * columnCount + field);
}

bool SqlCipherResult::isNull(int field)
{
    return data(field).isNull();
}

bool SqlCipherResult::fetch(int row)
{
    // Going past either end leaves the position as it was.
    if (row < 0 || row >= rowCount)
        return false;
    setAt(row);
    return true;
}

bool SqlCipherResult::fetchFirst()
{
    return fetch(0);
}

bool SqlCipherResult::fetchLast()
{
    // With no rows this asks for row -1, which fetch refuses.
    return fetch(rowCount - 1);
}

int SqlCipherResult::size()
{
    return isSelect() ? rowCount : -1;
}

int SqlCipherResult::numRowsAffected()
{
    return affectedRows;
}

QSqlRecord SqlCipherResult::record() const
{
    // The columns outlast a failed run, so the active state decides whether they are shown.
    return isActive() && isSelect() ? columns : QSqlRecord();
}

QVariant SqlCipherResult::lastInsertId() const
{
    return isActive() && insertId != 0 ? QVariant(insertId) : QVariant();
}

void SqlCipherResult::detachFromResultSet()
{
    // The statement itself stays, so the query can be executed again without a new prepare.
    if (stmt)
        sqlite3_reset(stmt);
    clearRows();
}
